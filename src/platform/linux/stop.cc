// Linux: SIGINT and SIGTERM are blocked in every thread and taken by the
// one thread that waits for them with sigwait, so no handler runs in the
// middle of other code.
#include <pthread.h>
#include <signal.h>

#include "platform/platform.h"

namespace vln::platform {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void catchStopRequests() {
  sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStopRequest() {
  sigset_t set = stopSignals();
  int sig = 0;
  // sigwait only fails for an invalid set; a spurious return would end the
  // program early, so wait again then.
  while (sigwait(&set, &sig) != 0) {
  }
}

}  // namespace vln::platform
