// Linux: folders, program path, file creation and the elevation test.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/platform.h"

namespace vln::platform {

namespace fs = std::filesystem;

fs::path userConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".config";
  return {};
}

Result<fs::path> programPath() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("program path: " + ec.message());
  return p;
}

Result<std::FILE*> createFile(const fs::path& path, fs::perms perms) {
  auto mode = static_cast<mode_t>(perms & fs::perms::mask);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail("open " + path.string() + ": " + std::strerror(errno));
  // The umask may have taken bits away, and an existing file keeps its old
  // mode: set exactly what was asked.
  if (::fchmod(fd, mode) != 0) {
    int err = errno;
    ::close(fd);
    return fail("chmod " + path.string() + ": " + std::strerror(err));
  }
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) {
    int err = errno;
    ::close(fd);
    return fail("open " + path.string() + ": " + std::strerror(err));
  }
  return f;
}

Status syncFile(std::FILE* f) {
  if (std::fflush(f) != 0) return fail(std::string("flush: ") + std::strerror(errno));
  if (::fsync(::fileno(f)) != 0) return fail(std::string("fsync: ") + std::strerror(errno));
  return {};
}

Status syncDir(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("open " + dir.string() + ": " + std::strerror(errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot sync a folder and say so; nothing more can be
  // done there.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return fail("fsync " + dir.string() + ": " + std::strerror(err));
  return {};
}

std::error_code replaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

fs::perms fileMode(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec) return fs::perms::unknown;
  return st.permissions();
}

Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("random source: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(r);
  }
  return out;
}

bool isElevated() {
  if (::geteuid() == 0) return true;
  // CAP_NET_ADMIN (bit 12) in the effective set is enough to manage the
  // overlay's tun device.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) == 0) {
      unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
      return (caps >> 12) & 1ULL;
    }
  }
  return false;
}

}  // namespace vln::platform
