#include "update/download.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/errorf.h"
#include "base/files.h"
#include "platform/platform.h"
#include "platform/thread.h"

namespace vln::updater {

namespace fs = std::filesystem;

namespace {

// The body goes to the file and into the digest in one pass, but on two
// threads of their own: the receiving thread only copies each piece into a
// block from a fixed pool, so receiving, hashing and writing overlap and the
// download runs near the speed of the transfer alone. Memory stays bounded
// by the pool (kBlocks blocks of kBlockSize).
class HashAndWrite {
 public:
  static constexpr size_t kBlockSize = 1 << 20;
  static constexpr size_t kBlocks = 8;

  explicit HashAndWrite(std::FILE* out) : out_(out) {
    hasher_ = std::thread([this] {
      platform::nameThread("vln-dl-hash");
      consume(hashQueue_, [this](const std::string& b) { digest_.update(b); });
    });
    writer_ = std::thread([this] {
      platform::nameThread("vln-dl-write");
      consume(writeQueue_, [this](const std::string& b) {
        if (writeErr_.load()) return;
        if (std::fwrite(b.data(), 1, b.size(), out_) != b.size()) {
          std::lock_guard lock(mu_);
          writeErrno_ = errno;
          writeErr_ = true;
        }
      });
    });
  }

  ~HashAndWrite() { finish(); }

  // False once a write failed: the transfer should stop.
  bool add(const char* data, size_t n) {
    while (n > 0) {
      if (!current_) current_ = takeFreeBlock();
      size_t take = std::min(n, kBlockSize - current_->size());
      current_->append(data, take);
      data += take;
      n -= take;
      if (current_->size() == kBlockSize) pushCurrent();
    }
    return !writeErr_.load();
  }

  // Hands on the last block and waits for both threads.
  void finish() {
    if (finished_) return;
    finished_ = true;
    if (current_ && !current_->empty()) pushCurrent();
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
    hasher_.join();
    writer_.join();
  }

  std::string digestHex() { return digest_.finishHex(); }
  // errno of the first failed write, or 0.
  int writeErrno() {
    std::lock_guard lock(mu_);
    return writeErr_.load() ? (writeErrno_ != 0 ? writeErrno_ : EIO) : 0;
  }

 private:
  using Block = std::shared_ptr<std::string>;

  Block takeFreeBlock() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !free_.empty() || made_ < kBlocks; });
    if (!free_.empty()) {
      Block b = std::move(free_.back());
      free_.pop_back();
      b->clear();
      return b;
    }
    ++made_;
    auto b = std::make_shared<std::string>();
    b->reserve(kBlockSize);
    return b;
  }

  void pushCurrent() {
    {
      std::lock_guard lock(mu_);
      pending_[current_.get()] = 2;
      hashQueue_.push_back(current_);
      writeQueue_.push_back(current_);
    }
    current_.reset();
    cv_.notify_all();
  }

  template <class Fn>
  void consume(std::deque<Block>& queue, Fn fn) {
    for (;;) {
      Block b;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue.empty() || closed_; });
        if (queue.empty()) return;
        b = queue.front();
        queue.pop_front();
      }
      fn(*b);
      {
        // Back to the pool once both threads are done with it.
        std::lock_guard lock(mu_);
        if (--pending_[b.get()] == 0) {
          pending_.erase(b.get());
          free_.push_back(std::move(b));
        }
      }
      cv_.notify_all();
    }
  }

  std::FILE* out_;
  crypto::Sha256 digest_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Block> hashQueue_, writeQueue_;
  std::vector<Block> free_;
  std::map<const std::string*, int> pending_;  // threads still to use a block
  size_t made_ = 0;
  bool closed_ = false;
  bool finished_ = false;
  Block current_;
  std::atomic<bool> writeErr_{false};
  int writeErrno_ = 0;
  std::thread hasher_, writer_;
};

}  // namespace

const http::Client& downloadClient() {
  static const http::Client client([] {
    http::Options o;
    o.followRedirects = true;
    o.maxRedirects = 10;
    return o;
  }());
  return client;
}

Status Download(const Context& ctx, const std::string& url, const fs::path& dest, const std::string& sha256,
                const Progress& progress, const http::Client& client, fs::perms mode) {
  fs::path part = dest;
  part += ".part";

  long status = 0;
  int64_t total = -1, done = 0;
  std::FILE* out = nullptr;
  std::optional<Error> setupErr;  // folder or file creation: returned unchanged
  std::unique_ptr<HashAndWrite> sink;

  auto onHead = [&](const http::ResponseHead& h) {
    status = h.status;
    total = h.contentLength;
    if (status != 200) return false;
    if (auto st = files::makeDirs(dest.parent_path(), fs::perms(0755)); !st) {
      setupErr = st.error();
      return false;
    }
    auto f = platform::createFile(part, mode);
    if (!f) {
      setupErr = f.error();
      return false;
    }
    out = *f;
    sink = std::make_unique<HashAndWrite>(out);
    return true;
  };
  auto onData = [&](const char* data, size_t n) {
    if (!sink->add(data, n)) return false;
    done += static_cast<int64_t>(n);
    if (progress) progress(done, total);
    return true;
  };

  http::Request req;
  req.url = url;
  Status sent = client.perform(ctx, req, onHead, onData);

  if (!out) {
    // Nothing was written: the request failed, or the answer was refused.
    if (setupErr) return fail(*setupErr);
    if (!sent && !errors::is(sent.error(), http::kAborted)) {
      return fail(errors::errorf("tải {} thất bại: {}", url, sent.error()));
    }
    return fail(fmt::format("tải {} thất bại: HTTP {}", url, status));
  }

  // The last read, the one that found the end (or the failure).
  if (progress) progress(done, total);
  sink->finish();
  std::optional<Error> copyErr;
  if (int err = sink->writeErrno(); err != 0) {
    copyErr = errors::New(fmt::format("write {}: {}", part.string(), std::strerror(err)));
  }
  if (!copyErr && !sent) copyErr = sent.error();
  // Only a complete body is worth the wait for the disk.
  if (!copyErr) {
    if (auto st = files::syncFile(out, part); !st) copyErr = st.error();
  }
  bool closed = std::fclose(out) == 0;
  int closeErrno = errno;
  if (!copyErr && !closed) copyErr = errors::New(fmt::format("close {}: {}", part.string(), std::strerror(closeErrno)));
  std::error_code ec;
  if (copyErr) {
    fs::remove(part, ec);
    return fail(errors::errorf("tải {} bị gián đoạn: {}", url, *copyErr));
  }

  if (!equalFold(sink->digestHex(), sha256)) {
    fs::remove(part, ec);
    return fail("file tải về bị sai mã kiểm tra (có thể bị lỗi mạng hoặc bị sửa đổi)");
  }
  // One rename over the old file: removing it first would leave a moment
  // (and after a crash, for good) with neither file under the name.
  if (auto rec = files::replace(part, dest)) {
    fs::remove(part, ec);
    return fail(fmt::format("rename {} {}: {}", part.string(), dest.string(), rec.message()));
  }
  return files::syncDir(dest.parent_path());
}

Result<std::string> FileSHA256(const fs::path& path) { return crypto::sha256File(path); }

}  // namespace vln::updater
