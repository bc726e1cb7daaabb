// Network paths against the in-process test server on loopback:
//  - the verified download of a 512 MiB file (digest included), beside
//    `curl -s -o /dev/null` of the same URL in the same run;
//  - realtime receive throughput for 200-byte messages.
//
//   build/native/bench/bench_network [--size_mib=512]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "api/realtime.h"
#include "base/crypto.h"
#include "base/exec.h"
#include "testserver/testserver.h"
#include "update/download.h"

namespace {

namespace fs = std::filesystem;
using vln::testing::Response;
using vln::testing::TestServer;

size_t sizeBytes = size_t{512} << 20;
fs::path source, dest;
std::string digest;
TestServer* server = nullptr;

void prepare() {
  source = fs::temp_directory_path() / "vln-bench-download.src";
  // The destination in memory when the machine has a tmpfs, so the figure
  // is about the download and not the disk.
  fs::path shm = "/dev/shm";
  dest = (fs::is_directory(shm) ? shm : fs::temp_directory_path()) / "vln-bench-download.out";
  std::ofstream out(source, std::ios::binary);
  std::string block(1 << 20, '\0');
  uint64_t x = 0x2545F4914F6CDD1DULL;
  vln::crypto::Sha256 h;
  for (size_t done = 0; done < sizeBytes; done += block.size()) {
    for (size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    h.update(block);
  }
  digest = h.finishHex();
  server = new TestServer();
  server->route("GET", "/big", [](const vln::testing::Request&) {
    Response r;
    r.file = source;
    return r;
  });
}

void BM_VerifiedDownload(benchmark::State& state) {
  for (auto _ : state) {
    auto st = vln::updater::Download(vln::background(), server->url() + "/big", dest, digest);
    if (!st) state.SkipWithError(st.error().what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeBytes));
}

// The transfer alone through our HTTP layer, bytes dropped: what the
// digest and the file cost on top.
void BM_HttpLayerOnly(benchmark::State& state) {
  const vln::http::Client& client = vln::updater::downloadClient();
  for (auto _ : state) {
    vln::http::Request req;
    req.url = server->url() + "/big";
    auto st = client.perform(vln::background(), req, {}, [](const char*, size_t) { return true; });
    if (!st) state.SkipWithError(st.error().what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeBytes));
}

void BM_CurlToDevNull(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vln::winexec::Run(vln::background(), std::chrono::minutes(5), "curl",
                               {"-s", "-o", "/dev/null", server->url() + "/big"});
    if (!r.err) state.SkipWithError(r.err.error().what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeBytes));
}

// curl into sha256sum: the same transfer with the digest, in two processes.
void BM_CurlPipedToSha256sum(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vln::winexec::Run(vln::background(), std::chrono::minutes(5), "sh",
                               {"-c", "curl -s \"$0\" | sha256sum >/dev/null", server->url() + "/big"});
    if (!r.err) state.SkipWithError(r.err.error().what());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sizeBytes));
}

// 200-byte envelopes pushed by the server as fast as it can write; the
// client decodes each and hands it to its handler.
void BM_RealtimeReceive(benchmark::State& state) {
  const int perRound = 50000;
  std::string msg = R"({"type":"chat","data":{"text":")";
  msg += std::string(200 - msg.size() - 4, 'x');
  msg += R"("}})";
  TestServer ws;
  std::mutex mu;
  std::condition_variable cv;
  int round = 0;
  ws.websocket("/api/v1/ws", [&](vln::testing::WsSession& s) {
    for (int r = 1;; ++r) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return round >= r || round < 0; });
        if (round < 0) return;
      }
      for (int i = 0; i < perRound; ++i) {
        if (!s.send(msg)) return;
      }
    }
  });
  std::atomic<int> received{0};
  vln::realtime::Client c;
  c.BaseURL = ws.url();
  c.OnMessage = [&](const vln::protocol::WSMessage&) {
    if (received.fetch_add(1) + 1 == perRound) {
      std::lock_guard lock(mu);
      cv.notify_all();
    }
  };
  c.Start();
  ws.waitForSessions(1, std::chrono::seconds(10));
  for (auto _ : state) {
    received = 0;
    {
      std::lock_guard lock(mu);
      ++round;
    }
    cv.notify_all();
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return received.load() >= perRound; });
  }
  {
    std::lock_guard lock(mu);
    round = -1;
  }
  cv.notify_all();
  c.Stop();
  c.Wait();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * perRound);
}

BENCHMARK(BM_VerifiedDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_HttpLayerOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlToDevNull)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlPipedToSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_RealtimeReceive)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--size_mib=", 11) == 0) sizeBytes = std::strtoull(argv[i] + 11, nullptr, 10) << 20;
  }
  benchmark::Initialize(&argc, argv);
  prepare();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete server;
  fs::remove(source);
  fs::remove(dest);
  return 0;
}
