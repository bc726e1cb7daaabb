#include "api/realtime.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <optional>

#include "base/encoding.h"
#include "config/buildinfo.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vln::realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

void replaceFirst(std::string& s, const std::string& from, const std::string& to) {
  if (auto p = s.find(from); p != std::string::npos) s.replace(p, from.size(), to);
}

struct Endpoint {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string hostHeader;
  std::string target;
};

std::optional<Endpoint> parseEndpoint(const std::string& url) {
  Endpoint ep;
  std::string rest;
  if (url.rfind("wss://", 0) == 0) {
    ep.tls = true;
    rest = url.substr(6);
  } else if (url.rfind("ws://", 0) == 0) {
    rest = url.substr(5);
  } else {
    return std::nullopt;
  }
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  ep.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (ep.target[0] == '?') ep.target = "/" + ep.target;
  if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
  ep.hostHeader = authority;
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    ep.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':') ep.port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    ep.host = authority.substr(0, colon);
    if (colon != std::string::npos) ep.port = authority.substr(colon + 1);
  }
  if (ep.host.empty()) return std::nullopt;
  if (ep.port.empty()) ep.port = ep.tls ? "443" : "80";
  return ep;
}

bool isIPAddress(const std::string& host) {
  boost::system::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

}  // namespace

// One connection: its own I/O context, run first by the loop thread for the
// handshake and then by an I/O thread of its own for reads and writes; the
// loop thread takes received messages from `inbox` one at a time, so a slow
// handler holds back the next read.
struct Client::Conn {
  virtual ~Conn() = default;
  asio::io_context ioc;
  Client* owner = nullptr;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> inbox;
  bool ended = false;
  TimerHandle ping;

  // I/O thread only.
  bool writing = false;
  bool pingDue = false;
  std::string outgoing;
  beast::flat_buffer buffer;
  std::optional<asio::steady_timer> writeTimer;

  virtual void handshake(const Endpoint& ep, const http::Headers& headers, std::function<void(bool)> done) = 0;
  virtual void readOne() = 0;
  virtual void writeText(std::function<void(bool)> done) = 0;
  virtual void abort() = 0;  // closes the socket at once, no closing handshake

  void end() {
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
    abort();
  }

  void received(std::string text) {
    {
      std::lock_guard lock(mu);
      inbox = std::move(text);
    }
    cv.notify_all();
  }

  // Writes the next queued message, or a due ping, unless a write runs.
  void pump() {
    if (writing) return;
    {
      std::lock_guard lock(mu);
      if (ended) return;
    }
    std::optional<protocol::WSMessage> next;
    {
      std::lock_guard lock(owner->mu_);
      if (!owner->queue_.empty()) {
        next = std::move(owner->queue_.front());
        owner->queue_.pop_front();
      }
    }
    if (!next && pingDue) {
      pingDue = false;
      next = protocol::NewWS("ping");
    }
    if (!next) return;
    outgoing = protocol::encode(*next);
    writing = true;
    writeTimer.emplace(ioc, owner->writeTimeout);
    writeTimer->async_wait([this](boost::system::error_code ec) {
      if (!ec) end();  // the write took too long
    });
    writeText([this](bool ok) {
      writing = false;
      writeTimer->cancel();
      if (!ok) {
        end();
        return;
      }
      pump();
    });
  }
};

namespace {

template <class Stream>
struct ConnImpl : Client::Conn {
  std::optional<tcp::resolver> resolver;
  std::unique_ptr<websocket::stream<Stream>> ws;

  tcp::socket& socket() { return beast::get_lowest_layer(*ws).socket(); }

  void abort() override {
    boost::system::error_code ec;
    if (resolver) resolver->cancel();
    if (ws) socket().close(ec);
  }

  void handshake(const Endpoint& ep, const http::Headers& headers, std::function<void(bool)> done) override {
    resolver.emplace(ioc);
    ws->read_message_max(Client::kReadLimit);
    ws->set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    resolver->async_resolve(ep.host, ep.port, [this, ep, done](boost::system::error_code ec, tcp::resolver::results_type r) {
      if (ec) return done(false);
      asio::async_connect(socket(), r, [this, ep, done](boost::system::error_code ec2, const tcp::endpoint&) {
        if (ec2) return done(false);
        afterConnect(ep, done);
      });
    });
  }

  void afterConnect(const Endpoint& ep, std::function<void(bool)> done);

  void upgrade(const Endpoint& ep, std::function<void(bool)> done) {
    ws->text(true);
    ws->async_handshake(ep.hostHeader, ep.target, [done](boost::system::error_code ec) { done(!ec); });
  }

  void readOne() override {
    ws->async_read(buffer, [this](boost::system::error_code ec, size_t) {
      if (ec) return end();
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      received(std::move(text));
    });
  }

  void writeText(std::function<void(bool)> done) override {
    ws->async_write(asio::buffer(outgoing), [done](boost::system::error_code ec, size_t) { done(!ec); });
  }
};

template <>
void ConnImpl<beast::tcp_stream>::afterConnect(const Endpoint& ep, std::function<void(bool)> done) {
  upgrade(ep, done);
}

template <>
void ConnImpl<ssl::stream<beast::tcp_stream>>::afterConnect(const Endpoint& ep, std::function<void(bool)> done) {
  SSL* native = ws->next_layer().native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(native);
  if (isIPAddress(ep.host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, ep.host.c_str()) != 1) return done(false);
  } else {
    // The server name for virtual hosting, and the name the certificate
    // must carry.
    if (SSL_set_tlsext_host_name(native, ep.host.c_str()) != 1) return done(false);
    if (X509_VERIFY_PARAM_set1_host(param, ep.host.c_str(), ep.host.size()) != 1) return done(false);
  }
  ws->next_layer().async_handshake(ssl::stream_base::client, [this, ep, done](boost::system::error_code ec) {
    if (ec) return done(false);
    upgrade(ep, done);
  });
}

}  // namespace

Client::~Client() {
  Stop();
  Wait();
}

std::string Client::wsURL() const {
  std::string base = BaseURL;
  while (!base.empty() && base.back() == '/') base.pop_back();
  replaceFirst(base, "https://", "wss://");
  replaceFirst(base, "http://", "ws://");
  return base + "/api/v1" + "/ws?" + "token=" + queryEscape(Token) + "&v=" + queryEscape(buildinfo::Version);
}

void Client::Start() {
  std::lock_guard lock(mu_);
  if (started_) return;
  started_ = true;
  auto [ctx, cancel] = with_cancel(background());
  cancel_ = cancel;
  thread_ = std::thread([this, c = ctx] {
    platform::nameThread("vln-realtime");
    loop(c);
  });
}

void Client::Stop() {
  CancelFunc cancel;
  {
    std::lock_guard lock(mu_);
    cancel = cancel_;
  }
  if (cancel) cancel();
}

void Client::Wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Client::Send(const protocol::WSMessage& msg) {
  std::shared_ptr<Conn> conn;
  {
    std::lock_guard lock(mu_);
    if (!started_ || queue_.size() >= kQueue) return;
    queue_.push_back(msg);
    conn = conn_;
  }
  if (conn) asio::post(conn->ioc, [conn] { conn->pump(); });
}

void Client::loop(Context ctx) {
  using namespace std::chrono_literals;
  Duration pause = 1s;
  while (!ctx.done()) {
    auto started = clock->now();
    runConnection(ctx);
    if (OnState) OnState(false);
    if (clock->now() - started > 60s) pause = 1s;
    if (!clock->sleep(ctx, pause)) return;
    pause = std::min<Duration>(pause * 2, 30s);
  }
}

void Client::runConnection(const Context& ctx) {
  http::Headers headers;
  if (Headers) Headers(headers);
  // The address holds the session token: it is never written to the log.
  auto ep = parseEndpoint(wsURL());
  if (!ep) return;

  std::shared_ptr<Conn> conn;
  std::optional<ssl::context> tls;
  if (ep->tls) {
    tls.emplace(ssl::context::tls_client);
    tls->set_verify_mode(ssl::verify_peer);
    boost::system::error_code ec;
    if (!caPem.empty()) {
      tls->add_certificate_authority(asio::buffer(caPem), ec);
    } else if (std::string roots = platform::systemRootCertificatesPem(); !roots.empty()) {
      // The system's own roots where OpenSSL does not know them (Windows).
      tls->add_certificate_authority(asio::buffer(roots), ec);
    } else {
      tls->set_default_verify_paths(ec);
    }
    if (ec) return;
    auto c = std::make_shared<ConnImpl<ssl::stream<beast::tcp_stream>>>();
    c->ws = std::make_unique<websocket::stream<ssl::stream<beast::tcp_stream>>>(c->ioc, *tls);
    conn = c;
  } else {
    auto c = std::make_shared<ConnImpl<beast::tcp_stream>>();
    c->ws = std::make_unique<websocket::stream<beast::tcp_stream>>(c->ioc);
    conn = c;
  }
  conn->owner = this;

  // Handshake, run on this thread, under its own limit.
  bool up = false;
  {
    auto [hctx, hcancel] = with_timeout(ctx, handshakeTimeout);
    CancelGuard guard(hcancel);
    uint64_t stop = hctx.on_done([conn] { asio::post(conn->ioc, [conn] { conn->abort(); }); });
    conn->handshake(*ep, headers, [&up](bool ok) { up = ok; });
    conn->ioc.run();
    hctx.remove_on_done(stop);
    if (hctx.done()) up = false;
  }
  if (!up) return;
  conn->ioc.restart();

  auto [cctx, ccancel] = with_cancel(ctx);
  CancelGuard cguard(ccancel);
  uint64_t stop = cctx.on_done([conn] { asio::post(conn->ioc, [conn] { conn->end(); }); });
  {
    std::lock_guard lock(mu_);
    conn_ = conn;
  }
  auto work = asio::make_work_guard(conn->ioc);
  std::thread io([conn] {
    platform::nameThread("vln-realtime-io");
    conn->ioc.run();
  });

  std::function<void()> tick = [this, conn, &tick] {
    asio::post(conn->ioc, [conn] {
      conn->pingDue = true;
      conn->pump();
    });
    std::lock_guard lock(conn->mu);
    if (!conn->ended) conn->ping = clock->after(pingEvery, tick);
  };
  {
    std::lock_guard lock(conn->mu);
    conn->ping = clock->after(pingEvery, tick);
  }
  asio::post(conn->ioc, [conn] {
    conn->readOne();
    conn->pump();
  });
  // Told after the writer and its ping timer run, so whoever hears "up" can
  // count on them; messages reach OnMessage only after this, on this thread.
  if (OnState) OnState(true);

  for (;;) {
    std::string text;
    {
      std::unique_lock lock(conn->mu);
      conn->cv.wait(lock, [&] { return conn->inbox.has_value() || conn->ended; });
      if (conn->ended) break;
      text = std::move(*conn->inbox);
      conn->inbox.reset();
    }
    auto msg = protocol::decode<protocol::WSMessage>(text);
    if (msg && msg->Type != "pong" && OnMessage) OnMessage(*msg);
    asio::post(conn->ioc, [conn] { conn->readOne(); });
  }

  // Ending: no more pings, the writer and reader stop with the socket.
  TimerHandle ping;
  {
    std::lock_guard lock(conn->mu);
    conn->ended = true;
    ping = conn->ping;
  }
  ping.stop();
  {
    std::lock_guard lock(mu_);
    conn_.reset();
  }
  cctx.remove_on_done(stop);
  asio::post(conn->ioc, [conn] { conn->abort(); });
  work.reset();
  io.join();
  // A ping timer that fired while the connection ended may still hold the
  // last reference to `tick`'s captures; it only posts to a stopped context.
}

}  // namespace vln::realtime
