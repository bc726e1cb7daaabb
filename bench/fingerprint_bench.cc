// The game fingerprint over a synthetic game folder of 200 files and
// 300 MiB: cold (every file read and hashed) compared in the same run with
// OpenSSL's one-shot SHA-256 of the same bytes already in memory, and warm
// (every digest from the hash cache). Wall time and the process's CPU time,
// the median of several runs; the folder's files sit in the page
// cache for both. On a machine shared with other work the wall times move
// with the load, the CPU times much less: both ratios are printed.
#include <openssl/evp.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "game/game.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the whole process, every thread (user + system: reading from
// the page cache is part of the work). The cold fingerprint hashes on
// several threads, so its wall time drops below its CPU time; the CPU ratio
// is the cost per byte against the one-shot pass.
double processCPU() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  fs::path dir = fs::temp_directory_path() / "vln-fingerprint-bench";
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "data2");

  // The program file, 39 libraries, 100 archives in data and 60 in data2:
  // 200 files, 300 MiB in all, random bytes.
  std::mt19937_64 gen(11);
  std::vector<std::string> names = {"Empiresx.exe"};
  for (int i = 0; i < 39; ++i) names.push_back("lib" + std::to_string(i) + ".dll");
  for (int i = 0; i < 100; ++i) names.push_back("data/a" + std::to_string(i) + ".drs");
  for (int i = 0; i < 60; ++i) names.push_back("data2/b" + std::to_string(i) + ".drs");
  const size_t total = 300u << 20;
  const size_t each = total / names.size();
  std::string all;
  all.reserve(total);
  for (const auto& n : names) {
    std::string data(each, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = gen();
      std::memcpy(&data[i], &v, 8);
    }
    std::ofstream(dir / n, std::ios::binary) << data;
    all += data;
  }

  std::vector<double> cold, warm, oneShot, coldCPU, oneShotCPU;
  std::string fp;
  for (int r = 0; r < runs; ++r) {
    // New modification times: the cache has no entry for any file.
    auto stamp = fs::file_time_type::clock::now() + std::chrono::seconds(r + 1);
    for (const auto& n : names) fs::last_write_time(dir / n, stamp);

    double c0 = processCPU();
    auto t0 = Clock::now();
    auto h = vln::game::Fingerprint(dir.string(), "Empiresx.exe");
    auto t1 = Clock::now();
    coldCPU.push_back(processCPU() - c0);
    if (!h) {
      std::fprintf(stderr, "fingerprint: %s\n", h.error().text().c_str());
      return 1;
    }
    fp = *h;
    cold.push_back(seconds(t1 - t0));

    t0 = Clock::now();
    auto again = vln::game::Fingerprint(dir.string(), "Empiresx.exe");
    t1 = Clock::now();
    if (!again || *again != fp) return 1;
    warm.push_back(seconds(t1 - t0));

    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    c0 = processCPU();
    t0 = Clock::now();
    EVP_Digest(all.data(), all.size(), md, &len, EVP_sha256(), nullptr);
    t1 = Clock::now();
    oneShotCPU.push_back(processCPU() - c0);
    oneShot.push_back(seconds(t1 - t0));
  }
  // The warm call above comes right after 600 MiB went through the CPU's
  // caches, as a player's would after other work; the same call repeated
  // shows what it costs once its own data is cached.
  std::vector<double> repeated;
  for (int i = 0; i < 200; ++i) {
    auto t0 = Clock::now();
    auto again = vln::game::Fingerprint(dir.string(), "Empiresx.exe");
    repeated.push_back(seconds(Clock::now() - t0));
    if (!again || *again != fp) return 1;
  }
  fs::remove_all(dir);

  const double c = median(cold), w = median(warm), o = median(oneShot);
  std::printf("files: %zu, bytes: %zu MiB, fingerprint %s\n", names.size(), (each * names.size()) >> 20, fp.c_str());
  std::printf("cold fingerprint:          %8.1f ms (%.0f MiB/s)\n", c * 1e3, (each * names.size()) / c / (1 << 20));
  std::printf("openssl sha256 in memory:  %8.1f ms (%.0f MiB/s)\n", o * 1e3, all.size() / o / (1 << 20));
  std::printf("ratio (openssl / cold):    %8.2f (target >= 0.9)\n", o / c);
  const double cc = median(coldCPU), oc = median(oneShotCPU);
  std::printf("cpu time (all threads): cold %.1f ms, openssl %.1f ms, ratio %.2f\n", cc * 1e3, oc * 1e3, oc / cc);
  std::printf("warm fingerprint:          %8.3f ms (target < 1 ms)\n", w * 1e3);
  std::printf("warm, repeated 200 times:  %8.3f ms median\n", median(repeated) * 1e3);
  return 0;
}
