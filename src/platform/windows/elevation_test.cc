#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/windows/testutil.h"

namespace vln::platform {
namespace {

// Whether the token's Administrators group is in force: true for an
// elevated administrator (or one without UAC), false for a standard user and
// for an administrator's filtered token, where that group is deny-only.
bool administratorsGroupEnabled() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                &admins)) {
    ADD_FAILURE() << "AllocateAndInitializeSid: " << GetLastError();
    return false;
  }
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) ADD_FAILURE() << "CheckTokenMembership: " << GetLastError();
  FreeSid(admins);
  return member != FALSE;
}

TEST(IsElevated, AgreesWithTheAdministratorsGroup) {
  EXPECT_EQ(isElevated(), administratorsGroupEnabled());
  EXPECT_EQ(isElevated(), isElevated());
}

// A child started by us runs with a copy of our token.
TEST(IsElevated, ChildHasTheSameAnswer) {
  auto run = testing::runChild({"elevated"});
  ASSERT_TRUE(run.has_value()) << run.error().text();
  ASSERT_TRUE(run->status.has_value()) << run->output;
  EXPECT_EQ(run->output, isElevated() ? "elevated\n" : "not elevated\n");
}

}  // namespace
}  // namespace vln::platform
