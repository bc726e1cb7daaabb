#include "auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <fmt/format.h>

#include "base/crypto.h"
#include "base/encoding.h"

namespace vln::devserver::auth {

namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";

Result<std::string> derive(std::string_view password, std::string_view salt, int iterations) {
  std::string out(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), static_cast<int>(out.size()), reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return fail("pbkdf2 failed");
  }
  return out;
}

}  // namespace

Result<std::string> hashPassword(std::string_view password, int iterations) {
  auto salt = crypto::randomBytes(16);
  if (!salt) return fail(salt.error());
  auto key = derive(password, *salt, iterations);
  if (!key) return fail(key.error());
  return fmt::format("{}${}${}${}", kScheme, iterations, hexEncode(*salt), hexEncode(*key));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
  std::string_view parts[4];
  size_t n = 0;
  while (n < 4) {
    auto d = stored.find('$');
    parts[n++] = stored.substr(0, d);
    if (d == std::string_view::npos) break;
    stored.remove_prefix(d + 1);
  }
  if (n != 4 || parts[0] != kScheme) return false;
  int iterations = 0;
  auto [p, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
  if (ec != std::errc() || p != parts[1].data() + parts[1].size() || iterations < 1) return false;
  auto salt = hexDecode(parts[2]);
  auto want = hexDecode(parts[3]);
  if (!salt || !want || want->size() != 32) return false;
  auto got = derive(password, *salt, iterations);
  if (!got) return false;
  return CRYPTO_memcmp(got->data(), want->data(), want->size()) == 0;
}

Result<std::string> newToken() {
  auto bytes = crypto::randomBytes(32);
  if (!bytes) return fail(bytes.error());
  return hexEncode(*bytes);
}

std::string tokenHash(std::string_view token) { return crypto::sha256Hex(token); }

Result<std::string> generatePassword() {
  static constexpr std::string_view kAlphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::string out;
  while (out.size() < 16) {
    auto bytes = crypto::randomBytes(32);
    if (!bytes) return fail(bytes.error());
    for (unsigned char b : *bytes) {
      // Rejection sampling keeps every letter equally likely.
      if (b >= 256 - 256 % kAlphabet.size()) continue;
      out += kAlphabet[b % kAlphabet.size()];
      if (out.size() == 16) break;
    }
  }
  return out;
}

}  // namespace vln::devserver::auth
