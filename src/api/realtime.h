// The realtime channel: one WebSocket connection to the server's event
// endpoint for as long as the client runs. Every received envelope goes to
// one handler, connection changes to another; pings keep the connection
// alive, and a failed connection is tried again after a growing pause.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "api/http.h"
#include "base/clock.h"
#include "base/context.h"
#include "protocol/records.h"

namespace vln::realtime {

class Client {
 public:
  std::string BaseURL;  // read when the client is made
  std::string Token;
  std::function<void(http::Headers&)> Headers;                  // handshake headers; may be empty
  std::function<void(const protocol::WSMessage&)> OnMessage;  // may be empty
  std::function<void(bool)> OnState;                          // may be empty

  // Fixed by the protocol; tests shorten the waits and drive the clock.
  Clock* clock = &real_clock();
  Duration handshakeTimeout = std::chrono::seconds(15);
  Duration writeTimeout = std::chrono::seconds(10);
  Duration pingEvery = std::chrono::seconds(25);
  std::string caPem;  // extra trust anchors (a test server's own certificate)

  static constexpr size_t kQueue = 16;
  static constexpr size_t kReadLimit = 32768;

  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the connection loop on a thread of its own. Once per client.
  void Start();
  // Ends the loop and any open connection. Safe from any thread, the
  // handlers included; returns without waiting for the loop.
  void Stop();
  // Waits until the loop has ended (after Stop). Not from the handlers.
  void Wait();
  // Queues a message for the current or next connection; dropped when the
  // queue holds 16 already or the client was never started.
  void Send(const protocol::WSMessage& msg);

  // "<base without trailing slashes, https->wss, http->ws>/api/v1/ws?token=..&v=.."
  std::string wsURL() const;

  struct Conn;

 private:
  void loop(Context ctx);
  void runConnection(const Context& ctx);

  std::mutex mu_;
  bool started_ = false;
  CancelFunc cancel_;
  std::deque<protocol::WSMessage> queue_;
  std::shared_ptr<Conn> conn_;  // the open connection, for waking its writer
  std::thread thread_;
};

}  // namespace vln::realtime
