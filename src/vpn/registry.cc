#include "vpn/registry.h"

#include "base/quote.h"

namespace vln::vpn {

Registry::Registry(Network* nebula, Network* softether, Network* noop)
    : byName_{{"nebula", nebula}, {"softether", softether}, {"noop", noop}} {}

Result<Network*> Registry::For(const std::string& name) const {
  auto it = byName_.find(name);
  if (it == byName_.end()) {
    return fail("phiên bản này chưa hỗ trợ kiểu kết nối " + quote(name) + ", vui lòng cập nhật phần mềm");
  }
  return it->second;
}

}  // namespace vln::vpn
