// The overlay engine's YAML configuration document for a player's client,
// built from the overlay section of a channel credential, the client's
// private key and a few options. A pure text function: the document is
// handed to the engine and never stored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace vln::protocol {

struct NebulaClientOptions {
  std::string Dev;                      // adapter name; "" means "LangVelmora"
  bool UserSpace = false;               // run without an operating-system adapter
  int ListenPort = 0;                   // 0: the engine picks a free port
  std::vector<std::string> ExtraPorts;  // inbound game ports after the fixed ones
  std::string LogLevel;                 // "" means "warning"
};

// The fixed inbound game ports: the DirectPlay session port, the DirectPlay
// game data range and the peer probe port.
const std::vector<std::string>& DefaultGamePorts();

// A YAML scalar that reads back as exactly s: between apostrophes (each
// doubled) when s is printable text on one line; else double-quoted, with
// line breaks, tabs and control characters escaped (a single-quoted scalar
// would fold a line break into a space).
std::string YamlQuoted(std::string_view s);

std::string NebulaClientConfig(const NebulaConfig& cfg, const std::string& keyPEM, const NebulaClientOptions& opts);

}  // namespace vln::protocol
