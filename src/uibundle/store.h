// The UI bundle store: installed bundles on disk and the decision which web
// interface the window shows, the built-in one or an installed bundle laid
// over it. Any process of the user can change files on disk, and the page
// talks to a program that may run elevated: a bundle is therefore proved
// against its signed manifest each time it is brought up, and served from
// the proved copy in memory. A bundle starts on trial and must be confirmed by its page; one
// that is brought up more than three times without confirmation is marked
// bad and the built-in interface comes back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vln::uibundle {

namespace fs = std::filesystem;

// The error of a name that is not in a file system (the overlay then asks
// the file system below).
extern const Error kNotExist;

// Read-only files by slash-separated name ("index.html", "modules/chat.js").
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual Result<std::string> ReadFile(std::string_view name) const = 0;
};

// Files held in memory (the page built into the program).
class MemFS : public FileSystem {
 public:
  explicit MemFS(std::map<std::string, std::string_view, std::less<>> files) : files_(std::move(files)) {}
  Result<std::string> ReadFile(std::string_view name) const override;
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// Files below a folder; names that climb out or are not canonical are refused.
class DirFS : public FileSystem {
 public:
  explicit DirFS(fs::path root) : root_(std::move(root)) {}
  Result<std::string> ReadFile(std::string_view name) const override;

 private:
  fs::path root_;
};

// Files held in memory and owned (a bundle read and proved at load).
class OwnedFS : public FileSystem {
 public:
  explicit OwnedFS(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  Result<std::string> ReadFile(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// top over base: base is asked only when top does not have the name.
class Overlay : public FileSystem {
 public:
  Overlay(std::shared_ptr<const FileSystem> top, std::shared_ptr<const FileSystem> base)
      : top_(std::move(top)), base_(std::move(base)) {}
  Result<std::string> ReadFile(std::string_view name) const override;

 private:
  std::shared_ptr<const FileSystem> top_;
  std::shared_ptr<const FileSystem> base_;
};

// Every install failure that lies in the bundle itself wraps this.
extern const Error ErrInvalidBundle;  // "gói giao diện không hợp lệ"

// Whether a bundle made for minApp runs on program version app: both
// parse, app is not older, same major and minor.
bool Fits(std::string_view app, std::string_view minApp);

class Manager {
 public:
  struct State {
    std::string Active;   // "active": served version; "" = built-in
    std::string Pending;  // "pending": for the next start; "-" = built-in
    std::vector<std::string> Bad;
    std::string Trial;
    int64_t Tries = 0;
    bool operator==(const State&) const = default;
  };

  // Runs the start-up steps (pending, trial counting, usability, prune).
  // Never fails: unreadable state counts as empty.
  static std::unique_ptr<Manager> New(std::shared_ptr<const FileSystem> builtin, fs::path dir, std::string app);

  // The file system the page is served from now.
  Result<std::string> Open(std::string_view name) const;
  std::string Active() const;
  std::string Pending() const;
  bool IsBad(const std::string& version) const;
  bool OnTrial() const;
  State state() const;

  bool Installed(const std::string& version, const std::string& sha256) const;
  Status Install(const fs::path& zipPath, const std::string& version, const std::string& sha256) const;
  Status Stage(const std::string& version);
  Status Activate(const std::string& version);
  void MarkBad(const std::string& version);
  void Confirm(const std::string& version);
  fs::path ZipPath(const std::string& version) const;
  const fs::path& dir() const { return dir_; }

 private:
  Manager(std::shared_ptr<const FileSystem> builtin, fs::path dir, std::string app)
      : builtin_(std::move(builtin)), dir_(std::move(dir)), app_(std::move(app)), cur_(builtin_) {}
  Status save() const;  // callers hold mu_
  bool usable(const std::string& version) const;
  void prune() const;
  fs::path verDir(const std::string& version) const { return dir_ / version; }
  // The installed bundle's files, read and proved against its signed
  // manifest; what is served afterwards is this copy, never the folder.
  Result<std::shared_ptr<const FileSystem>> load(const std::string& version) const;
  // Removes an installed version that no longer proves (changed on disk),
  // so that the next synchronisation downloads it again.
  void dropDamaged(const std::string& version, const Error& why) const;

  std::shared_ptr<const FileSystem> builtin_;
  fs::path dir_;
  std::string app_;
  mutable std::shared_mutex mu_;
  State st_;
  std::shared_ptr<const FileSystem> cur_;
};

}  // namespace vln::uibundle
