// Wall-clock instants as the server writes them: RFC 3339 with the offset
// kept, so a time read from the wire is written back in the same form.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vln {

class Time {
 public:
  // The zero time, 0001-01-01T00:00:00Z: what a missing timestamp reads as.
  Time() = default;

  static Time fromSystem(std::chrono::system_clock::time_point t, int offsetSeconds = 0);
  static Time fromUnix(int64_t sec, int32_t nsec = 0, int offsetSeconds = 0);

  std::chrono::system_clock::time_point toSystem() const;
  int64_t unix() const { return sec_; }
  int32_t nanos() const { return nsec_; }
  int offsetSeconds() const { return offset_; }
  bool isZero() const { return sec_ == kZeroSec && nsec_ == 0; }

  // Compares instants; the offset does not matter.
  bool operator==(const Time& o) const { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  std::strong_ordering operator<=>(const Time& o) const {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }

 private:
  static constexpr int64_t kZeroSec = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroSec;
  int32_t nsec_ = 0;
  int32_t offset_ = 0;
};

// "2026-12-15T10:54:06Z", "2026-12-15T17:54:06.5+07:00": fractional seconds
// only when not zero and without trailing zeros; offset 0 is written "Z".
std::string formatRFC3339(const Time& t);
Result<Time> parseRFC3339(std::string_view text);

}  // namespace vln
