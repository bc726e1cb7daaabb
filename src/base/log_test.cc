#include "base/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/files.h"
#include "testing/tempdir.h"

namespace vln {
namespace {

TEST(Log, PrefixIsLocalDateAndTimeToTheSecond) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 5;
  tm.tm_hour = 7;
  tm.tm_min = 4;
  tm.tm_sec = 9;
  tm.tm_isdst = -1;
  auto t = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(900);
  EXPECT_EQ(log::prefix(t), "2026/12/05 07:04:09 ");
}

TEST(Log, FileIsEmptiedPrivateAndHoldsOneLinePerCall) {
  testing::TempDir dir;
  auto path = dir.path() / "client.log";
  ASSERT_TRUE(files::writeAtomic(path, "old content from the last run\n", std::filesystem::perms::all));
  ASSERT_TRUE(log::openFile(path));
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) log::printf("net report: worker {} line {}", t, i);
    });
  }
  for (auto& t : ts) t.join();
  log::line("already ends with a line feed\n");
  log::closeFile();

  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ifstream in(path);
  std::string line;
  std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (net report: worker \d line \d+|already ends with a line feed))");
  int count = 0;
  while (std::getline(in, line)) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    ++count;
  }
  EXPECT_EQ(count, 801);
}

}  // namespace
}  // namespace vln
