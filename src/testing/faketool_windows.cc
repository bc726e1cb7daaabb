// The stand-in for the Windows tools the client runs (netsh, PowerShell,
// DISM, SoftEther's vpncmd and vpnclient, the lobby helper), for the tests on Windows: the
// tests copy this program under each tool's name where the client looks
// for the tool (game/faketools_testing.h: a folder first on PATH; the
// SoftEther tests: the "vpn" folder). It answers as the real tool does (its output and exit code) from
// the state folder named by %STATE% (SoftEther's tools: their own folder),
// and records each run there: one line in runs.log, the tool's name and its
// arguments as the C runtime split the command line, separated by tabs
// (UTF-8; SoftEther's tools: "calls", separated by spaces).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/windows/winutil.h"

namespace {

namespace fs = std::filesystem;
using vln::platform::win::narrow;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void say(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// netsh's firewall rules: one file per rule in the state's "rules" folder,
// numbered in the order they were made, holding the "key=value" arguments
// of the "add rule" that made it (game/faketools_testing.h reads them too).
using Rule = std::vector<std::pair<std::string, std::string>>;

std::string field(const Rule& r, const std::string& key) {
  for (const auto& [k, v] : r) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::pair<fs::path, Rule>> rulesOf(const fs::path& state) {
  std::vector<std::pair<long, fs::path>> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(state / "rules", ec)) {
    files.emplace_back(std::stol(e.path().filename().native()), e.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<fs::path, Rule>> rules;
  for (const auto& [n, p] : files) {
    Rule r;
    std::ifstream in(p, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (auto eq = line.find('='); eq != std::string::npos) r.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    rules.emplace_back(p, std::move(r));
  }
  return rules;
}

// Two paths as Windows compares them: letter case aside.
bool samePath(const std::string& a, const std::string& b) {
  const std::wstring wa = vln::platform::win::widen(a).value_or(L"");
  const std::wstring wb = vln::platform::win::widen(b).value_or(L"");
  return CompareStringOrdinal(wa.c_str(), -1, wb.c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string lowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// netsh's word for an argument's value ("any" -> "Any", "tcp" -> "TCP").
std::string word(const std::string& v) {
  static const std::vector<std::pair<std::string, std::string>> words = {
      {"", "Any"},           {"any", "Any"},         {"yes", "Yes"},         {"no", "No"},
      {"in", "In"},          {"out", "Out"},         {"allow", "Allow"},     {"block", "Block"},
      {"bypass", "Bypass"},  {"tcp", "TCP"},         {"udp", "UDP"},         {"lan", "LAN"},
      {"wireless", "Wireless"}, {"ras", "RAS"},      {"notrequired", "NotRequired"},
      {"authenticate", "Authenticate"}, {"authenc", "AuthEnc"}, {"authdynenc", "AuthDynEnc"},
      {"authnoencap", "AuthNoEncap"}};
  const std::string l = lowerAscii(v);
  for (const auto& [k, w] : words) {
    if (k == l) return w;
  }
  return v;
}

std::string profiles(const std::string& v) {
  const std::string l = "," + lowerAscii(v) + ",";
  if (l == ",," || l == ",any,") return "Domain,Private,Public";
  std::string out;
  for (const char* p : {"Domain", "Private", "Public"}) {
    if (l.find("," + lowerAscii(p) + ",") != std::string::npos) out += (out.empty() ? "" : ",") + std::string(p);
  }
  return out;
}

std::string line(const std::string& label, const std::string& value) {
  return label + std::string(label.size() < 38 ? 38 - label.size() : 1, ' ') + value + "\r\n";
}

// One rule as "show rule" lists it: the program and what only the rule's
// owner set (description, interfaces, security) only with "verbose"; ports
// only for TCP and UDP, edge traversal only inbound.
std::string showRule(const Rule& r, bool verbose) {
  std::string enable = field(r, "enable");
  const std::string dir = word(field(r, "dir"));
  const std::string proto = word(field(r, "protocol"));
  std::string t = line("Rule Name:", field(r, "name"));
  t += "----------------------------------------------------------------------\r\n";
  if (verbose) t += line("Description:", field(r, "description"));
  t += line("Enabled:", word(enable.empty() ? "yes" : enable));
  t += line("Direction:", dir);
  t += line("Profiles:", profiles(field(r, "profile")));
  t += line("Grouping:", "");
  t += line("LocalIP:", word(field(r, "localip")));
  t += line("RemoteIP:", word(field(r, "remoteip")));
  t += line("Protocol:", proto);
  if (proto == "TCP" || proto == "UDP") {
    t += line("LocalPort:", word(field(r, "localport")));
    t += line("RemotePort:", word(field(r, "remoteport")));
  }
  const std::string edge = field(r, "edge");
  if (dir == "In") t += line("Edge traversal:", word(edge.empty() ? "no" : edge));
  if (verbose) {
    t += line("Program:", word(field(r, "program")));
    t += line("InterfaceTypes:", word(field(r, "interfacetype")));
    const std::string sec = field(r, "security");
    t += line("Security:", word(sec.empty() ? "notrequired" : sec));
    t += line("Rule source:", "Local Setting");
  }
  t += line("Action:", word(field(r, "action")));
  return t + "\r\n";
}

int netsh(const fs::path& state, const std::vector<std::string>& args) {
  std::string name, program;
  bool verbose = false, hasDir = false, hasAction = false;
  for (const auto& a : args) {
    if (a.starts_with("name=")) name = a.substr(5);
    if (a.starts_with("program=")) program = a.substr(8);
    if (a.starts_with("dir=")) hasDir = true;
    if (a.starts_with("action=")) hasAction = true;
    if (a == "verbose") verbose = true;
  }
  // netsh converts what it says to its console's code page: the machine's
  // (the state's "console-cp"), else that of the console it was given.
  UINT cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetOEMCP();
  if (const std::string c = readFile(state / "console-cp"); !c.empty()) cp = static_cast<UINT>(std::stoul(c));
  auto sayCp = [cp](const std::string& utf8) {
    const std::wstring w = vln::platform::win::widen(utf8).value_or(L"");
    if (w.empty()) return;
    const int n = WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(cp, 0, w.data(), static_cast<int>(w.size()), bytes.data(), n, nullptr, nullptr);
    say(bytes);
  };
  const std::string verb = args.size() > 2 ? args[2] : "";
  std::error_code ec;
  const bool elevated = !fs::exists(state / "netsh-fails", ec);
  const std::string elevation = "The requested operation requires elevation (Run as administrator).\r\n\r\n";
  const std::string noMatch = "\r\nNo rules match the specified criteria.\r\n\r\n";
  // An adapter's address or priority ("interface ipv4 set ..."): netsh
  // says only "Ok." when it took the change.
  if (!args.empty() && args[0] == "interface" && verb == "set") {
    if (!elevated) {
      sayCp(elevation);
      return 1;
    }
    sayCp("Ok.\r\n\r\n");
    return 0;
  }
  auto selected = [&](const Rule& r) {
    return (name == "all" || field(r, "name") == name) && (program.empty() || samePath(field(r, "program"), program));
  };
  if (verb == "show") {
    // "show rule" selects by name (and profile, type) only.
    if (!program.empty()) {
      sayCp("A specified value is not valid.\r\n\r\n");
      return 1;
    }
    std::string text = "\r\n";
    bool any = false;
    for (const auto& [p, r] : rulesOf(state)) {
      if (!selected(r)) continue;
      text += showRule(r, verbose);
      any = true;
    }
    if (!any) {
      sayCp(noMatch);
      return 1;
    }
    sayCp(text + "Ok.\r\n\r\n");
    return 0;
  }
  if (verb == "delete") {
    if (!elevated) {
      sayCp(elevation);
      return 1;
    }
    int n = 0;
    for (const auto& [p, r] : rulesOf(state)) {
      if (selected(r) && fs::remove(p, ec)) ++n;
    }
    if (n == 0) {
      sayCp(noMatch);
      return 1;
    }
    sayCp("\r\nDeleted " + std::to_string(n) + " rule(s).\r\nOk.\r\n\r\n");
    return 0;
  }
  if (verb == "add") {
    if (!elevated) {
      sayCp(elevation);
      return 1;
    }
    if (name.empty() || name == "all" || !hasDir || !hasAction) {
      sayCp("A specified value is not valid.\r\n\r\n");
      return 1;
    }
    const std::string seq = readFile(state / "rules.seq");
    const std::string next = std::to_string((seq.empty() ? 0 : std::stol(seq)) + 1);
    std::ofstream(state / "rules.seq", std::ios::binary) << next << "\n";
    std::ofstream out(state / "rules" / next, std::ios::binary);
    for (const auto& a : args) {
      if (a.find('=') != std::string::npos) out << a << "\n";
    }
    sayCp("Ok.\r\n\r\n");
    return 0;
  }
  sayCp("The following command was not found: " + verb + ".\r\n");
  return 1;
}

int powershell(const fs::path& state) {
  std::error_code ec;
  if (fs::exists(state / "hang", ec)) Sleep(60000);
  say(readFile(state / "directplay"));
  return 0;
}

int dism(const fs::path& state) {
  say("\r\nDeployment Image Servicing and Management tool\r\nVersion: 10.0.19041.844\r\n\r\n");
  const int rc = std::stoi(readFile(state / "dism-rc"));
  if (rc == 3010) {
    say("Error: 3010\r\n\r\nThe requested operation is successful. Changes will not be effective until the system is "
        "rebooted.\r\n");
  } else if (rc != 0) {
    say("Error: " + std::to_string(rc) + "\r\n\r\nThe parameter is incorrect.\r\n");
  } else {
    say("The operation completed successfully.\r\n");
  }
  return rc;
}

// SoftEther's command-line tool, answering from the files of its own folder
// (the test writes them): every call is appended to "calls".
int vpncmd(const fs::path& d, const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  std::ofstream(d / "calls", std::ios::binary | std::ios::app) << joined << "\n";
  std::string cmd = args.size() > 2 && args[2].starts_with("/cmd:") ? args[2].substr(5) : "";
  if (args.size() <= 2) {
    // No /cmd: the command comes on standard input, and is echoed after
    // the prompt as the real one does.
    std::string line;
    for (char c; std::fread(&c, 1, 1, stdin) == 1 && c != '\n';) line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::ofstream(d / "calls", std::ios::binary | std::ios::app) << "stdin: " << line << "\n";
    say("VPN Client>" + line + "\r\n");
    cmd = line.substr(0, line.find(' '));
  }
  std::error_code ec;
  auto has = [&](const char* f) { return fs::exists(d / f, ec); };
  if (cmd == "AccountList") {
    if (has("service_after")) {
      if (!has("installed")) {
        say("Error code 1: connection to the client service failed\r\n");
        return 1;
      }
      const std::string before = readFile(d / "tries");
      const int n = (before.empty() ? 0 : std::stoi(before)) + 1;
      std::ofstream(d / "tries", std::ios::binary) << n;
      if (n < std::stoi(readFile(d / "service_after"))) {
        say("Error code 1\r\n");
        return 1;
      }
    }
    say("Account List\r\n");
  } else if (cmd == "NicList") {
    say(readFile(d / "niclist"));
  } else if (cmd == "NicCreate") {
    if (has("niccreate_fails")) {
      say("Error code 32: the virtual adapter driver is missing\r\n");
      return 32;
    }
    say("The command completed successfully.\r\n");
  } else if (cmd == "AccountPasswordSet") {
    if (has("password_fails")) {
      say("Error code 36: the account does not exist\r\n");
      return 36;
    }
  } else if (cmd == "AccountStatusGet") {
    if (has("status_fails")) {
      say("Error code 37: not connected\r\n");
      return 37;
    }
    say(has("session") ? "Session Status|Connection Completed (Session Established)\r\n" : "Session Status|Retrying\r\n");
  }
  return 0;
}

// SoftEther's client program: installing its service is all it does here.
int vpnclient(const fs::path& d, const std::vector<std::string>& args) {
  std::string line = "vpnclient";
  for (const auto& a : args) line += " " + a;
  std::ofstream(d / "calls", std::ios::binary | std::ios::app) << line << "\n";
  std::ofstream(d / "installed", std::ios::binary);
  return 0;
}

// The lobby helper: writes its arguments to %DIR%\args (one a line),
// prints %DIR%\lines, waits for %DIR%\go while %DIR%\wait exists, prints
// %DIR%\after and exits with the code in %DIR%\rc (0 when absent).
int helper(const std::vector<std::string>& args) {
  const fs::path d = vln::platform::win::environmentValue(L"DIR");
  {
    std::ofstream out(d / "args", std::ios::binary);
    for (const auto& a : args) out << a << "\n";
  }
  std::error_code ec;
  say(readFile(d / "lines"));
  if (fs::exists(d / "wait", ec)) {
    while (!fs::exists(d / "go", ec)) Sleep(20);
  }
  say(readFile(d / "after"));
  const std::string rc = readFile(d / "rc");
  return rc.empty() ? 0 : std::stoi(rc);
}

// A program a test scripts line by line in NAME.script beside it (the
// stand-in for a program of our own, such as the lobby helper):
//   print FILE      FILE's bytes on standard output
//   echo TEXT       TEXT and a line feed on standard output
//   echo-err TEXT   the same on standard error
//   args FILE       the arguments into FILE, one a line
//   touch FILE      an empty FILE
//   pid-event       {"event":"game_started","pid":<this program's id>}
//   child           starts a copy of itself that sleeps for five minutes
//                   and holds standard output open, then says its id in
//                   {"event":"status","message":"<id>"}
//   wait            sleeps for ever
//   exit N          ends with exit code N (the end of the script: 0)
int scripted(const fs::path& self, const fs::path& script, const std::vector<std::string>& args) {
  std::ifstream in(script, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t sp = line.find(' ');
    const std::string verb = line.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    const fs::path file = vln::platform::win::widen(rest).value_or(L"");
    if (verb == "print") {
      say(readFile(file));
    } else if (verb == "echo") {
      say(rest + "\n");
    } else if (verb == "echo-err") {
      std::fputs((rest + "\n").c_str(), stderr);
      std::fflush(stderr);
    } else if (verb == "args") {
      std::ofstream out(file, std::ios::binary);
      for (const auto& a : args) out << a << "\n";
    } else if (verb == "touch") {
      std::ofstream(file, std::ios::binary);
    } else if (verb == "pid-event") {
      say("{\"event\":\"game_started\",\"pid\":" + std::to_string(GetCurrentProcessId()) + "}\n");
    } else if (verb == "child") {
      // The child inherits our standard handles, so our reader's pipe stays
      // open while it lives.
      SetEnvironmentVariableW(L"VLN_FAKETOOL_SLEEP", L"1");
      std::wstring cmdline = L"\"" + self.native() + L"\"";
      STARTUPINFOW si{};
      si.cb = sizeof si;
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
      si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
      si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
      PROCESS_INFORMATION pi{};
      if (!CreateProcessW(self.c_str(), cmdline.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 90;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      say("{\"event\":\"status\",\"message\":\"" + std::to_string(pi.dwProcessId) + "\"}\n");
    } else if (verb == "wait") {
      Sleep(INFINITE);
    } else if (verb == "exit") {
      return std::stoi(rest);
    }
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // The bytes as given: the C runtime's text mode would turn each line
  // feed into CR LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring stem = fs::path(std::wstring(self, n)).stem().native();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
  const std::string tool = narrow(stem);
  const fs::path self_(std::wstring(self, n));
  const fs::path folder = self_.parent_path();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
  if (!vln::platform::win::environmentValue(L"VLN_FAKETOOL_SLEEP").empty()) {
    Sleep(300000);
    return 0;
  }
  if (fs::path script = fs::path(self_).replace_extension(L".script"); fs::exists(script)) {
    return scripted(self_, script, args);
  }
  if (tool == "vpncmd" || tool == "vpncmd_x64") return vpncmd(folder, args);
  if (tool == "vpnclient" || tool == "vpnclient_x64") return vpnclient(folder, args);
  if (tool == "helper") return helper(args);

  const fs::path state = vln::platform::win::environmentValue(L"STATE");
  {
    std::string line = tool;
    for (const auto& a : args) line += "\t" + a;
    std::ofstream(state / "runs.log", std::ios::binary | std::ios::app) << line << "\n";
  }

  if (tool == "netsh") return netsh(state, args);
  if (tool == "powershell") return powershell(state);
  if (tool == "dism") return dism(state);
  std::fprintf(stderr, "faketool: no stand-in for %s\n", tool.c_str());
  return 9009;
}
