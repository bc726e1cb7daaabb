// The hook behind files::setTrace, kept here so that the platform code that
// makes files durable by itself (the token's key) reports its steps too.
#include <mutex>

#include "platform/platform.h"

namespace vln::platform {

namespace {
std::mutex traceMu;
FileTrace traceFn;
}  // namespace

void setFileTrace(FileTrace trace) {
  std::lock_guard lock(traceMu);
  traceFn = std::move(trace);
}

void traceFileOp(std::string_view op, const std::filesystem::path& a, const std::filesystem::path& b) {
  FileTrace t;
  {
    std::lock_guard lock(traceMu);
    t = traceFn;
  }
  if (t) t(op, a, b);
}

}  // namespace vln::platform
