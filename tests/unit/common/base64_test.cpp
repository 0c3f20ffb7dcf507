#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/base64.h"
#include "common/text.h"

namespace vesk {
namespace {

std::string asText(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Base64, DecodesPaddedTextSkippingLineEnds) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9v\nYmFy", "foobar"},
      {"Zm\r\n9vYm\nFy\r\n", "foobar"},
      {"\n\nZg=\n=", "f"},
      {"+/8=", "\xfb\xff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = base64Decode(c.in);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(asText(*got), c.want);
  }
}

TEST(Base64, MalformedTextNamesTheFailingOffset) {
  struct Case {
    const char* in;
    std::size_t at;
  };
  const Case cases[] = {
      {"Zm9v YmFy", 4},   // a blank inside
      {"Zm9v\tYmFy", 4},  // other white space is not skipped
      {"Zm9-", 3},        // URL-safe alphabet is not standard
      {"Zm9", 3},         // missing padding: fails at the end of the text
      {"Zm9vY", 5},       // incomplete final quantum
      {"Zg=", 3},         // half the padding
      {"Z===", 1},        // padding in the second place
      {"====", 0},        // padding in the first place
      {"Zg=x", 3},        // only "=" may follow "=" in a quantum
      {"Zg==Zg==", 4},    // nothing may follow the padded quantum
      {"Zg==\n\nZ", 6},   // line ends are counted in the offset
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = base64Decode(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "illegal base64 data at input byte " + std::to_string(c.at));
  }
}

TEST(Base64, EncodeRoundTrips) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 70; ++i) {
    auto back = base64Decode(base64Encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  }
  EXPECT_EQ(base64Encode(std::vector<std::uint8_t>{'f', 'o'}), "Zm8=");
}

TEST(TrimSpace, AsciiAndUnicodeSpaceAtBothEnds) {
  EXPECT_EQ(trimSpace(" \t\r\nabc \n"), "abc");
  EXPECT_EQ(trimSpace("\xc2\xa0"
                      "a b"
                      "\xe3\x80\x80"),
            "a b");                              // NBSP ... ideographic space
  EXPECT_EQ(trimSpace("\xc3\xa9"), "\xc3\xa9");  // é is kept
  EXPECT_EQ(trimSpace(" \n "), "");
}

// White space is whole, well-formed characters: an overlong form of a blank, a space cut
// short and a character that merely ends in a space's bytes all stay.
TEST(TrimSpace, OnlyWellFormedWhiteSpaceGoes) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"overlong space, two bytes", "\xc0\xa0x\xc0\xa0", "\xc0\xa0x\xc0\xa0"},
      {"overlong tab", "\xc0\x89x", "\xc0\x89x"},
      {"overlong space, three bytes", "\xe0\x80\xa0x\xe0\x80\xa0", "\xe0\x80\xa0x\xe0\x80\xa0"},
      {"overlong NBSP", "\xe0\x82\xa0x", "\xe0\x82\xa0x"},
      {"overlong NEL", "x\xe0\x82\x85", "x\xe0\x82\x85"},
      {"ideographic space cut short", "\xe3\x80x\xe3\x80", "\xe3\x80x\xe3\x80"},
      {"NEL and line separator", "\xc2\x85x\xe2\x80\xa8", "x"},
      {"four-byte character kept", " \xf0\x9f\x8e\xae ", "\xf0\x9f\x8e\xae"},
      {"lead byte before a trailing NBSP", "x\xe2\xc2\xa0", "x\xe2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trimSpace(c.in), c.want);
  }
}

TEST(ByteCountText, LargestWholeBinaryUnitElseBytes) {
  struct Case {
    std::uint64_t n;
    const char* text;   // byteCountText
    const char* bytes;  // bytesText
  } cases[] = {
      {0, "0 bytes", "0 bytes"},
      {1, "1 byte", "1 byte"},
      {1023, "1023 bytes", "1023 bytes"},
      {1024, "1 KiB", "1024 bytes"},
      {1536, "1536 bytes", "1536 bytes"},
      {64 << 10, "64 KiB", "65536 bytes"},
      {16 << 20, "16 MiB", "16777216 bytes"},
      {1 << 30, "1 GiB", "1073741824 bytes"},
      {std::uint64_t{3} << 30, "3 GiB", "3221225472 bytes"},
      {(1 << 30) + 1024, "1048577 KiB", "1073742848 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(byteCountText(c.n), c.text);
    EXPECT_EQ(bytesText(c.n), c.bytes);
  }
}

}  // namespace
}  // namespace vesk
