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
  m.appId = "game \"one\"";
  m.version = "2.4.1";
  m.createdAt = "2026-01-02T03:04:05Z";
  m.files.push_back({"data/a b/\xc3\xa9t\xc3\xa9.pak", 5, "ab12", {{"ab", 2}, {"cd", 3}}, ""});
  m.files.push_back({"empty", 0, "e3b0", {}, ""});
  m.self = SelfInfo{"1.0.3", "_self/vesk-updater.exe", "ff00", 1234567890123};
  m.chunking = ChunkingInfo{"gear-v1", 4096, 16384, 65536};

  auto back = decodeManifest(manifestJson(m));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->appId, m.appId);
  EXPECT_EQ(back->version, m.version);
  EXPECT_EQ(back->createdAt, m.createdAt);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[0].path, m.files[0].path);
  EXPECT_EQ(back->files[0].size, 5);
  ASSERT_EQ(back->files[0].chunks.size(), 2u);
  EXPECT_EQ(back->files[0].chunks[1].sha256, "cd");
  EXPECT_EQ(back->files[0].chunks[1].size, 3);
  EXPECT_TRUE(back->files[1].chunks.empty());
  ASSERT_TRUE(back->self);
  EXPECT_EQ(back->self->path, "_self/vesk-updater.exe");
  EXPECT_EQ(back->self->size, 1234567890123);
  EXPECT_EQ(back->chunking, m.chunking);

  m.self.reset();
  m.chunking.reset();
  const std::string bare = manifestJson(m);
  EXPECT_EQ(bare.find("chunking"), std::string::npos) << bare;
  auto noSelf = decodeManifest(bare);
  ASSERT_TRUE(noSelf);
  EXPECT_FALSE(noSelf->self);
  EXPECT_FALSE(noSelf->chunking);

  IndexFile index{"2", {{"1", "manifest-1.json", "t1"}, {"2", "manifest-2.json", "t2"}}};
  auto idx = decodeIndex(indexJson(index));
  ASSERT_TRUE(idx) << idx.error().message();
  EXPECT_EQ(idx->latest, "2");
  ASSERT_EQ(idx->releases.size(), 2u);
  EXPECT_EQ(idx->releases[0].manifest, "manifest-1.json");
  EXPECT_EQ(idx->releases[1].createdAt, "t2");
}

// The manifest's signature is made over these bytes: members in a fixed order, those that
// hold nothing left out where the format allows it.
TEST(Documents, ManifestLayout) {
  Manifest full;
  full.appId = "g";
  full.version = "2";
  full.createdAt = "t";
  full.chunking = ChunkingInfo{"gear-v1", 1, 2, 3};
  full.compression = CompressionInfo{"gzip"};
  full.files.push_back({"a", 5, "ab", {{"ab", 2, 1}, {"cd", 3, 0}}, "0755"});
  full.files.push_back({"e", 0, "e3", {}, ""});
  full.self = SelfInfo{"1.0", "_self/u", "ff", 9};

  Manifest bare;
  bare.self = SelfInfo{"1.0", "_self/u", "ff", 9, {{"ff", 9}}};

  struct Case {
    const char* name;
    const Manifest& manifest;
    const char* want;
  };
  const Case cases[] = {
      {"every member", full, R"({
  "app_id": "g",
  "version": "2",
  "created_at": "t",
  "chunking": {
    "algorithm": "gear-v1",
    "min": 1,
    "avg": 2,
    "max": 3
  },
  "compression": {
    "encoding": "gzip"
  },
  "files": [
    {
      "path": "a",
      "size": 5,
      "sha256": "ab",
      "mode": "0755",
      "chunks": [
        {
          "sha256": "ab",
          "size": 2,
          "compressed_size": 1
        },
        {
          "sha256": "cd",
          "size": 3
        }
      ]
    },
    {
      "path": "e",
      "size": 0,
      "sha256": "e3",
      "chunks": []
    }
  ],
  "self": {
    "version": "1.0",
    "path": "_self/u",
    "sha256": "ff",
    "size": 9
  }
}
)"},
      {"no files, an updater with chunks", bare, R"({
  "app_id": "",
  "version": "",
  "created_at": "",
  "files": [],
  "self": {
    "version": "1.0",
    "path": "_self/u",
    "sha256": "ff",
    "size": 9,
    "chunks": [
      {
        "sha256": "ff",
        "size": 9
      }
    ]
  }
}
)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manifestJson(c.manifest), c.want);
  }
}

TEST(Documents, EmptyIndexLayout) {
  EXPECT_EQ(indexJson(IndexFile{}), "{\n  \"latest\": \"\",\n  \"releases\": []\n}\n");
}

}  // namespace
}  // namespace vesk::publish
