#include "vpn/interfaces.h"

#include "base/quote.h"

namespace vln::vpn {

Result<unsigned> findInterface(const std::string& name, platform::AdapterName which) {
  auto index = platform::adapterIndex(name, which);
  if (!index) return fail(index.error());
  if (!*index) return fail("không tìm thấy card mạng " + quote(name));
  return **index;
}

Result<unsigned> interfaceIndex(const std::string& name) {
  return findInterface(name, platform::AdapterName::Description);
}

Result<unsigned> interfaceIndexByAlias(const std::string& name) {
  return findInterface(name, platform::AdapterName::FriendlyName);
}

}  // namespace vln::vpn
