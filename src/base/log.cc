#include "base/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/platform.h"

namespace vln::log {

namespace {
std::mutex mu;
std::FILE* file = nullptr;
}  // namespace

std::string prefix(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &tt);
#else
  localtime_r(&tt, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  return buf;
}

Status openFile(const std::filesystem::path& path) {
  auto f = platform::createFile(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (!f) return fail(f.error());
  std::lock_guard lock(mu);
  if (file) std::fclose(file);
  file = *f;
  return {};
}

void closeFile() {
  std::lock_guard lock(mu);
  if (file) std::fclose(file);
  file = nullptr;
}

void line(std::string_view text) {
  std::string out = prefix(std::chrono::system_clock::now());
  out.append(text);
  // One line per call: a trailing line feed is not doubled.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::lock_guard lock(mu);
  std::FILE* to = file ? file : stderr;
  std::fwrite(out.data(), 1, out.size(), to);
  std::fflush(to);
}

}  // namespace vln::log
