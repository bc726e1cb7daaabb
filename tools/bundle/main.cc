// vln-bundle: packs a folder into a signed UI bundle.
//
//   vln-bundle --key KEY.pem --version 0.1.7 --min-app 0.1.0 DIR OUT.zip
//
// KEY.pem is the Ed25519 private key (PKCS#8 PEM, as `openssl genpkey
// -algorithm ed25519` writes it) whose public half the client was built
// with; a build without a given key keeps one in its folder as
// ui-signing-key.pem. DIR must hold index.html.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "protocol/version.h"
#include "uibundle/pack.h"

int main(int argc, char** argv) {
  using namespace vln;
  std::string keyFile, version, minApp;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    if ((a == "--key" && value(keyFile)) || (a == "--version" && value(version)) ||
        (a == "--min-app" && value(minApp))) {
      continue;
    }
    rest.push_back(a);
  }
  if (keyFile.empty() || version.empty() || minApp.empty() || rest.size() != 2) {
    std::fprintf(stderr, "usage: vln-bundle --key KEY.pem --version V --min-app V DIR OUT.zip\n");
    return 2;
  }
  if (!version::Parse(version) || !version::Parse(minApp)) {
    std::fprintf(stderr, "vln-bundle: --version and --min-app must be versions such as 0.1.7\n");
    return 2;
  }
  auto pem = files::readFile(keyFile);
  if (!pem) {
    std::fprintf(stderr, "vln-bundle: %s\n", pem.error().text().c_str());
    return 1;
  }
  auto key = crypto::ed25519FromPem(*pem);
  if (!key) {
    std::fprintf(stderr, "vln-bundle: %s\n", key.error().text().c_str());
    return 1;
  }
  if (!files::readFile(std::filesystem::path(rest[0]) / "index.html")) {
    std::fprintf(stderr, "vln-bundle: %s has no index.html\n", rest[0].c_str());
    return 1;
  }
  Time now = Time::fromSystem(std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()));
  uibundle::PackOptions opts{version, minApp, now, key->privateKey};
  if (auto st = uibundle::Pack(rest[0], rest[1], opts); !st) {
    std::fprintf(stderr, "vln-bundle: %s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("%s\n", rest[1].c_str());
  return 0;
}
