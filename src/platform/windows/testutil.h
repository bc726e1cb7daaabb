// Shared pieces of the Windows platform tests: the child program beside the
// test program, running it to the end, and the system's network adapters.
#pragma once

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/windows/winutil.h"

namespace vln::platform::testing {

// vln_testchild.exe is built into the same folder as the test program.
inline std::filesystem::path childExe() {
  auto self = programPath();
  if (!self) return {};
  return self->parent_path() / L"vln_testchild.exe";
}

inline std::string childName() { return win::narrow(childExe().native()); }

// Reads until the end of output.
inline Result<std::string> readAll(Process& p) {
  std::string all;
  char buf[4096];
  for (;;) {
    auto n = p.read(buf, sizeof(buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

struct Run {
  std::string output;
  Status status;
};

// Starts the child with args, reads all it writes and waits for it.
inline Result<Run> runChild(const std::vector<std::string>& args) {
  auto p = Process::start(childName(), args);
  if (!p) return std::unexpected(p.error());
  auto output = readAll(**p);
  if (!output) return std::unexpected(output.error());
  Status st = (*p)->wait();
  return Run{*output, st};
}

inline std::string hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : s) {
    h += digits[c >> 4];
    h += digits[c & 15];
  }
  return h;
}

inline std::string unhex(const std::string& h) {
  auto val = [](char c) -> int { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(val(h[i]) * 16 + val(h[i + 1]));
  return s;
}

struct Adapter {
  std::string description, friendlyName;
  unsigned index;
};

// The adapters with addresses of the family (AF_INET, or AF_UNSPEC for any)
// as the system lists them, read here independently of the code under test.
inline std::vector<Adapter> systemAdapters(ULONG family = AF_UNSPEC) {
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buf(size);
  std::vector<Adapter> out;
  if (GetAdaptersAddresses(family, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr,
                           reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size) != NO_ERROR) {
    return out;
  }
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    out.push_back({win::narrow(a->Description), win::narrow(a->FriendlyName), a->IfIndex});
  }
  return out;
}

// A name no earlier run of the tests (nor a parallel one) has used.
inline std::string uniqueName(const std::string& tag) {
  return "vln-test-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" + tag;
}

}  // namespace vln::platform::testing
