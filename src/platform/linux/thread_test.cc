#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>

#include "platform/thread.h"

namespace vln::platform {
namespace {

std::string nameAfter(const char* given) {
  std::string seen;
  std::thread([&] {
    nameThread(given);
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) seen = buf;
  }).join();
  return seen;
}

TEST(NameThread, NamesTheCallingThread) {
  struct Case {
    const char* given;
    const char* seen;
  } cases[] = {
      {"vln-timer", "vln-timer"},
      {"vln-realtime-io", "vln-realtime-io"},  // 15 bytes: the longest kept whole
      {"vln-a-much-longer-name", "vln-a-much-long"},
  };
  for (const auto& c : cases) EXPECT_EQ(nameAfter(c.given), c.seen) << c.given;
}

}  // namespace
}  // namespace vln::platform
