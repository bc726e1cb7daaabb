// IP addresses of peers as the monitor keeps them: parsed once from the
// server's text, compared by value, printed in one canonical form.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vln::probe {

struct Addr {
  // An IPv4 address holds its four bytes first and zeros after them.
  bool v4 = true;
  std::array<uint8_t, 16> bytes{};

  auto operator<=>(const Addr&) const = default;

  // Dotted decimal for IPv4; for IPv6 lower-case hexadecimal groups without
  // leading zeros, the longest run of two or more zero groups (the first of
  // equals) written "::".
  std::string text() const;
  std::array<uint8_t, 4> ipv4() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
};

// Parses an IPv4 address in dotted decimal (four numbers 0-255, no leading
// zeros) or an IPv6 address (groups of one to four hexadecimal digits, at
// most one "::", an IPv4 tail allowed; no zone). An IPv4-mapped IPv6
// address is taken as its IPv4 address, since that is how its datagrams
// arrive. Nothing for any other text.
std::optional<Addr> parseAddr(std::string_view text);

}  // namespace vln::probe
