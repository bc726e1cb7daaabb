// The transport between the page and App, shared by the window and the
// test bridge. The page calls `window.vln.app.<Method>(args...)`, which
// returns a promise, and subscribes with `window.vln.on(name, fn)`, which
// returns the function that ends the subscription. Messages are JSON
// texts:
//   page -> program  {"id": 7, "method": "Login", "args": ["an", "…", true]}
//   program -> page  {"id": 7, "result": …} or {"id": 7, "error": "text"}
//                    {"event": "chat", "payload": …}
//                    {"reload": true}            (the test bridge only)
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/bindings.h"
#include "base/json.h"

namespace vln::shell {

// The script that runs at document start. post is a JavaScript expression
// for a function that takes one message text and hands it to the program;
// the program answers by calling window.__vlnDeliver(text). methods are the
// bound method names: window.vln.app has exactly these, so the page can tell
// what this program offers (`typeof app.X === 'function'`) and never shows a
// control whose call would fail as "unknown method". listen, when given, is
// a JavaScript expression for a function that is handed the deliver
// function once and subscribes it to the program's messages (a web view
// that posts messages to the page instead of running script in it).
std::string pageScript(std::string_view post, const std::vector<std::string>& methods,
                       std::string_view listen = {});

// A JavaScript statement that hands one message to the page.
std::string deliverScript(const Json& message);

// The program side of one page.
class Bridge {
 public:
  using Send = std::function<void(const Json& message)>;
  Bridge(app::Bindings& bindings, Send send) : bindings_(bindings), send_(std::move(send)) {}
  // One message from the page. Every call is answered, also a malformed
  // one when it carries an id.
  void receive(std::string_view text);
  void event(const std::string& name, const Json& payload);

 private:
  app::Bindings& bindings_;
  Send send_;
};

// Only our own page may call the program or be shown in the window. On
// Windows the web view serves it under an https address whose host can
// never resolve (".invalid" is reserved for that), answered by the
// program's own resource handler; on Linux under our own URI scheme.
#ifdef _WIN32
constexpr const char* kPageOrigin = "https://app.zeravelmora.invalid";
#else
constexpr const char* kPageOrigin = "vln://app";
#endif
bool ownPage(std::string_view uri);

// The Content-Type of a page file by its extension.
std::string mimeType(std::string_view name);

// One answer of the page's file server, the same for the window's URI
// scheme and the test bridge. Every answer, errors included, carries
// "Cache-Control: no-store" (noStore): the web view never caches a page
// file, so a switched UI bundle is what the next load shows.
// Sent with every page response. Script runs only from the page's own
// files: no inline script, no script from anywhere else, no eval, so a
// text that slips into the document as markup still cannot run, and the
// bridge to the program is reachable only by the page's own code. Images
// and music may come from the community server (sponsors, the song list).
constexpr const char* kPageCSP =
    "default-src 'self'; script-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; "
    "media-src 'self' blob: http: https:; font-src 'self' data:; connect-src 'self'";

struct PageResponse {
  int status = 200;
  std::string contentType;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
using PageFiles = std::function<Result<std::string>(std::string_view)>;
// The page file an address of our own page names: its path below the
// origin with percent escapes decoded, without query or fragment. None when
// the address is not our page's, or when its path could climb out of the
// page's root or is not a plain file name (a "." or ".." segment, a
// backslash, a NUL, a drive letter): such a request is refused.
std::optional<std::string> pageFileName(std::string_view uri);
// The answer to a refused request: 403, no-store, the page's policy.
PageResponse refusedPage();
// name: the slash-separated path below the page's root ("" = index.html).
PageResponse servePage(const PageFiles& files, std::string_view name);

}  // namespace vln::shell
