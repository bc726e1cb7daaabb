#include "helper/text.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace vln::helper {

namespace {

// The code point starting at s[i] and its length; nullopt for a byte that
// does not start a valid UTF-8 sequence (overlong forms and surrogates
// included).
std::optional<std::pair<uint32_t, size_t>> decodeRune(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c = b(0);
  if (c < 0x80) return std::pair<uint32_t, size_t>{c, 1};
  size_t n = 0;
  uint32_t r = 0;
  uint32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + n > s.size()) return std::nullopt;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return std::nullopt;
    r = (r << 6) | (b(k) & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return std::nullopt;
  return std::pair<uint32_t, size_t>{r, n};
}

// Lower case of the Latin letters (ASCII, Latin-1, Latin Extended-A, the
// Vietnamese horned letters and Latin Extended Additional); other code
// points stay.
uint32_t foldRune(uint32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
  if (r == 0x178) return 0xFF;
  if ((r >= 0x100 && r <= 0x137) || (r >= 0x14A && r <= 0x177)) return r | 1;
  if ((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) return (r & 1) ? r + 1 : r;
  if (r == 0x1A0 || r == 0x1AF) return r + 1;
  if ((r >= 0x1E00 && r <= 0x1E95) || (r >= 0x1EA0 && r <= 0x1EFF)) return r | 1;
  return r;
}

}  // namespace

std::string quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto rune = decodeRune(s, i);
    if (!rune) {
      const auto c = static_cast<uint8_t>(s[i]);
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
      continue;
    }
    const auto [r, n] = *rune;
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (r < 0x20 || r == 0x7F) {
          out += "\\x";
          out += kHex[r >> 4];
          out += kHex[r & 15];
        } else if (r >= 0x80 && r < 0xA0) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string durationText(std::chrono::nanoseconds d) {
  using std::chrono::nanoseconds;
  constexpr int64_t kMs = 1'000'000;
  int64_t ns = d.count();
  const bool negative = ns < 0;
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  // Half a millisecond and more rounds away from zero.
  const uint64_t r = u % kMs;
  u = u - r + (r * 2 >= static_cast<uint64_t>(kMs) ? kMs : 0);
  const uint64_t ms = u / kMs;
  std::string sign = negative && ms != 0 ? "-" : "";
  if (ms == 0) return "0s";
  if (ms < 1000) return sign + std::to_string(ms) + "ms";
  std::string text;
  const uint64_t fraction = ms % 1000;
  uint64_t secs = ms / 1000;
  std::string secText = std::to_string(secs % 60);
  if (fraction != 0) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "%03u", static_cast<unsigned>(fraction));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    secText += "." + f;
  }
  text = secText + "s";
  const uint64_t mins = secs / 60;
  if (mins > 0) {
    text = std::to_string(mins % 60) + "m" + text;
    if (mins >= 60) text = std::to_string(mins / 60) + "h" + text;
  }
  return sign + text;
}

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0;
  size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ra = decodeRune(a, i);
    const auto rb = decodeRune(b, j);
    if (!ra || !rb) {
      if (ra || rb || a[i] != b[j]) return false;
      ++i, ++j;
      continue;
    }
    if (foldRune(ra->first) != foldRune(rb->first)) return false;
    i += ra->second;
    j += rb->second;
  }
  return i == a.size() && j == b.size();
}

}  // namespace vln::helper
