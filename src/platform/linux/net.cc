// Network facts of this machine: adapters and the file capability the
// overlay engine needs.
#include <ifaddrs.h>
#include <net/if.h>
#include <strings.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace vln::platform {

bool hasNetAdminCapability(const std::filesystem::path& program) {
  // struct vfs_cap_data: magic_etc, then (permitted, inheritable) pairs of
  // 32-bit little-endian words.
  unsigned char buf[64];
  ssize_t n = ::getxattr(program.c_str(), "security.capability", buf, sizeof buf);
  if (n < 12) return false;
  auto word = [&](int i) {
    return uint32_t(buf[4 * i]) | uint32_t(buf[4 * i + 1]) << 8 | uint32_t(buf[4 * i + 2]) << 16 |
           uint32_t(buf[4 * i + 3]) << 24;
  };
  constexpr uint32_t kEffective = 0x000001;  // VFS_CAP_FLAGS_EFFECTIVE
  constexpr int kNetAdmin = 12;              // CAP_NET_ADMIN
  uint32_t magic = word(0), permitted = word(1);
  return (magic & kEffective) && (permitted & (1u << kNetAdmin));
}

Result<std::optional<unsigned>> adapterIndex(const std::string& name, AdapterName) {
  // Linux has one name per interface: both kinds compare it.
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return fail(std::string("getifaddrs: ") + std::strerror(errno));
  unsigned index = 0;
  for (ifaddrs* a = list; a != nullptr && index == 0; a = a->ifa_next) {
    if (a->ifa_name != nullptr && ::strcasecmp(a->ifa_name, name.c_str()) == 0) index = ::if_nametoindex(a->ifa_name);
  }
  ::freeifaddrs(list);
  if (index == 0) return std::optional<unsigned>();
  return std::optional<unsigned>(index);
}

}  // namespace vln::platform
