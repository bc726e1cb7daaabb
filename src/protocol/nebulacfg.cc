#include "protocol/nebulacfg.h"

namespace vln::protocol {

std::string YamlQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  out.push_back('\'');
  return out;
}

namespace {

// Literal block scalar under a key at two spaces: the text without its
// trailing line feeds, one line per piece at four spaces.
void block(std::string& out, const char* key, std::string pem) {
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();
  out += "  ";
  out += key;
  out += ": |\n";
  size_t start = 0;
  for (;;) {
    size_t nl = pem.find('\n', start);
    out += "    ";
    out += pem.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    out += "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
}

}  // namespace

const std::vector<std::string>& DefaultGamePorts() {
  static const std::vector<std::string> ports = {"47624", "2300-2400", "47700"};
  return ports;
}

std::string NebulaClientConfig(const NebulaConfig& cfg, const std::string& keyPEM, const NebulaClientOptions& opts) {
  std::string y;
  y += "pki:\n";
  block(y, "ca", cfg.CA);
  block(y, "cert", cfg.Cert);
  block(y, "key", keyPEM);

  y += "static_host_map:\n";
  y += "  " + YamlQuoted(cfg.Lighthouse) + ":\n";
  for (const auto& ep : cfg.Endpoints) y += "    - " + YamlQuoted(ep) + "\n";

  y += "lighthouse:\n";
  y += "  am_lighthouse: false\n";
  y += "  interval: 30\n";
  y += "  hosts:\n";
  y += "    - " + YamlQuoted(cfg.Lighthouse) + "\n";

  y += "listen:\n";
  y += "  host: '0.0.0.0'\n";
  y += "  port: " + std::to_string(opts.ListenPort) + "\n";

  y += "punchy:\n";
  y += "  punch: true\n";
  y += "  respond: true\n";
  y += "  delay: 500ms\n";
  y += "  respond_delay: 2s\n";

  y += "relay:\n";
  y += "  relays:\n";
  y += "    - " + YamlQuoted(cfg.Lighthouse) + "\n";
  y += "  am_relay: false\n";
  y += "  use_relays: true\n";

  y += "tun:\n";
  if (opts.UserSpace) {
    y += "  user: true\n";
  } else {
    y += "  dev: " + YamlQuoted(opts.Dev.empty() ? std::string("LangVelmora") : opts.Dev) + "\n";
    y += "  mtu: 1300\n";
    y += "  network_category: public\n";
  }

  y += "logging:\n";
  y += "  level: " + (opts.LogLevel.empty() ? std::string("warning") : opts.LogLevel) + "\n";

  y += "firewall:\n";
  y += "  outbound:\n";
  y += "    - port: any\n";
  y += "      proto: any\n";
  y += "      host: any\n";
  y += "  inbound:\n";
  y += "    - port: any\n";
  y += "      proto: icmp\n";
  y += "      host: any\n";
  auto rule = [&](const std::string& port) {
    y += "    - port: " + YamlQuoted(port) + "\n";
    y += "      proto: any\n";
    y += "      group: " + YamlQuoted(cfg.Group) + "\n";
  };
  for (const auto& p : DefaultGamePorts()) rule(p);
  for (const auto& p : opts.ExtraPorts) rule(p);
  return y;
}

}  // namespace vln::protocol
