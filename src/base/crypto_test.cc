#include "base/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <set>
#include <sstream>

#include "base/encoding.h"
#include "testing/tempdir.h"

namespace vln::crypto {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, StreamingEqualsOneShotAcrossBlockBoundaries) {
  std::string data;
  for (int i = 0; i < (3 << 20) + 17; ++i) data.push_back(static_cast<char>(i * 31 + 7));
  Sha256 h;
  for (size_t off = 0; off < data.size(); off += 65537) h.update(std::string_view(data).substr(off, 65537));
  std::string expected = sha256Hex(data);
  EXPECT_EQ(h.finishHex(), expected);

  std::istringstream in(data);
  EXPECT_EQ(sha256Stream(in).value(), expected);

  testing::TempDir dir;
  auto path = dir.path() / "blob.bin";
  std::ofstream(path, std::ios::binary) << data;
  EXPECT_EQ(sha256File(path).value(), expected);
}

TEST(Sha256, MissingFileAndEndedContextFail) {
  testing::TempDir dir;
  EXPECT_FALSE(sha256File(dir.path() / "missing").has_value());
  auto path = dir.path() / "f";
  std::ofstream(path) << "x";
  auto [ctx, cancel] = with_cancel(background());
  cancel();
  auto r = sha256File(path, ctx);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(errors::is(r.error(), kCanceled));
}

// RFC 8032, test 2 (one-byte message).
TEST(Ed25519, VerifiesOnlyTheSignedMessage) {
  auto pub = hexDecode("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c").value();
  auto sig = hexDecode(
                 "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b"
                 "2eaeb4302aeeb00d291612bb0c00")
                 .value();
  std::string msg = "\x72";
  EXPECT_TRUE(ed25519Verify(pub, msg, sig));
  EXPECT_FALSE(ed25519Verify(pub, "\x73", sig));
  std::string badSig = sig;
  badSig[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pub, msg, badSig));
  EXPECT_FALSE(ed25519Verify(pub.substr(1), msg, sig));
  EXPECT_FALSE(ed25519Verify(pub, msg, sig.substr(1)));
}

// RFC 7748 section 6.1: Alice's key pair.
TEST(X25519, PublicFromPrivateMatchesKnownVector) {
  auto priv = hexDecode("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a").value();
  std::array<uint8_t, 32> key{};
  std::copy(priv.begin(), priv.end(), key.begin());
  auto pub = x25519PublicKey(key).value();
  EXPECT_EQ(hexEncode(std::string_view(reinterpret_cast<const char*>(pub.data()), 32)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(X25519, GeneratedPairsAreConsistentAndDistinct) {
  auto a = x25519Generate().value();
  auto b = x25519Generate().value();
  EXPECT_NE(a.privateKey, b.privateKey);
  EXPECT_EQ(x25519PublicKey(a.privateKey).value(), a.publicKey);
}

TEST(Random, BytesDifferEachCall) {
  std::set<std::string> seen;
  for (int i = 0; i < 32; ++i) {
    auto r = randomBytes(16);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 16u);
    seen.insert(*r);
  }
  EXPECT_EQ(seen.size(), 32u);
  EXPECT_EQ(randomBytes(0).value(), "");
}

}  // namespace
}  // namespace vln::crypto
