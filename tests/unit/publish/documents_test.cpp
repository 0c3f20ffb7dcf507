#include "publish/documents.h"

#include <gtest/gtest.h>

#include "publish/json_writer.h"
#include "release/decode.h"

namespace vesk::publish {
namespace {

TEST(JsonWriter, EscapesWhatJsonRequires) {
  struct Case {
    std::string in;
    const char* want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("nul\0bell\x07", 9) + "\x1f", R"("nul\u0000bell\u0007\u001f")"},
      {"\x7f/\xc3\xa9", "\"\x7f/\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriter, Utf8Check) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"ascii", "data/a.pak", true},
      {"two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xae", true},
      {"stray continuation byte", "\x80", false},
      {"overlong slash", "\xc0\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"cut short", "\xe2\x82", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidUtf8(c.text), c.valid);
  }
}

// What the tool writes must read back, member for member, through the updater's decoder.
TEST(Documents, ManifestAndIndexReadBackThroughTheDecoder) {
  Manifest m;
  m.AppID = "game \"one\"";
  m.Version = "2.4.1";
  m.CreatedAt = "2026-01-02T03:04:05Z";
  m.Files.push_back({"data/a b/\xc3\xa9t\xc3\xa9.pak", 5, "ab12", {{"ab", 2}, {"cd", 3}}, ""});
  m.Files.push_back({"empty", 0, "e3b0", {}, ""});
  m.Self = SelfInfo{"1.0.3", "_self/vesk-updater.exe", "ff00", 1234567890123};
  m.Chunking = ChunkingInfo{"gear-v1", 4096, 16384, 65536};

  auto back = decodeManifest(manifestJson(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->AppID, m.AppID);
  EXPECT_EQ(back->Version, m.Version);
  EXPECT_EQ(back->CreatedAt, m.CreatedAt);
  ASSERT_EQ(back->Files.size(), 2u);
  EXPECT_EQ(back->Files[0].Path, m.Files[0].Path);
  EXPECT_EQ(back->Files[0].Size, 5);
  ASSERT_EQ(back->Files[0].Chunks.size(), 2u);
  EXPECT_EQ(back->Files[0].Chunks[1].SHA256, "cd");
  EXPECT_EQ(back->Files[0].Chunks[1].Size, 3);
  EXPECT_TRUE(back->Files[1].Chunks.empty());
  ASSERT_TRUE(back->Self);
  EXPECT_EQ(back->Self->Path, "_self/vesk-updater.exe");
  EXPECT_EQ(back->Self->Size, 1234567890123);
  EXPECT_EQ(back->Chunking, m.Chunking);

  m.Self.reset();
  m.Chunking.reset();
  const std::string bare = manifestJson(m);
  EXPECT_EQ(bare.find("chunking"), std::string::npos) << bare;
  auto noSelf = decodeManifest(bare);
  ASSERT_TRUE(noSelf);
  EXPECT_FALSE(noSelf->Self);
  EXPECT_FALSE(noSelf->Chunking);

  IndexFile index{"2", {{"1", "manifest-1.json", "t1"}, {"2", "manifest-2.json", "t2"}}};
  auto idx = decodeIndex(indexJson(index));
  ASSERT_TRUE(idx) << idx.error().message();
  EXPECT_EQ(idx->Latest, "2");
  ASSERT_EQ(idx->Releases.size(), 2u);
  EXPECT_EQ(idx->Releases[0].Manifest, "manifest-1.json");
  EXPECT_EQ(idx->Releases[1].CreatedAt, "t2");
}

TEST(Documents, EmptyIndexLayout) {
  EXPECT_EQ(indexJson(IndexFile{}), "{\n  \"latest\": \"\",\n  \"releases\": []\n}\n");
}

}  // namespace
}  // namespace vesk::publish
