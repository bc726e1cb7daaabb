#include "api/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "base/encoding.h"
#include "base/errorf.h"

namespace vln::http {

const Error kAborted = errors::New("transfer stopped by the receiver");

namespace {

// Go-style method name for error texts: "Get", "Post".
std::string methodWord(const std::string& m) {
  std::string out;
  for (size_t i = 0; i < m.size(); ++i) {
    out.push_back(i == 0 ? m[i] : static_cast<char>(std::tolower(static_cast<unsigned char>(m[i]))));
  }
  return out;
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Transfer {
  const std::function<bool(const ResponseHead&)>* onHead;
  const std::function<bool(const char*, size_t)>* onData;
  CURL* easy;
  bool headDone = false;
  bool stopped = false;

  bool head() {
    if (headDone) return true;
    headDone = true;
    ResponseHead h;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &h.status);
    curl_off_t len = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    h.contentLength = len;
    if (*onHead && !(*onHead)(h)) {
      stopped = true;
      return false;
    }
    return true;
  }

  static size_t write(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t bytes = size * n;
    if (!t->head()) return CURL_WRITEFUNC_ERROR;
    if (*t->onData && !(*t->onData)(data, bytes)) {
      t->stopped = true;
      return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
  }
};

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
  void operator()(curl_slist* s) const { curl_slist_free_all(s); }
};

}  // namespace

void setHeader(Headers& h, const std::string& name, const std::string& value) {
  std::erase_if(h, [&](const auto& kv) { return equalFold(kv.first, name); });
  h.emplace_back(name, value);
}

std::string getHeader(const Headers& h, const std::string& name) {
  for (const auto& [k, v] : h) {
    if (equalFold(k, name)) return v;
  }
  return "";
}

Client::Client(Options opts) : opts_(std::move(opts)) { globalInit(); }

Status Client::perform(const Context& parent, const Request& req,
                       const std::function<bool(const ResponseHead&)>& onHead,
                       const std::function<bool(const char*, size_t)>& onData) const {
  auto fail_ = [&](const std::string& why) {
    return fail(fmt::format("{} \"{}\": {}", methodWord(req.method), req.url, why));
  };

  Context ctx = parent;
  CancelFunc cancelTimeout;
  if (opts_.timeout.count() > 0) std::tie(ctx, cancelTimeout) = with_timeout(parent, opts_.timeout);
  CancelGuard guard(cancelTimeout);
  if (ctx.done()) return fail(errors::errorf("{} \"{}\": {}", methodWord(req.method), req.url, *ctx.err()));

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return fail_("cannot make an HTTP transfer");
  CURL* e = easy.get();

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t{&onHead, &onData, e};
  curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (opts_.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, opts_.maxRedirects);
  }
  curl_blob ca{};
  if (!opts_.caPem.empty()) {
    ca.data = const_cast<char*>(opts_.caPem.data());
    ca.len = opts_.caPem.size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
  } else {
#ifdef _WIN32
    // No CA bundle is compiled in: the system's store decides, as it does
    // for every other program there.
    curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
  // GET and POST through curl's own modes, so a 301/302/303 after a POST
  // continues as a GET without the body, as browsers and standard clients do.
  if (req.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (req.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  // curl reads the body from the request while the transfer runs: it must
  // outlive perform(), which the caller's request does.
  static const char kEmpty[] = "";
  if (req.body || req.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
  }
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  curl_slist* list = nullptr;
  for (const auto& [k, v] : req.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
  // curl adds "Expect: 100-continue" to larger bodies; our server answers at once.
  list = curl_slist_append(list, "Expect:");
  headers.reset(list);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

  curl_multi_add_handle(multi.get(), e);
  // The context's end wakes the poll below at once. The wake-up may run on
  // another thread while this one returns, so it reaches the multi handle
  // only through a guarded pointer that is cleared before the handle goes.
  CURLM* m = multi.get();
  struct Waker {
    std::mutex mu;
    CURLM* multi;
  };
  auto waker = std::make_shared<Waker>();
  waker->multi = m;
  uint64_t wake = ctx.on_done([waker] {
    std::lock_guard lock(waker->mu);
    if (waker->multi) curl_multi_wakeup(waker->multi);
  });
  auto unhookWaker = [&] {
    ctx.remove_on_done(wake);
    std::lock_guard lock(waker->mu);
    waker->multi = nullptr;
  };

  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      unhookWaker();
      curl_multi_remove_handle(m, e);
      return fail_(curl_multi_strerror(mc));
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) {
        result = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx.done()) break;
    curl_multi_poll(m, nullptr, 0, 1000, nullptr);
  }
  unhookWaker();
  curl_multi_remove_handle(m, e);

  if (!finished) return fail(errors::errorf("{} \"{}\": {}", methodWord(req.method), req.url, *ctx.err()));
  if (t.stopped) return fail(kAborted);
  if (result != CURLE_OK) return fail_(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(result)));
  if (!t.head()) return fail(kAborted);
  return {};
}

}  // namespace vln::http
