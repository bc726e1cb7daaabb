// A stand-in for Microsoft's WebView2 runtime, so that the real
// zera-velmora.exe runs its real window code under Wine, which has no
// runtime. It is built as EmbeddedBrowserWebView.dll and installed where an
// Evergreen runtime puts that file (tests/webview2/install-standin), so the
// program finds it exactly as it finds a real one and calls its entry point.
//
// It offers no more than a real runtime promises, in the order a real one
// does things, so that a host that works here does not lean on anything the
// real runtime would not give it:
//  - completion handlers (environment, controller, document-created
//    scripts) run later from the message loop of the calling thread, never
//    inside the call; every event is raised on that thread; a call from
//    another thread fails with RPC_E_WRONG_THREAD (and is logged as FAIL);
//  - a navigation the host cancels in NavigationStarting never loads (the
//    host then sees NavigationCompleted with OPERATION_CANCELED);
//  - WebResourceRequested is raised only for URIs matching a filter added
//    with AddWebResourceRequestedFilter; a request that no handler answers
//    would go to the network, which the log records as a fault
//    ("network request URI");
//  - NewWindowRequested left unhandled means a popup ("popup URI");
//  - addresses reach the host as the browser's URL parser leaves them
//    (dot segments resolved, "%2e%2e" too), never as the page wrote them;
//  - a web message carries the source of the document that posted it; a
//    message the host posts before a document has loaded is lost;
//  - what it does not implement answers E_NOTIMPL.
// The page area is a real child window in the host's window, painted with
// the DefaultBackgroundColor and placed by put_Bounds, so a screenshot shows
// where the page would be.
//
// The page's side is played from a script, VLN_WV2_SCRIPT (a file, one action
// a line; blank lines and lines starting with # are skipped), read by a
// worker thread once the host has its controller. Actions that touch the web
// view run on the window's thread; the worker waits for each to finish.
//   navigate URI           the page sets location = URI
//   fetch URI              the current document requests URI (its context
//                          from the extension: script, stylesheet, image,
//                          font, otherwise fetch)
//   frame URI              the current document loads URI in an iframe
//   newwindow URI          the current document calls window.open(URI)
//   post SOURCE TEXT...    a document at SOURCE posts the string TEXT
//                          ("." for the current document's own address;
//                          another address plays a page that got past the
//                          host's navigation rules, as only a top-level
//                          document reaches WebMessageReceived)
//   postjson SOURCE JSON   the same with a value that is not a string
//   document MS URI        waits up to MS for the document URI to be loaded
//   expect MS TEXT...      waits up to MS for a message from the host that
//                          the page heard and that holds TEXT (each message
//                          matches one expect)
//   silence MS TEXT...     waits MS and fails if such a message came
//   wait MS FILE           waits up to MS for FILE to exist (the test's cue)
//   sleep MS
//   close                  WM_CLOSE to the host's top-level window (the
//                          player closes it); the script ends there
// The log, VLN_WV2_LOG (UTF-8, appended, one event a line), records what the
// runtime saw and did; every line that starts with "FAIL" is a fault of the
// host or a step of the script that did not happen.
#include <windows.h>
// After windows.h.
#include <objbase.h>
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shell/webview2/com.h"
#include "shell/webview2/webview2.h"

namespace {

using namespace vln::wv2;

HINSTANCE g_module = nullptr;

// ---- text ----

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string utf8(LPCWSTR w) { return w ? utf8(std::wstring_view(w)) : std::string(); }

// A string handed to the host: the runtime's strings are CoTaskMemAlloc'ed
// and the caller frees them.
HRESULT handOut(std::wstring_view s, LPWSTR* out) {
  if (!out) return E_POINTER;
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  s.copy(p, s.size());
  p[s.size()] = L'\0';
  *out = p;
  return S_OK;
}

std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The first n bytes of s, cut back to a whole UTF-8 character.
std::string head(std::string_view s, size_t n) {
  if (s.size() <= n) return std::string(s);
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::wstring environment(const wchar_t* name) {
  wchar_t buf[32768];
  const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
  return n > 0 && n < 32768 ? std::wstring(buf, n) : std::wstring();
}

bool equalFold(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
             CSTR_EQUAL;
}

// ---- the log ----

class Log {
 public:
  // Never destroyed: the worker may still write while the process ends.
  static Log& get() {
    static Log* log = new Log;
    return *log;
  }
  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    if (file_ == INVALID_HANDLE_VALUE) return;
    const std::string l = text + "\n";
    DWORD written = 0;
    // Written through at once: the program may end at any moment.
    WriteFile(file_, l.data(), static_cast<DWORD>(l.size()), &written, nullptr);
  }

 private:
  Log() {
    const std::wstring path = environment(L"VLN_WV2_LOG");
    if (!path.empty()) {
      file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
  }
  std::mutex mu_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

void note(const std::string& text) { Log::get().line(text); }

// ---- the window's thread ----

// The thread that created the environment: every call must come from it
// and every handler is invoked on it.
std::atomic<DWORD> g_owner{0};

bool onOwner(const char* method) {
  if (GetCurrentThreadId() == g_owner.load()) return true;
  note(std::string("FAIL wrong thread ") + method);
  return false;
}

#define VLN_OWNER_ONLY(name) \
  if (!onOwner(name)) return RPC_E_WRONG_THREAD

// Runs closures on the window's thread from its own message loop, through a
// message-only window of ours that the loop dispatches like any other.
class Dispatcher {
 public:
  static Dispatcher& get() {
    static Dispatcher* d = new Dispatcher;
    return *d;
  }
  bool start() {
    if (hwnd_) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Dispatcher::proc;
    wc.hInstance = g_module;
    wc.lpszClassName = L"VlnWebView2StandInDispatcher";
    RegisterClassExW(&wc);
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, g_module, nullptr);
    return hwnd_ != nullptr;
  }
  // From any thread; runs fn later on the window's thread. False when the
  // window's thread can no longer take work.
  bool post(std::function<void()> fn) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(fn));
    }
    return PostMessageW(hwnd_, kRun, 0, 0) != FALSE;
  }

 private:
  static constexpr UINT kRun = WM_APP + 0x57;
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg != kRun) return DefWindowProcW(hwnd, msg, wp, lp);
    // One closure a message: a handler that runs a nested loop (a dialog)
    // still sees the rest arrive in order.
    std::function<void()> fn;
    {
      auto& d = get();
      std::lock_guard lock(d.mu_);
      if (d.queue_.empty()) return 0;
      fn = std::move(d.queue_.front());
      d.queue_.pop_front();
    }
    fn();
    return 0;
  }
  HWND hwnd_ = nullptr;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

void later(std::function<void()> fn) { Dispatcher::get().post(std::move(fn)); }

// ---- what the worker and the window's thread share ----

struct PageState {
  std::mutex mu;
  std::condition_variable cv;
  std::wstring source;  // the loaded document's address
  bool loaded = false;
  // Messages from the host that the page heard, and which of them an
  // expect has taken.
  std::vector<std::string> heard;
  std::vector<bool> taken;
  bool closed = false;
};

// Never destroyed: the worker may be waiting on it when the process ends.
PageState& page() {
  static PageState* p = new PageState;
  return *p;
}

// ---- COM plumbing ----

template <class Primary, class... Also>
class Com : public Primary {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iidOf<Primary>()) ||
        (IsEqualIID(riid, iidOf<Also>()) || ...)) {
      // Every interface named here is a base of Primary: one vtable.
      *out = static_cast<Primary*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~Com() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class T, class... A>
Ref<T> make(A&&... a) {
  return Ref<T>::adopt(new T(std::forward<A>(a)...));
}

template <class T>
HRESULT handOut(const Ref<T>& r, T** out) {
  if (!out) return E_POINTER;
  *out = r.get();
  if (*out) (*out)->AddRef();
  return S_OK;
}

// The subscribers of one event.
template <class H>
class Handlers {
 public:
  HRESULT add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_INVALIDARG;
    token->value = next_++;
    list_.emplace_back(token->value, Ref<H>::share(h));
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(list_, [&](const auto& e) { return e.first == token.value; });
    return S_OK;
  }
  void clear() { list_.clear(); }
  // A handler may subscribe or leave while the event is raised: the
  // subscribers at the start are called.
  template <class... A>
  void raise(A... args) {
    auto now = list_;
    for (auto& e : now) e.second->Invoke(args...);
  }

 private:
  std::vector<std::pair<INT64, Ref<H>>> list_;
  INT64 next_ = 1;
};

// ---- headers ----

using HeaderList = std::vector<std::pair<std::wstring, std::wstring>>;

// "Name: value" lines separated by CR LF, as CreateWebResourceResponse takes
// them.
HeaderList parseHeaders(std::wstring_view text) {
  HeaderList out;
  while (!text.empty()) {
    size_t end = text.find(L"\r\n");
    std::wstring_view line = text.substr(0, end);
    text = end == std::wstring_view::npos ? std::wstring_view() : text.substr(end + 2);
    const size_t colon = line.find(L':');
    if (colon == std::wstring_view::npos) continue;
    std::wstring_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == L' ') value.remove_prefix(1);
    out.emplace_back(std::wstring(line.substr(0, colon)), std::wstring(value));
  }
  return out;
}

class HeaderIterator final : public Com<ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    if (!name || !value) return E_POINTER;
    if (at_ >= list_.size()) return HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
    handOut(list_[at_].first, name);
    return handOut(list_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    if (!has) return E_POINTER;
    *has = at_ < list_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    if (!has) return E_POINTER;
    if (at_ < list_.size()) ++at_;
    *has = at_ < list_.size();
    return S_OK;
  }

 private:
  HeaderList list_;
  size_t at_ = 0;
};

HeaderList named(const HeaderList& all, LPCWSTR name) {
  HeaderList out;
  for (const auto& h : all) {
    if (name && equalFold(h.first, name)) out.push_back(h);
  }
  return out;
}

HRESULT findHeader(const HeaderList& all, LPCWSTR name, LPWSTR* value) {
  if (!name || !value) return E_INVALIDARG;
  // Repeated headers read as one, joined as HTTP joins them.
  std::wstring joined;
  bool found = false;
  for (const auto& h : all) {
    if (!equalFold(h.first, name)) continue;
    if (found) joined += L", ";
    joined += h.second;
    found = true;
  }
  if (!found) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  return handOut(joined, value);
}

class RequestHeaders final : public Com<ICoreWebView2HttpRequestHeaders> {
 public:
  explicit RequestHeaders(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override { return findHeader(list_, name, value); }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** it) override {
    if (!it) return E_POINTER;
    *it = new HeaderIterator(named(list_, name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!name || !contains) return E_INVALIDARG;
    *contains = !named(list_, name).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    std::erase_if(list_, [&](const auto& h) { return equalFold(h.first, name); });
    list_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) override {
    if (!name) return E_INVALIDARG;
    std::erase_if(list_, [&](const auto& h) { return equalFold(h.first, name); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override {
    if (!it) return E_POINTER;
    *it = new HeaderIterator(list_);
    return S_OK;
  }

 private:
  HeaderList list_;
};

class ResponseHeaders final : public Com<ICoreWebView2HttpResponseHeaders> {
 public:
  explicit ResponseHeaders(HeaderList list) : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) override {
    if (!name || !value) return E_INVALIDARG;
    list_.emplace_back(name, value);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* contains) override {
    if (!name || !contains) return E_INVALIDARG;
    *contains = !named(list_, name).empty();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override { return findHeader(list_, name, value); }
  HRESULT STDMETHODCALLTYPE GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** it) override {
    if (!it) return E_POINTER;
    *it = new HeaderIterator(named(list_, name));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** it) override {
    if (!it) return E_POINTER;
    *it = new HeaderIterator(list_);
    return S_OK;
  }
  const HeaderList& list() const { return list_; }

 private:
  HeaderList list_;
};

// ---- requests and responses ----

class Request final : public Com<ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)), headers_(make<RequestHeaders>(HeaderList{})) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return handOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    uri_ = uri;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return handOut(method_, method); }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) override {
    if (!method) return E_INVALIDARG;
    method_ = method;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return handOut(content_, content); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }

 private:
  std::wstring uri_;
  std::wstring method_ = L"GET";
  Ref<IStream> content_;
  Ref<RequestHeaders> headers_;
};

// What the host made with CreateWebResourceResponse: kept as given, and read
// back when the stand-in "fetches".
class Response final : public Com<ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, HeaderList headers)
      : content_(Ref<IStream>::share(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(make<ResponseHeaders>(std::move(headers))) {}
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override { return handOut(content_, content); }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return handOut(reason_, reason); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    if (!reason) return E_INVALIDARG;
    reason_ = reason;
    return S_OK;
  }

  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const HeaderList& headers() const { return headers_->list(); }
  // The body as the network stack would read it: from the stream's
  // current position to its end.
  std::string body() const {
    std::string out;
    if (!content_) return out;
    char buf[16384];
    for (;;) {
      ULONG got = 0;
      const HRESULT hr = content_->Read(buf, sizeof buf, &got);
      out.append(buf, got);
      if (FAILED(hr) || got == 0) break;
    }
    return out;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_;
  Ref<ResponseHeaders> headers_;
};

// ---- event arguments ----

class NavigationStartingArgs final : public Com<ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::wstring uri, BOOL user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id), headers_(make<RequestHeaders>(HeaderList{})) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return handOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return put(v, user_); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return put(v, FALSE); }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) override {
    if (!headers) return E_POINTER;
    *headers = headers_.get();
    (*headers)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return put(v, cancel_); }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  bool cancelled() const { return cancel_; }

 private:
  static HRESULT put(BOOL* out, BOOL v) {
    if (!out) return E_POINTER;
    *out = v;
    return S_OK;
  }
  std::wstring uri_;
  BOOL user_;
  UINT64 id_;
  BOOL cancel_ = FALSE;
  Ref<RequestHeaders> headers_;
};

class NavigationCompletedArgs final : public Com<ICoreWebView2NavigationCompletedEventArgs> {
 public:
  NavigationCompletedArgs(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) : ok_(ok), status_(status), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = ok_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    if (!v) return E_POINTER;
    *v = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    if (!id) return E_POINTER;
    *id = id_;
    return S_OK;
  }

 private:
  BOOL ok_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  UINT64 id_;
};

class NewWindowArgs final : public Com<ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return handOut(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override {
    given_ = Ref<ICoreWebView2>::share(view);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override { return handOut(given_, view); }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled_ = v ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = handled_;
    return S_OK;
  }
  // window.open from a click.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
  bool handled() const { return handled_; }
  bool viewGiven() const { return static_cast<bool>(given_); }

 private:
  std::wstring uri_;
  Ref<ICoreWebView2> given_;
  BOOL handled_ = FALSE;
};

class WebMessageArgs final : public Com<ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // text: the string the page posted, or none when it posted another value
  // (json is then that value's JSON).
  WebMessageArgs(std::wstring source, std::wstring json, bool isString, std::wstring text)
      : source_(std::move(source)), json_(std::move(json)), isString_(isString), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return handOut(source_, source); }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override { return handOut(json_, json); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (!text) return E_POINTER;
    if (!isString_) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return handOut(text_, text);
  }

 private:
  std::wstring source_, json_;
  bool isString_;
  std::wstring text_;
};

class WebResourceArgs final : public Com<ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  WebResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(make<Request>(std::move(uri))), context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    return handOut(response_, response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }
  const Ref<ICoreWebView2WebResourceResponse>& response() const { return response_; }

 private:
  Ref<Request> request_;
  Ref<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// ---- settings ----

#define VLN_BOOL_SETTING(Name, field)                          \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* v) override {     \
    VLN_OWNER_ONLY("get_" #Name);                              \
    if (!v) return E_POINTER;                                  \
    *v = field;                                                \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL v) override {      \
    VLN_OWNER_ONLY("put_" #Name);                              \
    field = v ? TRUE : FALSE;                                  \
    note(std::string("setting " #Name " ") + (field ? "1" : "0")); \
    return S_OK;                                               \
  }

// A real runtime's defaults.
class Settings final
    : public Com<ICoreWebView2Settings4, ICoreWebView2Settings, ICoreWebView2Settings2, ICoreWebView2Settings3> {
 public:
  VLN_BOOL_SETTING(IsScriptEnabled, script_)
  VLN_BOOL_SETTING(IsWebMessageEnabled, webMessages_)
  VLN_BOOL_SETTING(AreDefaultScriptDialogsEnabled, dialogs_)
  VLN_BOOL_SETTING(IsStatusBarEnabled, statusBar_)
  VLN_BOOL_SETTING(AreDevToolsEnabled, devTools_)
  VLN_BOOL_SETTING(AreDefaultContextMenusEnabled, menus_)
  VLN_BOOL_SETTING(AreHostObjectsAllowed, hostObjects_)
  VLN_BOOL_SETTING(IsZoomControlEnabled, zoom_)
  VLN_BOOL_SETTING(IsBuiltInErrorPageEnabled, errorPage_)
  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* ua) override {
    VLN_OWNER_ONLY("get_UserAgent");
    return handOut(userAgent_, ua);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR ua) override {
    VLN_OWNER_ONLY("put_UserAgent");
    if (!ua) return E_INVALIDARG;
    userAgent_ = ua;
    note("setting UserAgent " + utf8(ua));
    return S_OK;
  }
  VLN_BOOL_SETTING(AreBrowserAcceleratorKeysEnabled, keys_)
  VLN_BOOL_SETTING(IsPasswordAutosaveEnabled, passwords_)
  VLN_BOOL_SETTING(IsGeneralAutofillEnabled, autofill_)

  bool scriptEnabled() const { return script_; }
  bool webMessagesEnabled() const { return webMessages_; }

 private:
  BOOL script_ = TRUE, webMessages_ = TRUE, dialogs_ = TRUE, statusBar_ = TRUE, devTools_ = TRUE, menus_ = TRUE,
       hostObjects_ = TRUE, zoom_ = TRUE, errorPage_ = TRUE, keys_ = TRUE, passwords_ = FALSE, autofill_ = TRUE;
  std::wstring userAgent_ = L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) WebView2StandIn";
};

// ---- the page ----

// What came back for one request.
struct Fetched {
  bool answered = false;  // false: it would have gone to the network
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string body;
};

std::string describe(const Fetched& f) {
  std::string h = "{";
  for (const auto& [name, value] : f.headers) {
    if (h.size() > 1) h += ",";
    h += jsonString(utf8(name)) + ":" + jsonString(utf8(value));
  }
  h += "}";
  return std::to_string(f.status) + " " + f.reason + " headers=" + h + " length=" + std::to_string(f.body.size()) +
         " head=" + jsonString(head(f.body, 48));
}

// Glob as the filters are documented: "*" any run of characters, "?" one.
bool globMatch(std::wstring_view pattern, std::wstring_view text) {
  size_t p = 0, t = 0, star = std::wstring_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

std::wstring lowerAscii(std::wstring_view s) {
  std::wstring out(s);
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

// An http(s) address as the browser's URL parser leaves it, before any
// event or request shows it to the host: scheme and host in lower case,
// backslashes in the path read as slashes, and the path's "." and ".."
// segments resolved, also their percent-encoded forms ("%2e%2e"). A
// percent-encoded slash or backslash stays as it is, so a page can still
// ask for "a%2F..%2Fb", but never hand the host a plain "/../".
std::wstring parsedUrl(std::wstring_view uri) {
  const size_t colon = uri.find(L':');
  if (colon == std::wstring_view::npos) return std::wstring(uri);
  const std::wstring scheme = lowerAscii(uri.substr(0, colon));
  if (scheme != L"http" && scheme != L"https") return std::wstring(uri);
  std::wstring_view rest = uri.substr(colon + 1);
  const size_t tailAt = std::min(rest.find_first_of(L"?#"), rest.size());
  std::wstring head(rest.substr(0, tailAt));
  std::replace(head.begin(), head.end(), L'\\', L'/');
  const std::wstring_view tail = rest.substr(tailAt);
  size_t at = head.find_first_not_of(L'/');
  if (at == std::wstring::npos) at = head.size();
  const size_t pathAt = std::min(head.find(L'/', at), head.size());
  const std::wstring host = lowerAscii(std::wstring_view(head).substr(at, pathAt - at));
  std::vector<std::wstring> segments;
  std::wstring_view path = std::wstring_view(head).substr(pathAt);
  if (!path.empty()) path.remove_prefix(1);
  for (bool more = true; more;) {
    const size_t end = path.find(L'/');
    more = end != std::wstring_view::npos;
    const std::wstring_view seg = path.substr(0, more ? end : path.size());
    if (more) path.remove_prefix(end + 1);
    const std::wstring l = lowerAscii(seg);
    if (l == L".." || l == L".%2e" || l == L"%2e." || l == L"%2e%2e") {
      if (!segments.empty()) segments.pop_back();
      if (!more) segments.emplace_back();
    } else if (l == L"." || l == L"%2e") {
      if (!more) segments.emplace_back();
    } else {
      segments.emplace_back(seg);
    }
  }
  std::wstring out = scheme + L"://" + host;
  for (const auto& seg : segments) out += L"/" + seg;
  if (segments.empty()) out += L"/";
  return out + std::wstring(tail);
}

// What goes out as a request: no fragment.
std::wstring requestUrl(std::wstring_view uri) { return std::wstring(uri.substr(0, uri.find(L'#'))); }

COREWEBVIEW2_WEB_RESOURCE_CONTEXT contextOf(std::wstring_view uri) {
  std::wstring_view path = uri.substr(0, uri.find_first_of(L"?#"));
  auto ends = [&](std::wstring_view ext) { return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext; };
  if (ends(L".js") || ends(L".mjs")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
  if (ends(L".css")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET;
  if (ends(L".png") || ends(L".jpg") || ends(L".webp") || ends(L".gif") || ends(L".svg") || ends(L".ico")) {
    return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE;
  }
  if (ends(L".woff2") || ends(L".woff") || ends(L".ttf")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT;
  if (ends(L".mp3") || ends(L".ogg")) return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA;
  return COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH;
}

class Controller;

class WebView final : public Com<ICoreWebView2> {
 public:
  WebView() : settings_(make<Settings>()) {}

  // ---- ICoreWebView2 ----
  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    VLN_OWNER_ONLY("get_Settings");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    VLN_OWNER_ONLY("get_Source");
    return handOut(source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    VLN_OWNER_ONLY("Navigate");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!uri || !std::wstring_view(uri).contains(L':')) return E_INVALIDARG;
    navigate(uri, FALSE, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_NavigationStarting");
    return navigationStarting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return navigationStarting_.remove(t);
  }
  // Events whose arguments the stand-in cannot make: a subscription is
  // kept (so the host's remove works) but never raised.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* h,
                                               EventRegistrationToken* t) override {
    return contentLoading_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken t) override { return contentLoading_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return sourceChanged_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken t) override { return sourceChanged_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* h,
                                               EventRegistrationToken* t) override {
    return historyChanged_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken t) override { return historyChanged_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_NavigationCompleted");
    return navigationCompleted_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return navigationCompleted_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                        EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_FrameNavigationStarting");
    return frameStarting_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken t) override {
    return frameStarting_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                         EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_FrameNavigationCompleted");
    return frameCompleted_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken t) override {
    return frameCompleted_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return dialogs_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken t) override { return dialogs_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return permissions_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken t) override {
    return permissions_.remove(t);
  }
  // The stand-in's page never crashes: subscribed, never raised.
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return processFailed_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override { return processFailed_.remove(t); }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR js, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    VLN_OWNER_ONLY("AddScriptToExecuteOnDocumentCreated");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!js) return E_INVALIDARG;
    const std::wstring id = std::to_wstring(++nextScript_);
    scripts_.emplace_back(id, js);
    note("add script " + utf8(id) + " " + jsonString(head(utf8(js), 60)));
    // The id comes back through the handler, later, from the message loop.
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> done =
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    later([done, id] {
      if (done) done->Invoke(S_OK, id.c_str());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override {
    VLN_OWNER_ONLY("RemoveScriptToExecuteOnDocumentCreated");
    if (!id) return E_INVALIDARG;
    std::erase_if(scripts_, [&](const auto& s) { return s.first == id; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR, ICoreWebView2ExecuteScriptCompletedHandler*) override {
    note("FAIL ExecuteScript called (not offered by the stand-in)");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    VLN_OWNER_ONLY("Reload");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    note("reload");
    if (source_ != L"about:blank") navigate(source_, FALSE, nullptr);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    VLN_OWNER_ONLY("PostWebMessageAsJson");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!json) return E_INVALIDARG;
    deliver(utf8(json));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    VLN_OWNER_ONLY("PostWebMessageAsString");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!text) return E_INVALIDARG;
    deliver(utf8(text));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_WebMessageReceived");
    return webMessage_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return webMessage_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR, LPCWSTR,
                                                       ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR,
                                                             ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_NewWindowRequested");
    return newWindow_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override { return newWindow_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return titleChanged_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken t) override {
    return titleChanged_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR*) override { return E_NOTIMPL; }
  // Host objects are exactly what the window turns off: never offered.
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    note("FAIL AddHostObjectToScript called");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    note("FAIL OpenDevToolsWindow called");
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, EventRegistrationToken* t) override {
    return fullScreen_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ContainsFullScreenElementChanged(EventRegistrationToken t) override {
    return fullScreen_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    VLN_OWNER_ONLY("add_WebResourceRequested");
    return webResource_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return webResource_.remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    VLN_OWNER_ONLY("AddWebResourceRequestedFilter");
    if (!uri || context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER) {
      return E_INVALIDARG;
    }
    filters_.emplace_back(uri, context);
    note("filter " + utf8(uri) + " " + std::to_string(static_cast<int>(context)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    VLN_OWNER_ONLY("RemoveWebResourceRequestedFilter");
    if (!uri) return E_INVALIDARG;
    const auto n = std::erase_if(filters_, [&](const auto& f) { return f.first == uri && f.second == context; });
    return n ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     EventRegistrationToken* t) override {
    return closeRequested_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken t) override {
    return closeRequested_.remove(t);
  }

  // ---- the runtime's side, all on the window's thread ----

  // A top-level navigation in three steps from the message loop, as a real
  // one arrives: NavigationStarting; the request and the new document; then
  // NavigationCompleted. finished (may be null) runs after the last step.
  void navigate(std::wstring given, BOOL user, std::function<void()> finished) {
    const std::wstring uri = parsedUrl(given);
    const UINT64 id = ++lastNavigation_;
    Ref<WebView> self = Ref<WebView>::share(this);
    later([self, uri, user, id, finished] { self->navigationStarts(uri, user, id, finished); });
  }

  // The current document requests an address.
  void fetch(const std::wstring& given) {
    const std::wstring uri = requestUrl(parsedUrl(given));
    if (!documentLoaded()) {
      note("fetch " + utf8(uri) + " no document");
      return;
    }
    const Fetched f = request(uri, contextOf(uri));
    if (f.answered) note("fetch " + utf8(uri) + " " + describe(f));
  }

  void frame(const std::wstring& given) {
    const std::wstring uri = parsedUrl(given);
    if (!documentLoaded()) {
      note("frame " + utf8(uri) + " no document");
      return;
    }
    const UINT64 id = ++lastNavigation_;
    auto args = make<NavigationStartingArgs>(uri, FALSE, id);
    frameStarting_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
    if (args->cancelled()) {
      note("frame " + utf8(uri) + " cancelled");
      completeFrame(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
      return;
    }
    note("frame " + utf8(uri) + " allowed");
    const Fetched f = request(requestUrl(uri), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    if (f.answered) note("frame " + utf8(uri) + " loaded " + describe(f));
    completeFrame(f.answered && f.status / 100 == 2,
                  f.answered ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, id);
  }

  void newWindow(const std::wstring& given) {
    const std::wstring uri = parsedUrl(given);
    if (!documentLoaded()) {
      note("newwindow " + utf8(uri) + " no document");
      return;
    }
    auto args = make<NewWindowArgs>(uri);
    newWindow_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    if (args->viewGiven()) {
      // The real runtime would show the popup in the web view given; the
      // stand-in has no second page to show.
      note("FAIL newwindow " + utf8(uri) + " given a web view (not offered by the stand-in)");
    } else if (args->handled()) {
      note("newwindow " + utf8(uri) + " handled");
    } else {
      note("popup " + utf8(uri));
    }
  }

  // A document at source posts a message; "." is the current document.
  void post(std::wstring source, const std::wstring& json, bool isString, const std::wstring& text) {
    if (!documentLoaded()) {
      note("post dropped: no document");
      return;
    }
    if (!settings_->webMessagesEnabled()) {
      note("post dropped: web messages are off");
      return;
    }
    if (source == L".") source = source_;
    note("post " + utf8(source) + " " + utf8(isString ? text : json));
    auto args = make<WebMessageArgs>(source, json, isString, text);
    webMessage_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args.get()));
  }

  // Close: every method fails from now on, and the handlers are let go, as
  // a real runtime's Close does.
  void close() {
    closed_ = true;
    navigationStarting_.clear();
    frameStarting_.clear();
    navigationCompleted_.clear();
    frameCompleted_.clear();
    contentLoading_.clear();
    sourceChanged_.clear();
    historyChanged_.clear();
    dialogs_.clear();
    permissions_.clear();
    processFailed_.clear();
    webMessage_.clear();
    newWindow_.clear();
    titleChanged_.clear();
    fullScreen_.clear();
    webResource_.clear();
    closeRequested_.clear();
    std::lock_guard lock(page().mu);
    page().closed = true;
    page().loaded = false;
    page().cv.notify_all();
  }

  std::wstring source() const { return source_; }

 private:
  bool documentLoaded() {
    std::lock_guard lock(page().mu);
    return page().loaded;
  }

  void navigationStarts(const std::wstring& uri, BOOL user, UINT64 id, const std::function<void()>& finished) {
    if (closed_) {
      if (finished) finished();
      return;
    }
    auto args = make<NavigationStartingArgs>(uri, user, id);
    navigationStarting_.raise(static_cast<ICoreWebView2*>(this),
                              static_cast<ICoreWebView2NavigationStartingEventArgs*>(args.get()));
    if (args->cancelled()) {
      // The current document stays.
      note("navigate " + utf8(uri) + " cancelled");
      Ref<WebView> self = Ref<WebView>::share(this);
      later([self, uri, id, finished] { self->navigationEnds(uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id, finished); });
      return;
    }
    Ref<WebView> self = Ref<WebView>::share(this);
    later([self, uri, id, finished] { self->navigationLoads(uri, id, finished); });
  }

  void navigationLoads(const std::wstring& uri, UINT64 id, const std::function<void()>& finished) {
    if (closed_) {
      if (finished) finished();
      return;
    }
    const Fetched f = request(requestUrl(uri), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    Ref<WebView> self = Ref<WebView>::share(this);
    if (!f.answered) {
      // No network here: the runtime's error page replaces the document.
      note("navigate " + utf8(uri) + " failed");
      setDocument(uri, false);
      later([self, uri, id, finished] { self->navigationEnds(uri, false, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, id, finished); });
      return;
    }
    note("navigate " + utf8(uri) + " loaded " + describe(f));
    // The new document: the scripts added for new documents run first,
    // before any of its own; only then can the page post or hear anything.
    source_ = uri;
    bool listens = false;
    if (settings_->scriptEnabled()) {
      for (const auto& [sid, js] : scripts_) {
        const bool posts = js.contains(L"window.chrome.webview.postMessage");
        const bool hears = js.contains(L"window.chrome.webview.addEventListener('message'");
        listens = listens || hears;
        note("script " + utf8(sid) + " " + jsonString(head(utf8(js), 60)) + " posts=" + (posts ? "yes" : "no") +
             " listens=" + (hears ? "yes" : "no"));
      }
    } else {
      note("scripts off");
    }
    listens_ = listens;
    setDocument(uri, true);
    const bool ok = f.status / 100 == 2;
    later([self, uri, ok, id, finished] { self->navigationEnds(uri, ok, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, id, finished); });
  }

  void navigationEnds(const std::wstring& uri, bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id,
                      const std::function<void()>& finished) {
    if (!closed_) {
      note("completed " + utf8(uri) + " success=" + (ok ? "1" : "0") + " error=" + std::to_string(static_cast<int>(status)));
      auto args = make<NavigationCompletedArgs>(ok, status, id);
      navigationCompleted_.raise(static_cast<ICoreWebView2*>(this),
                                 static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
    }
    if (finished) finished();
  }

  void completeFrame(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id) {
    auto args = make<NavigationCompletedArgs>(ok, status, id);
    frameCompleted_.raise(static_cast<ICoreWebView2*>(this), static_cast<ICoreWebView2NavigationCompletedEventArgs*>(args.get()));
  }

  void setDocument(const std::wstring& uri, bool loaded) {
    source_ = uri;
    if (!loaded) listens_ = false;
    {
      std::lock_guard lock(page().mu);
      page().source = uri;
      page().loaded = loaded;
    }
    page().cv.notify_all();
    if (paint_) paint_();
  }

  // One request: the host's handler sees it only when a filter matches;
  // otherwise, or when no handler answers, it would go to the network.
  Fetched request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    Fetched f;
    bool filtered = false;
    for (const auto& [pattern, ctx] : filters_) {
      if ((ctx == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || ctx == context) && globMatch(pattern, uri)) filtered = true;
    }
    if (filtered) {
      auto args = make<WebResourceArgs>(uri, context);
      webResource_.raise(static_cast<ICoreWebView2*>(this),
                         static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args.get()));
      if (args->response()) {
        // Only responses made by our own environment can be read back.
        auto* r = static_cast<Response*>(args->response().get());
        f.answered = true;
        f.status = r->status();
        f.reason = utf8(r->reason());
        f.headers = r->headers();
        f.body = r->body();
      }
    }
    if (!f.answered) note("network request " + utf8(uri));
    return f;
  }

  void deliver(const std::string& text) {
    std::unique_lock lock(page().mu);
    if (!page().loaded) {
      lock.unlock();
      note("message lost " + text);
      return;
    }
    if (!settings_->webMessagesEnabled()) {
      lock.unlock();
      note("message lost (web messages are off) " + text);
      return;
    }
    if (!listens_) {
      lock.unlock();
      note("message unheard " + text);
      return;
    }
    // Logged before the script's waits can see it: the log keeps the order
    // in which things happened.
    note("message " + text);
    page().heard.push_back(text);
    page().taken.push_back(false);
    lock.unlock();
    page().cv.notify_all();
  }

 public:
  // Repaints the page area when the document changes (set by the controller).
  std::function<void()> paint_;

 private:
  Ref<Settings> settings_;
  std::wstring source_ = L"about:blank";
  bool listens_ = false;
  bool closed_ = false;
  UINT64 lastNavigation_ = 0;
  int nextScript_ = 0;
  std::vector<std::pair<std::wstring, std::wstring>> scripts_;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigationStarting_, frameStarting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> navigationCompleted_, frameCompleted_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> contentLoading_;
  Handlers<ICoreWebView2SourceChangedEventHandler> sourceChanged_;
  Handlers<ICoreWebView2HistoryChangedEventHandler> historyChanged_;
  Handlers<ICoreWebView2ScriptDialogOpeningEventHandler> dialogs_;
  Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> processFailed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> webMessage_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindow_;
  Handlers<ICoreWebView2DocumentTitleChangedEventHandler> titleChanged_;
  Handlers<ICoreWebView2ContainsFullScreenElementChangedEventHandler> fullScreen_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> webResource_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> closeRequested_;
};

// The web view the script drives; the window's thread only. Its reference
// is never given back: the runtime's objects live as long as the process,
// and nothing of it may run while the process ends.
WebView* g_view = nullptr;

// ---- the controller: the page area ----

constexpr wchar_t kPageClass[] = L"VlnWebView2StandInPage";

class Controller final : public Com<ICoreWebView2Controller2, ICoreWebView2Controller> {
 public:
  Controller(HWND parent, Ref<WebView> view, COREWEBVIEW2_COLOR background)
      : parent_(parent), view_(std::move(view)), background_(background) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Controller::proc;
      wc.hInstance = g_module;
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
      wc.lpszClassName = kPageClass;
      return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // Hidden and empty until the host places and shows it, as a real one.
    hwnd_ = CreateWindowExW(0, kPageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent_, nullptr, g_module, nullptr);
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    view_->paint_ = [hwnd = hwnd_] { InvalidateRect(hwnd, nullptr, TRUE); };
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    VLN_OWNER_ONLY("get_IsVisible");
    if (!v) return E_POINTER;
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    VLN_OWNER_ONLY("put_IsVisible");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    visible_ = v ? TRUE : FALSE;
    ShowWindow(hwnd_, visible_ ? SW_SHOWNA : SW_HIDE);
    note(std::string("visible ") + (visible_ ? "1" : "0"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    VLN_OWNER_ONLY("get_Bounds");
    if (!r) return E_POINTER;
    *r = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    VLN_OWNER_ONLY("put_Bounds");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    bounds_ = r;
    MoveWindow(hwnd_, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
    note("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
         " " + std::to_string(r.bottom - r.top));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* z) override {
    if (!z) return E_POINTER;
    *z = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override {
    VLN_OWNER_ONLY("put_ZoomFactor");
    if (z <= 0) return E_INVALIDARG;
    zoom_ = z;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* t) override {
    return zoomChanged_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken t) override { return zoomChanged_.remove(t); }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double z) override {
    VLN_OWNER_ONLY("SetBoundsAndZoomFactor");
    if (z <= 0) return E_INVALIDARG;
    zoom_ = z;
    return put_Bounds(r);
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    VLN_OWNER_ONLY("MoveFocus");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    SetFocus(hwnd_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return moveFocus_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken t) override { return moveFocus_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h, EventRegistrationToken* t) override {
    return gotFocus_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken t) override { return gotFocus_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h, EventRegistrationToken* t) override {
    return lostFocus_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken t) override { return lostFocus_.remove(t); }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                                      EventRegistrationToken* t) override {
    return keys_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken t) override { return keys_.remove(t); }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    if (!parent) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    VLN_OWNER_ONLY("put_ParentWindow");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!IsWindow(parent)) return E_INVALIDARG;
    parent_ = parent;
    SetParent(hwnd_, parent);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    VLN_OWNER_ONLY("NotifyParentWindowPositionChanged");
    return closed_ ? HRESULT_FROM_WIN32(ERROR_INVALID_STATE) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    VLN_OWNER_ONLY("Close");
    if (closed_) return S_OK;
    closed_ = true;
    note("controller closed");
    view_->paint_ = nullptr;
    view_->close();
    zoomChanged_.clear();
    moveFocus_.clear();
    gotFocus_.clear();
    lostFocus_.clear();
    keys_.clear();
    if (IsWindow(hwnd_)) DestroyWindow(hwnd_);
    hwnd_ = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    VLN_OWNER_ONLY("get_CoreWebView2");
    if (!view) return E_POINTER;
    if (closed_) {
      *view = nullptr;
      return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    *view = view_.get();
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* c) override {
    VLN_OWNER_ONLY("get_DefaultBackgroundColor");
    if (!c) return E_POINTER;
    *c = background_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override {
    VLN_OWNER_ONLY("put_DefaultBackgroundColor");
    if (closed_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    // Only opaque or fully transparent, as documented.
    if (c.A != 0 && c.A != 255) return E_INVALIDARG;
    background_ = c;
    note("background " + std::to_string(c.R) + " " + std::to_string(c.G) + " " + std::to_string(c.B) + " " +
         std::to_string(c.A));
    if (hwnd_) InvalidateRect(hwnd_, nullptr, TRUE);
    return S_OK;
  }

  HWND parent() const { return parent_; }

 private:
  ~Controller() override {
    if (hwnd_ && IsWindow(hwnd_)) {
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      DestroyWindow(hwnd_);
    }
  }

  void paint(HDC dc, const RECT& area) {
    HBRUSH brush = CreateSolidBrush(RGB(background_.R, background_.G, background_.B));
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    // A dim note of what the page area holds, so a screenshot says it.
    const std::wstring text = L"WebView2 stand-in: " + view_->source();
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(110, 100, 90));
    RECT r{area.left + 8, area.top + 6, area.right - 8, area.bottom};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
  }

  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Controller*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (msg) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT area;
        GetClientRect(hwnd, &area);
        if (self) self->paint(dc, area);
        EndPaint(hwnd, &ps);
        return 0;
      }
      default:
        return DefWindowProcW(hwnd, msg, wp, lp);
    }
  }

  HWND parent_;
  HWND hwnd_ = nullptr;
  Ref<WebView> view_;
  COREWEBVIEW2_COLOR background_;
  BOOL visible_ = FALSE;
  RECT bounds_{};
  double zoom_ = 1.0;
  bool closed_ = false;
  Handlers<ICoreWebView2ZoomFactorChangedEventHandler> zoomChanged_;
  Handlers<ICoreWebView2MoveFocusRequestedEventHandler> moveFocus_;
  Handlers<ICoreWebView2FocusChangedEventHandler> gotFocus_, lostFocus_;
  Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys_;
};

// ---- the script ----

// Runs fn on the window's thread and waits until it calls its done
// argument; false when the window's thread never got to it.
bool onWindow(const std::function<void(std::function<void()> done)>& fn) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto state = std::make_shared<Done>();
  auto done = [state] {
    {
      std::lock_guard lock(state->mu);
      state->done = true;
    }
    state->cv.notify_all();
  };
  if (!Dispatcher::get().post([fn, done] { fn(done); })) return false;
  std::unique_lock lock(state->mu);
  return state->cv.wait_for(lock, std::chrono::seconds(30), [&] { return state->done; });
}

// Runs fn with the web view on the window's thread, to its end.
bool withView(const std::function<void(WebView&)>& fn) {
  return onWindow([fn](std::function<void()> done) {
    if (g_view) fn(*g_view);
    done();
  });
}

std::string rest(const std::string& line, size_t words) {
  size_t at = 0;
  for (size_t i = 0; i < words; ++i) {
    at = line.find(' ', at);
    if (at == std::string::npos) return {};
    ++at;
  }
  return line.substr(at);
}

void runScript(const std::wstring& path, HWND parent) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) {
    note("FAIL cannot read the script " + utf8(path));
    return;
  }
  const HWND top = GetAncestor(parent, GA_ROOT);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string verb, arg;
    words >> verb >> arg;
    const std::wstring warg = wide(arg);
    bool ran = true;
    if (verb == "navigate") {
      ran = onWindow([warg](std::function<void()> done) {
        if (!g_view) return done();
        g_view->navigate(warg, FALSE, done);
      });
    } else if (verb == "fetch") {
      ran = withView([warg](WebView& v) { v.fetch(warg); });
    } else if (verb == "frame") {
      ran = withView([warg](WebView& v) { v.frame(warg); });
    } else if (verb == "newwindow") {
      ran = withView([warg](WebView& v) { v.newWindow(warg); });
    } else if (verb == "post" || verb == "postjson") {
      const std::wstring text = wide(rest(line, 2));
      const bool isString = verb == "post";
      // What WebMessageAsJson gives for a string: its JSON literal.
      const std::wstring json = isString ? wide(jsonString(utf8(text))) : text;
      ran = withView([warg, json, isString, text](WebView& v) { v.post(warg, json, isString, text); });
    } else if (verb == "document" || verb == "expect" || verb == "silence" || verb == "wait") {
      const int ms = std::atoi(arg.c_str());
      const std::string what = rest(line, 2);
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      if (verb == "wait") {
        const std::wstring file = wide(what);
        while (GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES && std::chrono::steady_clock::now() < until) {
          Sleep(50);
        }
        note(GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES ? "wait " + what : "FAIL wait " + what);
        continue;
      }
      std::unique_lock lock(page().mu);
      if (verb == "document") {
        const std::wstring uri = wide(what);
        const bool ok = page().cv.wait_until(lock, until, [&] { return page().loaded && page().source == uri; });
        lock.unlock();
        note(ok ? "document " + what : "FAIL document " + what);
        continue;
      }
      // The first message not yet taken that holds the text.
      auto find = [&]() -> int {
        for (size_t i = 0; i < page().heard.size(); ++i) {
          if (!page().taken[i] && page().heard[i].find(what) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
      };
      int found = -1;
      page().cv.wait_until(lock, until, [&] { return (found = find()) >= 0 || page().closed; });
      if (found < 0) found = find();
      if (found >= 0) page().taken[static_cast<size_t>(found)] = true;
      const std::string message = found >= 0 ? page().heard[static_cast<size_t>(found)] : std::string();
      lock.unlock();
      if (verb == "expect") {
        note(found >= 0 ? "expect ok " + message : "FAIL expect " + what);
      } else {
        note(found >= 0 ? "FAIL silence " + what + ": " + message : "silence ok " + what);
      }
      continue;
    } else if (verb == "sleep") {
      Sleep(static_cast<DWORD>(std::atoi(arg.c_str())));
      continue;
    } else if (verb == "close") {
      note("close");
      PostMessageW(top, WM_CLOSE, 0, 0);
      return;
    } else {
      note("FAIL unknown action " + line);
      continue;
    }
    if (!ran) {
      note("FAIL " + verb + " did not run: the window's thread took no more work");
      return;
    }
  }
  note("end of script");
}

// ---- the environment ----

std::wstring g_version;

class Environment final : public Com<ICoreWebView2Environment> {
 public:
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    VLN_OWNER_ONLY("CreateCoreWebView2Controller");
    if (!handler) return E_POINTER;
    if (!IsWindow(parent)) return E_INVALIDARG;
    auto done = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler);
    later([done, parent] {
      if (!IsWindow(parent)) {
        done->Invoke(E_ABORT, nullptr);
        return;
      }
      // The runtime paints this colour until the host sets its own.
      COREWEBVIEW2_COLOR bg{255, 255, 255, 255};
      const std::wstring env = environment(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
      if (env.size() == 8) {
        const unsigned long v = std::wcstoul(env.c_str(), nullptr, 16);
        bg = COREWEBVIEW2_COLOR{static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8),
                                static_cast<BYTE>(v)};
      }
      auto view = make<WebView>();
      g_view = view.get();
      g_view->AddRef();
      auto controller = make<Controller>(parent, view, bg);
      note("controller background " + std::to_string(bg.R) + " " + std::to_string(bg.G) + " " + std::to_string(bg.B) +
           " " + std::to_string(bg.A));
      const std::wstring script = environment(L"VLN_WV2_SCRIPT");
      if (!script.empty()) {
        std::thread([script, parent] { runScript(script, parent); }).detach();
      }
      done->Invoke(S_OK, static_cast<ICoreWebView2Controller*>(controller.get()));
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) override {
    VLN_OWNER_ONLY("CreateWebResourceResponse");
    if (!out) return E_POINTER;
    *out = new Response(content, status, reason ? reason : L"", parseHeaders(headers ? headers : L""));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override { return handOut(g_version, version); }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* h,
                                                           EventRegistrationToken* t) override {
    return newVersion_.add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken t) override {
    return newVersion_.remove(t);
  }

 private:
  Handlers<ICoreWebView2NewBrowserVersionAvailableEventHandler> newVersion_;
};

// The version folder this file was installed in:
// ...\Application\<version>\EBWebView\x64\EmbeddedBrowserWebView.dll.
std::wstring installedVersion() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_module, path, MAX_PATH);
  std::wstring p(path, n);
  for (int i = 0; i < 3; ++i) p = p.substr(0, p.find_last_of(L'\\'));
  return p.substr(p.find_last_of(L'\\') + 1);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

// The runtime's entry point, as the loader calls it with what the host gave
// CreateCoreWebView2EnvironmentWithOptions.
HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  // The runtime lives in a single-threaded apartment with a message loop.
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  if (HRESULT hr = CoGetApartmentType(&type, &qualifier); FAILED(hr)) return hr;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  if (!Dispatcher::get().start()) return HRESULT_FROM_WIN32(GetLastError());
  g_owner = GetCurrentThreadId();
  g_version = installedVersion();
  std::string target;
  if (options) {
    Ref<ICoreWebView2EnvironmentOptions> o;
    if (SUCCEEDED(options->QueryInterface(iidOf<ICoreWebView2EnvironmentOptions>(), reinterpret_cast<void**>(o.put()))) && o) {
      LPWSTR v = nullptr;
      if (SUCCEEDED(o->get_TargetCompatibleBrowserVersion(&v))) target = utf8(take(v));
    }
  }
  note("runtime " + utf8(g_version) + " check-running=" + (checkRunningInstance ? "1" : "0") +
       " type=" + std::to_string(runtimeType) + (target.empty() ? "" : " target=" + target));
  const std::wstring folder = userDataFolder ? userDataFolder : L"";
  note("environment " + (folder.empty() ? std::string("(default user data folder)") : utf8(folder)));
  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  later([done, folder] {
    // The runtime keeps its profile there and makes the folder first.
    if (!folder.empty()) {
      int rc = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
      const DWORD attributes = GetFileAttributesW(folder.c_str());
      // A file of that name is no folder to keep a profile in.
      if ((rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS) &&
          (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))) {
        rc = ERROR_FILE_EXISTS;
      } else if (rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS) {
        rc = ERROR_SUCCESS;
      }
      if (rc != ERROR_SUCCESS) {
        note("environment failed: cannot make the user data folder (" + std::to_string(rc) + ")");
        done->Invoke(HRESULT_FROM_WIN32(rc), nullptr);
        return;
      }
    }
    auto env = make<Environment>();
    done->Invoke(S_OK, static_cast<ICoreWebView2Environment*>(env.get()));
  });
  return S_OK;
}

// The loader asks before it lets the library go; the stand-in's windows and
// threads live as long as the process.
HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return S_FALSE; }

}  // extern "C"
