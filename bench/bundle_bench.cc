// Installing a UI bundle: open (signature, manifest checks), verify (every
// file hashed) and extract (every file written and hashed again) a signed
// bundle of 500 files and 60 MiB, compared in the same run with what the
// tools of the system take for the same work: `unzip -q` plus `sha256sum`
// of every extracted file. Wall time, the median of several runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "uibundle/archive.h"
#include "uibundle/pack.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Page-like content: text with some repetition (deflate shrinks it to
// about a third), plus a few incompressible "images".
std::string content(size_t n, std::mt19937_64& gen, bool random) {
  std::string s(n, '\0');
  if (random) {
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
  }
  static const char words[] = "const ban = VLN.el('div', {class: 'card'}, tên, phòng, kênh); // trận đấu\n";
  for (size_t i = 0; i < n; ++i) s[i] = (gen() % 8 == 0) ? static_cast<char>('a' + gen() % 26) : words[i % (sizeof(words) - 1)];
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path dir = fs::temp_directory_path() / "vln-bundle-bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "src");

  // 500 files, 60 MiB in all (just under the limit): 480 text files and 20
  // images.
  std::mt19937_64 gen(7);
  const size_t total = (60u << 20) - (1u << 20);
  std::vector<std::pair<std::string, std::string>> files;
  files.emplace_back("index.html", content(4096, gen, false));
  for (int i = 1; i < 500; ++i) {
    bool image = i % 25 == 0;
    std::string name = image ? "img/p" + std::to_string(i) + ".webp" : "modules/m" + std::to_string(i) + ".js";
    files.emplace_back(name, content(total / 500, gen, image));
  }
  auto key = vln::crypto::ed25519Generate();
  if (!key) return 1;
  vln::uibundle::PackOptions opts{"0.1.7", "0.1.0", {}, key->privateKey};
  vln::uibundle::Manifest m = vln::uibundle::manifestFor(files, opts);
  std::string manifest = vln::dumpJson(vln::uibundle::toJson(m), 2);
  std::vector<std::pair<std::string, std::string>> entries{
      {"manifest.json", manifest}, {"manifest.sig", *vln::uibundle::signatureFor(manifest, key->privateKey)}};
  for (const auto& [name, data] : files) entries.emplace_back("files/" + name, data);
  const fs::path zip = dir / "bundle.zip";
  if (auto st = vln::uibundle::writeZip(zip, entries); !st) {
    std::fprintf(stderr, "%s\n", st.error().text().c_str());
    return 1;
  }
  std::printf("bundle: %zu files, %.1f MiB unpacked, %.1f MiB zipped\n", files.size(),
              static_cast<double>(total) / (1 << 20), static_cast<double>(fs::file_size(zip)) / (1 << 20));

  std::vector<double> ours, tools;
  for (int r = 0; r < runs; ++r) {
    fs::remove_all(dir / "ours");
    fs::remove_all(dir / "tools");
    auto t0 = Clock::now();
    auto b = vln::uibundle::Bundle::Open(zip, key->publicKey);
    if (!b || !(*b)->Verify() || !(*b)->Extract(dir / "ours")) {
      std::fprintf(stderr, "install failed\n");
      return 1;
    }
    b->reset();
    auto t1 = Clock::now();
    std::string cmd = "unzip -q '" + zip.string() + "' -d '" + (dir / "tools").string() +
                      "' && find '" + (dir / "tools").string() + "' -type f -print0 | xargs -0 sha256sum >/dev/null";
    if (std::system(cmd.c_str()) != 0) return 1;
    auto t2 = Clock::now();
    ours.push_back(seconds(t1 - t0));
    tools.push_back(seconds(t2 - t1));
  }
  double a = median(ours), t = median(tools);
  std::printf("install (open + verify + extract): %.3f s\n", a);
  std::printf("unzip -q + sha256sum:              %.3f s\n", t);
  std::printf("ratio: %.2f (target at most 1.5)\n", a / t);
  fs::remove_all(dir);
  return 0;
}
