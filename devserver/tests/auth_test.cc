#include "auth.h"

#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"

namespace vln::devserver::auth {
namespace {

TEST(Password, HashVerifiesOnlyTheSamePassword) {
  auto h = hashPassword("mật khẩu đúng");
  ASSERT_TRUE(h) << h.error().text();
  EXPECT_TRUE(verifyPassword("mật khẩu đúng", *h));
  EXPECT_FALSE(verifyPassword("mật khẩu sai", *h));
  EXPECT_FALSE(verifyPassword("", *h));
}

TEST(Password, StoredFormCarriesSchemeIterationsAndSalt) {
  auto h = hashPassword("abcdefgh");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->rfind("pbkdf2-sha256$120000$", 0), 0u) << *h;
  EXPECT_GE(kIterations, 100000);
  // Same password, new salt: the stored values differ and both verify.
  auto again = hashPassword("abcdefgh");
  ASSERT_TRUE(again);
  EXPECT_NE(*h, *again);
  EXPECT_TRUE(verifyPassword("abcdefgh", *again));
}

TEST(Password, OlderWorkFactorsStillVerify) {
  auto h = hashPassword("abcdefgh", 1000);
  ASSERT_TRUE(h);
  EXPECT_TRUE(verifyPassword("abcdefgh", *h));
}

TEST(Password, UnreadableStoredValuesNeverVerify) {
  for (const char* stored : {"", "plain", "pbkdf2-sha256$x$00$00", "pbkdf2-sha256$0$00$" "00",
                             "md5$1$00$00", "pbkdf2-sha256$10$zz$00",
                             "pbkdf2-sha256$10$00$0000"}) {
    EXPECT_FALSE(verifyPassword("", stored)) << stored;
    EXPECT_FALSE(verifyPassword("plain", stored)) << stored;
  }
}

TEST(Token, RandomHexOf32Bytes) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto t = newToken();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->size(), 64u);
    EXPECT_EQ(t->find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(*t);
  }
  EXPECT_EQ(seen.size(), 20u);
}

TEST(Token, HashIsSha256OfTheToken) {
  EXPECT_EQ(tokenHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(tokenHash("abc"), crypto::sha256Hex("abc"));
}

TEST(GeneratedPassword, SixteenUnambiguousCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = generatePassword();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->size(), 16u);
    EXPECT_EQ(p->find_first_of("lIO01 "), std::string::npos) << *p;
    seen.insert(*p);
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
}  // namespace vln::devserver::auth
