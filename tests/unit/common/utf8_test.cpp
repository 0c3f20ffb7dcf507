#include "common/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vesk {
namespace {

// One table for the decoder and the whole-text check: each text is decoded from its front,
// and every valid text below is exactly one sequence, so the two answers agree.
TEST(Utf8, DecodesWellFormedSequencesOnly) {
  constexpr std::size_t kInvalid = 0;
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // kInvalid: no code point at the front
    char32_t value;
  };
  const Case cases[] = {
      // Every length at both ends of its range.
      {"NUL", std::string(1, '\0'), 1, 0},
      {"last one-byte", "\x7f", 1, 0x7F},
      {"first two-byte", "\xc2\x80", 2, 0x80},
      {"last two-byte", "\xdf\xbf", 2, 0x7FF},
      {"first three-byte", "\xe0\xa0\x80", 3, 0x800},
      {"ideographic space", "\xe3\x80\x80", 3, 0x3000},
      {"last before the surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"first after the surrogates", "\xee\x80\x80", 3, 0xE000},
      {"last three-byte", "\xef\xbf\xbf", 3, 0xFFFF},
      {"first four-byte", "\xf0\x90\x80\x80", 4, 0x10000},
      {"game controller", "\xf0\x9f\x8e\xae", 4, 0x1F3AE},
      {"U+10FFFF", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      // Overlong forms, the blanks among them, which text trimming must not take for spaces.
      {"overlong NUL", "\xc0\x80", kInvalid, 0},
      {"overlong space, two bytes", "\xc0\xa0", kInvalid, 0},
      {"overlong U+007F", "\xc1\xbf", kInvalid, 0},
      {"overlong space, three bytes", "\xe0\x80\xa0", kInvalid, 0},
      {"overlong U+00A0", "\xe0\x82\xa0", kInvalid, 0},
      {"overlong U+07FF", "\xe0\x9f\xbf", kInvalid, 0},
      {"overlong U+FFFF", "\xf0\x8f\xbf\xbf", kInvalid, 0},
      {"overlong five-byte lead", "\xf8\x80\x80\x80\x80", kInvalid, 0},
      // Surrogates.
      {"first high surrogate", "\xed\xa0\x80", kInvalid, 0},
      {"last low surrogate", "\xed\xbf\xbf", kInvalid, 0},
      // Past U+10FFFF.
      {"U+110000", "\xf4\x90\x80\x80", kInvalid, 0},
      {"lead F5", "\xf5\x80\x80\x80", kInvalid, 0},
      {"lead FF", "\xff", kInvalid, 0},
      // Cut short, at the end of the text or by a byte that is no continuation.
      {"empty", "", kInvalid, 0},
      {"two-byte lead alone", "\xc3", kInvalid, 0},
      {"three-byte cut after two", "\xe2\x82", kInvalid, 0},
      {"four-byte cut after three", "\xf0\x9f\x8e", kInvalid, 0},
      {"ASCII where a continuation belongs",
       "\xe2\x82"
       "A",
       kInvalid, 0},
      {"new lead where a continuation belongs", "\xc3\xc3\xa9", kInvalid, 0},
      // Continuation bytes with no lead.
      {"stray 80", "\x80", kInvalid, 0},
      {"stray BF", "\xbf", kInvalid, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decodeUtf8Front(c.bytes);
    EXPECT_EQ(got ? got->length : kInvalid, c.length);
    if (got) {
      EXPECT_EQ(static_cast<std::uint32_t>(got->value), static_cast<std::uint32_t>(c.value));
    }
    EXPECT_EQ(isValidUtf8(c.bytes), c.length != kInvalid || c.bytes.empty());
    // Only the front is decoded: what follows does not change the answer.
    if (!c.bytes.empty()) {
      auto front = decodeUtf8Front(c.bytes + "z\x80");
      EXPECT_EQ(front ? front->length : kInvalid, c.length);
    }
  }
}

// The whole-text check finds a fault anywhere, not only at the front.
TEST(Utf8, WholeTextCheckReadsEverySequence) {
  EXPECT_TRUE(isValidUtf8("data/\xc3\xa9t\xc3\xa9/\xe2\x82\xac\xf0\x9f\x8e\xae.pak"));
  EXPECT_FALSE(isValidUtf8("data/\xc3\xa9t\xc3\xa9/\xed\xa0\x80.pak"));
  EXPECT_FALSE(isValidUtf8("data/a.pak\xe2\x82"));
  EXPECT_FALSE(isValidUtf8("\xc3\xa9\xa9"));
}

}  // namespace
}  // namespace vesk
