#include <cstdio>

#include "helper/dplay.h"

namespace vln::helper {

std::string guidString(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof(buf), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.data1),
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                g.data4[7]);
  return buf;
}

std::vector<RegistryValue> aoeRegistryValues(std::string_view dir, std::string_view exe, std::string_view args) {
  while (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
  return {
      {"Guid", guidString(kAoeApplication)},
      {"File", std::string(exe)},
      {"Path", std::string(dir)},
      {"CommandLine", std::string(args)},
      {"CurrentDirectory", std::string(dir)},
  };
}

Error hresultError(uint32_t code) {
  std::string text;
  if (code == kClassNotRegistered) {
    text = "DirectPlay chưa được bật trên Windows (REGDB_E_CLASSNOTREG)";
  } else if (code == kNoSessions) {
    text = "không tìm thấy trận (DPERR_NOSESSIONS)";
  } else {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "DirectPlay lỗi 0x%08X", static_cast<unsigned>(code));
    text = buf;
  }
  return Error::with_detail(std::move(text), HResult{code});
}

std::optional<uint32_t> hresultOf(const Error& err) {
  if (const HResult* h = errors::as<HResult>(err)) return h->code;
  return std::nullopt;
}

Result<std::vector<Session>> DirectPlay::EnumSessions(std::string_view address, const Guid& application,
                                                      uint32_t timeoutMs) {
  auto e = NewEnumerator(address);
  if (!e) return fail(e.error());
  return (*e)->Sessions(application, timeoutMs);
}

}  // namespace vln::helper
