#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

using testing::hex;
using testing::runChild;
using testing::unhex;

std::string roundTrip(const std::string& plain) {
  auto blob = protectData(plain);
  EXPECT_TRUE(blob.has_value()) << blob.error().text();
  if (!blob) return {};
  auto back = unprotectData(*blob);
  EXPECT_TRUE(back.has_value()) << back.error().text();
  if (!back) return {};
  return *back;
}

TEST(ProtectData, RoundTripsText) {
  const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0aHUtaGEifQ.c2lnbmF0dXJl";
  EXPECT_EQ(roundTrip(token), token);
  EXPECT_EQ(roundTrip("x"), "x");
}

TEST(ProtectData, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  all += std::string(16, '\0');
  all += all;
  EXPECT_EQ(roundTrip(all), all);
}

TEST(ProtectData, RoundTripsLongText) {
  std::string text;
  for (int i = 0; text.size() < 256 * 1024; ++i) text += "dòng " + std::to_string(i) + " của phòng chờ\n";
  EXPECT_EQ(roundTrip(text), text);
}

TEST(ProtectData, EmptyStaysEmpty) {
  auto blob = protectData("");
  ASSERT_TRUE(blob.has_value()) << blob.error().text();
  EXPECT_EQ(*blob, "");
  auto back = unprotectData("");
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, "");
}

TEST(ProtectData, BlobDoesNotShowThePlainText) {
  const std::string secret = "refresh-token-7f3c-bí-mật-0123456789";
  auto blob = protectData(secret);
  ASSERT_TRUE(blob.has_value()) << blob.error().text();
  EXPECT_GT(blob->size(), secret.size());
  EXPECT_EQ(blob->find(secret), std::string::npos);
  EXPECT_EQ(blob->find("refresh-token"), std::string::npos);
}

// A blob protected by another Windows user fails its integrity check in
// the same way as a damaged one; we cannot log on as a second user here.
TEST(UnprotectData, DamagedBlobFails) {
  // Long enough that the encrypted data and the signature after it fill
  // the last 150 bytes of the blob. (Not every header byte is checked:
  // Wine, for one, ignores a changed provider name in the header.)
  std::string token;
  while (token.size() < 200) token += "token-of-another-user-";
  auto blob = protectData(token);
  ASSERT_TRUE(blob.has_value()) << blob.error().text();
  const size_t n = blob->size();
  ASSERT_GT(n, token.size());
  for (size_t back : {1, 8, 30, 60, 100, 150}) {
    std::string bad = *blob;
    bad[n - back] = static_cast<char>(bad[n - back] ^ 0x5a);
    auto got = unprotectData(bad);
    ASSERT_FALSE(got.has_value()) << "flipped byte " << n - back << " of " << n << " still unprotected";
    EXPECT_EQ(got.error().text().rfind("CryptUnprotectData: error ", 0), 0u) << got.error().text();
  }
  auto cut = unprotectData(blob->substr(0, n - 1));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text().rfind("CryptUnprotectData: error ", 0), 0u) << cut.error().text();
  // The undamaged blob still works: the failures above came from the damage.
  auto good = unprotectData(*blob);
  ASSERT_TRUE(good.has_value()) << good.error().text();
  EXPECT_EQ(*good, token);
}

TEST(UnprotectData, NonBlobFails) {
  auto back = unprotectData("this was never protected");
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().text().rfind("CryptUnprotectData: error ", 0), 0u) << back.error().text();
}

// The settings file is written by one run of the client and read by the
// next: a blob must survive the process that made it.
TEST(ProtectData, OtherProcessOfTheSameUserReadsTheBlob) {
  const std::string secret = std::string("tok\0en\xff", 7) + " của người chơi";

  auto fromChild = runChild({"protect", hex(secret)});
  ASSERT_TRUE(fromChild.has_value()) << fromChild.error().text();
  ASSERT_TRUE(fromChild->status.has_value()) << fromChild->output;
  std::string childBlob = unhex(fromChild->output.substr(0, fromChild->output.find('\n')));
  auto back = unprotectData(childBlob);
  ASSERT_TRUE(back.has_value()) << back.error().text();
  EXPECT_EQ(*back, secret);

  auto ours = protectData(secret);
  ASSERT_TRUE(ours.has_value()) << ours.error().text();
  auto inChild = runChild({"unprotect", hex(*ours)});
  ASSERT_TRUE(inChild.has_value()) << inChild.error().text();
  ASSERT_TRUE(inChild->status.has_value()) << inChild->output;
  EXPECT_EQ(inChild->output, hex(secret) + "\n");
}

}  // namespace
}  // namespace vln::platform
