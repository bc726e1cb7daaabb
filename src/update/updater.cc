#include "update/updater.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/files.h"
#include "base/log.h"
#include "platform/platform.h"
#include "protocol/version.h"

namespace vln::updater {

namespace {

fs::path with(const fs::path& p, const char* suffix) { return fs::path(p.native() + fs::path(suffix).native()); }

void removeQuietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The bits a new program file gets: those of the running program, and in
// any case readable and executable by everyone (the file that replaces the
// program must start, whatever the download's default).
fs::perms programMode(const fs::path& program) {
  fs::perms m = platform::fileMode(program);
  if (m == fs::perms::unknown) m = fs::perms::none;
  return (m & fs::perms::all) | fs::perms(0755);
}

std::string lowerHex(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// ".pending.ver" holds the staged version on its first line and the
// SHA-256 the server gave for it on the second.
struct StagedRecord {
  std::string version;
  std::string sha256;
};

std::optional<StagedRecord> readStaged(const fs::path& ver) {
  auto text = files::readFile(ver);
  if (!text) return std::nullopt;
  StagedRecord r;
  std::string_view rest = *text;
  size_t nl = rest.find('\n');
  r.version = std::string(trimSpace(rest.substr(0, nl)));
  if (nl != std::string_view::npos) r.sha256 = std::string(trimSpace(rest.substr(nl + 1)));
  return r;
}

}  // namespace

System System::real() {
  System s;
  s.reportedPath = [] { return files::executablePath(false); };
  s.resolvedPath = [] { return files::executablePath(true); };
  s.renameOnce = [](const fs::path& from, const fs::path& to) { return files::replace(from, to); };
#ifndef _WIN32
  s.linkOnce = [](const fs::path& from, const fs::path& to) { return files::link(from, to); };
#endif
  s.copyFile = updater::copyFile;
  s.startNew = [](const fs::path& program) {
    return platform::startDetached(program, {"--updated"}, program.parent_path());
  };
  s.exitNow = [] {
    std::fflush(nullptr);
    std::_Exit(0);
  };
  s.clock = &real_clock();
  s.http = &downloadClient();
  return s;
}

Status copyFile(const fs::path& src, const fs::path& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return fail("open " + src.string() + ": cannot read");
  // The copy is a program: it keeps the bits that let it start.
  auto f = platform::createFile(dst, programMode(src));
  if (!f) return fail(f.error());
  char buf[64 * 1024];
  bool ok = true;
  while (ok && in) {
    in.read(buf, sizeof buf);
    auto n = static_cast<size_t>(in.gcount());
    if (n > 0 && std::fwrite(buf, 1, n, *f) != n) ok = false;
  }
  if (in.bad()) ok = false;
  if (ok) ok = files::syncFile(*f, dst).has_value();
  if (std::fclose(*f) != 0) ok = false;
  if (!ok) {
    removeQuietly(dst);
    return fail("copy " + src.string() + " to " + dst.string() + ": write failed");
  }
  (void)files::syncDir(dst.parent_path());
  return {};
}

bool downloadable(const protocol::UpdateInfo& info) { return !info.URL.empty() && info.SHA256.size() == 64; }

Updater::Updater(System sys) : sys_(std::move(sys)) {
  System real = System::real();
  if (!sys_.reportedPath) sys_.reportedPath = real.reportedPath;
  if (!sys_.resolvedPath) sys_.resolvedPath = real.resolvedPath;
  if (!sys_.renameOnce) sys_.renameOnce = real.renameOnce;
  if (!sys_.copyFile) sys_.copyFile = real.copyFile;
  if (!sys_.startNew) sys_.startNew = real.startNew;
  if (!sys_.exitNow) sys_.exitNow = real.exitNow;
  if (!sys_.clock) sys_.clock = real.clock;
  if (!sys_.http) sys_.http = real.http;
}

Result<fs::path> Updater::exePath() const { return sys_.resolvedPath(); }

Status Updater::rename(const fs::path& from, const fs::path& to) {
  std::error_code last;
  for (int attempt = 0; attempt < 20; ++attempt) {
    last = sys_.renameOnce(from, to);
    if (!last) return {};
    // Another process (a virus scanner, the previous program still
    // ending) may hold the file for a moment.
    sys_.clock->sleep(background(), sys_.retryPause);
  }
  return fail("rename " + from.string() + " " + to.string() + ": " + last.message());
}

Status Updater::swap(const fs::path& program, const fs::path& replacement) {
  const fs::path old = with(program, ".old");
  removeQuietly(old);
  // Where a file can have two names, the old program keeps its own name
  // until the new one takes it in a single rename: there is no moment, not
  // even after a power loss, without a program file. A file system without
  // hard links falls back to moving the old program aside, as on Windows.
  if (sys_.linkOnce && !sys_.linkOnce(program, old)) {
    auto installed = rename(replacement, program);
    if (!installed) {
      removeQuietly(old);
      return fail(errors::errorf("không cài được bản mới: {}", installed.error()));
    }
    (void)files::syncDir(program.parent_path());
    return {};
  }
  if (auto st = rename(program, old); !st) {
    return fail(errors::errorf("không thay được file chương trình: {}", st.error()));
  }
  auto installed = rename(replacement, program);
  if (installed) {
    // The new name must be on disk before anything counts on it (the
    // staged files are removed next, the new program is started).
    (void)files::syncDir(program.parent_path());
    return {};
  }
  if (auto back = rename(old, program); !back) {
    if (auto copied = sys_.copyFile(old, program); !copied) {
      log::printf("update: {} is missing, restore it from {}: {} / {}", program.string(), old.string(),
                  back.error().text(), copied.error().text());
    }
  }
  return fail(errors::errorf("không cài được bản mới: {}", installed.error()));
}

Status Updater::Stage(const Context& ctx, const protocol::UpdateInfo& info) {
  if (!downloadable(info)) return fail("no download for " + info.LatestVersion);
  std::lock_guard lock(mu_);
  auto p = exePath();
  if (!p) return fail(p.error());
  const fs::path pending = with(*p, ".pending");
  const fs::path ver = with(*p, ".pending.ver");
  if (auto rec = readStaged(ver); rec && rec->version == info.LatestVersion && equalFold(rec->sha256, info.SHA256)) {
    if (auto sum = FileSHA256(pending); sum && equalFold(*sum, info.SHA256)) return {};
  }
  // A staging that stops halfway must never count as staged.
  removeQuietly(ver);
  if (auto st = Download(ctx, info.URL, pending, info.SHA256, {}, *sys_.http, programMode(*p)); !st) return st;
  // Written last, after the program file is on disk: the record is what
  // makes the staging count.
  return files::writeAtomic(ver, info.LatestVersion + "\n" + lowerHex(info.SHA256) + "\n",
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
}

std::string Updater::Staged() const {
  auto p = exePath();
  if (!p) return "";
  std::error_code ec;
  if (!fs::is_regular_file(with(*p, ".pending"), ec)) return "";
  auto rec = readStaged(with(*p, ".pending.ver"));
  if (!rec) return "";
  return rec->version;
}

void Updater::DropStaged() const {
  auto p = exePath();
  if (!p) return;
  removeQuietly(with(*p, ".pending.ver"));
  removeQuietly(with(*p, ".pending"));
}

bool Updater::ApplyPending(const std::string& current, const StillOffered& stillOffered) {
  const std::string staged = Staged();
  if (staged.empty()) return false;
  if (staged == current || version::Less(staged, current)) {
    DropStaged();
    return false;
  }
  auto offered = stillOffered(staged);
  if (!offered) {
    log::printf("staged update {}: server not reachable, kept for next start: {}", staged, offered.error().text());
    return false;
  }
  if (!*offered) {
    log::printf("staged update {} is no longer offered, dropped", staged);
    DropStaged();
    return false;
  }
  auto p = exePath();
  if (!p) return false;
  std::lock_guard lock(mu_);
  // The staged file may have been cut short by a crash or changed since it
  // was checked: it must still be exactly what the server offered.
  const fs::path pending = with(*p, ".pending");
  auto rec = readStaged(with(*p, ".pending.ver"));
  auto sum = FileSHA256(pending);
  if (!rec || rec->sha256.size() != 64 || !sum || !equalFold(*sum, rec->sha256)) {
    log::printf("staged update {}: the staged file does not match its digest, dropped", staged);
    DropStaged();
    return false;
  }
  if (auto st = swap(*p, pending); !st) {
    log::printf("staged update {}: {}", staged, st.error().text());
    return false;
  }
  removeQuietly(with(*p, ".pending.ver"));
  // Not started: the exchange stays done and this process carries on as
  // the old version; the next start runs the new file.
  return sys_.startNew(*p).has_value();
}

Status Updater::Apply(const Context& ctx, const Progress& progress, const protocol::UpdateInfo& info) {
  if (!downloadable(info)) return fail("máy chủ chưa cung cấp bản cập nhật, vui lòng tải từ trang chủ");
  auto p = exePath();
  if (!p) return fail(p.error());
  std::lock_guard lock(mu_);
  const fs::path fresh = with(*p, ".new");
  if (auto st = Download(ctx, info.URL, fresh, info.SHA256, progress, *sys_.http, programMode(*p)); !st) return st;
  DropStaged();
  if (auto st = swap(*p, fresh); !st) return st;
  if (auto st = sys_.startNew(*p); !st) {
    return fail(errors::errorf("đã cập nhật nhưng không khởi động lại được, hãy mở lại phần mềm: {}", st.error()));
  }
  sys_.exitNow();
  return {};
}

void Updater::Cleanup() const {
  auto q = sys_.reportedPath();
  if (!q) return;
  for (const char* suffix : {".old", ".new", ".new.part", ".pending.part"}) removeQuietly(with(*q, suffix));
}

}  // namespace vln::updater
