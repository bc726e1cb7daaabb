// Network adapters by name (GetAdaptersAddresses).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "platform/windows/net.h"
#include "platform/windows/winutil.h"

namespace vln::platform {

namespace win {

Result<std::optional<unsigned>> adapterIndexWith(const std::string& name, AdapterName which, unsigned long firstSize) {
  auto wanted = widen(name);
  if (!wanted) return std::optional<unsigned>();
  // The list can grow between two calls: each answer that the buffer is
  // too small names the size needed now; three calls at most.
  ULONG size = firstSize;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int call = 0; call < 3 && rc == ERROR_BUFFER_OVERFLOW; ++call) {
    buf.assign(size ? size : 1, 0);
    size = static_cast<ULONG>(buf.size());
    rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc == ERROR_BUFFER_OVERFLOW) return std::optional<unsigned>();
  if (rc == ERROR_NO_DATA) return std::optional<unsigned>();
  if (rc != NO_ERROR) return fail("GetAdaptersAddresses: " + errorText(rc));
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr; a = a->Next) {
    const wchar_t* have = which == AdapterName::Description ? a->Description : a->FriendlyName;
    if (have == nullptr) continue;
    if (CompareStringOrdinal(have, -1, wanted->c_str(), -1, TRUE) == CSTR_EQUAL) {
      return std::optional<unsigned>(a->IfIndex);
    }
  }
  return std::optional<unsigned>();
}

}  // namespace win

Result<std::optional<unsigned>> adapterIndex(const std::string& name, AdapterName which) {
  return win::adapterIndexWith(name, which, 16384);
}

bool hasNetAdminCapability(const std::filesystem::path&) { return false; }

}  // namespace vln::platform
