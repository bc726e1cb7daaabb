// A UI bundle is the page the client runs, downloaded from the network:
// whatever bytes arrive as the archive, Bundle::Open must only accept what
// the key signed. An archive that opens carries a manifest whose exact
// bytes verify under the key it was opened with, reads back to the same
// manifest, and opens under no other key; when its files check out, the
// extracted folder holds exactly the manifest's files with their digests.
//
// The archives are signed with a key kept for this target alone
// (tests/fuzz/archive_fuzz.pem, trusted by no build); the seeds were made
// with vln-bundle and that key.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/files.h"
#include "uibundle/archive.h"

namespace {

namespace fs = std::filesystem;
using namespace vln;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "bundle: %s\n", what.c_str());
  std::abort();
}

struct Setup {
  std::string key;    // the public half of the fuzz key
  std::string other;  // another key, which signed nothing here
  int fd = -1;        // the archive: a file in memory, so no run leaves one behind
  fs::path zip;
};

Setup& setup() {
  static Setup s = [] {
    Setup s;
    auto pem = files::readFile(VLN_FUZZ_BUNDLE_KEY);
    if (!pem) broken("no key: " + pem.error().text());
    auto pair = crypto::ed25519FromPem(*pem);
    if (!pair) broken("bad key: " + pair.error().text());
    s.key = pair->publicKey;
    auto other = crypto::ed25519Generate();
    if (!other) broken("no second key");
    s.other = other->publicKey;
    s.fd = ::memfd_create("bundle.zip", 0);
    if (s.fd < 0) broken("no memory file");
    s.zip = "/proc/self/fd/" + std::to_string(s.fd);
    return s;
  }();
  return s;
}

void checkExtracted(const fs::path& dest, const uibundle::Manifest& m) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) broken("a link in the extracted folder");
    if (!it->is_regular_file()) continue;
    auto sum = crypto::sha256File(it->path());
    if (!sum) broken("extracted file unreadable");
    found[it->path().lexically_relative(dest).generic_string()] = *sum;
  }
  if (ec) broken("extracted folder unreadable: " + ec.message());
  if (found != m.Files) broken("extracted files differ from the manifest");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup& s = setup();
  const fs::path& zip = s.zip;
  if (::ftruncate(s.fd, 0) != 0 || ::pwrite(s.fd, data, size, 0) != static_cast<ssize_t>(size)) {
    broken("cannot write the archive");
  }

  auto b = uibundle::Bundle::Open(zip, s.key);
  if (!b) return 0;

  // The manifest's bytes as they came carry a valid signature by the key.
  std::string sigText = (*b)->signature();
  const char* space = " \t\r\n";
  sigText.erase(0, sigText.find_first_not_of(space));
  sigText.erase(sigText.find_last_not_of(space) + 1);
  auto raw = base64Decode(sigText);
  if (!raw || !crypto::ed25519Verify(s.key, (*b)->manifestBytes(), *raw)) broken("opened without a valid signature");
  auto again = uibundle::VerifiedManifest((*b)->manifestBytes(), (*b)->signature(), s.key);
  if (!again) broken("manifest does not verify again: " + again.error().text());
  if (toJson(*again) != toJson((*b)->manifest())) broken("manifest reads differently");
  if (uibundle::Bundle::Open(zip, s.other)) broken("opened under a key that signed nothing");
  if (uibundle::Bundle::Open(zip)) broken("opened under the build's own key");

  if (!(*b)->Verify()) return 0;
  std::string tmpl = (fs::temp_directory_path() / "vln-fuzz-bundle-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) broken("no temporary folder");
  fs::path dest = fs::path(tmpl) / "extracted";
  auto st = (*b)->Extract(dest);
  if (st) checkExtracted(dest, (*b)->manifest());
  std::error_code ec;
  fs::remove_all(tmpl, ec);
  if (!st) broken("verified bundle does not extract: " + st.error().text());
  return 0;
}
