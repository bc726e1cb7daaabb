// The single list of App methods that the page can call. Each entry decodes
// the JSON arguments of a page call, calls the method and encodes its result
// (records by their keys, null for none); an error becomes a failed call
// carrying the error's text. Calls that only read state answer at once on
// the caller's thread; every other call runs on one of at most
// kMaxCallThreads tasks of App's, in the order the calls came.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "app/app.h"
#include "base/error.h"
#include "base/json.h"

namespace vln::app {

class Bindings {
 public:
  using Reply = std::function<void(Result<Json>)>;
  // A page that fires many calls at once (or a stuck server) must not turn
  // into hundreds of threads; calls beyond this wait for a free one.
  static constexpr size_t kMaxCallThreads = 16;

  explicit Bindings(App& app);

  // Names of the bound methods, in table order.
  const std::vector<std::string>& names() const { return names_; }
  bool has(const std::string& method) const { return table_->contains(method); }
  // Runs the call on the calling thread. args must be a JSON array.
  Result<Json> invoke(const std::string& method, const Json& args) const;
  // Runs the call and hands the outcome to reply: at once for the calls
  // that only read state, otherwise on a task of App's. Pending calls hold
  // what they use, so Bindings may go before App has waited for its tasks.
  void call(const std::string& method, Json args, Reply reply) const;
  // Whether the method answers on the caller's thread.
  bool immediate(const std::string& method) const;

 private:
  using Handler = std::function<Result<Json>(const Json& args)>;
  struct Entry {
    Handler handler;
    bool immediate = false;
  };
  using Table = std::map<std::string, Entry>;
  // The calls waiting for a thread, and the threads at work on them.
  struct Queue {
    std::mutex mu;
    std::deque<std::function<void()>> jobs;
    size_t workers = 0;
  };
  template <auto Method>
  void bind(const char* name);

  App& app_;
  std::vector<std::string> names_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace vln::app
