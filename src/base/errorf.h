// fmt-based helpers for building error texts in the "text: %w" style: an
// Error passed as an argument is printed by its text and becomes the cause of
// the new error, so it stays inspectable with errors::is / errors::as.
#pragma once

#include <fmt/format.h>

#include <optional>
#include <type_traits>

#include "base/error.h"

template <>
struct fmt::formatter<vln::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const vln::Error& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text(), ctx);
  }
};

namespace vln::errors {

namespace detail {
template <class T>
void take_cause(std::optional<Error>& cause, const T& arg) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Error>) {
    if (!cause) cause = arg;
  }
}
}  // namespace detail

// errorf("không kết nối được máy chủ: {}", err) — the first Error argument
// is the wrapped cause.
template <class... Args>
Error errorf(fmt::format_string<Args...> f, Args&&... args) {
  std::optional<Error> cause;
  (detail::take_cause(cause, args), ...);
  std::string text = fmt::format(f, std::forward<Args>(args)...);
  if (cause) return Error::wrapping(std::move(text), *cause);
  return Error(std::move(text));
}

}  // namespace vln::errors
