// The lighthouse's public endpoints as the engine needs them: the engine
// would resolve host names itself, slowly and preferring whatever comes
// first, so names are turned into one address each beforehand.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vln::vpn::nebula {

// Looks a host name up: its IPv4 and IPv6 addresses as text, in the
// resolver's order.
using Resolver = std::function<Result<std::vector<std::string>>(const Context& ctx, const std::string& host)>;

// The system's resolver; each lookup ends after 5 s or when ctx ends.
Resolver systemResolver();

// The endpoints ("host:port") in the same order and number: a host name is
// replaced by its first IPv4 address (IPv4-mapped IPv6 counts as IPv4),
// else its first IPv6 address in brackets. Literals, texts without a port
// and names that do not resolve stay as they are.
std::vector<std::string> resolveEndpoints(const Context& ctx, const std::vector<std::string>& endpoints,
                                          const Resolver& resolve = systemResolver());

}  // namespace vln::vpn::nebula
