#include "protocol/nebulacfg.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "base/exec.h"
#include "base/files.h"
#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::protocol {
namespace {

NebulaConfig sampleConfig() {
  NebulaConfig c;
  c.CA = "-----BEGIN NEBULA CERTIFICATE-----\nCAAA\n-----END NEBULA CERTIFICATE-----\n";
  c.Cert = "-----BEGIN NEBULA CERTIFICATE-----\nCERT\n-----END NEBULA CERTIFICATE-----";
  c.Lighthouse = "10.77.0.1";
  c.Endpoints = {"lh.example.net:4242", "203.0.113.7:4242"};
  c.Group = "ch-1";
  return c;
}

const char* kKey = "-----BEGIN NEBULA X25519 PRIVATE KEY-----\nKEY\n-----END NEBULA X25519 PRIVATE KEY-----\n\n\n";

TEST(NebulaClientConfig, GoldenDocument) {
  NebulaClientOptions opts;
  opts.Dev = "LangVelmora";
  const char* want = R"(pki:
  ca: |
    -----BEGIN NEBULA CERTIFICATE-----
    CAAA
    -----END NEBULA CERTIFICATE-----
  cert: |
    -----BEGIN NEBULA CERTIFICATE-----
    CERT
    -----END NEBULA CERTIFICATE-----
  key: |
    -----BEGIN NEBULA X25519 PRIVATE KEY-----
    KEY
    -----END NEBULA X25519 PRIVATE KEY-----
static_host_map:
  '10.77.0.1':
    - 'lh.example.net:4242'
    - '203.0.113.7:4242'
lighthouse:
  am_lighthouse: false
  interval: 30
  hosts:
    - '10.77.0.1'
listen:
  host: '0.0.0.0'
  port: 0
punchy:
  punch: true
  respond: true
  delay: 500ms
  respond_delay: 2s
relay:
  relays:
    - '10.77.0.1'
  am_relay: false
  use_relays: true
tun:
  dev: 'LangVelmora'
  mtu: 1300
  network_category: public
logging:
  level: warning
firewall:
  outbound:
    - port: any
      proto: any
      host: any
  inbound:
    - port: any
      proto: icmp
      host: any
    - port: '47624'
      proto: any
      group: 'ch-1'
    - port: '2300-2400'
      proto: any
      group: 'ch-1'
    - port: '47700'
      proto: any
      group: 'ch-1'
)";
  EXPECT_EQ(NebulaClientConfig(sampleConfig(), kKey, opts), want);
  // An empty Dev names the same adapter.
  EXPECT_EQ(NebulaClientConfig(sampleConfig(), kKey, {}), want);
}

TEST(NebulaClientConfig, OptionsChangeOnlyTheirSettings) {
  NebulaClientOptions opts;
  opts.UserSpace = true;
  opts.ListenPort = 4243;
  opts.ExtraPorts = {"6073"};
  opts.LogLevel = "debug";
  NebulaConfig c = sampleConfig();
  c.Endpoints.clear();
  c.Group = "";
  YAML::Node doc = YAML::Load(NebulaClientConfig(c, kKey, opts));
  EXPECT_TRUE(doc["static_host_map"]["10.77.0.1"].IsNull());
  EXPECT_EQ(doc["listen"]["port"].as<int>(), 4243);
  EXPECT_EQ(doc["tun"].size(), 1u);
  EXPECT_TRUE(doc["tun"]["user"].as<bool>());
  EXPECT_EQ(doc["logging"]["level"].as<std::string>(), "debug");
  auto inbound = doc["firewall"]["inbound"];
  ASSERT_EQ(inbound.size(), 5u);
  std::vector<std::string> ports;
  for (size_t i = 0; i < inbound.size(); ++i) ports.push_back(inbound[i]["port"].as<std::string>());
  EXPECT_EQ(ports, (std::vector<std::string>{"any", "47624", "2300-2400", "47700", "6073"}));
  EXPECT_EQ(inbound[1]["group"].as<std::string>(), "");
  EXPECT_EQ(inbound[0]["proto"].as<std::string>(), "icmp");
}

TEST(NebulaClientConfig, PemTrailingLineFeedsDoNotMatter) {
  NebulaConfig a = sampleConfig(), b = sampleConfig(), c = sampleConfig();
  a.CA = "L1\nL2\nL3";
  b.CA = "L1\nL2\nL3\n";
  c.CA = "L1\nL2\nL3\n\n\n";
  std::string da = NebulaClientConfig(a, kKey, {});
  EXPECT_EQ(da, NebulaClientConfig(b, kKey, {}));
  EXPECT_EQ(da, NebulaClientConfig(c, kKey, {}));
  EXPECT_NE(da.find("  ca: |\n    L1\n    L2\n    L3\n  cert: |\n"), std::string::npos);
  EXPECT_EQ(YAML::Load(da)["pki"]["ca"].as<std::string>(), "L1\nL2\nL3\n");
}

TEST(NebulaClientConfig, QuotedValuesReadBackExactly) {
  std::mt19937 rng(20261215);
  // Whole characters, so that the texts are UTF-8 (YAML holds no other
  // bytes; the engine's reader refuses them).
  std::vector<std::string> alphabet = {"đ", "ư"};
  for (char ch : std::string("''''abc XYZ:.-_#&*!|>%@`\"\\{}[],?'\t")) alphabet.emplace_back(1, ch);
  for (int round = 0; round < 300; ++round) {
    auto randomText = [&] {
      std::string s;
      size_t n = rng() % 24;
      for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
      return s;
    };
    NebulaConfig c = sampleConfig();
    c.Lighthouse = randomText();
    c.Group = randomText();
    c.Endpoints = {randomText()};
    NebulaClientOptions opts;
    opts.Dev = randomText();
    std::string text = NebulaClientConfig(c, kKey, opts);
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(text)) << text;
    EXPECT_EQ(doc["lighthouse"]["hosts"][0].as<std::string>(), c.Lighthouse);
    EXPECT_EQ(doc["relay"]["relays"][0].as<std::string>(), c.Lighthouse);
    EXPECT_EQ(doc["firewall"]["inbound"][1]["group"].as<std::string>(), c.Group);
    EXPECT_EQ(doc["static_host_map"][c.Lighthouse][0].as<std::string>(), c.Endpoints[0]);
    if (!opts.Dev.empty()) {
      EXPECT_EQ(doc["tun"]["dev"].as<std::string>(), opts.Dev);
    }
  }
}

// Values a single-quoted scalar or a literal block cannot carry as they
// are (a line break folds into a space, a leading space moves the block's
// indentation, control characters are no YAML text) are written quoted
// with escapes, and still read back exactly.
TEST(NebulaClientConfig, AnyTextReadsBackExactly) {
  const std::vector<std::string> texts = {
      "a\nb",        "a\r\nb",     "tab\there", " lead", "trail ", std::string("nul\0x", 5), "x\x01\x1f\x7f",
      "\"q\\", "it's", "\xc2\x85next", "line\xe2\x80\xa8sep", "\xef\xbb\xbf" "bom", "đư 😀", "",
  };
  const std::vector<std::string> pems = {
      "  leading\nL2", "L1\n\nL3", "L1 \nL2", "L1\r\nL2", "L1\n  indented", "\t", "# not a comment\n- item",
      "\n\n", "",
  };
  auto pemRead = [](std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s.empty() ? s : s + "\n";
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    EXPECT_EQ(YAML::Load("k: " + YamlQuoted(t))["k"].as<std::string>(), t);
    NebulaConfig c = sampleConfig();
    c.Lighthouse = t;
    c.Group = t;
    c.Endpoints = {t, "b"};
    std::string text = NebulaClientConfig(c, kKey, {});
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(text)) << text;
    EXPECT_EQ(doc["lighthouse"]["hosts"][0].as<std::string>(), t);
    EXPECT_EQ(doc["firewall"]["inbound"][1]["group"].as<std::string>(), t);
    EXPECT_EQ(doc["static_host_map"].begin()->first.as<std::string>(), t);
    EXPECT_EQ(doc["static_host_map"][t][0].as<std::string>(), t);
  }
  for (const auto& p : pems) {
    SCOPED_TRACE(::testing::PrintToString(p));
    NebulaConfig c = sampleConfig();
    c.CA = p;
    std::string text = NebulaClientConfig(c, p, {});
    YAML::Node doc;
    ASSERT_NO_THROW(doc = YAML::Load(text)) << text;
    EXPECT_EQ(doc["pki"]["ca"].as<std::string>(), pemRead(p)) << text;
    EXPECT_EQ(doc["pki"]["key"].as<std::string>(), pemRead(p)) << text;
    EXPECT_EQ(doc["pki"]["cert"].as<std::string>(), pemRead(sampleConfig().Cert)) << text;
  }
  // A byte that is no UTF-8 cannot be written in YAML: it reads as U+FFFD.
  EXPECT_EQ(YAML::Load("k: " + YamlQuoted("bad\xff"))["k"].as<std::string>(), "bad\xef\xbf\xbd");
}

// The real engine accepts the document with real certificates.
TEST(NebulaClientConfig, EngineAcceptsTheDocument) {
  for (const char* tool : {"nebula", "nebula-cert"}) {
    if (!platform::Process::start(tool, {"-version"})) GTEST_SKIP() << tool << " is not installed (scripts/setup installs it)";
  }
  vln::testing::TempDir dir;
  auto run = [](const std::string& tool, const std::vector<std::string>& args) {
    auto r = winexec::Run(background(), std::chrono::seconds(60), tool, args);
    EXPECT_TRUE(r.err.has_value()) << r.err.error().text();
    return r.output;
  };
  auto d = dir.path().string();
  run("nebula-cert", {"ca", "-name", "vln test", "-out-crt", d + "/ca.crt", "-out-key", d + "/ca.key"});
  run("nebula-cert", {"keygen", "-out-key", d + "/c.key", "-out-pub", d + "/c.pub"});
  run("nebula-cert", {"sign", "-ca-crt", d + "/ca.crt", "-ca-key", d + "/ca.key", "-in-pub", d + "/c.pub", "-name",
                      "client", "-ip", "10.77.0.5/24", "-groups", "ch'1", "-out-crt", d + "/c.crt"});
  NebulaConfig c = sampleConfig();
  c.CA = files::readFile(dir.path() / "ca.crt").value();
  c.Cert = files::readFile(dir.path() / "c.crt").value();
  c.Endpoints = {"127.0.0.1:4242"};
  c.Group = "ch'1";
  std::string key = files::readFile(dir.path() / "c.key").value();
  ASSERT_TRUE(files::writeAtomic(dir.path() / "client.yml", NebulaClientConfig(c, key, {})));
  // -test loads the document, the certificates and the firewall rules, and
  // exits non-zero on any error; it echoes what it read.
  std::string out = run("nebula", {"-test", "-config", d + "/client.yml"});
  EXPECT_NE(out.find("group: ch'1"), std::string::npos) << out;
}

}  // namespace
}  // namespace vln::protocol
