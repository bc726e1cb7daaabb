// Dotted version texts ("1.2.3", "v1.2", "1.2.3-beta+abc") as they travel
// between the client and the server, and their order. Pre-release and build
// suffixes are dropped: 1.2.3-beta equals 1.2.3.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace vln::version {

struct V {
  int64_t Major = 0;
  int64_t Minor = 0;
  int64_t Patch = 0;

  // -1, 0 or +1: major first, then minor, then patch.
  int Compare(const V& other) const;
  bool Less(const V& other) const { return Compare(other) < 0; }
  bool operator==(const V&) const = default;
};

// Fails with "empty version" or "invalid version %q"; the value is then 0.0.0.
Result<V> Parse(std::string_view text);

// Whether a orders before b; a text that does not parse counts as 0.0.0.
bool Less(std::string_view a, std::string_view b);

}  // namespace vln::version
