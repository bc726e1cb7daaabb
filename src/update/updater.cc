#include "update/updater.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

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

}  // namespace

System System::real() {
  System s;
  s.reportedPath = [] { return files::executablePath(false); };
  s.resolvedPath = [] { return files::executablePath(true); };
  s.renameOnce = [](const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
  };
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
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) return fail("open " + dst.string() + ": cannot write");
  out << in.rdbuf();
  if (!out || in.bad()) {
    out.close();
    removeQuietly(dst);
    return fail("copy " + src.string() + " to " + dst.string() + ": write failed");
  }
  out.close();
  if (!out) return fail("close " + dst.string() + ": write failed");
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
  if (auto st = rename(program, old); !st) {
    return fail(errors::errorf("không thay được file chương trình: {}", st.error()));
  }
  auto installed = rename(replacement, program);
  if (installed) return {};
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
  if (auto text = files::readFile(ver); text && std::string(trimSpace(*text)) == info.LatestVersion) {
    if (auto sum = FileSHA256(pending); sum && equalFold(*sum, info.SHA256)) return {};
  }
  // A staging that stops halfway must never count as staged.
  removeQuietly(ver);
  if (auto st = Download(ctx, info.URL, pending, info.SHA256, {}, *sys_.http); !st) return st;
  return files::writeAtomic(ver, info.LatestVersion,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
}

std::string Updater::Staged() const {
  auto p = exePath();
  if (!p) return "";
  std::error_code ec;
  if (!fs::is_regular_file(with(*p, ".pending"), ec)) return "";
  auto text = files::readFile(with(*p, ".pending.ver"));
  if (!text) return "";
  return std::string(trimSpace(*text));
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
  if (auto st = swap(*p, with(*p, ".pending")); !st) {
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
  if (auto st = Download(ctx, info.URL, fresh, info.SHA256, progress, *sys_.http); !st) return st;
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
