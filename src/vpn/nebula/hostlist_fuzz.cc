// The readers of the engine's tunnel answers never crash on any text, and
// what they return means something: one host per object of the list, every
// address non-empty, a numeric address printed as the dotted quad of that
// very number, and an underlay address that ends in a port number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vpn/nebula/hostlist.h"

namespace {

using vln::vpn::nebula::HostInfo;

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "hostlist: %s: %s\n", what, detail.c_str());
  std::abort();
}

// The four parts of a dotted quad as one number; none when s is no
// canonical dotted quad.
std::optional<uint32_t> quad(const std::string& s) {
  uint32_t n = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    size_t end = s.find('.', pos);
    if (part == 3) end = s.size();
    if (end == std::string::npos || end == pos || end - pos > 3) return std::nullopt;
    std::string digits = s.substr(pos, end - pos);
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    unsigned v = std::stoul(digits);
    if (v > 255) return std::nullopt;
    n = (n << 8) | v;
    pos = end + 1;
  }
  return n;
}

// An address field as the reader must render it: the text itself, or the
// dotted quad of a 32-bit number; empty (left out) for anything else.
void checkAddress(const nlohmann::json& in, const std::string& out) {
  if (out.empty()) broken("empty address kept", in.dump());
  if (in.is_string()) {
    if (out != in.get<std::string>()) broken("text address changed", in.dump() + " -> " + out);
    return;
  }
  auto n = quad(out);
  if (!in.is_number_unsigned() || !n || *n != in.get<uint64_t>()) broken("numeric address", in.dump() + " -> " + out);
}

// Whether an address field names an address at all: a non-empty text or a
// number that fits 32 bits.
bool isAddress(const nlohmann::json& v) {
  if (v.is_string()) return !v.get<std::string>().empty();
  return v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX;
}

void checkHost(const nlohmann::json& in, const HostInfo& h) {
  bool hasIP = in.contains("vpnIp") && isAddress(in["vpnIp"]);
  if (h.vpnIps.size() != (hasIP ? 1u : 0u)) broken("virtual address", in.dump());
  if (hasIP) checkAddress(in["vpnIp"], h.vpnIps[0]);
  // Relays that are no address are left out, the others keep their order.
  std::vector<nlohmann::json> relays;
  if (in.contains("currentRelaysToMe") && in["currentRelaysToMe"].is_array()) {
    for (const auto& r : in["currentRelaysToMe"]) {
      if (isAddress(r)) relays.push_back(r);
    }
  }
  if (relays.size() != h.relaysToMe.size()) broken("relays", in.dump());
  for (size_t i = 0; i < relays.size(); ++i) checkAddress(relays[i], h.relaysToMe[i]);
  const nlohmann::json none;
  const auto& r = in.contains("currentRemote") ? in["currentRemote"] : none;
  bool hasRemote = r.is_string() || (r.is_object() && r.contains("ip") && r["ip"].is_string());
  if (h.currentRemote.has_value() != hasRemote) broken("underlay address", in.dump());
  if (!h.currentRemote) return;
  if (r.is_string()) {
    if (*h.currentRemote != r.get<std::string>()) broken("remote text changed", in.dump());
    return;
  }
  // {"ip", "port"}: the address (bracketed when IPv6), a colon, a port.
  const std::string& remote = *h.currentRemote;
  size_t colon = remote.rfind(':');
  if (colon == std::string::npos) broken("remote without a port", remote);
  std::string port = remote.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    broken("remote port", in.dump() + " -> " + remote);
  }
  std::string ip = r["ip"].get<std::string>();
  std::string host = remote.substr(0, colon);
  if (host != ip && host != "[" + ip + "]") broken("remote address changed", in.dump() + " -> " + remote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vln::vpn::nebula;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto j = nlohmann::json::parse(text, nullptr, false);

  auto hosts = parseHostList(text);
  if (!j.is_array()) {
    if (!hosts.empty()) broken("hosts from no array", std::string(text));
  } else {
    size_t i = 0;
    for (const auto& e : j) {
      if (!e.is_object()) continue;
      if (i >= hosts.size()) broken("a host object was dropped", e.dump());
      checkHost(e, hosts[i++]);
    }
    if (i != hosts.size()) broken("more hosts than objects", j.dump());
  }

  auto one = parseTunnel(text);
  if (one.has_value() != j.is_object()) broken("tunnel answer", std::string(text));
  if (one) checkHost(j, *one);
  return 0;
}
