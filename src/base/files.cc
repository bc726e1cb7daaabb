#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/platform.h"

namespace vln::files {

namespace {
std::string sysText(const std::error_code& ec) { return ec.message(); }

void trace(std::string_view op, const fs::path& a, const fs::path& b = {}) { platform::traceFileOp(op, a, b); }
}  // namespace

void setTrace(Trace t) { platform::setFileTrace(std::move(t)); }

Status syncFile(std::FILE* f, const fs::path& path) {
  if (auto st = platform::syncFile(f); !st) return fail("write " + path.string() + ": " + st.error().text());
  trace("sync", path);
  return {};
}

Status syncDir(const fs::path& dir) {
  if (auto st = platform::syncDir(dir); !st) return st;
  trace("syncdir", dir);
  return {};
}

std::error_code replace(const fs::path& from, const fs::path& to) {
  auto ec = platform::replaceFile(from, to);
  if (!ec) trace("rename", from, to);
  return ec;
}

std::error_code link(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_hard_link(from, to, ec);
  if (!ec) trace("link", from, to);
  return ec;
}

Status makeDirs(const fs::path& dir, fs::perms perms) {
  if (dir.empty()) return {};
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto st = makeDirs(dir.parent_path(), perms); !st) return st;
  }
  if (!fs::create_directory(dir, ec)) {
    if (ec) return fail("mkdir " + dir.string() + ": " + sysText(ec));
    return {};
  }
  fs::permissions(dir, perms, fs::perm_options::replace, ec);
  if (ec) return fail("chmod " + dir.string() + ": " + sysText(ec));
  return {};
}

Status writeAtomic(const fs::path& path, std::string_view data, fs::perms perms) {
  fs::path tmp = path;
  tmp += ".tmp";
  auto f = platform::createFile(tmp, perms);
  if (!f) return fail(f.error());
  size_t n = std::fwrite(data.data(), 1, data.size(), *f);
  int err = errno;
  if (n != data.size()) {
    std::fclose(*f);
    return fail("write " + tmp.string() + ": " + std::strerror(err));
  }
  if (auto st = syncFile(*f, tmp); !st) {
    std::fclose(*f);
    return st;
  }
  if (std::fclose(*f) != 0) return fail("close " + tmp.string() + ": " + std::strerror(errno));
  if (auto ec = replace(tmp, path)) return fail("rename " + tmp.string() + " " + path.string() + ": " + sysText(ec));
  return syncDir(path.parent_path());
}

Result<std::string> readFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::error_code ec(errno, std::generic_category());
    return fail("open " + path.string() + ": " + sysText(ec));
  }
  // libstdc++'s file buffer throws when the system refuses the read (a
  // folder opens, then reading it fails with EISDIR); that is an error
  // value here like any other, never an exception through the caller.
  std::string data;
  try {
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure& e) {
    return fail("read " + path.string() + ": " + e.code().message());
  }
  if (f.bad()) return fail("read " + path.string() + ": read error");
  return data;
}

Result<fs::path> executablePath(bool resolveLinks) {
  auto p = platform::programPath();
  if (!p || !resolveLinks) return p;
  std::error_code ec;
  fs::path real = fs::canonical(*p, ec);
  if (ec) return fail("resolve " + p->string() + ": " + sysText(ec));
  return real;
}

}  // namespace vln::files
