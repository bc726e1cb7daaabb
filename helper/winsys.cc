#include "helper/winsys.h"

#include <windows.h>
// windows.h first: tlhelp32.h relies on its types.
#include <tlhelp32.h>

#include <thread>

#include "platform/windows/winutil.h"

namespace vln::helper {

namespace {

// FILETIME counts 100 ns steps from 1601; the system clock counts from 1970.
constexpr int64_t kEpochDifference = 116444736000000000LL;

WallTime fromFileTime(const FILETIME& ft) {
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return WallTime{} + std::chrono::duration_cast<WallTime::duration>(
                          std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>(ticks - kEpochDifference));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class WindowsWatched : public WatchedProcess {
 public:
  explicit WindowsWatched(HANDLE h) : h_(h) {}
  bool waitEnded(Millis d) override {
    // WAIT_FAILED counts as ended: a handle that cannot be waited on would
    // otherwise turn the watch into a busy loop.
    return WaitForSingleObject(h_.get(), static_cast<DWORD>(d.count())) != WAIT_TIMEOUT;
  }

 private:
  Handle h_;
};

class WindowsSystem : public System {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }
  WallTime wallNow() override { return std::chrono::system_clock::now(); }
  void sleep(Millis d) override {
    if (d.count() > 0) Sleep(static_cast<DWORD>(d.count()));
  }

  std::vector<ProcessEntry> processes() override {
    std::vector<ProcessEntry> out;
    Handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snap.valid()) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snap.get(), &entry); ok; ok = Process32NextW(snap.get(), &entry)) {
      out.push_back({static_cast<uint32_t>(entry.th32ProcessID), platform::win::narrow(entry.szExeFile)});
    }
    return out;
  }

  std::optional<WallTime> creationTime(uint32_t pid) override {
    Handle h(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h.valid()) return std::nullopt;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    return fromFileTime(created);
  }

  std::unique_ptr<WatchedProcess> open(uint32_t pid) override {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (h == nullptr) return nullptr;
    return std::make_unique<WindowsWatched>(h);
  }
};

}  // namespace

std::unique_ptr<System> windowsSystem() { return std::make_unique<WindowsSystem>(); }

}  // namespace vln::helper
