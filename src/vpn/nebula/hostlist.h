// The engine's answers about its tunnels, as its admin server prints them:
// "print-tunnel <ip>" writes one host object, "list-hostmap -json" an array
// of them. The text comes from another program, so anything it holds is
// read without trust: a field of an unexpected type counts as absent.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vpn/nebula/engine.h"

namespace vln::vpn::nebula {

// One host object: "vpnIp" (a text, or the older engines' 32-bit number),
// "currentRemote" (a text, or {"ip", "port"}; null when only relayed) and
// "currentRelaysToMe" (addresses as for "vpnIp"). None when j is no object.
std::optional<HostInfo> hostFromJson(const nlohmann::json& j);

// The output of "print-tunnel": none unless it is one host object.
std::optional<HostInfo> parseTunnel(std::string_view out);

// The output of "list-hostmap -json": the hosts of its array that are
// objects; nothing when the text is no JSON array.
std::vector<HostInfo> parseHostList(std::string_view out);

}  // namespace vln::vpn::nebula
