// The overlay section of a channel credential comes from the server and
// ends up in the engine's YAML document. Whatever section reads as a
// record must render a document that a YAML reader (yaml-cpp) takes, with
// exactly the record's values where they belong: the certificates and the
// key (as text ending in one line feed), the lighthouse as the host map's
// one key, its endpoints in order, and the group on every game rule.
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/nebulacfg.h"

namespace {

using namespace vln;
using namespace vln::protocol;

[[noreturn]] void broken(const std::string& what, const std::string& doc) {
  std::fprintf(stderr, "overlay document: %s\n--- document\n%s---\n", what.c_str(), doc.c_str());
  std::abort();
}

// A PEM text as the document carries it: without its trailing line feeds,
// then one; nothing stays nothing.
std::string pem(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s.empty() ? s : s + "\n";
}

std::string text(const YAML::Node& n, const std::string& where, const std::string& doc) {
  if (!n.IsDefined() || !n.IsScalar()) broken(where + " is missing or no text", doc);
  return n.as<std::string>();
}

void expect(const YAML::Node& n, const std::string& want, const std::string& where, const std::string& doc) {
  std::string got = text(n, where, doc);
  if (got != want) broken(where + ": \"" + got + "\", want \"" + want + "\"", doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j) return 0;
  NebulaConfig cfg;
  if (!fromJson(*j, cfg)) return 0;
  // The key is the client's own, but it passes through the same writer.
  std::string key = "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nKEY\n-----END NEBULA X25519 PRIVATE KEY-----\n";
  if (j->is_object() && j->contains("key") && (*j)["key"].is_string()) key = (*j)["key"].get<std::string>();
  NebulaClientOptions opts;
  opts.ExtraPorts = {"6073"};

  std::string doc = NebulaClientConfig(cfg, key, opts);
  YAML::Node root;
  try {
    root = YAML::Load(doc);
  } catch (const YAML::Exception& e) {
    broken(std::string("does not read: ") + e.what(), doc);
  }
  try {
    expect(root["pki"]["ca"], pem(cfg.CA), "pki.ca", doc);
    expect(root["pki"]["cert"], pem(cfg.Cert), "pki.cert", doc);
    expect(root["pki"]["key"], pem(key), "pki.key", doc);

    YAML::Node map = root["static_host_map"];
    if (!map.IsMap() || map.size() != 1) broken("static_host_map holds not one host", doc);
    // Copies: the iterator's pair is a temporary.
    YAML::Node host = map.begin()->first;
    YAML::Node eps = map.begin()->second;
    if (text(host, "static_host_map key", doc) != cfg.Lighthouse) broken("static_host_map key", doc);
    if (cfg.Endpoints.empty() ? !eps.IsNull() : (!eps.IsSequence() || eps.size() != cfg.Endpoints.size())) {
      broken("endpoints", doc);
    }
    for (size_t i = 0; i < cfg.Endpoints.size(); ++i) expect(eps[i], cfg.Endpoints[i], "endpoint", doc);

    for (const char* list : {"lighthouse", "relay"}) {
      YAML::Node hosts = root[list][std::string(list) == "relay" ? "relays" : "hosts"];
      if (!hosts.IsSequence() || hosts.size() != 1) broken(std::string(list) + " hosts", doc);
      expect(hosts[0], cfg.Lighthouse, list, doc);
    }
    expect(root["tun"]["dev"], "LangVelmora", "tun.dev", doc);

    YAML::Node inbound = root["firewall"]["inbound"];
    std::vector<std::string> ports = DefaultGamePorts();
    ports.insert(ports.end(), opts.ExtraPorts.begin(), opts.ExtraPorts.end());
    if (!inbound.IsSequence() || inbound.size() != ports.size() + 1) broken("inbound rules", doc);
    for (size_t i = 0; i < ports.size(); ++i) {
      expect(inbound[i + 1]["port"], ports[i], "inbound port", doc);
      expect(inbound[i + 1]["group"], cfg.Group, "inbound group", doc);
      expect(inbound[i + 1]["proto"], "any", "inbound proto", doc);
    }
    if (root.size() != 9) broken("top-level sections", doc);
  } catch (const YAML::Exception& e) {
    broken(std::string("unexpected shape: ") + e.what(), doc);
  }
  return 0;
}
