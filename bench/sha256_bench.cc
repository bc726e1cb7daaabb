// Streaming SHA-256 of a file against the physical limit: OpenSSL's one-shot
// digest of the same bytes already in memory. The file is written once and
// read from the page cache, so the comparison is about the hashing loop and
// its reads, not the disk.
//
//   build/native/bench/bench_sha256 [--size_mib=1024]
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/crypto.h"

namespace {

size_t sizeBytes = size_t{1} << 30;
std::string data;
std::filesystem::path file;

void prepare() {
  data.resize(sizeBytes);
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&data[i], &x, 8);
  }
  file = std::filesystem::temp_directory_path() / "vln-bench-sha256.bin";
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

void BM_OneShotInMemory(benchmark::State& state) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  for (auto _ : state) {
    EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_StreamingFile(benchmark::State& state) {
  for (auto _ : state) {
    auto digest = vln::crypto::sha256File(file);
    if (!digest) state.SkipWithError(digest.error().what());
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_OneShotInMemory)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamingFile)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) sizeBytes = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
  }
  benchmark::Initialize(&argc, argv);
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(file);
  return 0;
}
