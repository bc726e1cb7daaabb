// A file-size limit standing in for a full disk: while it holds, writes
// past the limit fail (EFBIG) instead of raising SIGXFSZ.
//
// Windows has no per-process file-size limit (nor another way for a test
// to fill a disk without an administrator's rights): the tests that need
// this stand-in skip there with kNoFileSizeLimit as the reason.
#pragma once

namespace vln::testing {
inline constexpr const char* kNoFileSizeLimit =
    "Windows has no per-process file-size limit to stand in for a full disk";
}  // namespace vln::testing

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>

namespace vln::testing {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &oldAction_);
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit small = saved_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::sigaction(SIGXFSZ, &oldAction_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction oldAction_ {};
  rlimit saved_{};
};

}  // namespace vln::testing
#endif
