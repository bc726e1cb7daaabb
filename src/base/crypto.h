// Cryptography over OpenSSL 3: SHA-256 (streaming), Ed25519 verification,
// X25519 keys and the system's random source.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vln::crypto {

using Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // Ends the digest; the object then starts over.
  Digest finish();
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256Hex(std::string_view data);
// Lower-case hex digest of a stream or file, read in large blocks. The
// context ends a long read between blocks.
Result<std::string> sha256Stream(std::istream& in, const Context& ctx = Context());
Result<std::string> sha256File(const std::filesystem::path& path, const Context& ctx = Context());

// True only for a valid signature of msg by the 32-byte public key.
bool ed25519Verify(std::string_view publicKey, std::string_view msg, std::string_view signature);

// Signing side, for the bundle packer, the dev server and tests (the client
// only verifies). A private key is its 32-byte seed.
struct Ed25519KeyPair {
  std::string privateKey;  // 32-byte seed
  std::string publicKey;   // 32 bytes
};
Result<Ed25519KeyPair> ed25519Generate();
// The seed and public key of a PEM "PRIVATE KEY" (PKCS#8) Ed25519 key, as
// `openssl genpkey -algorithm ed25519` writes it.
Result<Ed25519KeyPair> ed25519FromPem(std::string_view pem);
// A plain Ed25519 signature (64 bytes) of msg.
Result<std::string> ed25519Sign(std::string_view privateKey, std::string_view msg);

struct X25519KeyPair {
  std::array<uint8_t, 32> privateKey;
  std::array<uint8_t, 32> publicKey;
};
Result<X25519KeyPair> x25519Generate();
Result<std::array<uint8_t, 32>> x25519PublicKey(const std::array<uint8_t, 32>& privateKey);

// n bytes from the system's cryptographic random source (the platform's:
// code that must also build for Windows without OpenSSL uses it too).
Result<std::string> randomBytes(size_t n);

}  // namespace vln::crypto
