// Stand-ins for the Windows tools the system checks run (netsh,
// PowerShell, DISM), put first on PATH: small shell scripts on Linux, and on
// Windows our own program testing/faketool_windows.cc copied under each
// tool's name (the runner finds programs as NAME.exe on PATH, as it finds
// the real ones). Each records its arguments (one line per run, arguments
// separated by tabs) and answers from a state folder, as the real tool
// would on the machine that folder describes.
//
// netsh keeps the firewall's rules across runs, one file per rule in
// rules/ (numbered in the order they were made), holding the "key=value"
// arguments of the "add rule" that made it. Like the real one it deletes
// every rule of a name ("delete rule name=X"), or only those of that name
// whose program is the given one, compared as Windows compares paths
// ("delete rule name=X program=P"); lists them with the labels and values
// of "show rule name=... [verbose]" ("No rules match the specified
// criteria." and exit code 1 when none match); and writes all it says in
// the code page of its console: the system's, or the one setConsoleCodePage
// gives this machine. Without elevation (failNetshAdd) it changes nothing.
// PowerShell prints the DirectPlay state, DISM exits with a set code.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
    // Shell builtins wherever they do: every check reads the whole rule
    // listing, and a process per field made that slow.
    write("netsh", R"sh(
verb="$3"; verbose=
for a in "$@"; do [ "$a" = verbose ] && verbose=1; done
keys="name dir action program enable profile localip remoteip protocol localport remoteport edge interfacetype security description"
# All netsh says goes out in its console's code page.
out() { if [ -f "$STATE/console-cp" ]; then iconv -f UTF-8 -t "CP$(cat "$STATE/console-cp")"; else cat; fi; }
say() { printf "$@" | out; }
line() { printf '%-38s%s\r\n' "$1" "$2"; }
nomatch() { say '\r\nNo rules match the specified criteria.\r\n\r\n'; exit 1; }
elevation() {
  if [ -f "$STATE/netsh-fails" ]; then say 'The requested operation requires elevation (Run as administrator).\r\n\r\n'; exit 1; fi
}
# The rule file $1 as r_KEY (as given) and l_KEY (in small letters).
load() {
  for k in $keys; do eval "r_$k=; l_$k="; done
  while IFS= read -r l; do
    case " $keys " in *" ${l%%=*} "*) eval "r_${l%%=*}=\${l#*=}" ;; esac
  done <"$1"
  while IFS= read -r l; do
    case " $keys " in *" ${l%%=*} "*) eval "l_${l%%=*}=\${l#*=}" ;; esac
  done <<EOF
$(tr 'A-Z' 'a-z' <"$1")
EOF
}
lprogram="$(printf '%s' "$program" | tr 'A-Z' 'a-z')"
# The loaded rule is selected by name= (or all) and, when given, program=
# (letter case aside, as Windows compares paths).
matches() {
  [ "$name" = all ] || [ "$r_name" = "$name" ] || return 1
  [ -z "$program" ] || [ "$l_program" = "$lprogram" ]
}
# netsh's word for a value in small letters ($1), else the value as given ($2).
word() {
  case "$1" in
    ""|any) REPLY=Any ;; yes) REPLY=Yes ;; no) REPLY=No ;; in) REPLY=In ;; out) REPLY=Out ;;
    allow) REPLY=Allow ;; block) REPLY=Block ;; bypass) REPLY=Bypass ;; tcp) REPLY=TCP ;; udp) REPLY=UDP ;;
    lan) REPLY=LAN ;; wireless) REPLY=Wireless ;; ras) REPLY=RAS ;;
    notrequired) REPLY=NotRequired ;; authenticate) REPLY=Authenticate ;; authenc) REPLY=AuthEnc ;;
    authdynenc) REPLY=AuthDynEnc ;; authnoencap) REPLY=AuthNoEncap ;; *) REPLY="$2" ;;
  esac
}
show_rule() {
  line "Rule Name:" "$r_name"
  printf -- '----------------------------------------------------------------------\r\n'
  [ -z "$verbose" ] || line "Description:" "$r_description"
  word "${l_enable:-yes}" "$r_enable"; line "Enabled:" "$REPLY"
  word "$l_dir" "$r_dir"; d="$REPLY"; line "Direction:" "$d"
  case "$l_profile" in
    ""|any) p=Domain,Private,Public ;;
    *) p=
       case ",$l_profile," in *,domain,*) p=Domain ;; esac
       case ",$l_profile," in *,private,*) p="${p:+$p,}Private" ;; esac
       case ",$l_profile," in *,public,*) p="${p:+$p,}Public" ;; esac ;;
  esac
  line "Profiles:" "$p"
  line "Grouping:" ""
  word "$l_localip" "$r_localip"; line "LocalIP:" "$REPLY"
  word "$l_remoteip" "$r_remoteip"; line "RemoteIP:" "$REPLY"
  word "$l_protocol" "$r_protocol"; proto="$REPLY"; line "Protocol:" "$proto"
  case "$proto" in TCP|UDP)
    word "$l_localport" "$r_localport"; line "LocalPort:" "$REPLY"
    word "$l_remoteport" "$r_remoteport"; line "RemotePort:" "$REPLY" ;;
  esac
  if [ "$d" = In ]; then word "${l_edge:-no}" "$r_edge"; line "Edge traversal:" "$REPLY"; fi
  if [ -n "$verbose" ]; then
    word "$l_program" "$r_program"; line "Program:" "$REPLY"
    word "$l_interfacetype" "$r_interfacetype"; line "InterfaceTypes:" "$REPLY"
    word "${l_security:-notrequired}" "$r_security"; line "Security:" "$REPLY"
    line "Rule source:" "Local Setting"
  fi
  word "$l_action" "$r_action"; line "Action:" "$REPLY"
  printf '\r\n'
}
case "$verb" in
  show)
    # "show rule" selects by name (and profile, type) only.
    if [ -n "$program" ]; then say 'A specified value is not valid.\r\n\r\n'; exit 1; fi
    n=0
    {
      printf '\r\n'
      for f in $(ls "$STATE/rules" | sort -n); do
        load "$STATE/rules/$f"
        if matches; then show_rule; n=$((n+1)); fi
      done
      printf 'Ok.\r\n\r\n'
    } >"$STATE/netsh.out"
    [ $n -gt 0 ] || nomatch
    out <"$STATE/netsh.out"; exit 0 ;;
  delete)
    elevation
    n=0
    for f in $(ls "$STATE/rules" | sort -n); do
      load "$STATE/rules/$f"
      if matches; then rm "$STATE/rules/$f"; n=$((n+1)); fi
    done
    [ $n -gt 0 ] || nomatch
    say '\r\nDeleted %d rule(s).\r\nOk.\r\n\r\n' "$n"; exit 0 ;;
  add)
    elevation
    dir=; action=
    for a in "$@"; do case "$a" in dir=*) dir=1 ;; action=*) action=1 ;; esac; done
    if [ -z "$name" ] || [ "$name" = all ] || [ -z "$dir" ] || [ -z "$action" ]; then
      say 'A specified value is not valid.\r\n\r\n'; exit 1
    fi
    seq=$(( $(cat "$STATE/rules.seq" 2>/dev/null || echo 0) + 1 )); echo "$seq" >"$STATE/rules.seq"
    for a in "$@"; do case "$a" in *=*) printf '%s\n' "$a" ;; esac; done >"$STATE/rules/$seq"
    say 'Ok.\r\n\r\n'; exit 0 ;;
esac
say 'The following command was not found: %s.\r\n' "$verb"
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
  // netsh refuses changes as without elevation: rules added or deleted
  // (and, in the Windows stand-in, adapters' address and priority set).
  void failNetshAdd() { put("netsh-fails", ""); }
  // The code page of the machine's consoles, in which netsh writes.
  void setConsoleCodePage(unsigned cp) { put("console-cp", std::to_string(cp)); }

  // A firewall rule as the arguments of the "add rule" that made it
  // ("name", "dir", "action", "program", ...).
  using Rule = std::map<std::string, std::string>;
  // The machine's rules, oldest first.
  std::vector<Rule> rules() const {
    std::vector<std::pair<long, Rule>> numbered;
    for (const auto& e : std::filesystem::directory_iterator(root_ / "rules")) {
      Rule r;
      std::ifstream in(e.path(), std::ios::binary);
      for (std::string line; std::getline(in, line);) {
        if (auto eq = line.find('='); eq != std::string::npos) r[line.substr(0, eq)] = line.substr(eq + 1);
      }
      numbered.emplace_back(std::stol(e.path().filename().string()), std::move(r));
    }
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Rule> all;
    for (auto& [n, r] : numbered) all.push_back(std::move(r));
    return all;
  }
  // The machine's rules replaced by these.
  void setRules(const std::vector<Rule>& rules) {
    std::filesystem::remove_all(root_ / "rules");
    std::filesystem::create_directories(root_ / "rules");
    for (const auto& r : rules) putRule(r);
  }
  // A rule the machine has already, as "add rule" would have made it.
  void putRule(const Rule& r) {
    std::string seq;
    std::ifstream(root_ / "rules.seq") >> seq;
    const std::string next = std::to_string((seq.empty() ? 0 : std::stol(seq)) + 1);
    put("rules.seq", next + "\n");
    std::string text;
    for (const auto& [k, v] : r) text += k + "=" + v + "\n";
    put("rules/" + next, text);
  }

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
  void put(const std::string& rel, const std::string& data) { std::ofstream(root_ / rel, std::ios::binary) << data; }

  std::filesystem::path root_;
  vln::testing::ScopedPathFirst path_{root_ / "bin"};
  vln::testing::ScopedEnv state_{"STATE", root_.string()};
};

}  // namespace vln::game::fakes
