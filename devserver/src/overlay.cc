#include "overlay.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <thread>

#include "base/encoding.h"
#include "base/errorf.h"
#include "base/exec.h"
#include "base/files.h"
#include "base/log.h"
#include "protocol/nebulacfg.h"

namespace vln::devserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using errors::errorf;
using files::readFile;
using files::writeAtomic;

namespace {

// "a.b.c." of "a.b.c.0/24".
Result<std::string> prefixOf(const std::string& subnet) {
  auto dot = subnet.rfind('.');
  if (dot == std::string::npos || !subnet.ends_with(".0/24")) return fail("channel subnet " + subnet + " is not a /24");
  return subnet.substr(0, dot + 1);
}

// Ends a child: SIGTERM, up to 5 s for it to go, then SIGKILL.
void stopChild(pid_t pid) {
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// The file a program name runs: itself when it holds a slash, else the
// first executable of that name along PATH.
Result<std::string> programPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    std::string cand = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(cand.c_str(), X_OK) == 0) return cand;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return fail(errorf("{} not found on PATH", name));
}

}  // namespace

Result<std::unique_ptr<Overlay>> Overlay::open(const fs::path& dir, OverlayOptions opts) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("create {}: {}", dir.string(), ec.message()));
  fs::permissions(dir, fs::perms::owner_all, ec);
  if (ec) return fail(fmt::format("chmod {}: {}", dir.string(), ec.message()));
  std::unique_ptr<Overlay> o(new Overlay(dir, std::move(opts)));
  if (auto st = o->ensureCA(); !st) return fail(st.error());
  return o;
}

Overlay::~Overlay() {
  std::lock_guard lock(mu_);
  for (const auto& [id, pid] : lighthouses_) stopChild(pid);
  lighthouses_.clear();
}

Status Overlay::certTool(const std::vector<std::string>& args) {
  auto r = winexec::Run(background(), 30s, opts_.nebulaCert, args);
  if (!r.err) return fail(r.err.error());
  return {};
}

Result<fs::path> Overlay::scratch() {
  std::string tmpl = (dir_ / "tmp-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return fail(errorf("mkdtemp {}: {}", tmpl, std::strerror(errno)));
  return fs::path(tmpl);
}

// The CA is made in a scratch folder and moved in key first, certificate
// last: the certificate's presence means a complete pair.
Status Overlay::ensureCA() {
  fs::path crt = dir_ / "ca.crt";
  std::error_code missing;
  if (!fs::exists(crt, missing)) {
    auto tmp = scratch();
    if (!tmp) return fail(tmp.error());
    auto st = certTool({"ca", "-name", "vln-devserver", "-duration", "87600h", "-out-crt", (*tmp / "ca.crt").string(),
                        "-out-key", (*tmp / "ca.key").string()});
    std::error_code ec, ignored;
    if (st) {
      fs::rename(*tmp / "ca.key", dir_ / "ca.key", ec);
      if (!ec) fs::rename(*tmp / "ca.crt", crt, ec);
    }
    fs::remove_all(*tmp, ignored);
    if (!st) return fail(errorf("create the overlay CA: {}", st.error()));
    if (ec) return fail(errorf("create the overlay CA: {}", ec.message()));
    log::printf("devserver: created the overlay CA in {}", dir_.string());
  }
  auto pem = readFile(crt);
  if (!pem) return fail(pem.error());
  caPEM_ = *pem;
  return {};
}

Result<std::string> Overlay::lighthouseIP(const std::string& subnet) {
  auto prefix = prefixOf(subnet);
  if (!prefix) return fail(prefix.error());
  return *prefix + "1";
}

int Overlay::portOf(const OverlayChannel& ch) const { return opts_.firstPort + static_cast<int>(ch.id) - 1; }

Status Overlay::startLighthouse(const OverlayChannel& ch) {
  std::lock_guard lock(mu_);
  if (auto it = lighthouses_.find(ch.id); it != lighthouses_.end()) {
    if (::waitpid(it->second, nullptr, WNOHANG) == 0) return {};
    lighthouses_.erase(it);
  }
  auto ip = lighthouseIP(ch.subnet);
  if (!ip) return fail(ip.error());
  std::string name = fmt::format("lighthouse-{}", ch.id);
  fs::path crt = dir_ / (name + ".crt"), key = dir_ / (name + ".key");
  auto tmp = scratch();
  if (!tmp) return fail(tmp.error());
  auto st = certTool({"sign", "-ca-crt", (dir_ / "ca.crt").string(), "-ca-key", (dir_ / "ca.key").string(), "-name",
                      name, "-ip", *ip + "/24", "-groups", "lighthouse", "-out-crt", (*tmp / "lh.crt").string(),
                      "-out-key", (*tmp / "lh.key").string()});
  std::error_code ec, ignored;
  if (st) {
    fs::rename(*tmp / "lh.key", key, ec);
    if (!ec) fs::rename(*tmp / "lh.crt", crt, ec);
  }
  fs::remove_all(*tmp, ignored);
  if (!st) return fail(errorf("lighthouse certificate for {}: {}", ch.code, st.error()));
  if (ec) return fail(errorf("lighthouse certificate for {}: {}", ch.code, ec.message()));

  // The lighthouse introduces players and relays for those who cannot
  // reach each other; it has no adapter and so answers only pings of its
  // own address.
  std::string cfg = fmt::format(
      "pki:\n"
      "  ca: {}\n"
      "  cert: {}\n"
      "  key: {}\n"
      "lighthouse:\n"
      "  am_lighthouse: true\n"
      "listen:\n"
      "  host: {}\n"
      "  port: {}\n"
      "relay:\n"
      "  am_relay: true\n"
      "  use_relays: false\n"
      "tun:\n"
      "  disabled: true\n"
      "logging:\n"
      "  level: info\n"
      "firewall:\n"
      "  outbound:\n"
      "    - port: any\n"
      "      proto: any\n"
      "      host: any\n"
      "  inbound:\n"
      "    - port: any\n"
      "      proto: icmp\n"
      "      host: any\n",
      protocol::YamlQuoted((dir_ / "ca.crt").string()), protocol::YamlQuoted(crt.string()),
      protocol::YamlQuoted(key.string()), protocol::YamlQuoted(opts_.listenHost), portOf(ch));
  fs::path cfgPath = dir_ / (name + ".yml"), logPath = dir_ / (name + ".log");
  if (auto w = writeAtomic(cfgPath, cfg); !w) return fail(w.error());

  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logFd < 0) return fail(errorf("open {}: {}", logPath.string(), std::strerror(errno)));
  // Everything the child needs is prepared before fork, the program's path
  // included: only async-signal-safe calls happen in between fork and exec
  // (execvp's PATH search is not one).
  auto prog = programPath(opts_.nebula);
  if (!prog) {
    ::close(logFd);
    return fail(prog.error());
  }
  std::string flag = "-config", cfgArg = cfgPath.string();
  char* argv[] = {prog->data(), flag.data(), cfgArg.data(), nullptr};
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(logFd);
    return fail(errorf("fork: {}", std::strerror(errno)));
  }
  if (pid == 0) {
    // The lighthouse ends with the dev server, even when that one is killed.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    sigset_t none;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  ::close(logFd);

  // Up when the engine says so; gone when it exits first.
  for (int i = 0; i < 100; ++i) {
    auto text = readFile(logPath);
    if (text && text->find("Nebula interface is active") != std::string::npos) {
      lighthouses_[ch.id] = pid;
      log::printf("devserver: lighthouse of {} on {}:{} ({})", ch.code, opts_.listenHost, portOf(ch), *ip);
      return {};
    }
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
      return fail(errorf("lighthouse of {} exited: {}", ch.code, text ? std::string(trimSpace(*text)) : std::string()));
    }
    std::this_thread::sleep_for(50ms);
  }
  stopChild(pid);
  auto text = readFile(logPath);
  return fail(errorf("lighthouse of {} did not start within 5 s: {}", ch.code, text ? std::string(trimSpace(*text)) : std::string()));
}

Result<protocol::NebulaConfig> Overlay::issue(const OverlayChannel& ch, const std::string& name, const std::string& ip,
                                              const std::array<uint8_t, 32>& publicKey, int64_t seconds) {
  auto lh = lighthouseIP(ch.subnet);
  if (!lh) return fail(lh.error());
  auto tmp = scratch();
  if (!tmp) return fail(tmp.error());
  std::string pub = "-----BEGIN NEBULA X25519 PUBLIC KEY-----\n" +
                    base64Encode(std::string_view(reinterpret_cast<const char*>(publicKey.data()), publicKey.size())) +
                    "\n-----END NEBULA X25519 PUBLIC KEY-----\n";
  // Name and group in the "-flag=value" form: a player's name is taken as
  // the value whatever it looks like.
  Result<std::string> cert;
  if (auto w = writeAtomic(*tmp / "client.pub", pub); !w) {
    cert = fail(w.error());
  } else if (auto st = certTool({"sign", "-ca-crt", (dir_ / "ca.crt").string(), "-ca-key",
                                 (dir_ / "ca.key").string(), "-name=" + name, "-ip", ip + "/24", "-groups=" + ch.code,
                                 "-in-pub", (*tmp / "client.pub").string(), "-out-crt",
                                 (*tmp / "client.crt").string(), "-duration", fmt::format("{}s", seconds)});
             !st) {
    cert = fail(st.error());
  } else {
    cert = readFile(*tmp / "client.crt");
  }
  std::error_code ec;
  fs::remove_all(*tmp, ec);
  if (!cert) return fail(errorf("sign the overlay certificate of {}: {}", name, cert.error()));
  return protocol::NebulaConfig{.CA = caPEM_,
                                .Cert = *cert,
                                .Lighthouse = *lh,
                                .Endpoints = {fmt::format("{}:{}", opts_.host, portOf(ch))},
                                .Group = ch.code};
}

std::map<int64_t, pid_t> Overlay::lighthousePids() const {
  std::lock_guard lock(mu_);
  return lighthouses_;
}

}  // namespace vln::devserver
