#include "uibundle/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "base/crypto.h"
#include "base/files.h"
#include "base/quote.h"
#include "base/errorf.h"
#include "testing/fsizelimit.h"
#include "testing/filemode.h"
#include "testing/tempdir.h"
#include "uibundle/pack.h"

namespace vln::uibundle {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The parts of a bundle, each of which a test may spoil before writing.
struct Parts {
  Entries files{{"index.html", "<!doctype html><title>Zera Velmora</title>"},
                {"app.js", "// @ts-check\nconsole.log('vln');\n"},
                {"img/logo.svg", "<svg/>"}};
  std::string version = "0.1.7";
  std::string minApp = "0.1.0";
  std::function<void(Manifest&)> editManifest;   // before signing
  std::function<void(std::string&)> editBytes;   // after signing
  std::optional<std::string> rawManifest;        // signed as it stands
  std::optional<std::string> signature;          // replaces the real one
  bool withManifest = true;
  bool withSignature = true;
  Entries extra;                                 // appended entries
  std::vector<std::string> drop;                 // file entries left out of the zip
};

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key = *crypto::ed25519Generate();
    other = *crypto::ed25519Generate();
  }

  fs::path write(const Parts& p, const std::string& name = "bundle.zip") {
    PackOptions o{p.version, p.minApp, *parseRFC3339("2026-12-15T10:00:00Z"), key.privateKey};
    Manifest m = manifestFor(p.files, o);
    if (p.editManifest) p.editManifest(m);
    std::string bytes = p.rawManifest ? *p.rawManifest : dumpJson(toJson(m), 2);
    std::string sig = *signatureFor(bytes, key.privateKey);
    if (p.editBytes) p.editBytes(bytes);
    if (p.signature) sig = *p.signature;
    Entries entries;
    if (p.withManifest) entries.emplace_back("manifest.json", bytes);
    if (p.withSignature) entries.emplace_back("manifest.sig", sig);
    for (const auto& [path, data] : p.files) {
      if (std::find(p.drop.begin(), p.drop.end(), path) == p.drop.end()) entries.emplace_back("files/" + path, data);
    }
    for (const auto& e : p.extra) entries.push_back(e);
    fs::path out = dir.path() / name;
    EXPECT_TRUE(writeZip(out, entries).has_value());
    return out;
  }

  Result<std::unique_ptr<Bundle>> open(const fs::path& zip) { return Bundle::Open(zip, key.publicKey); }

  std::string openError(const Parts& p) {
    auto b = open(write(p));
    if (b) return "<opened>";
    return b.error().text();
  }

  vln::testing::TempDir dir;
  crypto::Ed25519KeyPair key;
  crypto::Ed25519KeyPair other;
};

// Rewrites a field of the central directory (and the local header) of one
// entry: the sizes and checksums that the archive declares.
void patchEntry(const fs::path& zip, const std::string& name, size_t centralOffset, size_t localOffset,
                uint32_t value) {
  std::string data = *files::readFile(zip);
  auto put = [&](size_t at) { std::memcpy(&data[at], &value, 4); };
  for (size_t i = 0; i + 46 < data.size(); ++i) {
    if (std::memcmp(&data[i], "PK\x01\x02", 4) != 0) continue;
    uint16_t nameLen;
    std::memcpy(&nameLen, &data[i + 28], 2);
    if (data.compare(i + 46, nameLen, name) != 0) continue;
    put(i + centralOffset);
    uint32_t local;
    std::memcpy(&local, &data[i + 42], 4);
    put(local + localOffset);
  }
  ASSERT_TRUE(files::writeAtomic(zip, data).has_value());
}
constexpr size_t kCentralCrc = 16, kLocalCrc = 14, kCentralSize = 24, kLocalSize = 22;

TEST_F(ArchiveTest, SignedBundleOpensVerifiesAndExtracts) {
  auto b = open(write(Parts{}));
  ASSERT_TRUE(b.has_value()) << b.error().text();
  EXPECT_EQ((*b)->manifest().Version, "0.1.7");
  EXPECT_EQ((*b)->manifest().Files.size(), 3u);
  ASSERT_TRUE((*b)->Verify().has_value());

  fs::path dest = dir.path() / "ui" / "0.1.7";
  fs::create_directories(dest);
  std::ofstream(dest / "stale.js") << "old";
  ASSERT_TRUE((*b)->Extract(dest).has_value());
  EXPECT_EQ(files::readFile(dest / "img" / "logo.svg").value(), "<svg/>");
  EXPECT_FALSE(fs::exists(dest / "stale.js")) << "the folder is replaced as a whole";
  EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".part")));
  if (vln::testing::kFileModes) {
    EXPECT_EQ(vln::testing::modeOf(dest / "img"), 0755u);
  }
}

TEST_F(ArchiveTest, SignatureChecks) {
  struct Case {
    const char* name;
    std::function<void(Parts&)> spoil;
    const char* error;
  } cases[] = {
      {"no signature", [](Parts& p) { p.withSignature = false; }, "gói giao diện thiếu manifest hoặc chữ ký"},
      {"no manifest", [](Parts& p) { p.withManifest = false; }, "gói giao diện thiếu manifest hoặc chữ ký"},
      {"one byte changed", [](Parts& p) { p.editBytes = [](std::string& b) { b[b.find("0.1.7")] = '1'; }; },
       "chữ ký gói giao diện không hợp lệ"},
      {"signed by another key", [](Parts&) {}, "chữ ký gói giao diện không hợp lệ"},
      {"not Base64", [](Parts& p) { p.signature = "!!!"; }, "chữ ký gói giao diện không hợp lệ"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p;
    c.spoil(p);
    if (std::string(c.name) == "signed by another key") {
      PackOptions o{p.version, p.minApp, *parseRFC3339("2026-12-15T10:00:00Z"), other.privateKey};
      p.signature = *signatureFor(dumpJson(toJson(manifestFor(p.files, o)), 2), other.privateKey);
    }
    EXPECT_EQ(openError(p), c.error);
  }
  // White space around the Base64 text is ignored.
  Parts spaced;
  PackOptions o{spaced.version, spaced.minApp, *parseRFC3339("2026-12-15T10:00:00Z"), key.privateKey};
  spaced.signature = "  \r\n" + *signatureFor(dumpJson(toJson(manifestFor(spaced.files, o)), 2), key.privateKey) + "\r\n";
  EXPECT_EQ(openError(spaced), "<opened>");
}

TEST_F(ArchiveTest, ManifestChecks) {
  struct Case {
    const char* name;
    std::function<void(Parts&)> spoil;
    std::string error;
  } cases[] = {
      {"bad version", [](Parts& p) { p.version = "bản mới"; }, "manifest: version"},
      {"empty min_app", [](Parts& p) { p.minApp = ""; }, "manifest: min_app"},
      {"empty index digest", [](Parts& p) { p.editManifest = [](Manifest& m) { m.Files["index.html"] = ""; }; },
       "manifest: files"},
      {"no files", [](Parts& p) { p.editManifest = [](Manifest& m) { m.Files.clear(); }; }, "manifest: files"},
      {"no index.html", [](Parts& p) { p.files.erase(p.files.begin()); }, "manifest: files"},
      {"501 files",
       [](Parts& p) {
         for (int i = 0; i < 498; ++i) p.files.emplace_back(fmt::format("m/{}.js", i), "x");
       },
       "manifest: files"},
      {"listed file missing from the archive", [](Parts& p) { p.drop = {"app.js"}; }, "manifest: file \"app.js\""},
      {"unlisted file", [](Parts& p) { p.extra = {{"files/x.js", "evil()"}}; }, "gói giao diện có file lạ hoặc quá lớn"},
      {"not JSON", [](Parts& p) { p.rawManifest = "{"; }, parseJson("{").error().text()},
      {"wrong types", [](Parts& p) { p.rawManifest = R"({"version":"0.1.7","min_app":"0.1.0","files":[]})"; },
       "manifest: files must be an object, not array"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Parts p;
    c.spoil(p);
    EXPECT_EQ(openError(p), c.error);
  }
  // 500 files are fine; entries outside "files/" and folders are ignored.
  Parts fine;
  for (int i = 0; i < 497; ++i) fine.files.emplace_back(fmt::format("m/{}.js", i), "x");
  fine.extra = {{"readme.txt", "hello"}, {"files/img/", ""}};
  EXPECT_EQ(openError(fine), "<opened>");
}

TEST_F(ArchiveTest, PathsThatClimbOutOrAreNotCanonicalAreRefused) {
  for (std::string bad : {"a/../b", "./a", "/a", "c:a", "C:/a", "a//b", "a\\b", "../x", "a/", "a/./b", "a/.."}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(validPath(bad));
    Parts p;
    p.files.emplace_back(bad, "x");
    EXPECT_EQ(openError(p), "manifest: file " + quote(bad));
  }
  for (std::string good : {"index.html", "modules/chat.js", "a.b/c..d", "fonts/Be Vietnam Pro.woff2"}) {
    EXPECT_TRUE(validPath(good)) << good;
  }
}

TEST_F(ArchiveTest, SizeLimits) {
  // A manifest one byte over 1 MiB.
  Parts big;
  big.editManifest = [](Manifest& m) { m.MinApp = "0.1.0"; };
  big.editBytes = [](std::string& b) { b.append(kMaxManifest + 1 - b.size(), ' '); };
  EXPECT_EQ(openError(big), "manifest.json quá lớn");

  Parts longSig;
  longSig.signature = std::string(1025, 'A');
  EXPECT_EQ(openError(longSig), "manifest.sig quá lớn");

  // Declared sizes above 60 MiB in all: a very compressible file.
  Parts huge;
  huge.files.emplace_back("big.bin", std::string((60u << 20) + 1, '\0'));
  EXPECT_EQ(openError(huge), "gói giao diện có file lạ hoặc quá lớn");
}

TEST_F(ArchiveTest, UpperCaseDigestFailsVerify) {
  Parts p;
  p.editManifest = [](Manifest& m) {
    for (auto& c : m.Files["app.js"]) c = static_cast<char>(std::toupper(c));
  };
  auto b = open(write(p));
  ASSERT_TRUE(b.has_value());
  auto st = (*b)->Verify();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(), "file app.js không khớp chữ ký");
}

TEST_F(ArchiveTest, DamagedEntryIsReportedAndNothingIsExtracted) {
  Parts p;
  p.files[1].second = std::string(100000, 'x');  // deflated, so a bad checksum shows at the end
  fs::path zip = write(p);
  patchEntry(zip, "files/app.js", kCentralCrc, kLocalCrc, 0x12345678);
  auto b = open(zip);
  ASSERT_TRUE(b.has_value()) << b.error().text();
  auto st = (*b)->Verify();
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().text(), StartsWith("file app.js hỏng: "));
  EXPECT_NE(st.error().cause(), nullptr);

  fs::path dest = dir.path() / "out";
  EXPECT_FALSE((*b)->Extract(dest).has_value());
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_FALSE(fs::exists(dir.path() / "out.part"));
}

// An entry that holds more than its declared size (a lying header, or a
// zip bomb that declares little): what is read never goes past the
// declared size and the digest or checksum refuses it; nothing lands in
// the destination.
TEST_F(ArchiveTest, EntryLargerThanDeclaredIsRefused) {
  for (size_t real : {size_t{100000}, size_t{64} << 20}) {
    SCOPED_TRACE(real);
    Parts p;
    p.files[1].second = std::string(real, 'z');
    fs::path zip = write(p);
    patchEntry(zip, "files/app.js", kCentralSize, kLocalSize, 1000);
    auto b = open(zip);
    ASSERT_TRUE(b.has_value()) << b.error().text();
    EXPECT_FALSE((*b)->Verify().has_value());
    fs::path dest = dir.path() / "lying";
    EXPECT_FALSE((*b)->Extract(dest).has_value());
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(fs::exists(dir.path() / "lying.part"));
  }
}

TEST_F(ArchiveTest, FullDiskLeavesTheOldFolderIntact) {
  if (auto why = vln::testing::FileSizeLimit::unavailable()) GTEST_SKIP() << *why;
  Parts p;
  p.files.emplace_back("big.bin", std::string(2 << 20, 'b'));
  auto b = open(write(p));
  ASSERT_TRUE(b.has_value());
  fs::path dest = dir.path() / "ui" / "0.1.7";
  fs::create_directories(dest);
  std::ofstream(dest / "index.html") << "old page";

  Status st;
  {
    vln::testing::FileSizeLimit full(1 << 20);
    st = (*b)->Extract(dest);
  }

  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().text(), HasSubstr("big.bin"));
  EXPECT_EQ(files::readFile(dest / "index.html").value(), "old page");
  EXPECT_FALSE(fs::exists(fs::path(dest.string() + ".part")));
}

TEST_F(ArchiveTest, UnreadableArchive) {
  std::ofstream(dir.path() / "junk.zip") << "not a zip";
  for (const fs::path& p : {dir.path() / "missing.zip", dir.path() / "junk.zip"}) {
    auto b = open(p);
    ASSERT_FALSE(b.has_value());
    EXPECT_THAT(b.error().text(), StartsWith("không đọc được gói giao diện: "));
  }
}

TEST(BuiltinKey, IsThirtyTwoBytes) { EXPECT_EQ(builtinKey().size(), 32u); }

}  // namespace
}  // namespace vln::uibundle
