#include "server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <deque>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "base/log.h"
#include "community.h"

namespace vln::devserver {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

using namespace std::chrono_literals;

constexpr size_t kHeaderLimit = 16 * 1024;
constexpr size_t kWsReadLimit = 64 * 1024;
constexpr auto kIdle = 60s;

Request toRequest(const bhttp::request<bhttp::string_body>& req, const std::string& remote) {
  Request r;
  r.remote = remote;
  r.method = std::string(req.method_string());
  std::string target(req.target());
  auto q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) r.query = target.substr(q + 1);
  for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  r.body = req.body();
  return r;
}

bhttp::response<bhttp::string_body> toBeast(const Response& resp, unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(resp.status), version};
  out.set(bhttp::field::server, "vln-devserver");
  out.set(bhttp::field::content_type, resp.contentType);
  out.set(bhttp::field::cache_control, "no-store");
  for (const auto& [n, v] : resp.headers) out.set(n, v);
  out.keep_alive(keepAlive);
  out.body() = resp.body;
  out.prepare_payload();
  return out;
}

// ---- WebSocket session ----------------------------------------------------

class WsSession final : public WsPeer, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(tcp::socket sock, Community& c, int64_t userID, std::string clientVersion)
      : ws_(std::move(sock)), community_(c), userID_(userID), clientVersion_(std::move(clientVersion)) {}
  ~WsSession() override { community_.hub().remove(userID_, this); }

  void start(bhttp::request<bhttp::string_body> req) {
    websocket::stream_base::timeout t{};
    t.handshake_timeout = 10s;
    t.idle_timeout = kIdle;
    t.keep_alive_pings = true;
    ws_.set_option(t);
    ws_.read_message_max(kWsReadLimit);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(bhttp::field::server, "vln-devserver"); }));
    req_ = std::move(req);
    // Registered before the handshake answer goes out, so a client that
    // sees its connection up misses no broadcast; what arrives meanwhile
    // waits in the queue until the answer is written.
    community_.hub().add(userID_, shared_from_this(), clientVersion_);
    ws_.async_accept(req_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->accepted_ = true;
      if (!self->out_.empty()) self->writeNext();
      self->read();
    });
  }

  void sendText(std::string text) override {
    net::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      // A reader that cannot keep up is dropped rather than queued without end.
      if (self->out_.size() >= 256) {
        beast::get_lowest_layer(self->ws_).close();
        return;
      }
      self->out_.push_back(std::move(text));
      if (self->accepted_ && self->out_.size() == 1) self->writeNext();
    });
  }

 private:
  void read() {
    ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return;  // closed or failed: the session ends with its last handler
      if (self->ws_.got_text()) {
        std::string text = beast::buffers_to_string(self->in_.data());
        if (auto reply = self->community_.onRealtime(self->userID_, text)) self->sendText(std::move(*reply));
      }
      self->in_.consume(self->in_.size());
      self->read();
    });
  }

  void writeNext() {
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) {
        self->out_.clear();
        return;
      }
      self->out_.pop_front();
      if (!self->out_.empty()) self->writeNext();
    });
  }

  websocket::stream<beast::tcp_stream> ws_;
  Community& community_;
  const int64_t userID_;
  const std::string clientVersion_;  // "v" of the connection address
  bhttp::request<bhttp::string_body> req_;
  beast::flat_buffer in_;
  std::deque<std::string> out_;
  bool accepted_ = false;  // on the session's strand only
};

// ---- HTTP session ---------------------------------------------------------

class HttpSession final : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket sock, Community& c) : stream_(std::move(sock)), community_(c) {
    beast::error_code ec;
    auto ep = stream_.socket().remote_endpoint(ec);
    if (!ec) {
      auto a = ep.address();
      // An IPv4 client of a dual-stack listener is that IPv4 address.
      if (a.is_v6() && a.to_v6().is_v4_mapped()) a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
      remote_ = a.to_string();
    }
  }

  void start() { read(); }

 private:
  void read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(Community::kBodyLimit);
    stream_.expires_after(kIdle);
    bhttp::async_read(stream_, buf_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout || ec == net::error::connection_reset) {
      return close();
    }
    if (ec == bhttp::error::body_limit) {
      return reply(Response::error(413, "too_large", "nội dung yêu cầu quá lớn"), 11, false, true);
    }
    if (ec) return reply(Response::error(400, "bad_request", "yêu cầu HTTP không hợp lệ"), 11, false);
    auto req = parser_->release();
    Request r = toRequest(req, remote_);
    if (r.path == "/api/v1/ws" && websocket::is_upgrade(req)) return upgrade(std::move(req), r);
    Response resp = community_.handle(r);
    reply(resp, req.version(), req.keep_alive());
  }

  void upgrade(bhttp::request<bhttp::string_body> req, const Request& r) {
    auto user = community_.userForToken(r.queryParam("token").value_or(""));
    if (!user) return reply(user.error(), req.version(), false);
    stream_.expires_never();
    auto ws = std::make_shared<WsSession>(stream_.release_socket(), community_, user->id,
                                          r.queryParam("v").value_or(""));
    ws->start(std::move(req));
  }

  // linger: the client may still be sending a body we refused; read and
  // drop it before closing, since closing with unread data makes the kernel
  // reset the connection and the client would never see the answer.
  void reply(const Response& resp, unsigned version, bool keepAlive, bool linger = false) {
    auto msg = std::make_shared<bhttp::response<bhttp::string_body>>(toBeast(resp, version, keepAlive));
    stream_.expires_after(kIdle);
    bhttp::async_write(stream_, *msg, [self = shared_from_this(), msg, keepAlive, linger](beast::error_code ec, size_t) {
      if (!ec && linger) return self->drain();
      if (ec || !keepAlive) return self->close();
      self->read();
    });
  }

  void drain() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(5s);
    discard_.resize(64 * 1024);
    drainMore();
  }

  void drainMore() {
    stream_.async_read_some(net::buffer(discard_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->close();
      self->drainMore();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  beast::tcp_stream stream_;
  Community& community_;
  std::string remote_;  // the peer's address
  beast::flat_buffer buf_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::vector<char> discard_;
};

}  // namespace

// ---- Listener ---------------------------------------------------------------

struct Server::Impl {
  Impl(Community& c) : community(c) {}

  void accept() {
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket sock) {
      if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) std::make_shared<HttpSession>(std::move(sock), community)->start();
      accept();
    });
  }

  Community& community;
  net::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  uint16_t port = 0;
  bool stopped = false;
};

Result<std::pair<std::string, uint16_t>> splitHostPort(const std::string& listen) {
  auto colon = listen.rfind(':');
  if (colon == std::string::npos || colon == 0) return fail(fmt::format("địa chỉ nghe không hợp lệ: {}", listen));
  std::string host = listen.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::string_view p(listen);
  p.remove_prefix(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size() || port > 65535) {
    return fail(fmt::format("cổng không hợp lệ: {}", listen));
  }
  return std::pair{host, static_cast<uint16_t>(port)};
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Server>> Server::start(Community& community, const std::string& listen, int threads) {
  auto hp = splitHostPort(listen);
  if (!hp) return fail(hp.error());
  auto impl = std::make_unique<Impl>(community);
  beast::error_code ec;
  auto addr = net::ip::make_address(hp->first, ec);
  if (ec) return fail(fmt::format("địa chỉ nghe không hợp lệ: {}", hp->first));
  tcp::endpoint ep{addr, hp->second};
  impl->acceptor.open(ep.protocol(), ec);
  if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(ep, ec);
  if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail(fmt::format("listen {}: {}", listen, ec.message()));
  impl->port = impl->acceptor.local_endpoint().port();
  impl->accept();
  for (int i = 0; i < std::max(1, threads); ++i) impl->threads.emplace_back([io = &impl->ioc] { io->run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

uint16_t Server::port() const { return impl_->port; }

void Server::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  net::post(impl_->ioc, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  impl_->ioc.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
}

}  // namespace vln::devserver
