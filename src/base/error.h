// Errors as values. An Error carries its full text, optionally the error it
// wraps (so "outer: cause" stays inspectable by kind), an identity for
// sentinel values that callers compare against, and an optional typed detail.
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vln {

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string text);

  // The full text, causes included.
  const std::string& text() const { return node_->text; }
  const char* what() const { return node_->text.c_str(); }

  // The wrapped error, or nullptr.
  const Error* cause() const { return node_->cause.get(); }

  // Builds an error whose text is `text` and whose cause is `cause`. The
  // caller decides where the cause's text appears in `text`.
  static Error wrapping(std::string text, Error cause);

  // Attaches a typed detail that errors::as<T> finds again.
  template <class T>
  static Error with_detail(std::string text, T detail) {
    Error e(std::move(text));
    e.node_->detail = std::make_shared<std::any>(std::move(detail));
    return e;
  }

  // Same identity: both are copies of the same created error.
  bool same(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Error> cause;
    std::shared_ptr<std::any> detail;
  };
  std::shared_ptr<Node> node_;

  template <class T>
  friend const T* errors_as(const Error& err);
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

template <class T>
const T* errors_as(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->node_->detail) {
      if (const T* d = std::any_cast<T>(e->node_->detail.get())) return d;
    }
  }
  return nullptr;
}

namespace errors {

// A new error with the given text. Keep sentinels as constants built once
// with this and compare with is().
inline Error New(std::string text) { return Error(std::move(text)); }

// "outer: cause", with the cause kept for is/as.
inline Error wrap(const Error& cause, std::string_view outer) {
  std::string text(outer);
  text += ": ";
  text += cause.text();
  return Error::wrapping(std::move(text), cause);
}

// True when err or any error it wraps is target (by identity).
inline bool is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->same(target)) return true;
  }
  return false;
}

// The first detail of type T along the chain, or nullptr.
template <class T>
const T* as(const Error& err) {
  return errors_as<T>(err);
}

}  // namespace errors

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

}  // namespace vln
