#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

// Windows has no permission bits to give a new file: the user's profile
// folders already keep other users out, so perms is not used here.
Result<std::FILE*> createFile(const std::filesystem::path& path, std::filesystem::perms /*perms*/) {
  std::FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) {
    const int err = errno;
    return fail("create " + win::narrow(path.native()) + ": " + std::strerror(err));
  }
  return f;
}

Status syncFile(std::FILE* f) {
  if (std::fflush(f) != 0) return fail(std::string("flush: ") + std::strerror(errno));
  auto h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
  if (h == INVALID_HANDLE_VALUE) return fail("flush: no file handle");
  if (!FlushFileBuffers(h)) return fail("FlushFileBuffers: " + win::errorText(GetLastError()));
  return {};
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns only once the rename is on
// disk, which is what a folder sync gives elsewhere.
Status syncDir(const std::filesystem::path& /*dir*/) { return {}; }

std::error_code replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  return {};
}

// Access on Windows is the folder's ACL, not bits on the file.
std::filesystem::perms fileMode(const std::filesystem::path& /*path*/) { return std::filesystem::perms::unknown; }

}  // namespace vln::platform
