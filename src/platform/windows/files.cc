#include <stdio.h>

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

}  // namespace vln::platform
