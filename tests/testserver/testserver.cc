#include "testserver/testserver.h"

#include <atomic>
#include <boost/asio/detail/socket_ops.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <chrono>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "base/encoding.h"
#include "base/log.h"
#include "testserver/tlscert.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vln::testing {

namespace net = boost::asio;

namespace {

// The C library's file calls with the system's own path form (UTF-16 on
// Windows) and 64-bit offsets.
std::FILE* openForReading(const std::filesystem::path& p) {
#ifdef _WIN32
  return ::_wfopen(p.c_str(), L"rb");
#else
  return std::fopen(p.c_str(), "rb");
#endif
}

bool seekTo(std::FILE* f, uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(f, static_cast<long long>(offset), SEEK_SET) == 0;
#else
  return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Large writes keep a 512 MiB download on loopback close to what the client
// itself can take; the buffer is allocated per response, never the file.
constexpr size_t kFileBuffer = size_t{1} << 20;

std::string reasonPhrase(int status) {
  auto s = http::int_to_status(static_cast<unsigned>(status));
  if (s == http::status::unknown) return "Status";
  return std::string(http::obsolete_reason(s));
}

bool hasHeader(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return true;
  }
  return false;
}

Request toRequest(const http::request<http::string_body>& req) {
  Request r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  auto q = r.target.find('?');
  r.path = r.target.substr(0, q);
  if (q != std::string::npos) r.query = r.target.substr(q + 1);
  for (const auto& field : req) r.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  r.body = req.body();
  return r;
}

std::string oversizedText(size_t n) {
  constexpr std::string_view head = "{\"pad\":\"", tail = "\"}";
  if (n < head.size() + tail.size()) return std::string(n, 'x');
  std::string s;
  s.reserve(n);
  s += head;
  s.append(n - head.size() - tail.size(), 'x');
  s += tail;
  return s;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Request and Response

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Request::queryParam(std::string_view name) const { return queryValue(query, name); }

Response Response::json(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(text);
  return r;
}

Response Response::text(int status, std::string text) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.body = std::move(text);
  return r;
}

Response& Response::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------
// Session state shared by the io thread (which owns the socket once the
// upgrade is accepted), the handler thread and any test thread holding a
// handle. The socket is touched only on the io thread; the other threads
// post work to it and wait for the result.

class WsSession::Impl {
 public:
  enum class Out { Text, Binary, Ping, Close };

  virtual ~Impl() = default;

  // Queues a frame on the io thread and waits until it is written.
  virtual bool write(Out kind, std::string data, uint16_t code, std::string reason) = 0;
  // Closes the socket on the io thread and waits until it is closed.
  virtual void drop() = 0;
  // The server stops: close the socket, refuse further work, wake waiters.
  // Called while the io thread still runs.
  virtual void serverStop() = 0;
  // After the io thread ended: destroy the socket while its io_context
  // still exists, so a handle kept by a test outlives the server safely.
  virtual void release() = 0;

  const Request& request() const { return request_; }

  std::optional<std::string> receive(Duration timeout) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return !inbox_.empty() || closed_; });
    if (inbox_.empty()) return std::nullopt;
    std::string m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

  std::optional<uint16_t> closeCode() const {
    std::lock_guard lock(mu_);
    return closeCode_;
  }

  size_t pings() const {
    std::lock_guard lock(mu_);
    return pings_;
  }

 protected:
  // Written by the connection thread before the session is handed to the io
  // thread, constant afterwards.
  Request request_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> inbox_;
  bool closed_ = false;
  bool stopped_ = false;  // the server stops: nothing more may be posted
  std::optional<uint16_t> closeCode_;
  size_t pings_ = 0;
};

WsSession::WsSession(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
const Request& WsSession::request() const { return impl_->request(); }
bool WsSession::send(std::string_view text) { return impl_->write(Impl::Out::Text, std::string(text), 0, {}); }
bool WsSession::sendBinary(std::string_view data) { return impl_->write(Impl::Out::Binary, std::string(data), 0, {}); }
bool WsSession::sendOversized(size_t n) { return impl_->write(Impl::Out::Text, oversizedText(n), 0, {}); }
bool WsSession::ping() { return impl_->write(Impl::Out::Ping, {}, 0, {}); }
std::optional<std::string> WsSession::receive(Duration timeout) { return impl_->receive(timeout); }
bool WsSession::close(uint16_t code, std::string_view reason) {
  return impl_->write(Impl::Out::Close, {}, code, std::string(reason));
}
void WsSession::drop() { impl_->drop(); }
bool WsSession::closed() const { return impl_->closed(); }
std::optional<uint16_t> WsSession::closeCode() const { return impl_->closeCode(); }
size_t WsSession::pingsReceived() const { return impl_->pings(); }

// ---------------------------------------------------------------------------
// The server

// A connection: served synchronously by a thread of its own while it speaks
// HTTP (so scripted delays and stalls are plain waits and handlers may block),
// then handed to the io thread when it becomes a WebSocket session, because a
// session reads and writes at the same time.
namespace {
// The longest a WebSocket write (or close) keeps the caller waiting.
constexpr std::chrono::seconds kWriteWait{10};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual void serve() = 0;
};
}  // namespace

struct TestServer::Impl {
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  explicit Impl(Mode m);

  void doAccept();
  void startConnection(tcp::socket sock);
  void reapWorkersLocked();
  void stop();

  // Used by the connection threads.
  void record(const Request& r);
  Response answer(const Request& r);
  std::optional<WsHandler> wsHandler(const std::string& path);
  bool handshakeStalled(const std::string& path);
  void waitForStop();
  // True when the server stopped before d passed.
  bool sleepUnlessStopped(Duration d);
  void unregister(uint64_t id);
  bool handOff(uint64_t id, std::shared_ptr<WsSession::Impl> session);
  void sessionAccepted(std::shared_ptr<WsSession::Impl> session);

  const Mode mode;
  // Declared before everything that uses it, so destroyed after it: every
  // socket belongs to it.
  net::io_context ioc;
  net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
  std::optional<ssl::context> sslCtx;
  std::string caPem;
  tcp::acceptor acceptor{ioc};
  uint16_t port = 0;
  std::thread ioThread;

  std::mutex stopMu;  // serialises stop()
  bool stopped = false;

  mutable std::mutex mu;
  std::condition_variable stopCv;           // wakes scripted waits at stop
  mutable std::condition_variable eventCv;  // new requests and sessions
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::map<std::string, WsHandler> wsRoutes;
  std::set<std::string> stalledHandshakes;
  std::vector<Request> received;
  std::vector<std::shared_ptr<WsSession::Impl>> accepted;
  // Sessions handed to the io thread, accepted or still in the handshake.
  std::vector<std::shared_ptr<WsSession::Impl>> wsConns;
  // Descriptors of the connections still served synchronously. Stop shuts
  // them down (from its own thread, which a blocked read or write notices);
  // a connection leaves this map before its socket is closed, so the
  // descriptor shut down is never one reused by another socket.
  std::map<uint64_t, net::detail::socket_type> liveFds;
  uint64_t nextId = 1;
  std::list<Worker> workers;
};

namespace {

using TlsNext = ssl::stream<tcp::socket>;

template <class Next>
class Conn final : public Connection,
                   public WsSession::Impl,
                   public std::enable_shared_from_this<Conn<Next>> {
 public:
  static constexpr bool kTls = std::is_same_v<Next, TlsNext>;

  Conn(TestServer::Impl& server, tcp::socket sock, uint64_t id) : server_(server), ioc_(server.ioc), id_(id) {
    if constexpr (kTls) {
      ws_.emplace(std::move(sock), *server.sslCtx);
    } else {
      ws_.emplace(std::move(sock));
    }
  }

  // ---- HTTP, on the connection's own thread

  void serve() override {
    beast::error_code ec;
    if constexpr (kTls) {
      ws_->next_layer().handshake(ssl::stream_base::server, ec);
      if (ec) return finish(End::Abort);
    }
    beast::flat_buffer buf;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(64 * 1024);
      parser.body_limit(std::uint64_t{1} << 30);
      http::read_header(ws_->next_layer(), buf, parser, ec);
      if (ec) return finish(End::Abort);
      // curl holds back a large upload for a second unless told to go on.
      if (auto expect = parser.get()[http::field::expect]; equalFold(std::string_view(expect.data(), expect.size()), "100-continue")) {
        if (!writeAll("HTTP/1.1 100 Continue\r\n\r\n")) return finish(End::Abort);
      }
      if (!parser.is_done()) http::read(ws_->next_layer(), buf, parser, ec);
      if (ec) return finish(End::Abort);

      http::request<http::string_body> req = parser.release();
      Request r = toRequest(req);
      server_.record(r);
      if (websocket::is_upgrade(req)) {
        if (server_.handshakeStalled(r.path)) {
          server_.waitForStop();
          return finish(End::Abort);
        }
        if (auto handler = server_.wsHandler(r.path)) {
          return upgrade(std::move(req), std::move(r), std::move(*handler));
        }
      }
      Response resp = server_.answer(r);
      End end = respond(resp, req.keep_alive(), req.method() == http::verb::head);
      if (end != End::KeepAlive) return finish(end);
    }
  }

  // ---- WebSocket, from any thread

  bool write(Out kind, std::string data, uint16_t code, std::string reason) override {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    {
      std::lock_guard lock(mu_);
      if (closed_ || stopped_) return false;
      net::post(ioc_, [self = this->shared_from_this(),
                       item = Pending{kind, std::move(data), code, std::move(reason), std::move(done)}]() mutable {
        self->outq_.push_back(std::move(item));
        self->writeNext();
      });
    }
    // Bounded: a close whose peer never finishes the closing handshake
    // would otherwise hold the handler thread, and with it stop(), forever.
    if (result.wait_for(kWriteWait) != std::future_status::ready) return false;
    try {
      return result.get();
    } catch (const std::future_error&) {
      return false;  // the server stopped with the write still queued
    }
  }

  void drop() override {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> result = done->get_future();
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      closed_ = true;
      net::post(ioc_, [self = this->shared_from_this(), done] {
        self->closeSocket();
        done->set_value();
      });
    }
    cv_.notify_all();
    try {
      result.get();
    } catch (const std::future_error&) {
    }
  }

  void serverStop() override {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      closed_ = true;
      net::post(ioc_, [self = this->shared_from_this()] { self->closeSocket(); });
    }
    cv_.notify_all();
  }

  void release() override {
    outq_.clear();
    ws_.reset();
  }

 private:
  enum class End { KeepAlive, Close, Abort };

  struct Pending {
    Out kind;
    std::string data;
    uint16_t code;
    std::string reason;
    std::shared_ptr<std::promise<bool>> done;
  };

  tcp::socket& socket() { return beast::get_lowest_layer(*ws_); }

  bool writeAll(std::string_view data) {
    beast::error_code ec;
    net::write(ws_->next_layer(), net::buffer(data.data(), data.size()), ec);
    return !ec;
  }

  // Ends the connection: Close says goodbye (a TLS close_notify, a FIN after
  // the last byte), Abort just closes the socket.
  void finish(End end) {
    beast::error_code ec;
    if (end == End::Close) {
      if constexpr (kTls) {
        // Waits for the peer's answer or its close; stop() ends the wait.
        ws_->next_layer().shutdown(ec);
      } else {
        socket().shutdown(tcp::socket::shutdown_send, ec);
      }
    }
    server_.unregister(id_);
    socket().close(ec);
  }

  End respond(const Response& resp, bool keepAlive, bool headRequest) {
    if (resp.stall) {
      server_.waitForStop();
      return End::Abort;
    }
    if (resp.delayBeforeHeaders > Duration::zero() && server_.sleepUnlessStopped(resp.delayBeforeHeaders)) {
      return End::Abort;
    }

    std::unique_ptr<std::FILE, FileCloser> file;
    uint64_t fileBytes = 0;
    if (!resp.file.empty()) {
      std::error_code fec;
      uint64_t size = std::filesystem::file_size(resp.file, fec);
      if (!fec && resp.fileOffset <= size) file.reset(openForReading(resp.file));
      if (!file || !seekTo(file.get(), resp.fileOffset)) {
        Response err = Response::text(500, "cannot read " + resp.file.string() + "\n");
        return respond(err, keepAlive, headRequest);
      }
      fileBytes = std::min(resp.fileLength.value_or(size - resp.fileOffset), size - resp.fileOffset);
      // The stream buffer would only add a copy in front of our own buffer.
      std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }

    const bool closeAfter = !keepAlive || resp.noContentLength;
    std::string head = "HTTP/1.1 " + std::to_string(resp.status) + " " + reasonPhrase(resp.status) + "\r\n";
    for (const auto& [name, value] : resp.headers) head += name + ": " + value + "\r\n";
    if (!hasHeader(resp.headers, "Content-Length") && !hasHeader(resp.headers, "Transfer-Encoding")) {
      if (resp.chunked) {
        head += "Transfer-Encoding: chunked\r\n";
      } else if (!resp.noContentLength) {
        uint64_t length = file ? fileBytes : resp.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
      }
    }
    if (closeAfter && !hasHeader(resp.headers, "Connection")) head += "Connection: close\r\n";
    head += "\r\n";
    if (!writeAll(head)) return End::Abort;
    if (headRequest) return closeAfter ? End::Close : End::KeepAlive;

    // Body bytes go out through `payload`, which enforces dropAfterBytes:
    // once the budget is spent the connection ends mid-body.
    std::optional<uint64_t> budget = resp.dropAfterBytes;
    enum class Sent { Ok, BudgetSpent, Failed };
    auto payload = [&](std::string_view data) {
      if (budget) {
        if (*budget < data.size()) {
          writeAll(data.substr(0, *budget));
          *budget = 0;
          return Sent::BudgetSpent;
        }
        *budget -= data.size();
      }
      return writeAll(data) ? Sent::Ok : Sent::Failed;
    };

    if (resp.chunked) {
      std::vector<std::string_view> chunks(resp.chunks.begin(), resp.chunks.end());
      if (chunks.empty() && !resp.body.empty()) chunks.push_back(resp.body);
      for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].empty()) continue;  // an empty chunk would end the body
        if (i > 0 && resp.delayBetweenChunks > Duration::zero() &&
            server_.sleepUnlessStopped(resp.delayBetweenChunks)) {
          return End::Abort;
        }
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunks[i].size());
        if (!writeAll(size)) return End::Abort;
        if (payload(chunks[i]) != Sent::Ok) return End::Abort;
        if (!writeAll("\r\n")) return End::Abort;
      }
      if (!writeAll("0\r\n\r\n")) return End::Abort;
    } else if (file) {
      std::vector<char> buf(kFileBuffer);
      uint64_t left = fileBytes;
      while (left > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
        size_t n = std::fread(buf.data(), 1, want, file.get());
        // A file that shrank under us: the announced length cannot be met.
        if (n == 0) return End::Abort;
        if (payload(std::string_view(buf.data(), n)) != Sent::Ok) return End::Abort;
        left -= n;
      }
    } else if (!resp.body.empty()) {
      if (payload(resp.body) != Sent::Ok) return End::Abort;
    }

    // A server told to drop never keeps the connection, even when the body
    // was shorter than the budget.
    if (resp.dropAfterBytes) return End::Abort;
    return closeAfter ? End::Close : End::KeepAlive;
  }

  // ---- The upgrade: the connection thread hands the socket to the io
  // thread and runs the handler once the handshake completed.

  void upgrade(http::request<http::string_body> req, Request r, TestServer::WsHandler handler) {
    request_ = std::move(r);
    upgradeReq_ = std::move(req);
    if (!server_.handOff(id_, this->shared_from_this())) return finish(End::Abort);
    std::future<bool> acceptedF = accepted_.get_future();
    net::post(ioc_, [self = this->shared_from_this()] { self->startAccept(); });
    bool ok = false;
    try {
      ok = acceptedF.get();
    } catch (const std::future_error&) {
    }
    if (!ok) return;
    server_.sessionAccepted(this->shared_from_this());
    WsSession session(this->shared_from_this());
    try {
      handler(session);
    } catch (const std::exception& e) {
      vln::log::printf("testserver: websocket handler for {} threw: {}", request_.path, e.what());
    } catch (...) {
      vln::log::printf("testserver: websocket handler for {} threw", request_.path);
    }
  }

  // ---- io thread from here on

  void startAccept() {
    ws_->auto_fragment(false);  // one frame per message, as most servers send them
    ws_->read_message_max(std::size_t{64} << 20);
    ws_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::ping) {
        std::lock_guard lock(mu_);
        ++pings_;
      }
    });
    ws_->async_accept(upgradeReq_, [self = this->shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
  }

  void onAccept(beast::error_code ec) {
    if (ec) {
      markClosed(std::nullopt);
      accepted_.set_value(false);
      return;
    }
    accepted_.set_value(true);
    doRead();
  }

  void doRead() {
    ws_->async_read(readBuf_, [self = this->shared_from_this()](beast::error_code ec, size_t) { self->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec) {
      std::optional<uint16_t> code;
      if (ec == websocket::error::closed) code = static_cast<uint16_t>(ws_->reason().code);
      markClosed(code);
      return;
    }
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(beast::buffers_to_string(readBuf_.data()));
    }
    readBuf_.consume(readBuf_.size());
    cv_.notify_all();
    doRead();
  }

  void markClosed(std::optional<uint16_t> code) {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      if (code) closeCode_ = code;
    }
    cv_.notify_all();
  }

  void writeNext() {
    if (writing_ || outq_.empty()) return;
    writing_ = true;
    Pending& item = outq_.front();
    auto self = this->shared_from_this();
    switch (item.kind) {
      case Out::Text:
      case Out::Binary:
        ws_->text(item.kind == Out::Text);
        ws_->async_write(net::buffer(item.data),
                         [self](beast::error_code ec, size_t) { self->onWritten(ec); });
        break;
      case Out::Ping:
        ws_->async_ping({}, [self](beast::error_code ec) { self->onWritten(ec); });
        break;
      case Out::Close:
        ws_->async_close(websocket::close_reason(static_cast<websocket::close_code>(item.code), item.reason),
                         [self](beast::error_code ec) { self->onWritten(ec); });
        break;
    }
  }

  void onWritten(beast::error_code ec) {
    Pending item = std::move(outq_.front());
    outq_.pop_front();
    writing_ = false;
    if (item.kind == Out::Close) markClosed(std::nullopt);
    item.done->set_value(!ec);
    writeNext();
  }

  void closeSocket() {
    if (!ws_) return;
    beast::error_code ec;
    socket().close(ec);
  }

  TestServer::Impl& server_;
  net::io_context& ioc_;
  const uint64_t id_;
  // Optional only so that release() can destroy it early.
  std::optional<websocket::stream<Next>> ws_;
  http::request<http::string_body> upgradeReq_;
  std::promise<bool> accepted_;
  beast::flat_buffer readBuf_;
  std::deque<Pending> outq_;
  bool writing_ = false;
};

}  // namespace

TestServer::Impl::Impl(Mode m) : mode(m) {
  if (mode == Mode::Tls) {
    auto id = makeSelfSignedIdentity();
    if (!id) throw std::runtime_error("testserver: " + id.error().text());
    caPem = id->certPem;
    sslCtx.emplace(ssl::context::tls_server);
    sslCtx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    beast::error_code ec;
    sslCtx->use_certificate_chain(net::buffer(id->certPem), ec);
    if (!ec) sslCtx->use_private_key(net::buffer(id->keyPem), ssl::context::pem, ec);
    if (ec) throw std::runtime_error("testserver: loading the TLS identity: " + ec.message());
  }

  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(ep.protocol(), ec);
  if (!ec) acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) throw std::runtime_error("testserver: listening on 127.0.0.1: " + ec.message());

  doAccept();
  ioThread = std::thread([this] { ioc.run(); });
}

void TestServer::Impl::doAccept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket sock) {
    if (ec == net::error::operation_aborted) return;
    if (!ec) startConnection(std::move(sock));
    {
      std::lock_guard lock(mu);
      if (stopping) return;
    }
    doAccept();
  });
}

void TestServer::Impl::startConnection(tcp::socket sock) {
  beast::error_code ec;
  // Scripted chunks and small messages go out when written, not after
  // Nagle's wait for an acknowledgement.
  sock.set_option(tcp::no_delay(true), ec);
  net::detail::socket_type fd = sock.native_handle();

  std::lock_guard lock(mu);
  if (stopping) return;  // the socket closes here
  reapWorkersLocked();
  uint64_t id = nextId++;
  std::shared_ptr<Connection> conn;
  if (mode == Mode::Tls) {
    conn = std::make_shared<Conn<TlsNext>>(*this, std::move(sock), id);
  } else {
    conn = std::make_shared<Conn<tcp::socket>>(*this, std::move(sock), id);
  }
  liveFds[id] = fd;
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers.push_back(Worker{std::thread([conn = std::move(conn), done]() mutable {
                             conn->serve();
                             conn.reset();
                             done->store(true);
                           }),
                           done});
}

// Joins the threads of finished connections so that a long test does not
// pile them up; a thread marks itself done as its very last step.
void TestServer::Impl::reapWorkersLocked() {
  for (auto it = workers.begin(); it != workers.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = workers.erase(it);
    } else {
      ++it;
    }
  }
}

void TestServer::Impl::stop() {
  std::lock_guard stopLock(stopMu);
  if (stopped) return;
  stopped = true;

  std::list<Worker> threads;
  std::vector<std::shared_ptr<WsSession::Impl>> sessions;
  {
    std::lock_guard lock(mu);
    // From here on no connection starts and none becomes a session, so the
    // lists taken now are complete.
    stopping = true;
    for (const auto& [id, fd] : liveFds) {
      // Through Asio's portable call on the bare handle: the socket object
      // itself belongs to its connection's thread.
      boost::system::error_code ignored;
      net::detail::socket_ops::shutdown(fd, net::socket_base::shutdown_both, ignored);
#ifdef _WIN32
      // Winsock's shutdown refuses reads that start after it but leaves one
      // already waiting (a connection that never sends its request would
      // hold stop() forever); cancelling the handle's I/O ends that wait.
      ::CancelIoEx(reinterpret_cast<HANDLE>(fd), nullptr);
#endif
    }
    threads = std::move(workers);
    workers.clear();
    sessions = wsConns;
  }
  stopCv.notify_all();
  eventCv.notify_all();
  net::post(ioc, [this] {
    beast::error_code ec;
    acceptor.close(ec);
  });
  for (auto& s : sessions) s->serverStop();
  // Handlers end here too: their sessions report closed and their waits
  // return.
  for (auto& w : threads) w.thread.join();

  work.reset();
  ioc.stop();
  ioThread.join();
  beast::error_code ec;
  acceptor.close(ec);
  for (auto& s : sessions) s->release();
  std::lock_guard lock(mu);
  wsConns.clear();
}

void TestServer::Impl::record(const Request& r) {
  {
    std::lock_guard lock(mu);
    received.push_back(r);
  }
  eventCv.notify_all();
}

Response TestServer::Impl::answer(const Request& r) {
  Handler handler;
  {
    std::lock_guard lock(mu);
    auto it = routes.find({r.method, r.path});
    if (it == routes.end()) it = routes.find({r.method, "*"});
    if (it != routes.end()) handler = it->second;
  }
  if (!handler) return Response::text(404, "no route for " + r.method + " " + r.path + "\n");
  try {
    return handler(r);
  } catch (const std::exception& e) {
    // A failing handler is a failing test; the 500 makes the client's side
    // of it visible too.
    vln::log::printf("testserver: handler for {} {} threw: {}", r.method, r.path, e.what());
    return Response::text(500, std::string("handler threw: ") + e.what() + "\n");
  } catch (...) {
    return Response::text(500, "handler threw\n");
  }
}

std::optional<TestServer::WsHandler> TestServer::Impl::wsHandler(const std::string& path) {
  std::lock_guard lock(mu);
  auto it = wsRoutes.find(path);
  if (it == wsRoutes.end()) return std::nullopt;
  return it->second;
}

bool TestServer::Impl::handshakeStalled(const std::string& path) {
  std::lock_guard lock(mu);
  return stalledHandshakes.contains(path);
}

void TestServer::Impl::waitForStop() {
  std::unique_lock lock(mu);
  stopCv.wait(lock, [&] { return stopping; });
}

bool TestServer::Impl::sleepUnlessStopped(Duration d) {
  std::unique_lock lock(mu);
  return stopCv.wait_for(lock, d, [&] { return stopping; });
}

void TestServer::Impl::unregister(uint64_t id) {
  std::lock_guard lock(mu);
  liveFds.erase(id);
}

bool TestServer::Impl::handOff(uint64_t id, std::shared_ptr<WsSession::Impl> session) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  liveFds.erase(id);
  wsConns.push_back(std::move(session));
  return true;
}

void TestServer::Impl::sessionAccepted(std::shared_ptr<WsSession::Impl> session) {
  {
    std::lock_guard lock(mu);
    accepted.push_back(std::move(session));
  }
  eventCv.notify_all();
}

// ---------------------------------------------------------------------------
// TestServer

TestServer::TestServer(Mode mode) : impl_(std::make_unique<Impl>(mode)) {}

TestServer::~TestServer() { stop(); }

void TestServer::stop() { impl_->stop(); }

TestServer::Mode TestServer::mode() const { return impl_->mode; }
uint16_t TestServer::port() const { return impl_->port; }

std::string TestServer::url() const {
  return (impl_->mode == Mode::Tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

std::string TestServer::wsUrl() const {
  return (impl_->mode == Mode::Tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(impl_->port);
}

const std::string& TestServer::caPem() const { return impl_->caPem; }

void TestServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestServer::websocket(std::string path, WsHandler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->wsRoutes[std::move(path)] = std::move(handler);
}

void TestServer::stallHandshake(std::string path) {
  std::lock_guard lock(impl_->mu);
  impl_->stalledHandshakes.insert(std::move(path));
}

std::vector<Request> TestServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received;
}

bool TestServer::waitForRequests(size_t n, Duration timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->eventCv.wait_for(lock, timeout, [&] { return impl_->received.size() >= n; });
}

size_t TestServer::sessions() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted.size();
}

bool TestServer::waitForSessions(size_t n, Duration timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->eventCv.wait_for(lock, timeout, [&] { return impl_->accepted.size() >= n; });
}

std::optional<WsSession> TestServer::session(size_t index) const {
  std::lock_guard lock(impl_->mu);
  if (index >= impl_->accepted.size()) return std::nullopt;
  return WsSession(impl_->accepted[index]);
}

uint16_t TestServer::unusedPort() {
  net::io_context ioc;
  tcp::acceptor a(ioc);
  beast::error_code ec;
  tcp::endpoint ep(net::ip::make_address_v4("127.0.0.1"), 0);
  a.open(ep.protocol(), ec);
  if (!ec) a.bind(ep, ec);
  uint16_t port = 0;
  if (!ec) port = a.local_endpoint(ec).port();
  if (ec) throw std::runtime_error("testserver: finding an unused port: " + ec.message());
  return port;
}

}  // namespace vln::testing
