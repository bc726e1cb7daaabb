#include "vpn/nebula/prepare.h"

#include <cstdlib>
#include <system_error>

#include "base/files.h"
#include "platform/platform.h"

namespace vln::vpn::nebula {
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr const char* kEngineFile = "nebula.exe";
constexpr char kPathSep = ';';
#else
constexpr const char* kEngineFile = "nebula";
constexpr char kPathSep = ':';
#endif

bool isProgram(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

EngineHost EngineHost::current() {
  EngineHost h;
  if (auto p = files::executablePath(true)) h.programDir = p->parent_path();
  if (const char* path = std::getenv("PATH")) h.searchPath = path;
  h.elevated = platform::isElevated();
  h.hasNetAdmin = [](const fs::path& p) { return platform::hasNetAdminCapability(p); };
  return h;
}

Result<fs::path> findEngine(const EngineHost& host) {
  if (!host.programDir.empty()) {
    auto beside = host.programDir / "dist" / "nebula" / kEngineFile;
    if (isProgram(beside)) return beside;
  }
  size_t start = 0;
  while (start <= host.searchPath.size()) {
    size_t end = host.searchPath.find(kPathSep, start);
    if (end == std::string::npos) end = host.searchPath.size();
    std::string dir = host.searchPath.substr(start, end - start);
    if (!dir.empty() && isProgram(fs::path(dir) / kEngineFile)) return fs::path(dir) / kEngineFile;
    start = end + 1;
  }
  return fail(
      "không tìm thấy chương trình mạng nebula (thư mục dist/nebula hoặc gói nebula). Hãy cài lại Zera Velmora");
}

vln::Status prepareEngine(const EngineHost& host) {
  auto engine = findEngine(host);
  if (!engine) return fail(engine.error());
  std::error_code ec;
  if (!fs::exists(host.tunDevice, ec)) {
    return fail("máy thiếu thiết bị mạng ảo " + host.tunDevice.string() + " (mô-đun tun của nhân Linux)");
  }
  if (!host.elevated && !(host.hasNetAdmin && host.hasNetAdmin(*engine))) {
    return fail("chương trình mạng nebula chưa có quyền tạo card mạng ảo. Hãy chạy một lần lệnh: sudo setcap cap_net_admin=+ep " +
                engine->string());
  }
  return {};
}

vln::Status preparePlatform(const Context&) { return prepareEngine(EngineHost::current()); }

}  // namespace vln::vpn::nebula
