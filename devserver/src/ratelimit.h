// Per-address limits of the development server: a token bucket per client
// address (logins, sponsor impressions) and a memory of what an address
// has already had counted. Both ask an injectable clock, so tests drive
// minutes of waiting in milliseconds, and both forget addresses that have
// been quiet long enough, so a stream of new addresses cannot grow them
// without end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.h"

namespace vln::devserver {

// The key an address is limited under: an IPv4 address as it is, an IPv6
// address by its /64 (one subscriber's network, which hands its machines
// any number of addresses inside it), an IPv4-mapped IPv6 address as the
// IPv4 address. Text that is no address is its own key.
std::string addressKey(const std::string& address);

struct RateLimit {
  int burst = 0;                    // requests allowed at once; 0: no limit
  std::chrono::milliseconds every{0};  // one more allowed after each such interval
};

// A token bucket per key. Safe for use from many threads.
class RateLimiter {
 public:
  RateLimiter(RateLimit limit, Clock& clock) : limit_(limit), clock_(clock) {}

  // Takes one request's token for key. Zero when allowed; otherwise how
  // long until the next token, and nothing is taken.
  std::chrono::milliseconds take(const std::string& key);

  size_t tracked() const;

 private:
  struct Bucket {
    double tokens = 0;
    SystemTime at;  // when tokens was last brought up to date
  };
  void prune(SystemTime now);

  const RateLimit limit_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::string, Bucket> buckets_;
  SystemTime lastPrune_{};
};

// Remembers when (key, id) was last counted, so each pair counts at most
// once per interval. Safe for use from many threads.
class OncePer {
 public:
  OncePer(std::chrono::milliseconds interval, Clock& clock) : interval_(interval), clock_(clock) {}

  // True when the pair has not been marked within the interval.
  bool due(const std::string& key, int64_t id);
  // Counted now.
  void mark(const std::string& key, int64_t id);

  size_t tracked() const;

 private:
  const std::chrono::milliseconds interval_;
  Clock& clock_;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, int64_t>, SystemTime> seen_;
  SystemTime lastPrune_{};
};

}  // namespace vln::devserver
