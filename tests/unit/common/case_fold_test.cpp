#include "common/case_fold.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vesk {
namespace {

// Text is read as well-formed UTF-8; a byte that does not start a well-formed sequence
// stands for itself, apart from every code point, so it equals only the same byte.
TEST(CaseFold, NextFoldedReadsWellFormedUtf8Only) {
  constexpr std::int32_t kByte = 0x110000;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::int32_t> want;
  };
  const Case cases[] = {
      {"ASCII folds", "aZ_", {'a', 'z', '_'}},
      {"two, three and four bytes",
       "\xc3\x89\xe2\x82\xac\xf0\x9f\x8e\xae",
       {0xE9, 0x20AC, 0x1F3AE}},
      {"overlong K", "\xc1\x8b", {kByte + 0xC1, kByte + 0x8B}},
      {"overlong three-byte", "\xe0\x81\x8b", {kByte + 0xE0, kByte + 0x81, kByte + 0x8B}},
      {"surrogate", "\xed\xa0\x80", {kByte + 0xED, kByte + 0xA0, kByte + 0x80}},
      {"past U+10FFFF",
       "\xf4\x90\x80\x80",
       {kByte + 0xF4, kByte + 0x90, kByte + 0x80, kByte + 0x80}},
      {"cut short, then ASCII", "\xe2\x82K", {kByte + 0xE2, kByte + 0x82, 'k'}},
      {"stray continuation",
       "\x80"
       "a",
       {kByte + 0x80, 'a'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> got;
    for (std::size_t i = 0; i < c.text.size();) got.push_back(nextFolded(c.text, i));
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace vesk
