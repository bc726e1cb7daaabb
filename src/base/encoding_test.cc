#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

namespace vln {
namespace {

TEST(Hex, RoundTripAndErrors) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  std::string h = hexEncode(all);
  EXPECT_EQ(h.substr(0, 8), "00010203");
  EXPECT_EQ(h.substr(h.size() - 4), "feff");
  EXPECT_EQ(hexDecode(h).value(), all);
  EXPECT_EQ(hexDecode("ABcd").value(), "\xab\xcd");
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());
}

TEST(Base64, KnownVectors) {
  struct Case {
    const char* plain;
    const char* encoded;
  };
  const Case cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.plain), c.encoded);
    EXPECT_EQ(base64Decode(c.encoded).value(), c.plain);
  }
}

TEST(Base64, RejectsBadInputAndSkipsLineBreaks) {
  for (const char* bad : {"Zg", "Zg=", "Z===", "Zm9v!A==", "Zg==Zg==", "Z=g=", "-_8="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(base64Decode("Zm9v\r\nYmFy").value(), "foobar");
}

}  // namespace
}  // namespace vln

namespace vln {
namespace {

TEST(Query, EscapeAndUnescape) {
  EXPECT_EQ(queryEscape("a/b c+đ~"), "a%2Fb+c%2B%C4%91~");
  EXPECT_EQ(queryUnescape("a%2Fb+c%2B%C4%91~"), "a/b c+đ~");
  // Malformed escapes stay as they came.
  EXPECT_EQ(queryUnescape("100%"), "100%");
  EXPECT_EQ(queryUnescape("%zz%4"), "%zz%4");
}

TEST(EqualFold, AsciiOnly) {
  EXPECT_TRUE(equalFold("Content-Type", "content-type"));
  EXPECT_TRUE(equalFold("ABCDEF0123", "abcdef0123"));
  EXPECT_FALSE(equalFold("abc", "abd"));
  EXPECT_FALSE(equalFold("abc", "abcd"));
  EXPECT_FALSE(equalFold("\xC4\x90", "\xC4\x91"));  // Đ and đ differ beyond ASCII
}

}  // namespace
}  // namespace vln

namespace vln {
namespace {

TEST(Query, ValueOfAParameter) {
  EXPECT_EQ(queryValue("token=a%2Fb+c&v=0.1.1", "token"), "a/b c");
  EXPECT_EQ(queryValue("token=a&v=0.1.1", "v"), "0.1.1");
  EXPECT_EQ(queryValue("flag&x=1", "flag"), "");
  EXPECT_EQ(queryValue("x=1&x=2", "x"), "1");
  EXPECT_FALSE(queryValue("x=1", "y").has_value());
  EXPECT_FALSE(queryValue("", "x").has_value());
}

}  // namespace
}  // namespace vln
