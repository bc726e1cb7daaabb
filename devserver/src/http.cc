#include "http.h"

#include <cctype>
#include <charconv>

#include "base/encoding.h"
#include "protocol/records.h"

namespace vln::devserver {

namespace {

std::optional<int64_t> parseId(std::string_view s) {
  int64_t v = 0;
  if (s.empty() || s.size() > 19) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (equalFold(n, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> Request::queryParam(std::string_view name) const { return queryValue(query, name); }

Response Response::json(int status, const Json& j) {
  Response r;
  r.status = status;
  r.body = dumpJson(j);
  return r;
}

Response Response::error(int status, std::string code, std::string message) {
  return json(status, protocol::toJson(protocol::ErrorResponse{.Code = std::move(code), .Message = std::move(message)}));
}

std::vector<std::string_view> splitPath(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    auto slash = path.find('/');
    out.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash);
  }
  return out;
}

void Router::add(std::string method, std::string pattern, Handler h) {
  Route r{std::move(method), {}, std::move(h)};
  for (auto s : splitPath(pattern)) r.segments.emplace_back(s);
  routes_.push_back(std::move(r));
}

Response Router::dispatch(const Request& req, std::string_view path) const {
  auto segs = splitPath(path);
  bool pathKnown = false;
  for (const auto& route : routes_) {
    if (route.segments.size() != segs.size()) continue;
    PathIds ids;
    bool match = true;
    for (size_t i = 0; i < segs.size() && match; ++i) {
      if (route.segments[i] == "{id}") {
        auto id = parseId(segs[i]);
        if (id) ids.push_back(*id);
        else match = false;
      } else {
        match = route.segments[i] == segs[i];
      }
    }
    if (!match) continue;
    pathKnown = true;
    if (route.method == req.method) return route.handler(req, ids);
  }
  if (pathKnown) return Response::error(405, "method_not_allowed", "phương thức không được hỗ trợ");
  return Response::error(404, "not_found", "không tìm thấy");
}

}  // namespace vln::devserver
