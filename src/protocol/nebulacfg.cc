#include "protocol/nebulacfg.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>

namespace vln::protocol {

namespace {

// The code point of the UTF-8 sequence at s[i] and its length; none for a
// byte that starts no well-formed sequence.
std::optional<std::pair<uint32_t, size_t>> codePoint(std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return std::pair<uint32_t, size_t>{c, 1};
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return std::nullopt;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (d & 0x3F);
  }
  static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair<uint32_t, size_t>{cp, n};
}

// Characters a YAML reader takes as they stand inside a one-line quoted
// scalar: printable ASCII, and printable letters beyond it that no YAML
// version reads as a line break or a byte order mark.
bool plainChar(uint32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return cp >= 0xA0 && cp != 0x2028 && cp != 0x2029 && cp != 0xFEFF && cp != 0xFFFE && cp != 0xFFFF;
}

// Whether every character of s is a plainChar.
bool plainText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto cp = codePoint(s, i);
    if (!cp || !plainChar(cp->first)) return false;
    i += cp->second;
  }
  return true;
}

// A double-quoted scalar: everything but plain characters escaped, so line
// breaks, tabs and control characters read back as they were. A byte that
// is no UTF-8 cannot be said in YAML at all; it becomes U+FFFD.
std::string doubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto cp = codePoint(s, i);
    uint32_t c = cp ? cp->first : 0xFFFD;
    size_t n = cp ? cp->second : 1;
    if (!cp) {
      out += "\xEF\xBF\xBD";
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (plainChar(c)) {
      out.append(s.substr(i, n));
    } else if (c < 0x100) {
      out += fmt::format("\\x{:02X}", c);
    } else if (c < 0x10000) {
      out += fmt::format("\\u{:04X}", c);
    } else {
      out += fmt::format("\\U{:08X}", c);
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string YamlQuoted(std::string_view s) {
  if (!plainText(s)) return doubleQuoted(s);
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

namespace {

// Whether text reads back unchanged from a literal block at four spaces:
// lines of printable ASCII that neither start nor end with a space (a
// leading space would move the block's indentation), none of them empty.
// Certificates and keys always are; anything else is quoted.
bool blockSafe(std::string_view text) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.empty() || line.front() == ' ' || line.back() == ' ') return false;
    for (char c : line) {
      if (c < 0x20 || c > 0x7E) return false;
    }
    if (nl == std::string_view::npos) return true;
    start = nl + 1;
  }
}

// A PEM text under a key at two spaces, without its trailing line feeds and
// then with one: a literal block scalar, one line per piece at four
// spaces; quoted when it holds what a block cannot carry.
void block(std::string& out, const char* key, std::string pem) {
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();
  out += "  ";
  out += key;
  if (!blockSafe(pem)) {
    out += ": " + YamlQuoted(pem.empty() ? pem : pem + "\n") + "\n";
    return;
  }
  out += ": |\n";
  size_t start = 0;
  for (;;) {
    size_t nl = pem.find('\n', start);
    out += "    ";
    out += pem.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

const std::vector<std::string>& DefaultGamePorts() {
  static const std::vector<std::string> ports = {"47624", "2300-2400", "47700"};
  return ports;
}

std::string NebulaClientConfig(const NebulaConfig& cfg, const std::string& keyPEM, const NebulaClientOptions& opts) {
  std::string y;
  y += "pki:\n";
  block(y, "ca", cfg.CA);
  block(y, "cert", cfg.Cert);
  block(y, "key", keyPEM);

  y += "static_host_map:\n";
  y += "  " + YamlQuoted(cfg.Lighthouse) + ":\n";
  for (const auto& ep : cfg.Endpoints) y += "    - " + YamlQuoted(ep) + "\n";

  y += "lighthouse:\n";
  y += "  am_lighthouse: false\n";
  y += "  interval: 30\n";
  y += "  hosts:\n";
  y += "    - " + YamlQuoted(cfg.Lighthouse) + "\n";

  y += "listen:\n";
  y += "  host: '0.0.0.0'\n";
  y += "  port: " + std::to_string(opts.ListenPort) + "\n";

  y += "punchy:\n";
  y += "  punch: true\n";
  y += "  respond: true\n";
  y += "  delay: 500ms\n";
  y += "  respond_delay: 2s\n";

  y += "relay:\n";
  y += "  relays:\n";
  y += "    - " + YamlQuoted(cfg.Lighthouse) + "\n";
  y += "  am_relay: false\n";
  y += "  use_relays: true\n";

  y += "tun:\n";
  if (opts.UserSpace) {
    y += "  user: true\n";
  } else {
    y += "  dev: " + YamlQuoted(opts.Dev.empty() ? std::string("LangVelmora") : opts.Dev) + "\n";
    y += "  mtu: 1300\n";
    y += "  network_category: public\n";
  }

  y += "logging:\n";
  y += "  level: " + (opts.LogLevel.empty() ? std::string("warning") : opts.LogLevel) + "\n";

  y += "firewall:\n";
  y += "  outbound:\n";
  y += "    - port: any\n";
  y += "      proto: any\n";
  y += "      host: any\n";
  y += "  inbound:\n";
  y += "    - port: any\n";
  y += "      proto: icmp\n";
  y += "      host: any\n";
  auto rule = [&](const std::string& port) {
    y += "    - port: " + YamlQuoted(port) + "\n";
    y += "      proto: any\n";
    y += "      group: " + YamlQuoted(cfg.Group) + "\n";
  };
  for (const auto& p : DefaultGamePorts()) rule(p);
  for (const auto& p : opts.ExtraPorts) rule(p);
  return y;
}

}  // namespace vln::protocol
