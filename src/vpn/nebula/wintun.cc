#include "vpn/nebula/wintun.h"

#include <system_error>

#include "base/errorf.h"
#include "base/files.h"

namespace vln::vpn::nebula {
namespace fs = std::filesystem;

namespace {

constexpr fs::perms kDriverDir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;  // 0755
constexpr fs::perms kDriverFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644

}  // namespace

fs::path wintunPath(const fs::path& programDir) {
  return programDir / "dist" / "windows" / "wintun" / "bin" / "amd64" / "wintun.dll";
}

vln::Status installWintun(const fs::path& programDir, std::string_view library) {
  if (library.empty()) {
    return fail("bản Zera Velmora này không kèm driver mạng Wintun. Hãy cài lại Zera Velmora");
  }
  const fs::path target = wintunPath(programDir);
  // The engine may hold the file open while it runs; an equal file is left
  // alone, so a join while connected, or the system check, never touches it.
  if (auto have = files::readFile(target); have && *have == library) return {};
  if (auto st = files::makeDirs(target.parent_path(), kDriverDir); !st) {
    return fail(errors::errorf("không tạo được thư mục driver mạng (cần quyền Administrator): {}", st.error()));
  }
  // Written beside and renamed over: a crash in the middle leaves the old
  // file or the new one, never half a library for the engine to load.
  if (auto st = files::writeAtomic(target, library, kDriverFile); !st) {
    std::error_code ec;
    fs::path tmp = target;
    tmp += ".tmp";
    fs::remove(tmp, ec);
    return fail(errors::errorf("không chép được driver mạng (cần quyền Administrator): {}", st.error()));
  }
  return {};
}

}  // namespace vln::vpn::nebula
