// vln-devserver: the development and test community server.
//
//   vln-devserver [--listen 127.0.0.1:8080] [--data DIR] [--public-url URL] [--no-rate-limits]
//                 [--nebula [--nebula-host HOST] [--nebula-port 4242] [--no-lighthouse]]
//                 [--softether HOST:PORT [--softether-admin HOST:PORT]]
//   vln-devserver user add NAME [--admin] [--password P] [--data DIR]
//   vln-devserver user ban|unban NAME [--data DIR]
//   vln-devserver set KEY VALUE|- [--data DIR]
//   vln-devserver publish client FILE --version V [--min-version V] [--notes TEXT] [--data DIR]
//   vln-devserver publish ui BUNDLE.zip [--policy now] [--data DIR]
//   vln-devserver publish patch FILE --path GAME/PATH [--data DIR]
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>

#include "community.h"
#include "server.h"

namespace {

using namespace vln::devserver;

int usage() {
  std::fputs(
      "usage:\n"
      "  vln-devserver [--listen 127.0.0.1:8080] [--data DIR] [--public-url URL] [--no-rate-limits]\n"
      "                [--nebula [--nebula-host HOST] [--nebula-port 4242] [--no-lighthouse]]\n"
      "                [--softether HOST:PORT [--softether-admin HOST:PORT]]\n"
      "  vln-devserver user add NAME [--admin] [--password P] [--data DIR]\n"
      "  vln-devserver user ban|unban NAME [--data DIR]\n"
      "  vln-devserver set KEY VALUE|- [--data DIR]\n"
      "  vln-devserver publish client FILE --version V [--min-version V] [--notes TEXT] [--data DIR]\n"
      "  vln-devserver publish ui BUNDLE.zip [--policy now] [--data DIR]\n"
      "  vln-devserver publish patch FILE --path GAME/PATH [--data DIR]\n",
      stderr);
  return 2;
}

struct Args {
  std::vector<std::string> positional;
  std::string listen = "127.0.0.1:8080";
  std::string data = "devserver-data";
  std::string publicURL;
  std::optional<std::string> password;
  bool admin = false;
  bool nebula = false, lighthouses = true;
  bool rateLimits = true;
  std::string nebulaHost;
  int nebulaPort = 4242;
  std::string softether, softetherAdmin;
  std::string version, minVersion, notes, policy, path;
};

std::optional<Args> parse(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    std::optional<std::string> v;
    if (s == "--admin") {
      a.admin = true;
    } else if (s == "--nebula") {
      a.nebula = true;
    } else if (s == "--no-lighthouse") {
      a.lighthouses = false;
    } else if (s == "--no-rate-limits") {
      a.rateLimits = false;
    } else if (s == "--nebula-host") {
      v = value();
      if (!v) return std::nullopt;
      a.nebulaHost = *v;
    } else if (s == "--nebula-port") {
      v = value();
      char* end = nullptr;
      long port = v ? std::strtol(v->c_str(), &end, 10) : 0;
      if (!v || v->empty() || *end != '\0' || port < 1 || port > 65000) return std::nullopt;
      a.nebulaPort = static_cast<int>(port);
    } else if (s == "--softether" || s == "--softether-admin") {
      v = value();
      if (!v || v->rfind(':') == std::string::npos || v->rfind(':') == 0) return std::nullopt;
      (s == "--softether" ? a.softether : a.softetherAdmin) = *v;
    } else if (s == "--listen" || s == "--data" || s == "--public-url" || s == "--password" || s == "--version" ||
               s == "--min-version" || s == "--notes" || s == "--policy" || s == "--path") {
      v = value();
      if (!v) return std::nullopt;
      if (s == "--version") a.version = *v;
      if (s == "--min-version") a.minVersion = *v;
      if (s == "--notes") a.notes = *v;
      if (s == "--policy") a.policy = *v;
      if (s == "--path") a.path = *v;
      if (s == "--listen") a.listen = *v;
      if (s == "--data") a.data = *v;
      if (s == "--public-url") a.publicURL = *v;
      if (s == "--password") a.password = *v;
    } else if (s.starts_with("--")) {
      return std::nullopt;
    } else {
      a.positional.push_back(s);
    }
  }
  return a;
}

// "host" of "scheme://host:port/path" or of "host:port".
std::string hostOf(std::string s) {
  if (auto p = s.find("://"); p != std::string::npos) s = s.substr(p + 3);
  s = s.substr(0, s.find_first_of("/"));
  if (auto c = s.rfind(':'); c != std::string::npos) s = s.substr(0, c);
  return s;
}

void printSeed(const SeedAccount& s) {
  // Shown once: only the hash is kept.
  fmt::print("tài khoản mẫu: {} ({}) mật khẩu: {}\n", s.username, s.role, s.password);
  std::fflush(stdout);
}

int serve(const Args& a) {
  // Signals are taken by sigwait below; blocked before any thread starts so
  // no io thread receives them.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::string publicURL = a.publicURL.empty() ? "http://" + a.listen : a.publicURL;
  while (publicURL.ends_with('/')) publicURL.pop_back();
  Options opts{.dataDir = a.data, .publicURL = publicURL, .onSeed = printSeed, .now = nullptr, .overlay = std::nullopt};
  if (!a.rateLimits) {
    // Load tests log hundreds of players in from one address.
    opts.loginLimit = RateLimit{};
    opts.adsSeenLimit = RateLimit{};
  }
  if (a.nebula) {
    // Players reach the lighthouses at the host of the public address
    // unless told otherwise; they bind where the server listens.
    opts.overlay = OverlayOptions{.host = a.nebulaHost.empty() ? hostOf(publicURL) : a.nebulaHost,
                                  .listenHost = hostOf(a.listen),
                                  .firstPort = a.nebulaPort,
                                  .lighthouses = a.lighthouses};
  }
  if (!a.softether.empty()) {
    // "host:port" where the players' VPN clients connect; vpncmd
    // administers the server there too unless told another address.
    auto colon = a.softether.rfind(':');
    opts.softether = SoftEtherOptions{.host = a.softether.substr(0, colon),
                                      .port = std::atoi(a.softether.c_str() + colon + 1),
                                      .admin = a.softetherAdmin.empty() ? a.softether : a.softetherAdmin};
  }
  auto community = Community::open(std::move(opts));
  if (!community) {
    fmt::print(stderr, "vln-devserver: {}\n", community.error().text());
    return 1;
  }
  auto server = Server::start(**community, a.listen);
  if (!server) {
    fmt::print(stderr, "vln-devserver: {}\n", server.error().text());
    return 1;
  }
  fmt::print("vln-devserver: nghe tại {} (dữ liệu: {}, địa chỉ công khai: {})\n", a.listen, a.data, publicURL);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*server)->stop();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse(argc, argv);
  if (!args) return usage();
  const auto& p = args->positional;
  if (p.empty()) return serve(*args);

  auto community = Community::open(Options{.dataDir = args->data, .publicURL = "", .onSeed = printSeed, .now = nullptr, .overlay = std::nullopt});
  if (!community) {
    fmt::print(stderr, "vln-devserver: {}\n", community.error().text());
    return 1;
  }
  if (p.size() == 3 && p[0] == "user" && p[1] == "add") {
    auto pw = (*community)->addUser(p[2], args->admin, args->password);
    if (!pw) {
      fmt::print(stderr, "vln-devserver: {}\n", pw.error().text());
      return 1;
    }
    if (args->password) {
      fmt::print("đã tạo {}\n", p[2]);
    } else {
      fmt::print("đã tạo {} mật khẩu: {}\n", p[2], *pw);
    }
    return 0;
  }
  if (p.size() == 3 && p[0] == "user" && (p[1] == "ban" || p[1] == "unban")) {
    if (auto st = (*community)->setBanned(p[2], p[1] == "ban"); !st) {
      fmt::print(stderr, "vln-devserver: {}\n", st.error().text());
      return 1;
    }
    return 0;
  }
  if (p.size() == 3 && p[0] == "set") {
    // "-" reads the value from standard input: a secret (the SoftEther
    // administrator password) never stands on a command line.
    std::string value = p[2];
    if (value == "-") {
      value.clear();
      std::getline(std::cin, value);
    }
    if (auto st = (*community)->setSetting(p[1], value); !st) {
      fmt::print(stderr, "vln-devserver: {}\n", st.error().text());
      return 1;
    }
    return 0;
  }
  if (p.size() == 3 && p[0] == "publish") {
    vln::Status st;
    if (p[1] == "client" && !args->version.empty()) {
      st = (*community)->publishClient(p[2], args->version, args->minVersion, args->notes);
    } else if (p[1] == "ui") {
      st = (*community)->publishUI(p[2], args->policy);
    } else if (p[1] == "patch" && !args->path.empty()) {
      st = (*community)->publishPatch(p[2], args->path);
    } else {
      return usage();
    }
    if (!st) {
      fmt::print(stderr, "vln-devserver: {}\n", st.error().text());
      return 1;
    }
    fmt::print("đã đăng {}\n", p[2]);
    return 0;
  }
  return usage();
}
