// Stand-ins for the Windows tools the system checks run (netsh,
// PowerShell, DISM), put first on PATH: small shell scripts on Linux, and on
// Windows our own program testing/faketool_windows.cc copied under each
// tool's name (the runner finds programs as NAME.exe on PATH, as it finds
// the real ones). Each records its arguments (one line per run, arguments
// separated by tabs) and answers from a state folder: netsh keeps its rules
// as files named by the rule, PowerShell prints the DirectPlay state, DISM
// exits with a set code.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "testing/env.h"

namespace vln::game::fakes {

class FakeTools {
 public:
  explicit FakeTools(const std::filesystem::path& root) : root_(root) {
    namespace fs = std::filesystem;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "rules");
#ifdef _WIN32
    // The stand-in program is built beside the test program.
    const fs::path fake = platform::programPath().value().parent_path() / "vln_faketool.exe";
    for (const char* tool : {"netsh", "powershell", "dism"}) {
      fs::copy_file(fake, root_ / "bin" / (std::string(tool) + ".exe"), fs::copy_options::overwrite_existing);
    }
#else
    write("netsh", R"sh(
case "$3" in
  show)
    if [ -f "$STATE/rules/$name" ]; then printf 'Rule Name: %s\nProgram: %s\n' "$name" "$(cat "$STATE/rules/$name")"; exit 0; fi
    echo "No rules match the specified criteria."; exit 1 ;;
  delete)
    if [ -f "$STATE/rules/$name" ]; then rm "$STATE/rules/$name"; echo "Deleted 2 rule(s)."; exit 0; fi
    echo "No rules match the specified criteria."; exit 1 ;;
  add)
    if [ -f "$STATE/netsh-fails" ]; then echo "The requested operation requires elevation."; exit 1; fi
    printf '%s' "$program" >"$STATE/rules/$name"; echo Ok.; exit 0 ;;
esac
exit 1
)sh");
    write("powershell", R"sh(
if [ -f "$STATE/hang" ]; then sleep 60; fi
cat "$STATE/directplay"; exit 0
)sh");
    // DISM says "Error: 3010" when the change waits for a restart; a POSIX
    // exit status keeps only the low byte of 3010 (194).
    write("dism", R"sh(
echo "Deployment Image Servicing and Management tool"
rc="$(cat "$STATE/dism-rc")"
if [ "$rc" = 3010 ]; then
  echo "Error: 3010"
  echo "The requested operation is successful. Changes will not be effective until the system is rebooted."
fi
exit "$rc"
)sh");
#endif
    setDirectPlay("Disabled");
    setDismExit(0);
  }

  void setDirectPlay(const std::string& state) { put("directplay", state + "\n"); }
  void setDismExit(int rc) { put("dism-rc", std::to_string(rc)); }
  void hangPowershell() { put("hang", ""); }
  // netsh refuses changes as without elevation: rules added (and, in the
  // Windows stand-in, adapters' address and priority set).
  void failNetshAdd() { put("netsh-fails", ""); }
  // A rule as netsh holds it (the program path), or nothing.
  std::optional<std::string> rule(const std::string& name) const {
    std::ifstream in(root_ / "rules" / name);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void putRule(const std::string& name, const std::string& program) { put("rules/" + name, program); }

  // Every run so far: the tool's name, then its arguments.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> all;
    std::ifstream in(root_ / "runs.log");
    std::string line;
    while (std::getline(in, line)) {
      std::vector<std::string> args;
      std::stringstream ss(line);
      std::string a;
      while (std::getline(ss, a, '\t')) args.push_back(a);
      all.push_back(args);
    }
    return all;
  }
  void clearRuns() { std::ofstream(root_ / "runs.log", std::ios::trunc); }

 private:
#ifndef _WIN32
  void write(const std::string& name, const std::string& body) {
    auto p = root_ / "bin" / name;
    std::ofstream(p) << "#!/bin/sh\n"
                     << "{ printf '%s' '" << name << "'; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; echo; } >>\"$STATE/runs.log\"\n"
                     << "name=; program=\n"
                     << "for a in \"$@\"; do case \"$a\" in name=*) name=\"${a#name=}\";; program=*) program=\"${a#program=}\";; esac; done\n"
                     << body;
    std::filesystem::permissions(p, std::filesystem::perms(0755));
  }
#endif
  void put(const std::string& rel, const std::string& data) { std::ofstream(root_ / rel) << data; }

  std::filesystem::path root_;
  vln::testing::ScopedPathFirst path_{root_ / "bin"};
  vln::testing::ScopedEnv state_{"STATE", root_.string()};
};

}  // namespace vln::game::fakes
