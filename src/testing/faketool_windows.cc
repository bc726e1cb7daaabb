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

int netsh(const fs::path& state, const std::vector<std::string>& args) {
  std::string name, program;
  for (const auto& a : args) {
    if (a.starts_with("name=")) name = a.substr(5);
    if (a.starts_with("program=")) program = a.substr(8);
  }
  const fs::path rule = state / "rules" / vln::platform::win::widen(name).value_or(L"");
  const std::string verb = args.size() > 2 ? args[2] : "";
  std::error_code ec;
  // An adapter's address or priority ("interface ipv4 set ..."): netsh
  // says only "Ok." when it took the change.
  if (!args.empty() && args[0] == "interface" && verb == "set") {
    if (fs::exists(state / "netsh-fails", ec)) {
      say("The requested operation requires elevation (Run as administrator).\r\n\r\n");
      return 1;
    }
    say("Ok.\r\n\r\n");
    return 0;
  }
  if (verb == "show") {
    if (!fs::exists(rule, ec)) {
      say("\r\nNo rules match the specified criteria.\r\n\r\n");
      return 1;
    }
    say("\r\nRule Name:                            " + name +
        "\r\n----------------------------------------------------------------------\r\n"
        "Enabled:                              Yes\r\nDirection:                            In\r\n"
        "Profiles:                             Domain,Private,Public\r\nLocalIP:                              Any\r\n"
        "Program:                              " +
        readFile(rule) + "\r\nAction:                               Allow\r\nOk.\r\n\r\n");
    return 0;
  }
  if (verb == "delete") {
    if (!fs::remove(rule, ec)) {
      say("\r\nNo rules match the specified criteria.\r\n\r\n");
      return 1;
    }
    say("\r\nDeleted 2 rule(s).\r\nOk.\r\n\r\n");
    return 0;
  }
  if (verb == "add") {
    if (fs::exists(state / "netsh-fails", ec)) {
      say("The requested operation requires elevation (Run as administrator).\r\n\r\n");
      return 1;
    }
    std::ofstream(rule, std::ios::binary) << program;
    say("Ok.\r\n\r\n");
    return 0;
  }
  say("The following command was not found: " + verb + ".\r\n");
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
