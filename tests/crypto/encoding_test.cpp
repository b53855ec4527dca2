#include "crypto/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon::crypto {
namespace {

TEST(EncodingTest, Rfc4648Vectors) {
  struct Case {
    const char* bytes;
    const char* standard;
    const char* url;
  };
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {"\xfb\xff", "+/8=", "-_8"},  // the two alphabets differ only in their last two letters
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.standard);
    EXPECT_EQ(Base64UrlEncode(c.bytes), c.url);
    EXPECT_EQ(Base64Decode(c.standard).value_or("<error>"), c.bytes) << c.standard;
    EXPECT_EQ(Base64UrlDecode(c.url).value_or("<error>"), c.bytes) << c.url;
  }
}

TEST(EncodingTest, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int size = 0; size < 70; ++size) {
    std::string padded_url = Base64UrlEncode(bytes);
    padded_url.append((4 - padded_url.size() % 4) % 4, '=');
    EXPECT_EQ(Base64Decode(Base64Encode(bytes)).value_or("<error>"), bytes) << size;
    EXPECT_EQ(Base64UrlDecode(Base64UrlEncode(bytes)).value_or("<error>"), bytes) << size;
    EXPECT_EQ(Base64UrlDecode(padded_url, true).value_or("<error>"), bytes) << size;
    bytes += static_cast<char>(size * 37 + 11);
  }
}

TEST(EncodingTest, DecodingIsStrict) {
  enum Decoder { kUrl, kUrlPadded, kStandard };
  struct Case {
    Decoder decoder;
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {kUrl, "Zg==", false},                                  // padding where none is allowed
      {kUrl, "Zg=", false},         {kUrl, "Zm9v+/", false},  // standard alphabet
      {kUrl, "Z", false},  // a single character cannot carry a byte
      {kUrl, "Zm9vY", false},       {kUrl, "Zm 9v", false},  // white space
      {kUrl, "Zm9v\n", false},      {kUrlPadded, "Zg==", true},
      {kUrlPadded, "Zm8=", true},   {kUrlPadded, "Zg", false},  // padding missing
      {kUrlPadded, "Zg=", false},   {kUrlPadded, "Zg===", false},
      {kUrlPadded, "Zm8==", false}, {kUrlPadded, "Zm9v====", false},
      {kUrlPadded, "Zg=A", false},  {kUrlPadded, "Z===", false},
      {kUrlPadded, "+/8=", false},  {kStandard, "+/8=", true},
      {kStandard, "-_8=", false},   {kStandard, "Zm8", false},
      {kStandard, "=", false},      {kStandard, "Zm9v\r\n", false},
  };
  for (const Case& c : cases) {
    const auto decoded = c.decoder == kStandard    ? Base64Decode(c.text)
                         : c.decoder == kUrlPadded ? Base64UrlDecode(c.text, true)
                                                   : Base64UrlDecode(c.text);
    EXPECT_EQ(decoded.has_value(), c.ok) << c.decoder << " " << c.text;
  }
  const auto error = Base64UrlDecode("Zm9v!xyz");
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().Message(), "illegal base64 data at input byte 4");
}

TEST(EncodingTest, HexIsLowerCase) {
  EXPECT_EQ(HexEncode(std::string("\x00\x01\x7f\x80\xab\xff", 6)), "00017f80abff");
  EXPECT_EQ(HexEncode(""), "");
}

}  // namespace
}  // namespace quillon::crypto
