#include "vpn/nebula/nebula.h"

#include <boost/asio/ip/address.hpp>
#include <cstdio>
#include <cstdlib>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/exec.h"
#include "base/log.h"
#include "base/quote.h"
#include "protocol/nebulacfg.h"
#include "vpn/nebula/prepare.h"
#include "vpn/interfaces.h"
#include "vpn/nebula/process_engine.h"

namespace vln::vpn::nebula {
namespace {

using namespace std::chrono_literals;

// The canonical text of an IP address, or nothing.
std::optional<std::string> parseIP(const std::string& s) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(s, ec);
  if (ec) return std::nullopt;
  return a.to_string();
}

}  // namespace

std::string privateKeyPEM(const std::array<uint8_t, 32>& key) {
  return "-----BEGIN NEBULA X25519 PRIVATE KEY-----\n" +
         base64Encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) +
         "\n-----END NEBULA X25519 PRIVATE KEY-----\n";
}

Nebula::Nebula() : Nebula(Deps{}) {}

Nebula::Nebula(Deps deps) : deps_(std::move(deps)) {
  if (!deps_.engine) deps_.engine = processEngine();
  if (!deps_.resolver) deps_.resolver = systemResolver();
  if (!deps_.clock) deps_.clock = &real_clock();
  if (!deps_.prepare) deps_.prepare = [](const Context& ctx) { return preparePlatform(ctx); };
  if (!deps_.prioritize) deps_.prioritize = setMetric;
  auto pair = crypto::x25519Generate();
  if (!pair) {
    std::fprintf(stderr, "overlay key: %s\n", pair.error().text().c_str());
    std::abort();
  }
  pub_ = pair->publicKey;
  keyPEM_ = privateKeyPEM(pair->privateKey);
}

Nebula::~Nebula() {
  std::lock_guard lock(mu_);
  stopLocked();
}

std::string Nebula::PublicKey() const {
  return base64Encode(std::string_view(reinterpret_cast<const char*>(pub_.data()), pub_.size()));
}

vln::Status Nebula::Prepare(const Context& ctx, const Progress&) { return deps_.prepare(ctx); }

vln::Status Nebula::Connect(const Context& ctx, protocol::VPNCredential cred, const Progress& progress) {
  auto say = [&](const std::string& text) {
    if (progress) progress(text);
  };
  if (!cred.Nebula) return fail("máy chủ không gửi cấu hình kết nối trực tiếp");
  if (auto st = Prepare(ctx, progress); !st) return st;
  auto lh = parseIP(cred.Nebula->Lighthouse);
  if (!lh) {
    return fail(errors::errorf("địa chỉ máy chủ điều phối không hợp lệ: {}",
                               Error("ParseAddr(" + quote(cred.Nebula->Lighthouse) + "): not an IP address")));
  }

  std::lock_guard lock(mu_);
  stopLocked();
  protocol::NebulaConfig section = *cred.Nebula;
  section.Endpoints = resolveEndpoints(ctx, section.Endpoints, deps_.resolver);

  say("Đang khởi động mạng kết nối trực tiếp…");
  auto doc = protocol::NebulaClientConfig(section, keyPEM_, protocol::NebulaClientOptions{kAdapterName, false, 0, {}, ""});
  auto config = deps_.engine->load(doc);
  if (!config) return fail(errors::errorf("cấu hình mạng không hợp lệ: {}", config.error()));
  auto inst = deps_.engine->create(ctx, std::move(*config));
  if (!inst) return fail(errors::errorf("không tạo được card mạng ảo (cần quyền Administrator): {}", inst.error()));
  if (auto st = (*inst)->start(ctx); !st) {
    (*inst)->stop();
    (*inst)->wait(5s);
    return st;
  }
  ctrl_ = std::move(*inst);
  lh_ = *lh;

  say(std::string("Đang ưu tiên card mạng ") + kAdapterName + "…");
  if (auto st = deps_.prioritize(ctx, kAdapterName); !st) {
    stopLocked();
    return st;
  }

  say("Đang kết nối máy chủ điều phối…");
  Clock& clock = *deps_.clock;
  auto deadline = clock.now() + 20s;
  while (!lighthouseUpLocked()) {
    if (clock.now() >= deadline) {
      stopLocked();
      return fail(
          "không kết nối được máy chủ điều phối. Hãy kiểm tra mạng, hoặc tường lửa/router có chặn UDP không");
    }
    if (!clock.sleep(ctx, 300ms)) {
      stopLocked();
      return fail(*ctx.err());
    }
  }
  cred.Password.clear();
  cur_ = std::move(cred);
  say("Đã vào mạng (kết nối trực tiếp giữa người chơi)");
  return {};
}

vln::Status Nebula::Disconnect(const Context&) {
  std::lock_guard lock(mu_);
  stopLocked();
  return {};
}

bool Nebula::lighthouseUpLocked() {
  if (!ctrl_ || !ctrl_->started()) return false;
  auto h = ctrl_->hostInfo(lh_);
  return h && h->currentRemote.has_value();
}

void Nebula::stopLocked() {
  if (ctrl_) {
    ctrl_->stop();
    if (!ctrl_->wait(5s)) log::line("nebula: engine did not stop within 5 s");
    ctrl_.reset();
  }
  cur_.reset();
}

Status Nebula::State(const Context&) {
  std::lock_guard reading(readMu_);
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return Status{false, "nebula", "", "", "Đang kết nối…"};
  Status s;
  s.Provider = "nebula";
  if (cur_) {
    s.Hub = cur_->Hub;
    s.IP = cur_->IP;
  }
  s.Connected = lighthouseUpLocked();
  if (!ctrl_) return s;
  int direct = 0, relayed = 0;
  for (const auto& h : ctrl_->listHosts()) {
    if (!h.vpnIps.empty() && h.vpnIps.front() == lh_) continue;
    if (h.relayedOnly()) {
      ++relayed;
    } else {
      ++direct;
    }
  }
  if (!ctrl_->started()) {
    s.Detail = "Mạng kết nối trực tiếp đã dừng, hãy rời kênh rồi vào lại";
  } else if (!s.Connected) {
    s.Detail = "Mất kết nối máy chủ điều phối, đang thử lại…";
  } else if (direct + relayed > 0) {
    s.Detail = "Trực tiếp với " + std::to_string(direct) + " người";
    if (relayed > 0) s.Detail += ", qua máy chủ với " + std::to_string(relayed) + " người";
  } else {
    s.Detail = "Kết nối trực tiếp (chưa có người chơi nào)";
  }
  return s;
}

void Nebula::WarmUp(const std::string& ip) {
  std::lock_guard reading(readMu_);
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  auto addr = parseIP(ip);
  if (!addr || !ctrl_ || (cur_ && parseIP(cur_->IP) == addr)) return;
  ctrl_->createTunnel(*addr);
}

bool Nebula::Relayed(const std::string& ip) {
  auto addr = parseIP(ip);
  if (!addr) return false;
  std::lock_guard reading(readMu_);
  std::unique_lock lock(mu_, std::try_to_lock);
  if (!lock.owns_lock() || !ctrl_) return false;
  auto h = ctrl_->hostInfo(*addr);
  return h && h->relayedOnly();
}

vln::Status setMetric(const Context& ctx, const std::string& adapter) {
#ifdef _WIN32
  Result<unsigned> index = fail("");
  for (int i = 0; i < 20; ++i) {
    index = interfaceIndexByAlias(adapter);
    if (index) break;
    if (i < 19 && ctx.wait_for(300ms)) break;
  }
  if (!index) return fail(index.error());
  auto r = winexec::Run(ctx, 30s, "netsh",
                        {"interface", "ipv4", "set", "interface", "interface=" + std::to_string(*index), "metric=1"});
  if (!r.err) return fail(errors::errorf("không đặt được ưu tiên cho card mạng ảo: {}", r.err.error()));
  return {};
#else
  (void)ctx;
  (void)adapter;
  return {};
#endif
}

}  // namespace vln::vpn::nebula
