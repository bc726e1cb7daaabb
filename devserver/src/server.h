// The network side: an HTTP/1.1 + WebSocket listener on Boost.Beast that
// hands every request to a Community and every realtime connection to its
// hub. Beast stays inside server.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace vln::devserver {

class Community;

class Server {
 public:
  // Listens on "host:port" (port 0 picks a free one) with the given number
  // of io threads. The community must outlive the server.
  static Result<std::unique_ptr<Server>> start(Community& community, const std::string& listen, int threads = 2);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const;
  // Closes the listener and every connection and joins the io threads.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port"; the port must be a number up to 65535.
Result<std::pair<std::string, uint16_t>> splitHostPort(const std::string& listen);

}  // namespace vln::devserver
