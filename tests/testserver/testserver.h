// An HTTP(S) + WebSocket server inside the test process, for the tests of
// the REST client, the realtime client and the downloads. The test scripts
// every answer: a route returns a Response that may also misbehave (late
// headers, slow chunks, a connection dropped mid-body, no answer at all), and
// a WebSocket handler drives its session from a thread of its own.
//
// The server listens on 127.0.0.1 on a port of its own, plain or over TLS
// with a certificate made for it at start (caPem() lets a client trust it).
// The destructor (or stop()) closes every connection and session and joins
// every thread, so a test never leaves anything running behind it.
//
// Boost.Beast stays inside testserver.cc: this header is light so that the
// many tests that include it compile fast.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"

namespace vln::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // path and query, as sent: "/api/x?a=1"
  std::string path;    // target without the query: "/api/x"
  std::string query;   // the part after '?', still encoded: "a=1"
  Headers headers;     // in the order received
  std::string body;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // First query parameter of that name, percent-decoded ('+' is a space).
  std::optional<std::string> queryParam(std::string_view name) const;
};

// A scripted answer. The defaults give a plain "200" with a Content-Length;
// the other fields make the server misbehave the way real networks do.
struct Response {
  int status = 200;
  Headers headers;  // sent as given; Content-Length, Transfer-Encoding and
                    // Connection are added only when not given here
  std::string body;

  // Waits this long (or until the server stops) before the status line.
  Duration delayBeforeHeaders{};

  // Sends "Transfer-Encoding: chunked", each element of `chunks` as one chunk
  // (`body` as the only chunk when `chunks` is empty), waiting
  // `delayBetweenChunks` between two chunks.
  bool chunked = false;
  std::vector<std::string> chunks;
  Duration delayBetweenChunks{};

  // Sends the headers as usual (with the full Content-Length) and closes the
  // connection after this many body bytes, without a TLS close_notify: a
  // server that goes away mid-body.
  std::optional<uint64_t> dropAfterBytes;

  // Reads the request and never answers until the server stops.
  bool stall = false;

  // No Content-Length and no chunking: the body ends when the server closes
  // the connection (with a TLS close_notify).
  bool noContentLength = false;

  // Body streamed from this file (through a fixed buffer, never read whole)
  // instead of `body`: `fileLength` bytes from `fileOffset`, or everything
  // after it. A file that cannot be read gives a 500 instead. Not combined
  // with `chunked`, which sends `chunks` or `body` only.
  std::filesystem::path file;
  uint64_t fileOffset = 0;
  std::optional<uint64_t> fileLength;

  // Status and JSON body with "Content-Type: application/json".
  static Response json(int status, std::string text);
  // Status and body with "Content-Type: text/plain; charset=utf-8".
  static Response text(int status, std::string text);

  // Adds a header; returns *this so that calls chain.
  Response& header(std::string name, std::string value);
};

// One accepted WebSocket connection. A cheap handle: copies refer to the same
// session, and the test may keep one (TestServer::session) to act from its
// own thread. Every call is safe from any thread and returns at once or
// within its timeout once the server stops.
class WsSession {
 public:
  class Impl;
  explicit WsSession(std::shared_ptr<Impl> impl);

  // The upgrade request, query and headers included.
  const Request& request() const;

  // Sends one message and waits until it is written. False when the session
  // is closed or the write failed.
  bool send(std::string_view text);
  bool sendBinary(std::string_view data);
  // One text message of exactly n bytes: a JSON object {"pad":"xxx…"} (plain
  // 'x's when n is too small for one), so that a client must refuse it for its
  // size alone.
  bool sendOversized(size_t n);
  // Sends a ping frame.
  bool ping();

  // The next message from the client (text or binary, in arrival order);
  // nullopt when none came within the timeout or the session is closed and
  // nothing is left to read.
  std::optional<std::string> receive(Duration timeout);

  // The closing handshake with the given code; true when it completed.
  bool close(uint16_t code = 1000, std::string_view reason = {});
  // Closes the TCP connection at once, without any closing handshake.
  void drop();

  // True once the session ended: closed by either side, dropped, failed or
  // the server stopped.
  bool closed() const;
  // The close code the client sent, once it closed the session.
  std::optional<uint16_t> closeCode() const;
  // Ping frames received from the client so far.
  size_t pingsReceived() const;

 private:
  std::shared_ptr<Impl> impl_;
};

class TestServer {
 public:
  enum class Mode { Plain, Tls };
  using Handler = std::function<Response(const Request&)>;
  using WsHandler = std::function<void(WsSession&)>;

  // Binds 127.0.0.1 on a free port and starts serving. Throws
  // std::runtime_error when it cannot (the test then fails with the reason).
  explicit TestServer(Mode mode = Mode::Plain);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Closes every connection and session, wakes every scripted wait and joins
  // every thread, handler threads included. Idempotent. Handlers see their
  // sessions closed and their receive() return; a handler that blocks on
  // something of the test's own must end by itself, and none may call stop().
  void stop();

  Mode mode() const;
  uint16_t port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string url() const;
  // "ws://127.0.0.1:PORT" or "wss://127.0.0.1:PORT".
  std::string wsUrl() const;
  // PEM of the server's self-signed certificate (TLS mode; empty otherwise).
  const std::string& caPem() const;

  // Answers requests whose method and path (the target without its query)
  // match exactly. A later call for the same pair replaces the handler.
  // Handlers may run concurrently, each on its connection's thread; requests
  // that match no route get a 404. The path "*" answers every path of its
  // method that has no route of its own.
  void route(std::string method, std::string path, Handler handler);

  // Accepts WebSocket upgrades on `path` and runs `handler` on a thread of
  // its own for each session. The session stays open after the handler
  // returns until either side closes it or the server stops. Upgrade requests
  // for a path without a WebSocket handler go to the HTTP routes (so a route
  // can refuse an upgrade with, say, a 401).
  void websocket(std::string path, WsHandler handler);
  // Upgrade requests on `path` are read and never answered.
  void stallHandshake(std::string path);

  // Every request read so far, upgrade requests included, in arrival order.
  std::vector<Request> requests() const;
  // True once at least n requests were read; false after the timeout.
  bool waitForRequests(size_t n, Duration timeout) const;

  // WebSocket sessions accepted so far (completed handshakes).
  size_t sessions() const;
  // True once at least n sessions were accepted; false after the timeout.
  bool waitForSessions(size_t n, Duration timeout) const;
  // The session accepted index-th (from 0), if there is one yet.
  std::optional<WsSession> session(size_t index) const;

  // A port on 127.0.0.1 that nothing listens on right now (bound and
  // released), for tests of refused connections.
  static uint16_t unusedPort();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vln::testing
