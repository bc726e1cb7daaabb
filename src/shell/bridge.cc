#include "shell/bridge.h"

#include <cstdlib>

#include "base/log.h"

namespace vln::shell {

std::string pageScript(std::string_view post, const std::vector<std::string>& methods) {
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
})();
)JS";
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
