// The files lock: a named mutex in this logon session. Only its existence
// matters (nobody waits on it), so the first process creates it and keeps
// the handle until it ends, when the system removes the mutex.
#include <windows.h>

#include <map>
#include <mutex>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

namespace {

struct InstanceCache {
  std::mutex mu;
  std::map<std::string, bool> answers;
};

InstanceCache& cache() {
  // Never destroyed: firstInstance may run while other statics go away.
  static InstanceCache* c = new InstanceCache;
  return *c;
}

bool askSystem(const std::string& name) {
  std::optional<std::wstring> wide = win::widen(name);
  // When we cannot ask, we act as the first process: refusing to start
  // would lock the user out over a name we chose ourselves.
  if (!wide) return true;
  const std::wstring full = L"Local\\" + *wide;
  // A stale code from an earlier call must not read as "already exists".
  SetLastError(ERROR_SUCCESS);
  HANDLE h = CreateMutexW(nullptr, FALSE, full.c_str());
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    if (h != nullptr) CloseHandle(h);
    return false;
  }
  // On success the handle stays open on purpose for the life of the process.
  return true;
}

}  // namespace

bool firstInstance(const std::string& name) {
  InstanceCache& c = cache();
  std::lock_guard<std::mutex> lock(c.mu);
  auto it = c.answers.find(name);
  if (it != c.answers.end()) return it->second;
  const bool first = askSystem(name);
  c.answers.emplace(name, first);
  return first;
}

}  // namespace vln::platform
