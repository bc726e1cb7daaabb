// HTTP requests over libcurl, shared by the REST client and the verified
// download. Only http and https are spoken (redirects included), TLS peers
// and host names are always verified, and the caller's context ends a
// transfer at once, whatever it is waiting for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace vln::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sets name to value, replacing every earlier value of that name (names
// compare without regard to letter case).
void setHeader(Headers& h, const std::string& name, const std::string& value);
// The first value of name, or "".
std::string getHeader(const Headers& h, const std::string& name);

struct Options {
  // Overall limit per request on top of the caller's context; zero: none.
  Duration timeout{0};
  // Follow up to maxRedirects redirects (like a standard browser client).
  bool followRedirects = false;
  long maxRedirects = 10;
  // Extra trust anchors in PEM form, in place of the system's (tests that
  // run a server with a certificate of their own).
  std::string caPem;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
};

struct ResponseHead {
  long status = 0;
  int64_t contentLength = -1;  // -1: the response declares none
};

// Returned when a callback asked to stop the transfer.
extern const Error kAborted;

class Client {
 public:
  explicit Client(Options opts = {});

  // Sends req. onHead runs once before the first body bytes (or at the end
  // for an empty body); onData runs for every piece of the body. Either may
  // return false to stop the transfer: perform then returns kAborted.
  // Transport failures come back as errors in the style
  // `Get "https://host/path": Could not connect to server`.
  Status perform(const Context& ctx, const Request& req, const std::function<bool(const ResponseHead&)>& onHead,
                 const std::function<bool(const char* data, size_t n)>& onData) const;

  const Options& options() const { return opts_; }

 private:
  Options opts_;
};

}  // namespace vln::http
