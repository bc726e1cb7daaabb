// The single list of App methods that the page can call. Each entry decodes
// the JSON arguments of a page call, calls the method and encodes its result
// (records by their keys, null for none); an error becomes a failed call
// carrying the error's text. Every call runs on a task of its own.
#pragma once

#include <functional>
#include <map>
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

  explicit Bindings(App& app);

  // Names of the bound methods, in table order.
  const std::vector<std::string>& names() const { return names_; }
  bool has(const std::string& method) const { return table_.contains(method); }
  // Runs the call on the calling thread. args must be a JSON array.
  Result<Json> invoke(const std::string& method, const Json& args) const;
  // Runs the call on a task of App's and hands the outcome to reply there.
  void call(const std::string& method, Json args, Reply reply) const;

 private:
  using Handler = std::function<Result<Json>(const Json& args)>;
  template <auto Method>
  void bind(const char* name);

  App& app_;
  std::vector<std::string> names_;
  std::map<std::string, Handler> table_;
};

}  // namespace vln::app
