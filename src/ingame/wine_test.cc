// The ping box and the chat typing as a Linux player's client does them:
// the presenter starts the embedded 32-bit helper's "overlay" mode through
// the real `wine`, and a stand-in game (a 32-bit program with a window and
// a chat box, vln_testgame.exe) runs in the same prefix. scripts/wine-test
// runs this with WINEPREFIX set to its own prefix, its wineserver already
// up and DISPLAY on its own Xvfb; without wine, a prefix or a display the
// tests are skipped with the reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "ingame/ingame.h"
#include "lobby/helper_path.h"
#include "lobby/launch.h"
#include "platform/platform.h"
#include "testing/tempdir.h"

namespace vln::ingame {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Reads one line (without its line feed) from a child's output.
std::string readLine(platform::Process& p) {
  std::string line;
  char c = 0;
  for (;;) {
    auto n = p.read(&c, 1);
    if (!n || *n == 0 || c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The processes whose parent is this test program.
std::set<long> children() {
  std::set<long> out;
  const long self = ::getpid();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...: comm may hold spaces, so read after ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == self && state != "Z") out.insert(std::stol(e.path().filename().string()));
  }
  return out;
}

// The processes whose command line mentions text.
std::vector<long> processesMentioning(const std::string& text) {
  std::vector<long> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!all.empty() && all.find(text) != std::string::npos) out.push_back(std::stol(e.path().filename().string()));
  }
  return out;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

bool near(Rgb got, Rgb want, int tolerance) {
  return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
         std::abs(got.b - want.b) <= tolerance;
}

// One pixel of the Xvfb screen (ImageMagick's import).
std::optional<Rgb> pixel(int x, int y) {
  auto p = platform::Process::start(
      "import", {"-window", "root", "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "rgb:-"},
      platform::Process::ErrorOutput::Null);
  if (!p) return std::nullopt;
  std::string out;
  char buf[64];
  for (;;) {
    auto n = (*p)->read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  if (!(*p)->wait() || out.size() != 3) return std::nullopt;
  return Rgb{static_cast<unsigned char>(out[0]), static_cast<unsigned char>(out[1]), static_cast<unsigned char>(out[2])};
}

// Waits (bounded) until the pixel at x, y is near want, or is no longer.
bool pixelBecomes(int x, int y, Rgb want, bool match) {
  for (int i = 0; i < 100; ++i) {
    auto got = pixel(x, y);
    if (got && near(*got, want, 48) == match) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

class IngameWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!lobby::Ready("").has_value()) {
      skip_ = "wine is not on PATH (scripts/setup installs it)";
      return;
    }
    if (env("WINEPREFIX").empty() || env("DISPLAY").empty()) {
      skip_ = "needs a Wine prefix and a display of its own: run by scripts/wine-test";
      return;
    }
    // The helper file is written below the settings folder: a private one.
    settings_ = new vln::testing::TempDir;
    ::setenv("XDG_CONFIG_HOME", settings_->path().c_str(), 1);
    auto game = platform::Process::start("env", {"WINEPREFIX=" + env("WINEPREFIX"), "wine", VLN_TESTGAME_EXE},
                                         platform::Process::ErrorOutput::Null, platform::Process::Input::Pipe);
    ASSERT_TRUE(game.has_value()) << game.error().text();
    game_ = game->release();
    std::string ready = readLine(*game_);
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    window_ = std::stoull(ready.substr(6));
  }

  static void TearDownTestSuite() {
    if (game_) {
      game_->closeInput();
      (void)game_->wait();
      delete game_;
      game_ = nullptr;
    }
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_NE(game_, nullptr);
  }

  // What the player's client gives its presenter: the lobby helper's file,
  // wine on PATH, and the prefix the game runs in.
  static std::unique_ptr<Presenter> presenter() {
    return hostPresenter({.ready = [] { return lobby::Ready(""); },
                          .program = [] { return lobby::HelperPath(); },
                          .prefix = [] { return env("WINEPREFIX"); }});
  }

  // One command to the stand-in game and its answer.
  static std::string ask(const std::string& command) {
    EXPECT_TRUE(game_->write(command + "\n").has_value());
    return readLine(*game_);
  }

  // The overlay programs running now: children of ours other than the game.
  static std::set<long> programs() {
    auto all = children();
    all.erase(game_->pid());
    return all;
  }

  static std::string skip_;
  static vln::testing::TempDir* settings_;
  static platform::Process* game_;
  static uint64_t window_;
};

std::string IngameWine::skip_;
vln::testing::TempDir* IngameWine::settings_ = nullptr;
platform::Process* IngameWine::game_ = nullptr;
uint64_t IngameWine::window_ = 0;

TEST_F(IngameWine, FindsTheGameByItsLinuxPathAndTypesIntoItsChatBox) {
  auto p = presenter();
  EXPECT_EQ(p->GameWindow(VLN_TESTGAME_EXE), window_);
  EXPECT_EQ(p->GameWindow((fs::path(VLN_TESTGAME_EXE).parent_path() / "vln-no-such-game.exe").string()), 0u);
  EXPECT_TRUE(p->Visible(window_));
  EXPECT_FALSE(p->Visible(0));

  // Folded, cut to 60 characters, then Enter: the game took it as a line.
  const std::string line = "[Ping] 135ms (với Người chơi Đỏ) - Giật lag, và còn nhiều chữ nữa ở đây";
  ASSERT_TRUE(p->Send(window_, line).has_value());
  EXPECT_EQ(ask("sent"), "sent " + chatText(line));
  EXPECT_EQ(chatText(line), "[Ping] 135ms (voi Nguoi choi Do) - Giat lag, va con nhieu ch");
  EXPECT_EQ(ask("text"), "text ");

  // The player's own unsent words are never touched.
  ASSERT_EQ(ask("type gg wp"), "ok");
  auto typing = p->Send(window_, "[Ping] 35ms - Tot");
  ASSERT_FALSE(typing.has_value());
  EXPECT_TRUE(errors::is(typing.error(), ErrPlayerTyping)) << typing.error().text();
  EXPECT_EQ(ask("text"), "text gg wp");
  ASSERT_EQ(ask("type"), "ok");

  ASSERT_EQ(ask("hide"), "ok");
  auto hidden = p->Send(window_, "[Ping] 35ms - Tot");
  ASSERT_FALSE(hidden.has_value());
  EXPECT_TRUE(errors::is(hidden.error(), ErrChatBoxHidden)) << hidden.error().text();
  ASSERT_EQ(ask("show"), "ok");
  EXPECT_EQ(ask("sent"), "sent " + chatText(line));

  // A window that is gone is neither "not now" error.
  auto gone = p->Send(window_ + 4000000, "[Ping] 35ms - Tot");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().text(), "game window gone");
  EXPECT_FALSE(errors::is(gone.error(), ErrChatBoxHidden));
  EXPECT_FALSE(errors::is(gone.error(), ErrPlayerTyping));
}

TEST_F(IngameWine, TheBoxShowsOverTheGameAndCloseLeavesNoProcess) {
  auto p = presenter();
  ASSERT_TRUE(p->StartOverlay([] { return window_; }, true).has_value());
  ASSERT_EQ(ask("front"), "ok");
  p->SetLines({{"Người chơi Đỏ", "42ms", "good"}, {"Tí", "180ms", "weak"}, {"Tèo", "mất", "lost"}});
  std::istringstream corner(ask("corner").substr(7));
  int cx = 0, cy = 0;
  corner >> cx >> cy;
  ASSERT_GT(cx, 134);
  // The box's top-left corner: its frame; a little further in, its
  // background (the layered alpha may blend both with the game's blue).
  const int bx = cx - 134, by = cy + 28;
  ASSERT_TRUE(pixelBecomes(bx, by, {201, 147, 53}, true)) << "no box frame at " << bx << "," << by;
  auto inside = pixel(bx + 126, by + 2);
  ASSERT_TRUE(inside.has_value());
  EXPECT_TRUE(near(*inside, {22, 15, 9}, 48)) << inside->r << "," << inside->g << "," << inside->b;
  // For a person to look at.
  const std::string artifacts = (fs::path(VLN_TESTGAME_EXE).parent_path() / ".." / ".." / ".." / "artifacts").string();
  fs::create_directories(artifacts);
  auto shot = platform::Process::start("import", {"-window", "root", artifacts + "/ping-overlay-wine.png"});
  ASSERT_TRUE(shot.has_value());
  EXPECT_TRUE((*shot)->wait().has_value());

  // No lines: the box hides.
  p->SetLines({});
  EXPECT_TRUE(pixelBecomes(bx, by, {201, 147, 53}, false));

  const auto running = programs();
  EXPECT_EQ(running.size(), 1u);
  p->CloseOverlay();
  EXPECT_TRUE(programs().empty());
  EXPECT_TRUE(processesMentioning(settings_->path().filename().string()).empty());
}

TEST_F(IngameWine, AProgramKilledMidwayIsStartedAgainByTheNextCall) {
  auto p = presenter();
  ASSERT_EQ(p->GameWindow(VLN_TESTGAME_EXE), window_);
  const auto first = programs();
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(::kill(static_cast<pid_t>(*first.begin()), SIGKILL), 0);

  EXPECT_EQ(p->GameWindow(VLN_TESTGAME_EXE), window_);
  const auto second = programs();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(*second.begin(), *first.begin());

  // Destroying the presenter ends its program too.
  p.reset();
  EXPECT_TRUE(programs().empty());
  EXPECT_TRUE(processesMentioning(settings_->path().filename().string()).empty());
}

// A program in Wine that never answers (Wine's notepad, in the place of the
// helper) is killed when its time is up; the call fails, the failure is
// logged, nothing is left running, and the next calls within the hold-off
// do not start it again.
TEST_F(IngameWine, AProgramThatDoesNotAnswerIsKilledAndNotRestartedAtOnce) {
  const fs::path notepad = fs::path(env("WINEPREFIX")) / "drive_c" / "windows" / "notepad.exe";
  ASSERT_TRUE(fs::exists(notepad));
  ASSERT_TRUE(log::openFile(settings_->path() / "client.log").has_value());
  int started = 0;
  auto p = hostPresenter({.ready = [] { return lobby::Ready(""); },
                          .program = [&]() -> Result<fs::path> {
                            ++started;
                            return notepad;
                          },
                          .prefix = [] { return env("WINEPREFIX"); },
                          .answerWithin = 300ms});
  EXPECT_EQ(p->GameWindow(VLN_TESTGAME_EXE), 0u);
  EXPECT_TRUE(programs().empty());
  auto sent = p->Send(window_, "[Ping] 35ms - Tot");
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text(), "ping overlay program: no answer within 900ms");
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(programs().empty());
  log::closeFile();
  std::ifstream in(settings_->path() / "client.log");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(all.find("ping overlay: ping overlay program: no answer within 900ms"), std::string::npos) << all;
}

}  // namespace
}  // namespace vln::ingame
