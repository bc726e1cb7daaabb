// A small Beast WebSocket client for tests (header-only: Boost.Beast).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "testserver/testserver.h"

namespace vln::testing {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;
using namespace std::chrono_literals;

// A small Beast WebSocket client. Every operation runs for at most its
// timeout on the client's own io_context; a late one is ended by closing the
// socket and reports timed_out.

template <bool Tls>
class WsClient {
 public:
  using Next = std::conditional_t<Tls, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  explicit WsClient(const std::string& caPem = {}) {
    if constexpr (Tls) {
      if (!caPem.empty()) sslCtx_.add_certificate_authority(net::buffer(caPem));
      sslCtx_.set_verify_mode(ssl::verify_peer);
      ws_.emplace(ioc_, sslCtx_);
    } else {
      ws_.emplace(ioc_);
    }
  }

  beast::error_code connect(uint16_t port, const std::string& target, const Headers& headers = {},
                            Duration timeout = 1s) {
    tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), port);
    auto ec = run(timeout, [&](auto done) { beast::get_lowest_layer(*ws_).async_connect(ep, done); });
    if (ec) return ec;
    if constexpr (Tls) {
      ws_->next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
      ec = run(timeout, [&](auto done) { ws_->next_layer().async_handshake(ssl::stream_base::client, done); });
      if (ec) return ec;
    }
    ws_->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [name, value] : headers) req.set(name, value);
    }));
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) ++pings_;
    });
    std::string host = "127.0.0.1:" + std::to_string(port);
    return run(timeout, [&](auto done) { ws_->async_handshake(host, target, done); });
  }

  beast::error_code write(const std::string& text, Duration timeout = 1s) {
    ws_->text(true);
    return run(timeout, [&](auto done) { ws_->async_write(net::buffer(text), done); });
  }

  beast::error_code ping(Duration timeout = 1s) {
    return run(timeout, [&](auto done) { ws_->async_ping({}, done); });
  }

  std::pair<beast::error_code, std::string> read(Duration timeout = 1s) {
    beast::flat_buffer buf;
    auto ec = run(timeout, [&](auto done) { ws_->async_read(buf, done); });
    return {ec, beast::buffers_to_string(buf.data())};
  }

  beast::error_code close(Duration timeout = 1s) {
    return run(timeout, [&](auto done) { ws_->async_close(websocket::close_code::normal, done); });
  }

  bool gotBinary() const { return ws_->got_binary(); }
  uint16_t closeCode() const { return static_cast<uint16_t>(ws_->reason().code); }
  int pings() const { return pings_; }

 private:
  template <class Start>
  beast::error_code run(Duration timeout, Start start) {
    std::optional<beast::error_code> result;
    start([&result](beast::error_code ec, auto&&...) { result = ec; });
    ioc_.restart();
    ioc_.run_for(timeout);
    if (!result) {
      beast::error_code ignored;
      beast::get_lowest_layer(*ws_).socket().close(ignored);
      ioc_.restart();
      ioc_.run();
      return net::error::timed_out;
    }
    return *result;
  }

  net::io_context ioc_;
  ssl::context sslCtx_{ssl::context::tls_client};
  std::optional<websocket::stream<Next>> ws_;
  int pings_ = 0;
};


}  // namespace vln::testing
