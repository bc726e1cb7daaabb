#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

#include "platform/windows/net.h"
#include "platform/windows/winutil.h"

namespace vln::platform {
namespace {

struct Adapter {
  std::string description, friendlyName;
  unsigned index;
};

// The adapters as the system lists them, read here independently.
std::vector<Adapter> adapters() {
  ULONG size = 64 * 1024;
  std::vector<unsigned char> buf(size);
  std::vector<Adapter> out;
  if (GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_INCLUDE_ALL_INTERFACES, nullptr,
                           reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size) != NO_ERROR) {
    return out;
  }
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    out.push_back({win::narrow(a->Description), win::narrow(a->FriendlyName), a->IfIndex});
  }
  return out;
}

std::string swapCase(std::string s) {
  for (auto& c : s) c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
  return s;
}

TEST(AdapterIndex, FindsAdaptersByEitherNameIgnoringCase) {
  auto list = adapters();
  ASSERT_FALSE(list.empty());
  const auto& a = list.front();
  auto byDesc = adapterIndex(swapCase(a.description), AdapterName::Description);
  ASSERT_TRUE(byDesc) << byDesc.error().text();
  EXPECT_EQ(*byDesc, std::optional<unsigned>(a.index));
  auto byName = adapterIndex(swapCase(a.friendlyName), AdapterName::FriendlyName);
  ASSERT_TRUE(byName);
  EXPECT_EQ(*byName, std::optional<unsigned>(a.index));
  EXPECT_EQ(*adapterIndex("LangVelmora-no-such-adapter", AdapterName::FriendlyName), std::nullopt);
}

TEST(AdapterIndex, ABufferTooSmallIsAskedForAgainWithTheReportedSize) {
  auto list = adapters();
  ASSERT_FALSE(list.empty());
  auto r = win::adapterIndexWith(list.back().friendlyName, AdapterName::FriendlyName, 16);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::optional<unsigned>(list.back().index));
}

}  // namespace
}  // namespace vln::platform
