#include "release/decode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vesk {
namespace {

// What decoding a document is expected to give: a record (kDecodes), a syntax error, told
// by this prefix and then worded by the parser, or a type error, told by its whole message.
const std::string kDecodes;
const std::string kInvalid = "invalid JSON: ";

void expectError(const std::string& message, const std::string& want) {
  if (want == kInvalid) {
    EXPECT_TRUE(message.starts_with(kInvalid)) << message;
    EXPECT_GT(message.size(), kInvalid.size()) << "no description";
  } else {
    EXPECT_EQ(message, want);
  }
}

// A manifest whose unlisted member x holds `arrays` arrays, one in the other, around
// `inner`: the top-level object is the first level, the outermost array the second.
std::string deepMember(std::size_t arrays, const std::string& inner) {
  return R"({"x":)" + std::string(arrays, '[') + inner + std::string(arrays, ']') + "}";
}

const std::string kSizeNumber =
    "json: cannot decode number into files[0].size (want integer in int64 range)";

std::string withSize(const std::string& number) {
  return R"({"files":[{"size":)" + number + "}]}";
}
std::string withUnlisted(const std::string& value) {
  return R"({"x":)" + value + "}";
}

// 2^1024 - 2^970 without its last digit, a 2: that number lies halfway between the largest
// double and 2^1024, and rounds to infinity.
const std::string kTopOfDoubleHalfway =
    "17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797"
    "75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548"
    "45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711"
    "55969950809304288017790417449779";

// Documents and what they decode to; a decoded one is checked by `check`.
TEST(DecodeManifest, Rules) {
  struct Case {
    const char* name;
    std::string json;
    std::string error;
    std::function<void(const Manifest&)> check = nullptr;
  };
  const std::string file =
      R"({"path":"data/a.pak","size":3,"sha256":"ab","chunks":[{"sha256":"cd","size":3}]})";
  const Case cases[] = {
      {"full",
       R"({"app_id":"vesk","version":"2.4.1","created_at":"x","files":[)" + file +
           R"(],"self":{"version":"1","path":"Updater.exe","sha256":"ef","size":9}})",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.appId, "vesk");
         EXPECT_EQ(m.version, "2.4.1");
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].path, "data/a.pak");
         EXPECT_EQ(m.files[0].size, 3);
         ASSERT_EQ(m.files[0].chunks.size(), 1u);
         EXPECT_EQ(m.files[0].chunks[0].sha256, "cd");
         ASSERT_TRUE(m.self.has_value());
         EXPECT_EQ(m.self->path, "Updater.exe");
       }},
      {"self carrying the updater's chunks",
       R"({"compression":{"encoding":"gzip"},"self":{"version":"1.0.4","path":"vesk-updater",)"
       R"("sha256":"ef","size":7,"chunks":[{"sha256":"cd","size":3,"compressed_size":2},)"
       R"({"sha256":"ab","size":4,"compressed_size":-1}]}})",
       kDecodes,
       [](const Manifest& m) {
         ASSERT_TRUE(m.self.has_value());
         EXPECT_EQ(m.self->chunks,
                   (std::vector<Chunk>{{"cd", 3, 2}, {"ab", 4, 0}}));  // as a file's chunks
       }},
      {"self chunks without a known encoding are fetched raw",
       R"({"self":{"chunks":[{"sha256":"cd","size":3,"compressed_size":2}]}})", kDecodes,
       [](const Manifest& m) {
         ASSERT_TRUE(m.self.has_value());
         EXPECT_EQ(m.self->chunks, (std::vector<Chunk>{{"cd", 3, 0}}));
       }},
      {"self without chunks has none", R"({"self":{"path":"vesk-updater"}})", kDecodes,
       [](const Manifest& m) {
         ASSERT_TRUE(m.self.has_value());
         EXPECT_TRUE(m.self->chunks.empty());
       }},
      {"null document", "null", kDecodes, [](const Manifest& m) { EXPECT_TRUE(m.files.empty()); }},
      {"white space around", " \n{}\t\r ", kDecodes},
      {"unknown members ignored at every level",
       R"({"x":[1,{}],"files":[{"path":"a","extra":{"y":null}}]})", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).path, "a"); }},
      {"null members leave fields empty", R"({"version":null,"files":null,"self":null})", kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.version, "");
         EXPECT_TRUE(m.files.empty());
         EXPECT_FALSE(m.self.has_value());
       }},
      {"case-insensitive names", R"({"Files":[{"SHA256":"ab","PATH":"p"}],"VERSION":"v"})",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.version, "v");
         EXPECT_EQ(m.files.at(0).sha256, "ab");
         EXPECT_EQ(m.files.at(0).path, "p");
       }},
      {"Kelvin sign folds to k", "{\"files\":[{\"chun\xE2\x84\xAAs\":[{}]}]}", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).chunks.size(), 1u); }},
      {"long s folds to s",
       "{\"ver\xC5\xBFion\":\"v\",\"\xC5\xBF"
       "elf\":{}}",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.version, "v");
         EXPECT_TRUE(m.self.has_value());
       }},
      // The Turkish dotless small i and dotted capital I have no simple folding onto i.
      {"no Turkish i",
       "{\"files\":[{\"s\xC4\xB1ze\":1}],\"f\xC4\xB1les\":null,\"F\xC4\xB0LES\":null}", kDecodes,
       [](const Manifest& m) {
         ASSERT_EQ(m.files.size(), 1u);
         EXPECT_EQ(m.files[0].size, 0);
       }},
      // Folding maps letters only: no other character stands in for a digit or underscore.
      {"fullwidth digits and low line are not ASCII",
       "{\"app\xEF\xBC\xBFid\":\"a\",\"files\":"
       "[{\"sha\xEF\xBC\x92\xEF\xBC\x95\xEF\xBC\x96\":\"ab\"}]}",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.appId, "");
         EXPECT_EQ(m.files.at(0).sha256, "");
       }},
      {"later duplicate wins", R"({"version":"1","Version":"2"})", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.version, "2"); }},
      {"second self fills the same record", R"({"self":{"path":"a"},"self":{"version":"1"}})",
       kDecodes,
       [](const Manifest& m) {
         ASSERT_TRUE(m.self.has_value());
         EXPECT_EQ(m.self->path, "a");
         EXPECT_EQ(m.self->version, "1");
       }},
      {"empty self object", R"({"self":{}})", kDecodes,
       [](const Manifest& m) { EXPECT_TRUE(m.self.has_value()); }},

      // The chunker's record: advisory, so a malformed one is dropped, never fatal.
      {"chunking read",
       R"({"chunking":{"algorithm":"gear-v1","min":4096,"avg":16384,"max":65536,"x":1}})", kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.chunking, (ChunkingInfo{"gear-v1", 4096, 16384, 65536}));
       }},
      {"chunking absent", "{}", kDecodes,
       [](const Manifest& m) { EXPECT_FALSE(m.chunking.has_value()); }},
      {"chunking with members missing", R"({"chunking":{"algorithm":"other"}})", kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.chunking, (ChunkingInfo{"other", 0, 0, 0}));
       }},
      {"chunking not an object", R"({"chunking":"gear-v1","version":"3"})", kDecodes,
       [](const Manifest& m) {
         EXPECT_FALSE(m.chunking.has_value());
         EXPECT_EQ(m.version, "3");
       }},
      {"chunking size a fraction", R"({"chunking":{"algorithm":"gear-v1","min":1.5}})", kDecodes,
       [](const Manifest& m) { EXPECT_FALSE(m.chunking.has_value()); }},
      {"chunking name not a string", R"({"chunking":{"algorithm":1}})", kDecodes,
       [](const Manifest& m) { EXPECT_FALSE(m.chunking.has_value()); }},
      {"later malformed chunking drops an earlier one",
       R"({"chunking":{"algorithm":"gear-v1"},"chunking":null})", kDecodes,
       [](const Manifest& m) { EXPECT_FALSE(m.chunking.has_value()); }},
      {"chunking holds invalid JSON", R"({"chunking":{"min":18446744073709551616}})", kInvalid},

      // Compressed copies count only under an encoding this updater reads.
      {"gzip copies read",
       R"({"compression":{"encoding":"gzip"},"files":[{"chunks":[{"compressed_size":7},{}]}]})",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.compression, (CompressionInfo{"gzip"}));
         EXPECT_EQ(m.files.at(0).chunks.at(0).compressedSize, 7);
         EXPECT_EQ(m.files.at(0).chunks.at(1).compressedSize, 0);
       }},
      {"copies of an unknown encoding are dropped",
       R"({"compression":{"encoding":"zstd"},"files":[{"chunks":[{"compressed_size":7}]}]})",
       kDecodes,
       [](const Manifest& m) {
         EXPECT_EQ(m.compression, (CompressionInfo{"zstd"}));
         EXPECT_EQ(m.files.at(0).chunks.at(0).compressedSize, 0);
       }},
      {"copies without an encoding are dropped",
       R"({"files":[{"chunks":[{"compressed_size":7}]}]})", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).chunks.at(0).compressedSize, 0); }},
      {"negative copy length is none",
       R"({"compression":{"encoding":"gzip"},"files":[{"chunks":[{"compressed_size":-7}]}]})",
       kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).chunks.at(0).compressedSize, 0); }},
      {"compression of another shape is ignored",
       R"({"compression":"gzip","files":[{"chunks":[{"compressed_size":7}]}]})", kDecodes,
       [](const Manifest& m) {
         EXPECT_FALSE(m.compression.has_value());
         EXPECT_EQ(m.files.at(0).chunks.at(0).compressedSize, 0);
       }},
      {"copy length as string", R"({"files":[{"chunks":[{"compressed_size":"7"}]}]})",
       "json: cannot decode string into files[0].chunks[0].compressed_size (want integer in "
       "int64 range)"},

      // Sizes: integers in int64 range only, written without fraction or exponent.
      {"size at int64 min", withSize("-9223372036854775808"), kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, INT64_MIN); }},
      {"size at int64 max", withSize("9223372036854775807"), kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, INT64_MAX); }},
      {"size minus zero", withSize("-0"), kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).size, 0); }},
      {"size as string", withSize(R"("3")"),
       "json: cannot decode string into files[0].size (want integer in int64 range)"},
      {"size as fraction", withSize("1.0"), kSizeNumber},
      {"size as exponent", withSize("1e2"), kSizeNumber},
      {"size one above int64", withSize("9223372036854775808"), kSizeNumber},
      // An integer below int64 or above uint64 is no number this decoder takes, wherever it is.
      {"size one below int64", withSize("-9223372036854775809"), kInvalid},
      {"size beyond 64 bits", withSize("18446744073709551616"), kInvalid},
      {"chunk size as string", R"({"files":[{"chunks":[{"size":"1"}]}]})",
       "json: cannot decode string into files[0].chunks[0].size (want integer in int64 range)"},

      // Numbers in a member that no record lists.
      {"unlisted integer at uint64 max", withUnlisted("18446744073709551615"), kDecodes},
      {"unlisted integer beyond 64 bits", withUnlisted("18446744073709551616"), kInvalid},
      {"unlisted integer below int64", withUnlisted("-9223372036854775809"), kInvalid},
      {"unlisted number at the top of double", withUnlisted("1.7976931348623157e308"), kDecodes},
      {"unlisted number rounding to infinity", withUnlisted("1.7976931348623159e308"), kInvalid},
      {"unlisted number just below halfway past double", withUnlisted(kTopOfDoubleHalfway + "1e0"),
       kDecodes},
      {"unlisted number halfway past double", withUnlisted(kTopOfDoubleHalfway + "2e0"), kInvalid},
      {"unlisted number beyond double", withUnlisted("1e309"), kInvalid},
      {"unlisted number beyond double by its digits", withUnlisted("10e308"), kInvalid},
      {"unlisted number rounding to zero", withUnlisted("-1e-400"), kDecodes},

      // Nesting: a value may lie 1024 levels deep, the top-level object being the first.
      {"value 1024 levels deep", deepMember(1023, ""), kDecodes},
      {"value 1025 levels deep", deepMember(1024, ""), kInvalid},
      {"number 1024 levels deep", deepMember(1022, "1"), kDecodes},
      {"number 1025 levels deep", deepMember(1023, "1"), kInvalid},
      {"nesting far beyond the limit", deepMember(1'000'000, ""), kInvalid},

      // Texts: escapes decoded, NUL kept, and UTF-8 throughout.
      {"NUL escape kept", R"({"files":[{"path":"a\u0000b"}]})", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.files.at(0).path, std::string("a\0b", 3)); }},
      {"surrogate pair", R"({"version":"\ud83d\ude00\/"})", kDecodes,
       [](const Manifest& m) { EXPECT_EQ(m.version, "\xF0\x9F\x98\x80/"); }},
      {"lone high surrogate", R"({"version":"\ud800"})", kInvalid},
      {"high surrogate before a letter", R"({"version":"\ud800\u0041"})", kInvalid},
      {"lone low surrogate", R"({"version":"\udc00"})", kInvalid},
      {"lone low surrogate in an unlisted name", R"({"\udfff":1})", kInvalid},
      {"bad UTF-8", "{\"version\":\"\xff\"}", kInvalid},
      {"overlong UTF-8", "{\"version\":\"\xC0\x80\"}", kInvalid},
      {"UTF-8 of a surrogate", "{\"version\":\"\xED\xA0\x80\"}", kInvalid},
      {"UTF-8 beyond U+10FFFF", "{\"version\":\"\xF4\x90\x80\x80\"}", kInvalid},
      {"cut-off UTF-8", "{\"version\":\"\xE2\x84\"}", kInvalid},
      {"bad UTF-8 in an unlisted name", "{\"\xff\":1}", kInvalid},
      {"control character unescaped", "{\"version\":\"a\tb\"}", kInvalid},
      {"NUL byte in a text", std::string("{\"version\":\"a\0b\"}", 17), kInvalid},

      // Wrong types.
      {"files not an array", R"({"files":{}})",
       "json: cannot decode object into files (want array)"},
      {"chunks not an array", R"({"files":[{"chunks":"x"}]})",
       "json: cannot decode string into files[0].chunks (want array)"},
      {"file entry not an object", R"({"files":[{},1]})",
       "json: cannot decode number into files[1] (want object)"},
      {"self not an object", R"({"self":[]})", "json: cannot decode array into self (want object)"},
      {"text member not a string", R"({"app_id":7})",
       "json: cannot decode number into app_id (want string)"},
      {"self text not a string", R"({"self":{"sha256":true}})",
       "json: cannot decode bool into self.sha256 (want string)"},
      {"self chunks not an array", R"({"self":{"chunks":{}}})",
       "json: cannot decode object into self.chunks (want array)"},
      {"self chunk size a string", R"({"self":{"chunks":[{"size":"3"}]}})",
       "json: cannot decode string into self.chunks[0].size (want integer in int64 range)"},
      {"top level array", "[]", "json: cannot decode array into manifest"},
      {"top level string", "\"x\"", "json: cannot decode string into manifest"},
      {"syntax error wins over an earlier type error", R"({"app_id":7,"x":})", kInvalid},

      // Not one JSON value.
      {"trailing content", "{} {}", kInvalid},
      {"NUL byte after the value", std::string("{}\0", 3), kInvalid},
      {"byte-order mark", "\xEF\xBB\xBF{}", kInvalid},
      {"vertical tab is no white space", "{}\v", kInvalid},
      {"syntax error", R"({"files":[}})", kInvalid},
      {"empty input", "", kInvalid},
      {"white space only", " \n", kInvalid},
      {"comment", "{} // x", kInvalid},
      {"trailing comma", R"({"files":[],})", kInvalid},
      {"NaN", withUnlisted("NaN"), kInvalid},
      {"single quotes", "{'version':'1'}", kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeManifest(c.json);
    if (!got) {
      EXPECT_FALSE(c.error.empty()) << got.error().message();
      expectError(got.error().message(), c.error);
    } else if (!c.error.empty()) {
      ADD_FAILURE() << "decoded, want " << c.error;
    } else if (c.check) {
      c.check(*got);
    }
  }
}

TEST(DecodeIndex, Rules) {
  auto full = decodeIndex(
      R"({"latest":"2.4.1","releases":[{"version":"2.4.1","manifest":"m","created_at":"t"}],"mine":1})");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->latest, "2.4.1");
  ASSERT_EQ(full->releases.size(), 1u);
  EXPECT_EQ(full->releases[0].manifest, "m");

  auto named = decodeIndex(R"({"Latest":"3"})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->latest, "3");

  for (const char* empty : {"{}", R"({"latest":""})", R"({"latest":null})", "null"}) {
    SCOPED_TRACE(empty);
    auto idx = decodeIndex(empty);
    ASSERT_TRUE(idx.has_value());
    EXPECT_EQ(idx->latest, "");
  }
  // A wrong type anywhere invalidates the index, even where its value is never used.
  const struct {
    const char* json;
    std::string error;
  } invalid[] = {
      {R"({"latest":"2","releases":[{"version":2}]})",
       "json: cannot decode number into releases[0].version (want string)"},
      {R"({"latest":2})", "json: cannot decode number into latest (want string)"},
      {R"({"releases":{}})", "json: cannot decode object into releases (want array)"},
      {"[]", "json: cannot decode array into release index"},
      {"not json", kInvalid},
  };
  for (const auto& c : invalid) {
    SCOPED_TRACE(c.json);
    auto idx = decodeIndex(c.json);
    ASSERT_FALSE(idx.has_value());
    expectError(idx.error().message(), c.error);
  }
}

TEST(DecodeManifest, ErrorNamesTheMember) {
  auto got = decodeManifest(R"({"files":[{},{"size":"3"}]})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(),
            "json: cannot decode string into files[1].size (want integer in int64 range)");
}

// Digests are kept as the document spells them, whatever their length; the later member of
// two wins even where the two differ in length.
TEST(DecodeManifest, DigestsOfAnyLength) {
  for (std::size_t n : {0, 1, 63, 64, 65, 300}) {
    SCOPED_TRACE(n);
    const std::string digest(n, 'e');
    for (const std::string& before : {std::string(), std::string(64, 'a'), std::string(99, 'b')}) {
      auto m = decodeManifest(R"({"files":[{"sha256":")" + before + R"(","chunks":[{"sha256":")" +
                              before + R"(","sha256":")" + digest + R"("}],"sha256":")" + digest +
                              R"("}]})");
      ASSERT_TRUE(m.has_value()) << m.error().message();
      EXPECT_EQ(m->files.at(0).sha256, digest);
      EXPECT_EQ(m->files.at(0).chunks.at(0).sha256, digest);
    }
  }
  auto escaped = decodeManifest(R"({"files":[{"sha256":"a\"b\\c\u00e9"}]})");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ(escaped->files.at(0).sha256, "a\"b\\c\xC3\xA9");
}

// A list member given again replaces the list, at every level; each list holds no room
// beyond its elements.
TEST(DecodeManifest, ListsGivenAgainAreReplaced) {
  auto m =
      decodeManifest(R"({"files":[{"chunks":[{},{},{}],"chunks":[{"size":1}]},null,{}],)"
                     R"("files":[{"chunks":[{"size":2},null,{"size":3}],"Chunks":null},)"
                     R"({"chunks":[{"size":4},{"size":5}],"x":[[],{"chunks":[{}]}]}],"self":{}})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  ASSERT_EQ(m->files.size(), 2u);
  EXPECT_EQ(m->files.capacity(), 2u);
  EXPECT_TRUE(m->files[0].chunks.empty());
  ASSERT_EQ(m->files[1].chunks.size(), 2u);
  EXPECT_EQ(m->files[1].chunks.capacity(), 2u);
  EXPECT_EQ(m->files[1].chunks[0].size, 4);
  EXPECT_EQ(m->files[1].chunks[1].size, 5);
}

}  // namespace
}  // namespace vesk
