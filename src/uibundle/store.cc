#include "uibundle/store.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/crypto.h"
#include "base/errorf.h"
#include "base/files.h"
#include "base/json.h"
#include "base/log.h"
#include "protocol/version.h"
#include "uibundle/archive.h"

namespace vln::uibundle {

const Error kNotExist = errors::New("file does not exist");
const Error ErrInvalidBundle = errors::New("gói giao diện không hợp lệ");

namespace {

constexpr fs::perms kPublicFile =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;  // 0644
constexpr fs::perms kPublicDir = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec;  // 0755

Error notExist(std::string_view name) {
  return Error::wrapping("open " + std::string(name) + ": " + kNotExist.text(), kNotExist);
}

Json stateToJson(const Manager::State& s) {
  Json j = Json::object();
  if (!s.Active.empty()) j["active"] = s.Active;
  if (!s.Pending.empty()) j["pending"] = s.Pending;
  if (!s.Bad.empty()) j["bad"] = s.Bad;
  if (!s.Trial.empty()) j["trial"] = s.Trial;
  if (s.Tries != 0) j["tries"] = s.Tries;
  return j;
}

// Reads what decodes; the rest stays empty.
Manager::State stateFromJson(const Json& j) {
  Manager::State s;
  if (!j.is_object()) return s;
  auto text = [&](const char* key, std::string& out) {
    if (j.contains(key) && j[key].is_string()) out = j[key].get<std::string>();
  };
  text("active", s.Active);
  text("pending", s.Pending);
  text("trial", s.Trial);
  if (j.contains("bad") && j["bad"].is_array()) {
    for (const auto& v : j["bad"]) {
      if (v.is_string()) s.Bad.push_back(v.get<std::string>());
    }
  }
  if (j.contains("tries") && j["tries"].is_number_integer()) s.Tries = j["tries"].get<int64_t>();
  return s;
}

struct Meta {
  std::string MinApp;
  std::string SHA256;
  std::string Manifest;   // the signed manifest's exact bytes
  std::string Signature;  // its signature, Base64 as in the archive
};

Result<Meta> readMeta(const fs::path& path) {
  auto text = files::readFile(path);
  if (!text) return fail(text.error());
  auto j = parseJson(*text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("install record: not an object");
  Meta m;
  if (j->contains("min_app")) {
    if (!(*j)["min_app"].is_string()) return fail("install record: min_app");
    m.MinApp = (*j)["min_app"].get<std::string>();
  }
  if (j->contains("sha256")) {
    if (!(*j)["sha256"].is_string()) return fail("install record: sha256");
    m.SHA256 = (*j)["sha256"].get<std::string>();
  }
  for (auto [key, out] : {std::pair{"manifest", &m.Manifest}, std::pair{"signature", &m.Signature}}) {
    if (!j->contains(key)) continue;
    if (!(*j)[key].is_string()) return fail(std::string("install record: ") + key);
    *out = (*j)[key].get<std::string>();
  }
  return m;
}

}  // namespace

Result<std::string> MemFS::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return fail(notExist(name));
  return std::string(it->second);
}

Result<std::string> OwnedFS::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return fail(notExist(name));
  return it->second;
}

Result<std::string> DirFS::ReadFile(std::string_view name) const {
  if (!validPath(name)) return fail("open " + std::string(name) + ": invalid argument");
  fs::path p = root_ / fs::path(std::string(name)).make_preferred();
  std::error_code ec;
  auto status = fs::status(p, ec);
  if (ec || !fs::exists(status)) return fail(notExist(name));
  if (fs::is_directory(status)) return fail("read " + std::string(name) + ": is a directory");
  return files::readFile(p);
}

Result<std::string> Overlay::ReadFile(std::string_view name) const {
  auto r = top_->ReadFile(name);
  if (!r && errors::is(r.error(), kNotExist)) return base_->ReadFile(name);
  return r;
}

bool Fits(std::string_view app, std::string_view minApp) {
  auto a = version::Parse(app);
  auto m = version::Parse(minApp);
  if (!a || !m) return false;
  return !a->Less(*m) && a->Major == m->Major && a->Minor == m->Minor;
}

std::unique_ptr<Manager> Manager::New(std::shared_ptr<const FileSystem> builtin, fs::path dir, std::string app) {
  std::unique_ptr<Manager> m(new Manager(std::move(builtin), std::move(dir), std::move(app)));
  State& s = m->st_;
  if (auto text = files::readFile(m->dir_ / "state.json")) {
    if (auto j = parseJson(*text)) s = stateFromJson(*j);
  }
  auto proved = [&](const std::string& version) {
    return m->usable(version) ? m->load(version) : Result<std::shared_ptr<const FileSystem>>(fail("not usable"));
  };
  std::optional<Result<std::shared_ptr<const FileSystem>>> pendingFiles;
  if (!s.Pending.empty()) {
    if (s.Pending == "-") {
      s.Active.clear();
    } else if (auto files = proved(s.Pending); files) {
      s.Active = s.Pending;
      if (s.Trial != s.Pending) {
        s.Trial = s.Pending;
        s.Tries = 0;
      }
      pendingFiles = std::move(files);
    } else {
      // A staged version that does not prove (its files lost with a power
      // failure, or changed) never takes the place of the one in use: that
      // one would be pruned below, and the player left with the built-in
      // page. It is downloaded again at the next synchronisation.
      log::printf("ui bundle {}: staged, but not usable, {} kept: {}", s.Pending, s.Active.empty() ? "built-in page" : s.Active,
                  files.error().text());
      if (m->usable(s.Pending)) m->dropDamaged(s.Pending, files.error());
    }
    s.Pending.clear();
  }
  if (!s.Active.empty() && s.Active == s.Trial) {
    // One more bring-up without the page confirming; the fourth is too many.
    if (++s.Tries > 3 && std::find(s.Bad.begin(), s.Bad.end(), s.Active) == s.Bad.end()) s.Bad.push_back(s.Active);
  }
  if (!s.Active.empty()) {
    // Proved above, unless it has just been marked bad.
    const bool bad = std::find(s.Bad.begin(), s.Bad.end(), s.Active) != s.Bad.end();
    auto files = pendingFiles && !bad ? std::move(*pendingFiles) : proved(s.Active);
    if (files) {
      m->cur_ = std::make_shared<Overlay>(*files, m->builtin_);
    } else {
      if (m->usable(s.Active)) m->dropDamaged(s.Active, files.error());
      s.Active.clear();
    }
  }
  if (s.Trial != s.Active) {
    s.Trial.clear();
    s.Tries = 0;
  }
  (void)m->save();
  m->prune();
  return m;
}

Result<std::shared_ptr<const FileSystem>> Manager::load(const std::string& version) const {
  auto meta = readMeta(dir_ / (version + ".json"));
  if (!meta) return fail(meta.error());
  if (meta->Manifest.empty()) return fail("install record: no signed manifest");
  auto manifest = VerifiedManifest(meta->Manifest, meta->Signature);
  if (!manifest) return fail(manifest.error());
  if (manifest->Version != version) return fail("manifest: version " + manifest->Version);
  DirFS disk(verDir(version));
  std::map<std::string, std::string, std::less<>> files;
  uint64_t total = 0;
  for (const auto& [path, want] : manifest->Files) {
    auto data = disk.ReadFile(path);
    if (!data) return fail(data.error());
    total += data->size();
    if (total > kMaxTotal) return fail("gói giao diện quá lớn");
    if (crypto::sha256Hex(*data) != want) return fail(fmt::format("file {} không khớp chữ ký", path));
    files.emplace(path, std::move(*data));
  }
  return std::shared_ptr<const FileSystem>(std::make_shared<OwnedFS>(std::move(files)));
}

void Manager::dropDamaged(const std::string& version, const Error& why) const {
  log::printf("ui bundle {}: installed files do not prove, removed: {}", version, why.text());
  std::error_code ec;
  fs::remove_all(verDir(version), ec);
  fs::remove(dir_ / (version + ".json"), ec);
}

Status Manager::save() const {
  if (auto st = files::makeDirs(dir_, kPublicDir); !st) return st;
  return files::writeAtomic(dir_ / "state.json", dumpJson(stateToJson(st_), 2), kPublicFile);
}

bool Manager::usable(const std::string& version) const {
  if (std::find(st_.Bad.begin(), st_.Bad.end(), version) != st_.Bad.end()) return false;
  auto meta = readMeta(dir_ / (version + ".json"));
  if (!meta || !Fits(app_, meta->MinApp)) return false;
  std::error_code ec;
  return fs::is_regular_file(verDir(version) / "index.html", ec);
}

void Manager::prune() const {
  std::error_code ec;
  fs::directory_iterator it(dir_, ec);
  if (ec) return;
  std::vector<fs::path> doomed;
  for (const auto& entry : it) {
    std::string name = entry.path().filename().string();
    std::string key;
    if (entry.is_directory(ec)) {
      key = name;
    } else {
      std::string ext = entry.path().extension().string();
      // Temporary state and downloads in progress are left alone.
      if (name == "state.json" || (ext != ".json" && ext != ".zip")) continue;
      key = entry.path().stem().string();
    }
    if (key != st_.Active && key != st_.Pending) doomed.push_back(entry.path());
  }
  for (const auto& p : doomed) fs::remove_all(p, ec);
}

Result<std::string> Manager::Open(std::string_view name) const {
  std::shared_ptr<const FileSystem> cur;
  {
    std::shared_lock lock(mu_);
    cur = cur_;
  }
  return cur->ReadFile(name);
}

std::string Manager::Active() const {
  std::shared_lock lock(mu_);
  return st_.Active;
}

std::string Manager::Pending() const {
  std::shared_lock lock(mu_);
  return st_.Pending;
}

bool Manager::IsBad(const std::string& version) const {
  std::shared_lock lock(mu_);
  return std::find(st_.Bad.begin(), st_.Bad.end(), version) != st_.Bad.end();
}

bool Manager::OnTrial() const {
  std::shared_lock lock(mu_);
  return !st_.Active.empty() && st_.Active == st_.Trial;
}

Manager::State Manager::state() const {
  std::shared_lock lock(mu_);
  return st_;
}

bool Manager::Installed(const std::string& version, const std::string& sha256) const {
  auto meta = readMeta(dir_ / (version + ".json"));
  std::error_code ec;
  if (!meta || meta->SHA256 != sha256 || !fs::is_regular_file(verDir(version) / "index.html", ec)) return false;
  // Installed means usable as it is: a changed file asks for a new download.
  if (auto files = load(version); !files) {
    dropDamaged(version, files.error());
    return false;
  }
  return true;
}

Status Manager::Install(const fs::path& zipPath, const std::string& version, const std::string& sha256) const {
  auto b = Bundle::Open(zipPath);
  if (!b) return fail(errors::errorf("{}: {}", ErrInvalidBundle, b.error()));
  const Manifest& m = (*b)->manifest();
  if (m.Version != version) return fail(errors::errorf("{}: không đúng phiên bản", ErrInvalidBundle));
  if (!Fits(app_, m.MinApp)) return fail(errors::errorf("{}: làm cho app {}", ErrInvalidBundle, m.MinApp));
  if (auto st = (*b)->Verify(); !st) return fail(errors::errorf("{}: {}", ErrInvalidBundle, st.error()));
  if (auto st = (*b)->Extract(verDir(version)); !st) return st;
  Json meta = Json::object();
  meta["min_app"] = m.MinApp;
  meta["sha256"] = sha256;
  meta["manifest"] = (*b)->manifestBytes();
  meta["signature"] = (*b)->signature();
  return files::writeAtomic(dir_ / (version + ".json"), dumpJson(meta), kPublicFile);
}

Status Manager::Stage(const std::string& version) {
  std::unique_lock lock(mu_);
  if (version == st_.Active) {
    st_.Pending.clear();
  } else if (version.empty()) {
    st_.Pending = "-";
  } else {
    st_.Pending = version;
  }
  return save();
}

Status Manager::Activate(const std::string& version) {
  std::unique_lock lock(mu_);
  std::shared_ptr<const FileSystem> files;
  if (!version.empty()) {
    if (!usable(version)) return fail("gói giao diện không dùng được");
    auto loaded = load(version);
    if (!loaded) {
      dropDamaged(version, loaded.error());
      return fail(errors::errorf("gói giao diện không dùng được: {}", loaded.error()));
    }
    files = *loaded;
  }
  st_.Active = version;
  st_.Pending.clear();
  if (!version.empty() && st_.Trial != version) {
    st_.Trial = version;
    st_.Tries = 1;  // this activation is the first bring-up
  } else if (version.empty()) {
    st_.Trial.clear();
    st_.Tries = 0;
  }
  cur_ = version.empty() ? builtin_ : std::make_shared<Overlay>(files, builtin_);
  return save();
}

void Manager::MarkBad(const std::string& version) {
  if (version.empty()) return;
  std::unique_lock lock(mu_);
  if (std::find(st_.Bad.begin(), st_.Bad.end(), version) == st_.Bad.end()) st_.Bad.push_back(version);
  if (st_.Active == version) {
    st_.Active.clear();
    cur_ = builtin_;
  }
  if (st_.Pending == version) st_.Pending.clear();
  (void)save();
}

void Manager::Confirm(const std::string& version) {
  std::unique_lock lock(mu_);
  if (version.empty() || version != st_.Trial || version != st_.Active) return;
  st_.Trial.clear();
  st_.Tries = 0;
  (void)save();
}

fs::path Manager::ZipPath(const std::string& version) const { return dir_ / (version + ".zip"); }

}  // namespace vln::uibundle
