#include "vpn/nebula/endpoints.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/thread.h"

namespace vln::vpn::nebula {
namespace {

namespace ip = boost::asio::ip;

// Host and port of "host:port" or "[v6]:port"; nothing when the text has
// no port or an unbracketed host holds a colon.
std::optional<std::pair<std::string, std::string>> splitHostPort(const std::string& s) {
  size_t colon = s.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = s.substr(0, colon), port = s.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos || host.find(']') != std::string::npos) {
    return std::nullopt;
  }
  return std::make_pair(host, port);
}

std::optional<ip::address> parseIP(const std::string& s) {
  boost::system::error_code ec;
  auto a = ip::make_address(s, ec);
  if (ec) return std::nullopt;
  return a;
}

bool isV4(const ip::address& a) { return a.is_v4() || a.to_v6().is_v4_mapped(); }

}  // namespace

Resolver systemResolver() {
  return [](const Context& ctx, const std::string& host) -> Result<std::vector<std::string>> {
    // The system's lookup cannot be interrupted: it runs on a thread of
    // its own that is left to finish alone when the wait ends first.
    struct Shared {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::vector<std::string> addrs;
      std::string err;
    };
    auto sh = std::make_shared<Shared>();
    std::thread([sh, host] {
      platform::nameThread("vln-lookup");
      boost::asio::io_context io;
      ip::tcp::resolver r(io);
      boost::system::error_code ec;
      auto results = r.resolve(host, "", ec);
      std::lock_guard lock(sh->mu);
      if (ec) sh->err = ec.message();
      for (const auto& e : results) sh->addrs.push_back(e.endpoint().address().to_string());
      sh->done = true;
      sh->cv.notify_all();
    }).detach();
    auto [lctx, cancel] = with_timeout(ctx, std::chrono::seconds(5));
    CancelGuard guard(cancel);
    uint64_t id = lctx.on_done([sh] {
      std::lock_guard lock(sh->mu);
      sh->cv.notify_all();
    });
    std::unique_lock lock(sh->mu);
    sh->cv.wait(lock, [&] { return sh->done || lctx.done(); });
    bool done = sh->done;
    auto addrs = sh->addrs;
    auto err = sh->err;
    lock.unlock();
    lctx.remove_on_done(id);
    if (!done) return fail("lookup " + host + ": " + lctx.err()->text());
    if (!err.empty()) return fail("lookup " + host + ": " + err);
    return addrs;
  };
}

std::vector<std::string> resolveEndpoints(const Context& ctx, const std::vector<std::string>& endpoints,
                                          const Resolver& resolve) {
  std::vector<std::string> out;
  out.reserve(endpoints.size());
  for (const auto& ep : endpoints) {
    auto hp = splitHostPort(ep);
    if (!hp || parseIP(hp->first)) {
      out.push_back(ep);
      continue;
    }
    auto found = resolve(ctx, hp->first);
    std::vector<ip::address> addrs;
    if (found) {
      for (const auto& s : *found) {
        if (auto a = parseIP(s)) addrs.push_back(*a);
      }
    }
    if (addrs.empty()) {
      out.push_back(ep);
      continue;
    }
    std::stable_partition(addrs.begin(), addrs.end(), isV4);
    ip::address a = addrs.front();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) a = ip::make_address_v4(ip::v4_mapped, a.to_v6());
    out.push_back(a.is_v6() ? "[" + a.to_string() + "]:" + hp->second : a.to_string() + ":" + hp->second);
  }
  return out;
}

}  // namespace vln::vpn::nebula
