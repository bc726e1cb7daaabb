#include "base/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <vector>

#include "base/encoding.h"
#include "platform/platform.h"

namespace vln::crypto {

namespace {

std::string opensslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = {0};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return std::string(what) + (code != 0 ? std::string(": ") + buf : std::string());
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

// Large blocks: the digest runs at memory speed only when the reads do not
// dominate.
constexpr size_t kBlock = 1 << 20;

}  // namespace

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t n) { EVP_DigestUpdate(impl_->ctx, data, n); }

Digest Sha256::finish() {
  Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, d.data(), &len);
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
  return d;
}

std::string Sha256::finishHex() {
  Digest d = finish();
  return hexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::string sha256Hex(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finishHex();
}

Result<std::string> sha256Stream(std::istream& in, const Context& ctx) {
  Sha256 h;
  std::vector<char> buf(kBlock);
  while (in) {
    if (ctx.done()) return fail(*ctx.err());
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) h.update(buf.data(), static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return fail("sha256: read error");
  return h.finishHex();
}

Result<std::string> sha256File(const std::filesystem::path& path, const Context& ctx) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return fail("open " + path.string() + ": cannot read the file");
  auto r = sha256Stream(f, ctx);
  if (!r) return fail(errors::wrap(r.error(), "read " + path.string()));
  return r;
}

bool ed25519Verify(std::string_view publicKey, std::string_view msg, std::string_view signature) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(publicKey.data()), publicKey.size()));
  if (!key) return false;
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  bool ok = mctx && EVP_DigestVerifyInit(mctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestVerify(mctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(mctx);
  ERR_clear_error();
  return ok;
}

namespace {

Result<Ed25519KeyPair> ed25519Pair(EVP_PKEY* key) {
  Ed25519KeyPair pair;
  pair.privateKey.resize(32);
  pair.publicKey.resize(32);
  size_t privLen = 32;
  size_t pubLen = 32;
  if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(pair.privateKey.data()), &privLen) != 1 ||
      EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pair.publicKey.data()), &pubLen) != 1 ||
      privLen != 32 || pubLen != 32) {
    return fail(opensslError("ed25519: raw key"));
  }
  return pair;
}

}  // namespace

Result<Ed25519KeyPair> ed25519Generate() {
  EVP_PKEY* raw = nullptr;
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  bool ok = pctx && EVP_PKEY_keygen_init(pctx) == 1 && EVP_PKEY_keygen(pctx, &raw) == 1;
  EVP_PKEY_CTX_free(pctx);
  Pkey key(raw);
  if (!ok || !key) return fail(opensslError("ed25519: generate"));
  return ed25519Pair(key.get());
}

Result<Ed25519KeyPair> ed25519FromPem(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return fail(opensslError("ed25519: read key"));
  Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) return fail(opensslError("ed25519: not an Ed25519 private key"));
  return ed25519Pair(key.get());
}

Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view msg) {
  if (privateKey.size() != 32) return fail("ed25519: private key must be 32 bytes");
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(privateKey.data()), privateKey.size()));
  if (!key) return fail(opensslError("ed25519: bad private key"));
  std::string sig(64, '\0');
  size_t len = sig.size();
  EVP_MD_CTX* mctx = EVP_MD_CTX_new();
  bool ok = mctx && EVP_DigestSignInit(mctx, nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestSign(mctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                           reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
  EVP_MD_CTX_free(mctx);
  if (!ok || len != 64) return fail(opensslError("ed25519: sign"));
  return sig;
}

Result<std::array<uint8_t, 32>> x25519PublicKey(const std::array<uint8_t, 32>& privateKey) {
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
  if (!key) return fail(opensslError("x25519: bad private key"));
  std::array<uint8_t, 32> pub{};
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &len) != 1 || len != 32) {
    return fail(opensslError("x25519: public key"));
  }
  return pub;
}

Result<X25519KeyPair> x25519Generate() {
  auto seed = randomBytes(32);
  if (!seed) return fail(seed.error());
  X25519KeyPair kp{};
  std::copy(seed->begin(), seed->end(), kp.privateKey.begin());
  auto pub = x25519PublicKey(kp.privateKey);
  if (!pub) return fail(pub.error());
  kp.publicKey = *pub;
  return kp;
}

Result<std::string> randomBytes(size_t n) { return platform::randomBytes(n); }

}  // namespace vln::crypto
