// The program file as Windows reads it: a windowed 64-bit program whose
// resources carry the manifest (administrator rights, DPI awareness,
// common controls 6, the supported systems), the version record and the
// icon. zera-velmora.exe is built beside the test program.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace vln::shell {
namespace {

std::filesystem::path programFile() {
  auto self = platform::programPath();
  if (!self) return {};
  return self->parent_path() / L"zera-velmora.exe";
}

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = programFile();
    ASSERT_TRUE(std::filesystem::exists(exe_)) << "zera-velmora.exe is built beside the tests";
    module_ = LoadLibraryExW(exe_.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }

  std::string resource(LPCWSTR type, LPCWSTR name) {
    HRSRC r = FindResourceW(module_, name, type);
    if (!r) return {};
    HGLOBAL g = LoadResource(module_, r);
    const char* data = static_cast<const char*>(LockResource(g));
    return data ? std::string(data, SizeofResource(module_, r)) : std::string();
  }

  std::wstring versionValue(const std::wstring& name) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe_.c_str(), &ignored);
    if (size == 0) return {};
    std::string block(size, '\0');
    if (!GetFileVersionInfoW(exe_.c_str(), 0, size, block.data())) return {};
    wchar_t* value = nullptr;
    UINT len = 0;
    const std::wstring path = L"\\StringFileInfo\\040904b0\\" + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &len) || !value) return {};
    return std::wstring(value, len > 0 ? len - 1 : 0);
  }

  std::filesystem::path exe_;
  HMODULE module_ = nullptr;
};

TEST_F(ProgramFile, ManifestAsksForAdministratorAndPerMonitorDpi) {
  const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty()) << "no manifest resource 1";
  for (const char* part : {
           R"(level="requireAdministrator")",
           R"(uiAccess="false")",
           "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
           "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
       }) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }
  // One manifest only: the toolchain's default one would be a second.
  int manifests = 0;
  EnumResourceNamesW(
      module_, MAKEINTRESOURCEW(24),
      [](HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) -> BOOL {
        ++*reinterpret_cast<int*>(count);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&manifests));
  EXPECT_EQ(manifests, 1);
}

TEST_F(ProgramFile, VersionRecordNamesTheProduct) {
  EXPECT_EQ(versionValue(L"ProductName"), L"Zera Velmora");
  EXPECT_EQ(versionValue(L"FileDescription"), L"Zera Velmora");
  EXPECT_EQ(versionValue(L"ProductVersion"), L"0.1.1");
  EXPECT_EQ(versionValue(L"FileVersion"), L"0.1.1");
  EXPECT_EQ(versionValue(L"OriginalFilename"), L"zera-velmora.exe");
}

TEST_F(ProgramFile, CarriesItsIconInTheSizesWindowsShows) {
  for (int size : {16, 32, 48, 256}) {
    HICON icon = static_cast<HICON>(LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_NE(icon, nullptr) << size;
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bm{};
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    // An exact size of the icon group, not a stretched neighbour.
    EXPECT_EQ(bm.bmWidth, size);
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
  }
}

TEST_F(ProgramFile, IsAWindowed64BitProgram) {
  std::ifstream in(exe_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), sizeof(IMAGE_DOS_HEADER));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), bytes.size());
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

}  // namespace
}  // namespace vln::shell
