#include "ratelimit.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace vln::devserver {

using std::chrono::milliseconds;

std::string addressKey(const std::string& address) {
  in6_addr a6{};
  if (inet_pton(AF_INET6, address.c_str(), &a6) != 1) return address;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char text[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(a6.s6_addr, kMapped, sizeof kMapped) == 0) {
    in_addr a4{};
    std::memcpy(&a4, a6.s6_addr + 12, 4);
    return inet_ntop(AF_INET, &a4, text, sizeof text) ? std::string(text) : address;
  }
  std::memset(a6.s6_addr + 8, 0, 8);
  if (!inet_ntop(AF_INET6, &a6, text, sizeof text)) return address;
  return std::string(text) + "/64";
}

// ---------------------------------------------------------------------------

milliseconds RateLimiter::take(const std::string& key) {
  if (limit_.burst <= 0) return milliseconds(0);
  const SystemTime now = clock_.now();
  std::lock_guard lock(mu_);
  prune(now);
  auto [it, fresh] = buckets_.try_emplace(key, Bucket{static_cast<double>(limit_.burst), now});
  Bucket& b = it->second;
  if (!fresh && now > b.at) {
    // A clock that steps back adds nothing and takes nothing away.
    double earned = std::chrono::duration<double>(now - b.at) / std::chrono::duration<double>(limit_.every);
    b.tokens = std::min<double>(limit_.burst, b.tokens + earned);
  }
  b.at = std::max(b.at, now);
  if (b.tokens >= 1) {
    b.tokens -= 1;
    return milliseconds(0);
  }
  auto wait = std::chrono::duration<double, std::milli>(limit_.every) * (1 - b.tokens);
  return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(wait));
}

// A bucket left alone for a full refill is as good as none: dropped, at
// most once per refill time, so the table holds only recently busy keys.
void RateLimiter::prune(SystemTime now) {
  const auto full = limit_.every * limit_.burst;
  if (now - lastPrune_ < full) return;
  lastPrune_ = now;
  std::erase_if(buckets_, [&](const auto& kv) { return now - kv.second.at >= full; });
}

size_t RateLimiter::tracked() const {
  std::lock_guard lock(mu_);
  return buckets_.size();
}

// ---------------------------------------------------------------------------

bool OncePer::due(const std::string& key, int64_t id) {
  const SystemTime now = clock_.now();
  std::lock_guard lock(mu_);
  // Pairs whose interval has passed say nothing any more: dropped, at most
  // once per interval.
  if (now - lastPrune_ >= interval_) {
    lastPrune_ = now;
    std::erase_if(seen_, [&](const auto& kv) { return now - kv.second >= interval_; });
  }
  auto it = seen_.find({key, id});
  // A clock that steps back does not count a pair again.
  return it == seen_.end() || now - it->second >= interval_;
}

void OncePer::mark(const std::string& key, int64_t id) {
  const SystemTime now = clock_.now();
  std::lock_guard lock(mu_);
  seen_[{key, id}] = now;
}

size_t OncePer::tracked() const {
  std::lock_guard lock(mu_);
  return seen_.size();
}

}  // namespace vln::devserver
