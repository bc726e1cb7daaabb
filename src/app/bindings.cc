#include "app/bindings.h"

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <utility>

#include "base/errorf.h"
#include "base/log.h"
#include "protocol/records.h"

namespace vln::app {

namespace {

// ---- Arguments: JSON value to parameter type --------------------------------

template <class T>
struct Arg;

template <>
struct Arg<std::string> {
  static constexpr const char* kind = "a string";
  static std::optional<std::string> from(const Json& j) {
    if (!j.is_string()) return std::nullopt;
    return j.get<std::string>();
  }
};

template <>
struct Arg<bool> {
  static constexpr const char* kind = "a boolean";
  static std::optional<bool> from(const Json& j) {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
  }
};

// Page numbers are doubles: a whole number within range is taken, 1.5 or
// 2^70 is not.
template <class I>
std::optional<I> wholeNumber(const Json& j) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return std::nullopt;
      return static_cast<I>(u);
    }
    auto v = j.get<int64_t>();
    if (v < std::numeric_limits<I>::min() || v > std::numeric_limits<I>::max()) return std::nullopt;
    return static_cast<I>(v);
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    if (d < static_cast<double>(std::numeric_limits<I>::min()) ||
        d >= -static_cast<double>(std::numeric_limits<I>::min())) {
      return std::nullopt;
    }
    return static_cast<I>(d);
  }
  return std::nullopt;
}

template <>
struct Arg<int64_t> {
  static constexpr const char* kind = "a whole number";
  static std::optional<int64_t> from(const Json& j) { return wholeNumber<int64_t>(j); }
};

template <>
struct Arg<int> {
  static constexpr const char* kind = "a whole number";
  static std::optional<int> from(const Json& j) { return wholeNumber<int>(j); }
};

template <>
struct Arg<Json> {
  static constexpr const char* kind = "a JSON value";
  static std::optional<Json> from(const Json& j) { return j; }
};

// ---- Results: return value to JSON ------------------------------------------

inline Json asJson(const Json& v) { return v; }
inline Json asJson(const std::string& v) { return v; }
inline Json asJson(bool v) { return v; }
inline Json asJson(int64_t v) { return v; }
inline Json asJson(int v) { return v; }
inline Json asJson(const InitInfo& v) { return toJson(v); }
inline Json asJson(const vpn::Status& v) { return vpn::toJson(v); }
inline Json asJson(const protocol::JoinChannelResponse& v) { return protocol::toJson(forPage(v)); }
inline Json asJson(const game::Check& v) { return game::toJson(v); }
template <protocol::Record T>
Json asJson(const T& v) {
  return protocol::toJson(v);
}
template <class T>
Json asJson(const std::optional<T>& v) {
  return v ? asJson(*v) : Json(nullptr);
}
template <class T>
Json asJson(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(asJson(e));
  return a;
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

template <class R>
Result<Json> toReply(R&& r) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsResult<T>::value) {
    if (!r) return fail(r.error());
    if constexpr (std::is_void_v<typename T::value_type>) {
      return Json(nullptr);
    } else {
      return asJson(*r);
    }
  } else {
    return asJson(r);
  }
}

// ---- Member function signature ------------------------------------------------

template <class M>
struct Method;

template <class R, class C, class... A>
struct Method<R (C::*)(A...)> {
  using Args = std::tuple<std::remove_cvref_t<A>...>;
  static constexpr size_t arity = sizeof...(A);
};

template <class Tuple, size_t I>
std::optional<Error> decodeOne(const char* name, const Json& args, Tuple& out) {
  using T = std::tuple_element_t<I, Tuple>;
  auto v = Arg<T>::from(args[I]);
  if (!v) {
    return Error(fmt::format("{}: argument {} must be {}, not {}", name, I + 1, Arg<T>::kind, jsonTypeName(args[I])));
  }
  std::get<I>(out) = std::move(*v);
  return std::nullopt;
}

template <class Tuple, size_t... I>
std::optional<Error> decodeAll([[maybe_unused]] const char* name, [[maybe_unused]] const Json& args, [[maybe_unused]] Tuple& out, std::index_sequence<I...>) {
  std::optional<Error> err;
  ((err ? void() : void(err = decodeOne<Tuple, I>(name, args, out))), ...);
  return err;
}

}  // namespace

template <auto M>
void Bindings::bind(const char* name) {
  using Sig = Method<decltype(M)>;
  names_.emplace_back(name);
  App* app = &app_;
  (*table_)[name].handler = [app, name](const Json& args) -> Result<Json> {
    if (!args.is_array() || args.size() != Sig::arity) {
      size_t got = args.is_array() ? args.size() : 1;
      return fail(fmt::format("{}: expected {} argument(s), got {}", name, Sig::arity, got));
    }
    typename Sig::Args decoded;
    if (auto err = decodeAll(name, args, decoded, std::make_index_sequence<Sig::arity>{})) return fail(*err);
    using R = decltype(std::apply([&](auto&&... a) { return (app->*M)(a...); }, decoded));
    if constexpr (std::is_void_v<R>) {
      std::apply([&](auto&&... a) { (app->*M)(a...); }, decoded);
      return Json(nullptr);
    } else {
      return toReply(std::apply([&](auto&&... a) { return (app->*M)(a...); }, decoded));
    }
  };
}

Bindings::Bindings(App& app) : app_(app) {
  // Session
  bind<&App::Init>("Init");
  bind<&App::ResumeSession>("ResumeSession");
  bind<&App::Login>("Login");
  bind<&App::Refresh>("Refresh");
  bind<&App::Logout>("Logout");
  bind<&App::MyUserID>("MyUserID");
  bind<&App::Call>("Call");
  bind<&App::OpenURL>("OpenURL");
  bind<&App::OpenAd>("OpenAd");
  bind<&App::OpenWebsite>("OpenWebsite");
  bind<&App::OpenCommunity>("OpenCommunity");
  // Chat
  bind<&App::ChatHistory>("ChatHistory");
  bind<&App::SendChat>("SendChat");
  bind<&App::DeleteChat>("DeleteChat");
  // Channel
  bind<&App::JoinChannel>("JoinChannel");
  bind<&App::LeaveChannel>("LeaveChannel");
  bind<&App::NetworkStatus>("NetworkStatus");
  // Network quality
  bind<&App::PingOverlay>("PingOverlay");
  bind<&App::SetPingOverlay>("SetPingOverlay");
  bind<&App::PingChat>("PingChat");
  bind<&App::SetPingChat>("SetPingChat");
  // Rooms
  bind<&App::ListRooms>("ListRooms");
  bind<&App::CurrentRoom>("CurrentRoom");
  bind<&App::CreateRoom>("CreateRoom");
  bind<&App::JoinRoom>("JoinRoom");
  bind<&App::LeaveRoom>("LeaveRoom");
  bind<&App::MarkRoomPlaying>("MarkRoomPlaying");
  // Updates
  bind<&App::ApplyUpdate>("ApplyUpdate");
  // UI bundles
  bind<&App::UIReady>("UIReady");
  bind<&App::UIVersion>("UIVersion");
  // Reads of state: they answer on the caller's thread.
  for (const char* name : {"MyUserID", "UIVersion"}) (*table_)[name].immediate = true;
  // The game on disk
  bind<&App::ChooseGameDir>("ChooseGameDir");
  bind<&App::GameFingerprint>("GameFingerprint");
  bind<&App::SystemCheck>("SystemCheck");
  bind<&App::FixSystem>("FixSystem");
}

Result<Json> Bindings::invoke(const std::string& method, const Json& args) const {
  auto it = table_->find(method);
  if (it == table_->end()) return fail("unknown method " + method);
  return it->second.handler(args);
}

bool Bindings::immediate(const std::string& method) const {
  auto it = table_->find(method);
  return it != table_->end() && it->second.immediate;
}

void Bindings::call(const std::string& method, Json args, Reply given) const {
  // Every failed page call leaves its method and its error in the log: the
  // page shows the player one sentence, the log keeps the whole cause. The
  // arguments stay out (a login carries a password).
  Reply reply = [method, given = std::move(given)](Result<Json> r) {
    if (!r) log::printf("page call {}: {}", method, r.error().text());
    given(std::move(r));
  };
  auto it = table_->find(method);
  if (it == table_->end()) {
    reply(fail("unknown method " + method));
    return;
  }
  if (it->second.immediate) {
    reply(it->second.handler(args));
    return;
  }
  // The job holds the table and the queue itself: it may run after this
  // Bindings is gone (App waits for its tasks only in its own destructor).
  auto job = [table = table_, method, args = std::move(args), reply = std::move(reply)] {
    auto e = table->find(method);
    reply(e->second.handler(args));
  };
  {
    std::lock_guard lock(queue_->mu);
    queue_->jobs.push_back(std::move(job));
    if (queue_->workers >= kMaxCallThreads) return;
    ++queue_->workers;
  }
  app_.tasks().go([q = queue_] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard lock(q->mu);
        if (q->jobs.empty()) {
          --q->workers;
          return;
        }
        next = std::move(q->jobs.front());
        q->jobs.pop_front();
      }
      next();
    }
  });
}

}  // namespace vln::app
