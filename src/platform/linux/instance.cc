// Linux: the files lock is an flock on a per-user lock file, held by the
// first process until it ends.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vln::platform {

namespace {

std::string lockPath(const std::string& name) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) return std::string(run) + "/" + name + ".lock";
  return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

}  // namespace

bool firstInstance(const std::string& name) {
  static std::mutex mu;
  static std::map<std::string, bool> answers;
  std::lock_guard lock(mu);
  if (auto it = answers.find(name); it != answers.end()) return it->second;
  bool first = true;
  int fd = ::open(lockPath(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      first = false;
      ::close(fd);
    }
    // Otherwise the descriptor stays open (and locked) until the process
    // ends. Any other failure counts as the first process, so a broken
    // lock never keeps the client from working.
  }
  answers.emplace(name, first);
  return first;
}

}  // namespace vln::platform
