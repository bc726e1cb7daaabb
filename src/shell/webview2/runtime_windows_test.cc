// Finding the WebView2 runtime as an installer leaves it: a registry value
// naming the current version folder, version folders side by side, each
// with the client library in EBWebView\x64. The keys are the test's own
// under HKCU, in the same shape as the installer's.
#include "shell/webview2/runtime.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/windows/winutil.h"
#include "testing/tempdir.h"

namespace vln::shell {
namespace {

namespace fs = std::filesystem;

class RuntimeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = L"Software\\VlnTest\\WebView2-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount64());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }

  // A key of the test named channel whose EBWebView value is folder.
  RuntimeKey registered(const std::wstring& channel, const fs::path& folder) {
    RuntimeKey key{HKEY_CURRENT_USER, base_ + L"\\ClientState\\" + channel, 0};
    HKEY h = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key.root, key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = folder.wstring();
    RegSetValueExW(h, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
    return key;
  }
  RuntimeKey unregistered(const std::wstring& channel) {
    return RuntimeKey{HKEY_CURRENT_USER, base_ + L"\\ClientState\\" + channel, 0};
  }

  // A version folder under Application, with or without its library.
  fs::path version(const std::string& name, bool library = true, const std::string& install = "Application") {
    fs::path folder = dir_.path() / install / name;
    fs::create_directories(folder / "EBWebView" / "x64");
    if (library) std::ofstream(folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll") << "MZ";
    return folder;
  }

  std::wstring base_;
  testing::TempDir dir_;
};

TEST_F(RuntimeSearch, TheRegisteredFolderWithItsLibrary) {
  const fs::path folder = version("120.0.2210.91");
  auto r = findRuntime({unregistered(L"stable"), registered(L"beta", folder)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->version, "120.0.2210.91");
  EXPECT_EQ(r->folder, folder);
  EXPECT_EQ(r->library, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
}

// An update leaves the old folder beside the new one; one whose library is
// missing (an interrupted update) is passed over for a complete one.
TEST_F(RuntimeSearch, TheNewestUsableVersionBesideTheRegisteredOne) {
  version("119.0.2151.97");
  version("121.0.2277.83");
  version("122.0.0.1", /*library=*/false);
  version("not-a-version");
  version("9999.0.0");  // three numbers: not a runtime's folder
  const fs::path registeredFolder = version("120.0.2210.91", /*library=*/false);
  auto r = findRuntime({registered(L"stable", registeredFolder)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->version, "121.0.2277.83");
}

TEST_F(RuntimeSearch, TheFirstKeyWithAUsableRuntimeWins) {
  // The stable runtime's folder is gone entirely; the beta's is there.
  const fs::path missing = dir_.path() / "Gone" / "120.0.2210.91";
  const fs::path beta = version("121.0.2277.83", true, "Beta");
  const fs::path dev = version("130.0.1.1", true, "Dev");
  auto r = findRuntime({registered(L"stable", missing), registered(L"beta", beta), registered(L"dev", dev)});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->folder, beta);
}

TEST_F(RuntimeSearch, NothingUsableSaysWhatWasLookedAt) {
  auto none = findRuntime({unregistered(L"stable"), unregistered(L"beta")});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no WebView2 runtime is registered");

  // Too old for the interfaces the window uses.
  const fs::path old = version("85.0.564.44");
  auto tooOld = findRuntime({registered(L"stable", old)});
  ASSERT_FALSE(tooOld);
  EXPECT_NE(tooOld.error().text().find("no usable WebView2 runtime"), std::string::npos) << tooOld.error().text();
  EXPECT_NE(tooOld.error().text().find(platform::win::narrow(old.wstring())), std::string::npos)
      << tooOld.error().text();
}

TEST(RuntimeVersion, ComparesNumbersNotText) {
  EXPECT_TRUE(versionLess("9.0.0.0", "10.0.0.0"));
  EXPECT_TRUE(versionLess("86.0.616.0", "86.0.616.1"));
  EXPECT_FALSE(versionLess("86.0.616.0", "86.0.616.0"));
  EXPECT_FALSE(versionLess("120.0.0.0", "86.0.616.0"));
  EXPECT_FALSE(versionLess("86.0.616", "120.0.0.0"));
  EXPECT_FALSE(versionLess("1.2.3.x", "120.0.0.0"));
}

TEST(RuntimeKeys, StableFirstMachineBeforeUserInTheInstallersView) {
  auto keys = runtimeKeys();
  ASSERT_EQ(keys.size(), 8u);
  EXPECT_EQ(keys[0].root, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(keys[0].view, static_cast<REGSAM>(KEY_WOW64_32KEY));
  EXPECT_EQ(keys[0].path, L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}");
  EXPECT_EQ(keys[1].root, HKEY_CURRENT_USER);
  EXPECT_EQ(keys[1].path, keys[0].path);
}

}  // namespace
}  // namespace vln::shell
