#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

#include "platform/windows/net.h"
#include "platform/windows/testutil.h"
#include "platform/windows/winutil.h"

namespace vln::platform {
namespace {

std::string swapCase(std::string s) {
  for (auto& c : s) c = std::isupper(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : char(std::toupper(c));
  return s;
}

TEST(AdapterIndex, FindsAdaptersByEitherNameIgnoringCase) {
  auto list = testing::systemAdapters();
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
  auto list = testing::systemAdapters();
  ASSERT_FALSE(list.empty());
  auto r = win::adapterIndexWith(list.back().friendlyName, AdapterName::FriendlyName, 16);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, std::optional<unsigned>(list.back().index));
}

}  // namespace
}  // namespace vln::platform
