#include "vpn/nebula/hostlist.h"

#include <cstdint>
#include <string>

namespace vln::vpn::nebula {

std::optional<HostInfo> hostFromJson(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  HostInfo h;
  auto ip = [](const nlohmann::json& v) -> std::string {
    if (v.is_string()) return v.get<std::string>();
    // A number past 32 bits is no IPv4 address.
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) {
      auto n = static_cast<uint32_t>(v.get<uint64_t>());
      return std::to_string(n >> 24) + "." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) +
             "." + std::to_string(n & 255);
    }
    return "";
  };
  if (j.contains("vpnIp")) {
    if (auto s = ip(j["vpnIp"]); !s.empty()) h.vpnIps.push_back(s);
  }
  // nebula 1.6 writes an underlay address as {"ip": …, "port": …}; null
  // when the peer is reached through relays only.
  if (j.contains("currentRemote")) {
    const auto& r = j["currentRemote"];
    if (r.is_string()) {
      h.currentRemote = r.get<std::string>();
    } else if (r.is_object() && r.contains("ip") && r["ip"].is_string()) {
      std::string ip = r["ip"].get<std::string>();
      // A port that is no whole number of 0-65535 counts as absent.
      std::string port = "0";
      if (r.contains("port") && r["port"].is_number_unsigned() && r["port"].get<uint64_t>() <= 65535) {
        port = std::to_string(r["port"].get<uint64_t>());
      }
      h.currentRemote = (ip.find(':') != std::string::npos ? "[" + ip + "]" : ip) + ":" + port;
    }
  }
  if (j.contains("currentRelaysToMe") && j["currentRelaysToMe"].is_array()) {
    for (const auto& r : j["currentRelaysToMe"]) {
      if (auto s = ip(r); !s.empty()) h.relaysToMe.push_back(s);
    }
  }
  return h;
}

std::optional<HostInfo> parseTunnel(std::string_view out) {
  auto j = nlohmann::json::parse(out, nullptr, false);
  return hostFromJson(j);
}

std::vector<HostInfo> parseHostList(std::string_view out) {
  std::vector<HostInfo> hosts;
  auto j = nlohmann::json::parse(out, nullptr, false);
  if (!j.is_array()) return hosts;
  for (const auto& e : j) {
    if (auto h = hostFromJson(e)) hosts.push_back(*h);
  }
  return hosts;
}

}  // namespace vln::vpn::nebula
