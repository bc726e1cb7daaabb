// A full disk for the duration of a scope, so that tests can show that a
// write failing halfway leaves the old state intact.
//
// Linux: a file-size limit stands in for it: while it holds, writes past
// the limit fail (EFBIG) instead of raising SIGXFSZ.
//
// Windows has no per-process file-size limit, so the disk is filled for
// real: the tests' temporary folder (tempdir.h) must lie on a small volume
// of its own, and the scope fills that volume with a filler file until at
// most `bytes` are left free, then removes the filler. scripts/wine-test
// runs these tests a second time with VLN_TEST_TEMP on a small tmpfs; on
// any other volume they skip with unavailable()'s reason rather than fill a
// real disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <vector>

#include "testing/tempdir.h"
#else
#include <signal.h>
#include <sys/resource.h>
#endif

namespace vln::testing {

#ifdef _WIN32

class FileSizeLimit {
 public:
  // The largest volume the stand-in fills.
  static constexpr uint64_t kLargestVolume = uint64_t{256} << 20;

  // Why a full disk cannot be made here, or nothing when it can.
  static std::optional<std::string> unavailable() {
    auto free = freeBytes();
    if (!free) return "the free space of the tests' temporary folder is unknown";
    if (*free > kLargestVolume) {
      return "the tests' temporary folder has " + std::to_string(*free >> 20) +
             " MiB free: the full-disk stand-in fills a small volume of its own (scripts/wine-test runs these tests "
             "again with VLN_TEST_TEMP on one)";
    }
    return std::nullopt;
  }

  explicit FileSizeLimit(uint64_t bytes) {
    auto free = freeBytes();
    if (!free || *free > kLargestVolume) return;
    filler_ = testTempBase() / ("vln-filler-" + std::to_string(::GetCurrentProcessId()));
    HANDLE h = ::CreateFileW(filler_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    // Real blocks, not a sparse length: a file only made long takes no room
    // on tmpfs (and on NTFS until written).
    const std::vector<char> zeros(1 << 20, 0);
    uint64_t left = *free > bytes ? *free - bytes : 0;
    while (left > 0) {
      const DWORD n = static_cast<DWORD>(left < zeros.size() ? left : zeros.size());
      DWORD wrote = 0;
      if (!::WriteFile(h, zeros.data(), n, &wrote, nullptr) || wrote == 0) break;  // full already
      left -= wrote;
    }
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
  }
  ~FileSizeLimit() {
    if (!filler_.empty()) ::DeleteFileW(filler_.c_str());
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  static std::optional<uint64_t> freeBytes() {
    ULARGE_INTEGER avail{};
    if (!::GetDiskFreeSpaceExW(testTempBase().c_str(), &avail, nullptr, nullptr)) return std::nullopt;
    return avail.QuadPart;
  }

  std::filesystem::path filler_;
};

#else

class FileSizeLimit {
 public:
  // A file-size limit can always be set.
  static std::optional<std::string> unavailable() { return std::nullopt; }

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

#endif

}  // namespace vln::testing
