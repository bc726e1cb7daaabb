#include <pthread.h>

#include <cstring>

#include "platform/thread.h"

namespace vln::platform {

void nameThread(const char* name) {
  // The kernel keeps 16 bytes with the terminating NUL; a longer name is
  // refused whole (ERANGE), so it is cut here.
  char cut[16] = {};
  std::strncpy(cut, name, sizeof cut - 1);
  (void)pthread_setname_np(pthread_self(), cut);
}

}  // namespace vln::platform
