// Password hashing and session tokens of the development server.
//
// Passwords: PBKDF2-HMAC-SHA256 with a random 16-byte salt, stored as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" so the work factor can
// grow without making older hashes unreadable. Tokens: 32 random bytes in
// hex handed to the client once; only their SHA-256 is stored, so a copy of
// the database does not let anyone act as a user.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vln::devserver::auth {

inline constexpr int kIterations = 120000;

Result<std::string> hashPassword(std::string_view password, int iterations = kIterations);
// False for a wrong password and for a stored value it cannot read.
bool verifyPassword(std::string_view password, std::string_view stored);

// A fresh session token (64 hex characters).
Result<std::string> newToken();
// What the sessions table keeps of a token.
std::string tokenHash(std::string_view token);

// A password for generated accounts: 16 characters from an alphabet without
// look-alike letters, about 90 bits.
Result<std::string> generatePassword();

}  // namespace vln::devserver::auth
