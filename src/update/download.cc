#include "update/download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/crypto.h"
#include "base/errorf.h"
#include "base/files.h"
#include "platform/platform.h"

namespace vln::updater {

namespace fs = std::filesystem;

namespace {

bool equalFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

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
                const Progress& progress, const http::Client& client) {
  fs::path part = dest;
  part += ".part";

  long status = 0;
  int64_t total = -1, done = 0;
  std::FILE* out = nullptr;
  std::optional<Error> setupErr;  // folder or file creation: returned unchanged
  std::optional<Error> writeErr;
  crypto::Sha256 digest;

  auto onHead = [&](const http::ResponseHead& h) {
    status = h.status;
    total = h.contentLength;
    if (status != 200) return false;
    if (auto st = files::makeDirs(dest.parent_path(), fs::perms(0755)); !st) {
      setupErr = st.error();
      return false;
    }
    // 0644: what a 0666 file becomes under the usual umask, stated exactly.
    auto f = platform::createFile(part, fs::perms(0644));
    if (!f) {
      setupErr = f.error();
      return false;
    }
    out = *f;
    return true;
  };
  auto onData = [&](const char* data, size_t n) {
    if (std::fwrite(data, 1, n, out) != n) {
      writeErr = errors::New(fmt::format("write {}: {}", part.string(), std::strerror(errno)));
      return false;
    }
    digest.update(data, n);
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
  bool flushed = std::fflush(out) == 0;
  int flushErrno = errno;
  bool closed = std::fclose(out) == 0;
  int closeErrno = errno;
  std::optional<Error> copyErr = writeErr;
  if (!copyErr && !sent) copyErr = sent.error();
  if (!copyErr && !flushed) copyErr = errors::New(fmt::format("write {}: {}", part.string(), std::strerror(flushErrno)));
  if (!copyErr && !closed) copyErr = errors::New(fmt::format("close {}: {}", part.string(), std::strerror(closeErrno)));
  std::error_code ec;
  if (copyErr) {
    fs::remove(part, ec);
    return fail(errors::errorf("tải {} bị gián đoạn: {}", url, *copyErr));
  }

  if (!equalFold(digest.finishHex(), sha256)) {
    fs::remove(part, ec);
    return fail("file tải về bị sai mã kiểm tra (có thể bị lỗi mạng hoặc bị sửa đổi)");
  }
  fs::remove(dest, ec);
  fs::rename(part, dest, ec);
  if (ec) return fail(fmt::format("rename {} {}: {}", part.string(), dest.string(), ec.message()));
  return {};
}

Result<std::string> FileSHA256(const fs::path& path) { return crypto::sha256File(path); }

}  // namespace vln::updater
