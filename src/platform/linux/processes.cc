#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace vln::platform {

namespace {

std::string readSmall(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool endsWithExe(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

}  // namespace

// A Windows program under Wine shows up with a shortened name (at most 15
// bytes in comm); its first argument holds the Windows path of the program
// ("C:\Program Files\Cheat Engine 7.5\cheatengine-x86_64.exe"), whose last
// element is the name Windows would report.
std::vector<std::string> processNames() {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    std::string cmdline = readSmall(it->path() / "cmdline");
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (endsWithExe(argv0)) {
      size_t slash = argv0.find_last_of("\\/");
      names.push_back(slash == std::string::npos ? argv0 : argv0.substr(slash + 1));
      continue;
    }
    std::string comm = readSmall(it->path() / "comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    if (!comm.empty()) names.push_back(comm);  // a process that ended meanwhile has none
  }
  return names;
}

}  // namespace vln::platform
