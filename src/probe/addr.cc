#include "probe/addr.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vln::probe {
namespace {

std::optional<std::array<uint8_t, 4>> parseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  size_t field = 0, i = 0;
  while (field < 4) {
    size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + unsigned(s[i++] - '0');
    size_t digits = i - start;
    // "01" is refused: some readers take a leading zero as octal, so the
    // text would not mean one address everywhere.
    if (digits == 0 || value > 255 || (digits > 1 && s[start] == '0')) return std::nullopt;
    out[field++] = uint8_t(value);
    if (field < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The 16-bit groups of one side of "::" (a side may end in an IPv4 tail,
// which counts as two groups). Nothing when the side is malformed.
std::optional<std::vector<uint16_t>> groups(std::string_view s, bool tailAllowed) {
  std::vector<uint16_t> out;
  if (s.empty()) return out;
  size_t i = 0;
  for (;;) {
    size_t end = s.find(':', i);
    std::string_view g = s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    if (end == std::string_view::npos && tailAllowed && g.find('.') != std::string_view::npos) {
      auto v4 = parseV4(g);
      if (!v4) return std::nullopt;
      out.push_back(uint16_t((*v4)[0] << 8 | (*v4)[1]));
      out.push_back(uint16_t((*v4)[2] << 8 | (*v4)[3]));
      return out;
    }
    if (g.empty() || g.size() > 4) return std::nullopt;
    unsigned v = 0;
    for (char c : g) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      v = v << 4 | unsigned(h);
    }
    out.push_back(uint16_t(v));
    if (out.size() > 8) return std::nullopt;
    if (end == std::string_view::npos) return out;
    i = end + 1;
  }
}

std::optional<std::array<uint8_t, 16>> parseV6(std::string_view s) {
  size_t gap = s.find("::");
  std::vector<uint16_t> all;
  if (gap == std::string_view::npos) {
    auto g = groups(s, true);
    if (!g || g->size() != 8) return std::nullopt;
    all = *g;
  } else {
    std::string_view head = s.substr(0, gap), tail = s.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return std::nullopt;
    auto h = groups(head, false);
    auto t = groups(tail, true);
    // "::" stands for at least one zero group.
    if (!h || !t || h->size() + t->size() > 7) return std::nullopt;
    all = *h;
    all.resize(8 - t->size(), 0);
    all.insert(all.end(), t->begin(), t->end());
  }
  std::array<uint8_t, 16> out{};
  for (size_t k = 0; k < 8; ++k) {
    out[2 * k] = uint8_t(all[k] >> 8);
    out[2 * k + 1] = uint8_t(all[k]);
  }
  return out;
}

}  // namespace

std::optional<Addr> parseAddr(std::string_view text) {
  Addr a;
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseV4(text);
    if (!v4) return std::nullopt;
    std::copy(v4->begin(), v4->end(), a.bytes.begin());
    return a;
  }
  auto v6 = parseV6(text);
  if (!v6) return std::nullopt;
  static constexpr std::array<uint8_t, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped.begin(), kMapped.end(), v6->begin())) {
    std::copy(v6->begin() + 12, v6->end(), a.bytes.begin());
    return a;
  }
  a.v4 = false;
  a.bytes = *v6;
  return a;
}

std::string Addr::text() const {
  char buf[64];
  if (v4) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return buf;
  }
  uint16_t g[8];
  for (int k = 0; k < 8; ++k) g[k] = uint16_t(bytes[2 * k] << 8 | bytes[2 * k + 1]);
  int bestAt = -1, bestLen = 1;
  for (int k = 0; k < 8;) {
    if (g[k] != 0) {
      ++k;
      continue;
    }
    int start = k;
    while (k < 8 && g[k] == 0) ++k;
    if (k - start > bestLen) {
      bestAt = start;
      bestLen = k - start;
    }
  }
  std::string out;
  for (int k = 0; k < 8; ++k) {
    if (k == bestAt) {
      out += "::";
      k += bestLen - 1;
      continue;
    }
    if (!out.empty() && !out.ends_with(':')) out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[k]);
    out += buf;
  }
  return out;
}

}  // namespace vln::probe
