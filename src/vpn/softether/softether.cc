#include "vpn/softether/softether.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "base/errorf.h"
#include "base/exec.h"
#include "base/files.h"
#include "vpn/interfaces.h"

namespace vln::vpn::softether {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
constexpr char kPathSep = ';';
const std::vector<std::string> kServiceInstall = {"/install", "/silent"};
#else
constexpr char kPathSep = ':';
// Debian's client has no service to install: its program starts it.
const std::vector<std::string> kServiceInstall = {"start"};
#endif

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::optional<Tools> inFolder(const fs::path& dir) {
  for (const char* ending : {"_x64.exe", ".exe"}) {
    fs::path cmd = dir / (std::string("vpncmd") + ending);
    if (isFile(cmd)) return Tools{cmd, dir / (std::string("vpnclient") + ending), dir};
  }
#ifndef _WIN32
  if (isFile(dir / "vpncmd")) return Tools{dir / "vpncmd", dir / "vpnclient", dir};
#endif
  return std::nullopt;
}

std::string trim(std::string s) {
  auto notSpace = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
  s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
  return s;
}

std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

ToolHost ToolHost::current() {
  ToolHost h;
  if (auto p = files::executablePath(true)) h.programDir = p->parent_path();
  if (const char* pf = std::getenv("ProgramFiles")) h.programFiles = pf;
  if (const char* path = std::getenv("PATH")) h.searchPath = path;
  return h;
}

Result<Tools> locate(const ToolHost& host) {
  std::vector<fs::path> dirs;
  if (!host.programDir.empty()) dirs.push_back(host.programDir / "vpn");
  if (!host.programFiles.empty()) dirs.push_back(host.programFiles / "SoftEther VPN Client");
  for (const auto& d : dirs) {
    if (auto t = inFolder(d)) return *t;
  }
#ifndef _WIN32
  // Debian's packages: vpncmd on the search path; the client program in
  // its library folder.
  size_t start = 0;
  while (start <= host.searchPath.size()) {
    size_t end = host.searchPath.find(kPathSep, start);
    if (end == std::string::npos) end = host.searchPath.size();
    fs::path dir = host.searchPath.substr(start, end - start);
    if (!dir.empty() && isFile(dir / "vpncmd")) {
      fs::path client = dir / "vpnclient";
      if (!isFile(client)) client = "/usr/libexec/softether/vpnclient/vpnclient";
      return Tools{dir / "vpncmd", client, dir};
    }
    start = end + 1;
  }
#endif
  return fail("không tìm thấy thành phần VPN (thư mục vpn\\). Hãy cài lại Zera Velmora");
}

bool hasNicRow(const std::string& output, const std::string& name) {
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    size_t bar = line.find('|');
    if (bar == std::string::npos || line.find('|', bar + 1) != std::string::npos) continue;
    if (trim(line.substr(bar + 1)) == name && lower(line.substr(0, bar)).find("name") != std::string::npos) return true;
  }
  return false;
}

std::optional<int> prefixLength(const std::string& netmask) {
  unsigned a, b, c, d;
  char tail;
  if (std::sscanf(netmask.c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail) != 4 || a > 255 || b > 255 || c > 255 ||
      d > 255) {
    return std::nullopt;
  }
  uint32_t m = a << 24 | b << 16 | c << 8 | d;
  int n = 0;
  while (n < 32 && (m & (0x80000000u >> n))) ++n;
  if (n < 32 && (m << n) != 0) return std::nullopt;  // not contiguous
  return n;
}

SoftEther::SoftEther() : SoftEther(Deps{}) {}

SoftEther::SoftEther(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.locate) deps_.locate = [] { return locate(ToolHost::current()); };
  if (!deps_.clock) deps_.clock = &real_clock();
  if (!deps_.configure) {
    deps_.configure = [clock = deps_.clock](const Context& ctx, const std::string& desc, const std::string& ip,
                                            const std::string& mask) {
      return configureAdapter(ctx, desc, ip, mask, *clock);
    };
  }
}

Result<std::string> SoftEther::vpncmd(const Context& ctx, const std::vector<std::string>& command) {
  auto tools = deps_.locate();
  if (!tools) return fail(tools.error());
  dir_ = tools->dir;
  std::vector<std::string> args = {"localhost", "/client", "/cmd:" + command.at(0)};
  args.insert(args.end(), command.begin() + 1, command.end());
  auto r = winexec::Run(ctx, 60s, tools->vpncmd.string(), args);
  if (!r.err) return fail(r.err.error());
  return r.output;
}

Result<std::string> SoftEther::setPassword(const Context& ctx, const std::string& password) {
  auto tools = deps_.locate();
  if (!tools) return fail(tools.error());
  // vpncmd's own quoting: the whole option in double quotes (the password
  // may hold blanks), a double quote inside doubled.
  std::string quoted;
  for (char c : password) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  std::string line =
      std::string("AccountPasswordSet ") + kAccount + " \"/PASSWORD:" + quoted + "\" /TYPE:standard\n";
  // vpncmd echoes the command it read; both spellings of the password are
  // masked in what it printed.
  auto r = winexec::Run(ctx, 60s, tools->vpncmd.string(), {"localhost", "/client"}, line, {quoted, password});
  if (!r.err) return fail(r.err.error());
  return r.output;
}

vln::Status SoftEther::Prepare(const Context& ctx, const Progress& progress) {
  std::lock_guard lock(mu_);
  auto say = [&](const std::string& s) {
    if (progress) progress(s);
  };
  auto tools = deps_.locate();
  if (!tools) return fail(tools.error());
  dir_ = tools->dir;
  if (!vpncmd(ctx, {"AccountList"})) {
    say("Đang cài dịch vụ VPN…");
    auto r = winexec::Run(ctx, 120s, tools->vpnclient.string(), kServiceInstall);
    if (!r.err) return fail(errors::errorf("không cài được dịch vụ VPN (cần quyền Administrator): {}", r.err.error()));
    std::optional<Error> last;
    bool up = false;
    for (int i = 0; i < 20 && !up; ++i) {
      if (!deps_.clock->sleep(ctx, 500ms)) return fail(*ctx.err());
      auto again = vpncmd(ctx, {"AccountList"});
      if (again) {
        up = true;
      } else {
        last = again.error();
      }
    }
    if (!up) return fail(errors::errorf("dịch vụ VPN không khởi động được: {}", *last));
  }
  auto nics = vpncmd(ctx, {"NicList"});
  if (!nics) return fail(nics.error());
  if (nics->find(kNicDescription) == std::string::npos && !hasNicRow(*nics, kNic)) {
    say("Đang tạo card mạng ảo (lần đầu có thể mất 1 phút)…");
    auto made = vpncmd(ctx, {"NicCreate", kNic});
    if (!made) {
      fs::path installer = dir_ / "Setup" / "driver_installer_64.exe";
      if (!isFile(installer)) return fail(errors::errorf("không tạo được card mạng ảo: {}", made.error()));
      auto r = winexec::Run(ctx, 180s, installer.string(), {"instvlan", kNic});
      if (!r.err) return fail(errors::errorf("không tạo được card mạng ảo: {}", r.err.error()));
    }
  }
  (void)vpncmd(ctx, {"NicEnable", kNic});
  return {};
}

vln::Status SoftEther::Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) {
  if (auto st = Prepare(ctx, progress); !st) return st;
  std::lock_guard lock(mu_);
  auto say = [&](const std::string& s) {
    if (progress) progress(s);
  };
  say("Đang cấu hình kết nối…");
  (void)vpncmd(ctx, {"AccountDisconnect", kAccount});
  (void)vpncmd(ctx, {"AccountDelete", kAccount});
  // A password that vpncmd's command reader cannot take as one line would
  // end the command early and make the rest another one.
  if (std::any_of(cred.Password.begin(), cred.Password.end(),
                  [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return fail("mật khẩu VPN của kênh không hợp lệ (có ký tự điều khiển)");
  }
  auto create = vpncmd(ctx, {"AccountCreate", kAccount, "/SERVER:" + cred.Server + ":" + std::to_string(cred.Port),
                             "/HUB:" + cred.Hub, "/USERNAME:" + cred.Username, std::string("/NICNAME:") + kNic});
  if (!create) return fail(create.error());
  if (auto r = setPassword(ctx, cred.Password); !r) return fail(r.error());
  std::vector<std::vector<std::string>> setup = {
      {"AccountDetailSet", kAccount, "/MAXTCP:8", "/INTERVAL:1", "/TTL:0", "/HALF:no", "/BRIDGE:no", "/MONITOR:no",
       "/NOTRACK:no", "/NOQOS:yes"},
      {"AccountCompressDisable", kAccount},
      {"AccountRetrySet", kAccount, "/NUM:999", "/INTERVAL:5"},
  };
#ifndef _WIN32
  // Debian's SoftEther 5 asks one more question here (UDP acceleration) and
  // fails without a terminal to answer it; the Windows client we ship
  // beside the program does not know the parameter.
  setup[0].push_back("/DISABLEUDP:no");
#endif
  for (const auto& cmd : setup) {
    if (auto r = vpncmd(ctx, cmd); !r) return fail(r.error());
  }
  say("Đang kết nối tới máy chủ VPN…");
  if (auto r = vpncmd(ctx, {"AccountConnect", kAccount}); !r) return fail(r.error());
  Clock& clock = *deps_.clock;
  auto deadline = clock.now() + 30s;
  while (true) {
    auto out = vpncmd(ctx, {"AccountStatusGet", kAccount});
    if (out && out->find(kSessionMarker) != std::string::npos) break;
    if (clock.now() >= deadline) {
      (void)vpncmd(ctx, {"AccountDisconnect", kAccount});
      return fail("kết nối VPN quá thời gian, hãy kiểm tra mạng hoặc tường lửa");
    }
    if (!clock.sleep(ctx, 1s)) return fail(*ctx.err());
  }
  say("Đang gán địa chỉ mạng LAN ảo " + cred.IP + "…");
  if (auto st = deps_.configure(ctx, kNicDescription, cred.IP, cred.Netmask); !st) return st;
  cred.Password.clear();
  cur_ = std::move(cred);
  say("Đã vào mạng LAN ảo");
  return {};
}

vln::Status SoftEther::Disconnect(const Context& ctx) {
  std::lock_guard lock(mu_);
  cur_.reset();
  if (!deps_.locate()) return {};
  auto r = vpncmd(ctx, {"AccountDisconnect", kAccount});
  (void)vpncmd(ctx, {"AccountDelete", kAccount});
  if (!r) return fail(r.error());
  return {};
}

Status SoftEther::State(const Context& ctx) {
  std::lock_guard lock(mu_);
  Status s;
  s.Provider = "softether";
  if (cur_) {
    s.Hub = cur_->Hub;
    s.IP = cur_->IP;
  }
  auto out = vpncmd(ctx, {"AccountStatusGet", kAccount});
  if (!out) {
    s.Detail = out.error().text();
  } else {
    s.Connected = out->find(kSessionMarker) != std::string::npos;
  }
  return s;
}

vln::Status configureAdapter(const Context& ctx, const std::string& description, const std::string& ip,
                             const std::string& netmask, Clock& clock) {
#ifdef _WIN32
  Result<unsigned> index = fail("");
  for (int i = 0; i < 20; ++i) {
    index = interfaceIndex(description);
    if (index) break;
    if (i < 19 && !clock.sleep(ctx, 500ms)) break;
  }
  if (!index) return fail(index.error());
  std::string idx = std::to_string(*index);
  auto r = winexec::Run(ctx, 30s, "netsh",
                        {"interface", "ipv4", "set", "address", "name=" + idx, "source=static", "address=" + ip,
                         "mask=" + netmask});
  if (!r.err) return fail(errors::errorf("không gán được IP cho card mạng ảo: {}", r.err.error()));
  r = winexec::Run(ctx, 30s, "netsh", {"interface", "ipv4", "set", "interface", "interface=" + idx, "metric=1"});
  if (!r.err) return fail(errors::errorf("không đặt được ưu tiên cho card mạng ảo: {}", r.err.error()));
  return {};
#else
  // The Linux client names the tap device of NIC "VLN" "vpn_vln"; its
  // description is the Windows one, so the device is found by the NIC name
  // at the end of it.
  std::string nic = description.substr(description.rfind(' ') + 1);
  std::string dev = "vpn_" + lower(nic);
  Result<unsigned> index = fail("");
  for (int i = 0; i < 20; ++i) {
    index = interfaceIndex(dev);
    if (index) break;
    if (i < 19 && !clock.sleep(ctx, 500ms)) break;
  }
  if (!index) return fail(index.error());
  auto prefix = prefixLength(netmask);
  if (!prefix) return fail("không gán được IP cho card mạng ảo: mặt nạ mạng " + netmask + " không hợp lệ");
  auto r = winexec::Run(ctx, 30s, "ip", {"addr", "replace", ip + "/" + std::to_string(*prefix), "dev", dev});
  if (r.err) r = winexec::Run(ctx, 30s, "ip", {"link", "set", dev, "up"});
  if (!r.err) return fail(errors::errorf("không gán được IP cho card mạng ảo: {}", r.err.error()));
  return {};
#endif
}

}  // namespace vln::vpn::softether
