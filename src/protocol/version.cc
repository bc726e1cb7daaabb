#include "protocol/version.h"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "base/quote.h"

namespace vln::version {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool parsePart(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

int V::Compare(const V& o) const {
  for (auto [a, b] : {std::pair{Major, o.Major}, std::pair{Minor, o.Minor}, std::pair{Patch, o.Patch}}) {
    if (a != b) return a < b ? -1 : 1;
  }
  return 0;
}

Result<V> Parse(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (size_t cut = text.find_first_of("-+"); cut != std::string_view::npos) text = text.substr(0, cut);
  if (text.empty()) return fail("empty version");

  auto invalid = [&] { return fail(fmt::format("invalid version {}", quote(text))); };
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 3) return invalid();
  int64_t nums[3] = {0, 0, 0};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!parsePart(parts[i], nums[i])) return invalid();
  }
  return V{nums[0], nums[1], nums[2]};
}

bool Less(std::string_view a, std::string_view b) {
  return Parse(a).value_or(V{}).Less(Parse(b).value_or(V{}));
}

}  // namespace vln::version
