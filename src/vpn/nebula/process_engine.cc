#include "vpn/nebula/process_engine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/crypto.h"
#include "base/encoding.h"
#include "platform/platform.h"
#include "platform/thread.h"
#include "protocol/nebulacfg.h"
#include "vpn/nebula/hostlist.h"
#include "vpn/nebula/prepare.h"
#include "vpn/nebula/sshadmin.h"

namespace vln::vpn::nebula {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kAdminUser = "vln";

Result<int> freeLoopbackPort() {
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::address_v4::loopback(), 0});
    return int(a.local_endpoint().port());
  } catch (const std::exception& e) {
    return fail(std::string("no free admin port: ") + e.what());
  }
}

Status writePrivate(const fs::path& path, const std::string& data) {
  auto f = platform::createFile(path, fs::perms::owner_read | fs::perms::owner_write);
  if (!f) return fail(f.error());
  bool ok = std::fwrite(data.data(), 1, data.size(), *f) == data.size();
  ok = std::fflush(*f) == 0 && ok;
  ok = std::fclose(*f) == 0 && ok;
  if (!ok) return fail("write " + path.string() + ": failed");
  return {};
}

// The runtime folder with the configuration and the admin keys. The folder
// goes with the object.
class ProcessConfig : public Config {
 public:
  ~ProcessConfig() override { removeFiles(); }
  void removeFiles() {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    dir.clear();
  }
  fs::path dir, file;
  int port = 0;
  std::optional<SshKey> hostKey, userKey;
};

class ProcessInstance : public Instance {
 public:
  ProcessInstance(std::unique_ptr<platform::Process> proc, EngineLog::Sink sink)
      : proc_(std::move(proc)), log_(std::move(sink)) {
    reader_ = std::thread([this] {
      platform::nameThread("vln-engine-log");
      char buf[4096];
      while (true) {
        auto n = proc_->read(buf, sizeof buf);
        if (!n || *n == 0) break;
        log_.feed(std::string_view(buf, *n));
      }
      log_.flush();
      auto st = proc_->wait();
      std::lock_guard lock(mu_);
      exitText_ = st ? "exit status 0" : st.error().text();
      exited_ = true;
      cv_.notify_all();
    });
  }
  ~ProcessInstance() override {
    admin_.reset();
    proc_->kill();
    reader_.join();
  }

  // Waits until the admin server lets us in; the error says why the engine
  // could not be reached.
  Status connect(const Context& ctx, const ProcessConfig& cfg, Duration limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string last;
    while (true) {
      if (ended()) return fail(whyEnded());
      auto admin = SshAdmin::connect(cfg.port, *cfg.hostKey, kAdminUser, *cfg.userKey, 2000);
      if (admin) {
        admin_ = std::move(*admin);
        return {};
      }
      last = admin.error().text();
      if (std::chrono::steady_clock::now() >= deadline) return fail("the engine's admin server did not answer: " + last);
      std::unique_lock lock(mu_);
      cv_.wait_for(lock, 50ms, [&] { return exited_; });
      lock.unlock();
      if (ctx.done()) return fail(*ctx.err());
    }
  }

  std::string whyEnded() const {
    std::lock_guard lock(mu_);
    std::string err = log_.lastError();
    return "nebula ended (" + exitText_ + ")" + (err.empty() ? "" : ": " + err);
  }
  bool ended() const {
    std::lock_guard lock(mu_);
    return exited_;
  }

  Status start(const Context&) override {
    if (ended()) return fail(whyEnded());
    return {};
  }
  bool started() override { return !ended() && admin_ && admin_->run("version").has_value(); }

  std::optional<HostInfo> hostInfo(const std::string& vpnIp) override {
    if (ended() || !admin_) return std::nullopt;
    auto out = admin_->run("print-tunnel " + vpnIp);
    if (!out) return std::nullopt;
    return parseTunnel(*out);
  }

  std::vector<HostInfo> listHosts() override {
    std::vector<HostInfo> hosts;
    if (ended() || !admin_) return hosts;
    auto out = admin_->run("list-hostmap -json");
    if (!out) return hosts;
    return parseHostList(*out);
  }

  void createTunnel(const std::string& vpnIp) override {
    if (!ended() && admin_) (void)admin_->run("create-tunnel " + vpnIp);
  }

  void stop() override {
    if (!ended()) proc_->terminate();
  }

  bool wait(Duration limit) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return exited_; });
  }

 private:
  std::unique_ptr<platform::Process> proc_;
  EngineLog log_;
  std::unique_ptr<SshAdmin> admin_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  std::string exitText_;
  std::thread reader_;
};

class ProcessEngine : public Engine {
 public:
  explicit ProcessEngine(ProcessEngineOptions o) : o_(std::move(o)) {
    if (!o_.program) o_.program = [] { return findEngine(EngineHost::current()); };
    if (o_.runtimeRoot.empty()) {
      const char* xdg = std::getenv("XDG_RUNTIME_DIR");
      std::error_code ec;
      o_.runtimeRoot = xdg && *xdg ? fs::path(xdg) : fs::temp_directory_path(ec);
    }
  }

  Result<std::unique_ptr<Config>> load(const std::string& document) override {
    auto cfg = std::make_unique<ProcessConfig>();
    auto rnd = crypto::randomBytes(8);
    if (!rnd) return fail(rnd.error());
    fs::path dir = o_.runtimeRoot / ("vln-nebula-" + hexEncode(*rnd));
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) return fail("runtime folder " + dir.string() + ": " + ec.message());
    cfg->dir = dir;
    fs::permissions(dir, fs::perms::owner_all, ec);
    if (ec) return fail("runtime folder " + dir.string() + ": " + ec.message());

    auto host = SshKey::generate();
    auto user = SshKey::generate();
    if (!host) return fail(host.error());
    if (!user) return fail(user.error());
    auto port = freeLoopbackPort();
    if (!port) return fail(port.error());
    auto hostFile = host->privateFile();
    auto userLine = user->publicLine();
    if (!hostFile) return fail(hostFile.error());
    if (!userLine) return fail(userLine.error());
    cfg->port = *port;
    cfg->hostKey = std::move(*host);
    cfg->userKey = std::move(*user);

    fs::path keyPath = dir / "admin_host_key";
    if (auto st = writePrivate(keyPath, *hostFile); !st) return fail(st.error());
    std::string doc = document;
    if (!doc.empty() && doc.back() != '\n') doc += '\n';
    doc += "sshd:\n";
    doc += "  enabled: true\n";
    doc += "  listen: " + protocol::YamlQuoted("127.0.0.1:" + std::to_string(*port)) + "\n";
    doc += "  host_key: " + protocol::YamlQuoted(keyPath.string()) + "\n";
    doc += "  authorized_users:\n";
    doc += "    - user: " + protocol::YamlQuoted(kAdminUser) + "\n";
    doc += "      keys:\n";
    doc += "        - " + protocol::YamlQuoted(*userLine) + "\n";
    cfg->file = dir / "config.yml";
    if (auto st = writePrivate(cfg->file, doc); !st) return fail(st.error());
    return std::unique_ptr<Config>(std::move(cfg));
  }

  Result<std::unique_ptr<Instance>> create(const Context& ctx, std::unique_ptr<Config> config) override {
    auto* cfg = dynamic_cast<ProcessConfig*>(config.get());
    if (!cfg) return fail("not a configuration of this engine");
    auto program = o_.program();
    if (!program) return fail(program.error());
    auto proc = platform::Process::start(program->string(), {"-config", cfg->file.string()});
    if (!proc) return fail(proc.error());
    auto inst = std::make_unique<ProcessInstance>(std::move(*proc), o_.logSink);
    auto st = inst->connect(ctx, *cfg, o_.readyTimeout);
    // Running or not, the engine has read what it needs: the private key
    // leaves the disk now.
    cfg->removeFiles();
    if (!st) return fail(st.error());
    return std::unique_ptr<Instance>(std::move(inst));
  }

 private:
  ProcessEngineOptions o_;
};

}  // namespace

std::shared_ptr<Engine> processEngine(ProcessEngineOptions options) {
  return std::make_shared<ProcessEngine>(std::move(options));
}

}  // namespace vln::vpn::nebula
