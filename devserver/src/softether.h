// SoftEther credentials for the channels configured for them: the dev
// server administers a real SoftEther VPN Server through `vpncmd` — one
// virtual hub per channel (named after the channel's code) and one user per
// joined player with a fresh random password at every join, valid as long
// as the credential; the user goes when the player leaves the channel or
// the credential expires.
//
// Secrets never reach a command line (anyone on the machine can read
// /proc/<pid>/cmdline): vpncmd reads the server's administrator password
// from its standard input, and the commands that carry passwords come from
// a 0600 command file (`/IN:`) in a 0700 folder, removed right after the
// run. vpncmd echoes those commands, so its output is masked the same way
// before it goes into any error.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"

namespace vln::devserver {

struct SoftEtherOptions {
  // Where the players' VPN clients reach the server (the credential's
  // "server" and "port").
  std::string host = "127.0.0.1";
  int port = 5555;
  // Where vpncmd reaches the server's administration ("host:port").
  std::string admin = "localhost:5555";
  // The server administrator's password; empty for a server that has none.
  std::string adminPassword = "";
  std::string vpncmd = "vpncmd";
  // Time allowed to one vpncmd run.
  std::chrono::milliseconds limit = std::chrono::seconds(30);
  // Unix seconds; the system clock when empty. Tests move it forward.
  std::function<int64_t()> now = nullptr;
};

// What a joining player's VPN client logs in with.
struct SoftEtherAccount {
  std::string username;
  std::string password;
};

// The output of one vpncmd run, with every "/PASSWORD:" value masked, and
// what each command of the run answered: its SoftEther error code (0 when
// it completed).
struct VpncmdRun {
  std::string output;
  std::vector<std::pair<std::string, int>> results;  // command name, error code
};

// Splits vpncmd's echo of a command batch ("VPN Server/HUB>Command …"
// followed by the command's answer) into each command's error code.
std::vector<std::pair<std::string, int>> vpncmdResults(std::string_view output);
// Replaces what follows each "/PASSWORD:" (any letter case) up to the next
// blank with "***".
std::string maskPasswords(std::string_view text);
// "yyyy/mm/dd hh:mm:ss" in the machine's local time, as vpncmd reads dates.
std::string vpncmdTime(int64_t unix);

class SoftEtherHubs {
 public:
  // dir (created 0700) holds the command files while vpncmd reads them.
  static Result<std::unique_ptr<SoftEtherHubs>> open(const std::filesystem::path& dir, SoftEtherOptions opts);
  ~SoftEtherHubs();  // waits for the queued work and stops the worker
  SoftEtherHubs(const SoftEtherHubs&) = delete;
  SoftEtherHubs& operator=(const SoftEtherHubs&) = delete;

  // Makes the hub unless it exists and removes the players' users an
  // earlier run of the server left on it.
  Status prepareHub(const std::string& hub);
  // The account of user id `player` on the hub, with a fresh password,
  // valid until `expires` (Unix seconds); a renewal keeps the user name.
  Result<SoftEtherAccount> issue(const std::string& hub, int64_t player, int64_t expires);
  // Queues the removal of the player's user; returns at once (the caller
  // may hold its own lock). Work is done in the order it was asked for, so
  // a later issue() for the same player never loses its user to it.
  void remove(const std::string& hub, int64_t player);
  // Removes the users whose validity has ended.
  void removeExpired();
  // Waits until everything queued so far is done.
  void flush();

  // The hub user name of a player.
  static std::string userName(int64_t player);
  const SoftEtherOptions& options() const { return opts_; }

 private:
  SoftEtherHubs(std::filesystem::path dir, SoftEtherOptions opts);
  // Runs the command batch on the server (the hub selected when not empty).
  Result<VpncmdRun> run(const std::string& hub, const std::vector<std::string>& commands);
  // Runs fn on the worker, after everything queued before it.
  void post(std::function<void()> fn);
  void loop();
  int64_t now() const;

  std::filesystem::path dir_;
  SoftEtherOptions opts_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stop_ = false;
  // Issued users (hub, user name) and the end of their validity.
  std::map<std::pair<std::string, std::string>, int64_t> issued_;
  std::thread worker_;
};

}  // namespace vln::devserver
