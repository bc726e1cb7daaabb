#include "shell/bridge.h"

#include <cstdlib>

#include "base/log.h"
#include "shell/window.h"

namespace vln::shell {

std::string pageScript(std::string_view post, const std::vector<std::string>& methods, std::string_view listen) {
  std::string s = R"JS((() => {
  'use strict';
  if (window.vln) return;
  const post = )JS";
  s += post;
  s += R"JS(;
  const methods = )JS";
  s += Json(methods).dump();
  s += R"JS(;
  let next = 1;
  const pending = new Map();
  const subs = new Map();
  const call = (method, args) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    try {
      post(JSON.stringify({ id, method: String(method), args: Array.from(args, (a) => (a === undefined ? null : a)) }));
    } catch (e) {
      pending.delete(id);
      reject(e instanceof Error ? e : new Error(String(e)));
    }
  });
  // Exactly the bound methods: a method this program lacks is absent, as
  // the page expects of an older program.
  const app = Object.create(null);
  for (const name of methods) app[name] = (...args) => call(name, args);
  Object.freeze(app);
  const on = (name, fn) => {
    let set = subs.get(name);
    if (!set) subs.set(name, (set = new Set()));
    const entry = (payload) => fn(payload);
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const deliver = (text) => {
    const m = typeof text === 'string' ? JSON.parse(text) : text;
    if (m.reload) { location.reload(); return; }
    if (typeof m.event === 'string') {
      for (const fn of Array.from(subs.get(m.event) || [])) {
        try { fn(m.payload); } catch (e) { console.error(e); }
      }
      return;
    }
    const p = pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (typeof m.error === 'string') p.reject(new Error(m.error));
    else p.resolve(m.result === undefined ? null : m.result);
  };
  Object.defineProperty(window, '__vlnDeliver', { value: deliver });
  Object.defineProperty(window, 'vln', { value: Object.freeze({ app, on }) });
)JS";
  if (!listen.empty()) {
    s += "  (";
    s += listen;
    s += ")(deliver);\n";
  }
  s += "})();\n";
  return s;
}

std::string deliverScript(const Json& message) {
  // The message travels as a JSON string literal: no page text is ever
  // spliced into the script as code.
  return "window.__vlnDeliver(" + Json(dumpJson(message)).dump(-1, ' ', false, Json::error_handler_t::replace) + ");";
}

void Bridge::receive(std::string_view text) {
  auto msg = parseJson(text);
  if (!msg || !msg->is_object() || !msg->contains("id")) {
    log::printf("bridge: dropped a message that is not a call");
    return;
  }
  Json id = (*msg)["id"];
  const Json& method = (*msg)["method"];
  const Json& args = msg->contains("args") ? (*msg)["args"] : Json::array();
  if (!method.is_string()) {
    send_(Json{{"id", id}, {"error", "bridge: a call needs a method name"}});
    return;
  }
  // The method name only: arguments may hold a password.
  static const bool trace = std::getenv("VLN_TRACE_BRIDGE") != nullptr;
  if (trace) log::printf("bridge: page call {}", method.get<std::string>());
  bindings_.call(method.get<std::string>(), args, [send = send_, id](Result<Json> r) {
    if (r) {
      send(Json{{"id", id}, {"result", *r}});
    } else {
      send(Json{{"id", id}, {"error", r.error().text()}});
    }
  });
}

void Bridge::event(const std::string& name, const Json& payload) { send_(Json{{"event", name}, {"payload", payload}}); }

PageResponse servePage(const PageFiles& files, std::string_view name) {
  PageResponse r;
  std::string path(name);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  if (auto data = files(path)) {
    r.contentType = mimeType(path);
    r.body = std::move(*data);
  } else {
    r.status = 404;
    r.contentType = "text/plain; charset=utf-8";
    r.body = "not found\n";
  }
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Content-Security-Policy", kPageCSP);
  return r;
}

const Error& errNoWebView() {
  static const Error e = errors::New("window: the system has no usable web view");
  return e;
}

PageResponse refusedPage() {
  return PageResponse{403,
                      "text/plain; charset=utf-8",
                      "forbidden\n",
                      {{"Cache-Control", "no-store"}, {"Content-Security-Policy", kPageCSP}}};
}

std::optional<std::string> pageFileName(std::string_view uri) {
  if (!ownPage(uri)) return std::nullopt;
  std::string_view path = uri.substr(std::string_view(kPageOrigin).size());
  if (auto end = path.find_first_of("?#"); end != std::string_view::npos) path = path.substr(0, end);
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string name;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\\' || c == '\0' || c == ':') return std::nullopt;
    name += c;
  }
  while (!name.empty() && name.front() == '/') name.erase(0, 1);
  // Every segment a plain name: nothing climbs, nothing is empty inside.
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string_view seg = std::string_view(name).substr(start, end - start);
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  if (!name.empty() && name.back() == '/') return std::nullopt;
  return name;
}

bool ownPage(std::string_view uri) {
  const std::string_view origin = kPageOrigin;
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

std::string mimeType(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type types[] = {
      {"html", "text/html; charset=utf-8"},  {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},          {"svg", "image/svg+xml"},
      {"png", "image/png"},                  {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},                {"webp", "image/webp"},
      {"gif", "image/gif"},                  {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},               {"woff", "font/woff"},
      {"ttf", "font/ttf"},                   {"mp3", "audio/mpeg"},
      {"ogg", "audio/ogg"},                  {"txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : types) {
    if (t.ext == ext) return std::string(t.mime);
  }
  return "application/octet-stream";
}

}  // namespace vln::shell
