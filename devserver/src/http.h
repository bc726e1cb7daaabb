// Requests and responses as the handlers see them, and the route table.
// Kept free of Beast so the handlers compile without it; server.cc
// translates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vln::devserver {

struct Request {
  std::string method;
  std::string path;   // without the query, e.g. "/api/v1/rooms/3/join"
  std::string query;  // after "?", undecoded
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The peer's address as the connection shows it ("" when the request did
  // not come over a network). Forwarding headers are not read: the dev
  // server is reached directly.
  std::string remote;

  // Header value by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
  // A query parameter, form-decoded; nullopt when absent.
  std::optional<std::string> queryParam(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // beyond the content type

  static Response json(int status, const Json& j);
  static Response ok(const Json& j) { return json(200, j); }
  // An ErrorResponse with a machine code and a Vietnamese message.
  static Response error(int status, std::string code, std::string message);
};

// Values of the "{id}" segments of the matched pattern, in order.
using PathIds = std::vector<int64_t>;
using Handler = std::function<Response(const Request&, const PathIds&)>;

// Patterns are paths under the API root whose segments are literal or
// "{id}" (a positive decimal 64-bit number).
class Router {
 public:
  void add(std::string method, std::string pattern, Handler h);
  // The route's answer; 404 for an unknown path, 405 for a known path with
  // another method.
  Response dispatch(const Request& req, std::string_view path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

std::vector<std::string_view> splitPath(std::string_view path);

}  // namespace vln::devserver
