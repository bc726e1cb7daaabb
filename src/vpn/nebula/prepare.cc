#include "vpn/nebula/prepare.h"

#include <cstdlib>
#include <system_error>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/files.h"
#include "platform/platform.h"
#include "vpn/nebula/wintun.h"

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

// What to do about an engine this user may not run: join the group that
// owns it (the package gives the capability to that group only), then log
// in again, as group membership is read at login.
std::string notRunnableText(const fs::path& engine) {
#ifndef _WIN32
  std::string group, user;
  struct stat st {};
  if (::stat(engine.c_str(), &st) == 0) {
    if (const struct group* g = ::getgrgid(st.st_gid)) group = g->gr_name;
  }
  if (const struct passwd* pw = ::getpwuid(::geteuid())) user = pw->pw_name;
  if (!group.empty() && !user.empty()) {
    return "tài khoản " + user + " chưa được dùng chương trình mạng nebula của Zera Velmora. Hãy chạy một lần lệnh: "
           "sudo usermod -aG " + group + " " + user + " rồi đăng xuất và đăng nhập lại máy";
  }
#endif
  return "tài khoản này không được chạy chương trình mạng nebula " + engine.string() + ". Hãy cài lại Zera Velmora";
}

}  // namespace

EngineHost EngineHost::current() {
  EngineHost h;
  if (auto p = files::executablePath(true)) h.programDir = p->parent_path();
  if (const char* path = std::getenv("PATH")) h.searchPath = path;
  h.elevated = platform::isElevated();
  h.hasNetAdmin = [](const fs::path& p) { return platform::hasNetAdminCapability(p); };
#ifndef _WIN32
  h.canRun = [](const fs::path& p) { return ::access(p.c_str(), X_OK) == 0; };
#endif
  return h;
}

Result<fs::path> findEngine(const EngineHost& host) {
  if (!host.programDir.empty()) {
    auto beside = host.programDir / "dist" / "nebula" / kEngineFile;
    if (isProgram(beside)) {
      if (host.canRun && !host.canRun(beside)) return fail(notRunnableText(beside));
      return beside;
    }
  }
#ifdef _WIN32
  // The client runs with administrator rights, and the search path holds
  // folders any user can write to: an engine found there would run as
  // administrator and be handed the overlay's private key. Only the one in
  // the program's own (administrator-owned) folder is taken.
  return fail("không tìm thấy chương trình mạng nebula.exe trong thư mục dist\\nebula của Zera Velmora. Hãy cài lại "
              "Zera Velmora");
#else
  size_t start = 0;
  while (start <= host.searchPath.size()) {
    size_t end = host.searchPath.find(kPathSep, start);
    if (end == std::string::npos) end = host.searchPath.size();
    std::string dir = host.searchPath.substr(start, end - start);
    fs::path candidate = fs::path(dir) / kEngineFile;
    if (!dir.empty() && isProgram(candidate) && (!host.canRun || host.canRun(candidate))) return candidate;
    start = end + 1;
  }
  return fail(
      "không tìm thấy chương trình mạng nebula (thư mục dist/nebula hoặc gói nebula). Hãy cài lại Zera Velmora");
#endif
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

#ifdef _WIN32
// On Windows the engine makes its adapter through the Wintun library, which
// it loads from a fixed place beside the program; the program carries it.
vln::Status preparePlatform(const Context&) {
  auto exe = files::executablePath(false);
  if (!exe) return fail(exe.error());
  // The engine is checked first: without it the join would only fail later
  // in words about the adapter.
  if (auto engine = findEngine(EngineHost::current()); !engine) return fail(engine.error());
  return installWintun(exe->parent_path(), wintunLibrary());
}
#else
vln::Status preparePlatform(const Context&) { return prepareEngine(EngineHost::current()); }
#endif

}  // namespace vln::vpn::nebula
