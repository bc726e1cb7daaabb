#include "base/json.h"

#include <gtest/gtest.h>

#include "base/timefmt.h"

namespace vln {
namespace {

TEST(Time, FormatAndParseTable) {
  struct Case {
    const char* in;
    const char* out;  // written back
    int64_t unix;
    int32_t nanos;
  };
  const Case cases[] = {
      {"2026-12-15T10:54:06Z", "2026-12-15T10:54:06Z", 1797332046, 0},
      {"2026-12-15T17:54:06+07:00", "2026-12-15T17:54:06+07:00", 1797332046, 0},
      {"2026-12-15T10:54:06.500Z", "2026-12-15T10:54:06.5Z", 1797332046, 500000000},
      {"2026-12-15T10:54:06.000Z", "2026-12-15T10:54:06Z", 1797332046, 0},
      {"2026-12-15T10:54:06.123456789-03:30", "2026-12-15T10:54:06.123456789-03:30", 1797344646, 123456789},
      {"2026-12-15T10:54:06+00:00", "2026-12-15T10:54:06Z", 1797332046, 0},
      {"1969-12-31T23:59:59.25Z", "1969-12-31T23:59:59.25Z", -1, 250000000},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", -62135596800, 0},
      {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z", 1709251199, 0},
  };
  for (const auto& c : cases) {
    auto t = parseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->unix(), c.unix) << c.in;
    EXPECT_EQ(t->nanos(), c.nanos) << c.in;
    EXPECT_EQ(formatRFC3339(*t), c.out) << c.in;
  }
}

TEST(Time, RejectsMalformedTexts) {
  for (const char* bad : {"", "2026-12-15", "2026-12-15 10:54:06Z", "2026-12-15T10:54:06", "2026-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T10:54:06.Z",
                          "2026-12-15T10:54:06+0700", "2026-12-15T10:54:06+07:00x", "2026-12-15T10:54:06z",
                          "20x6-12-15T10:54:06Z"}) {
    EXPECT_FALSE(parseRFC3339(bad).has_value()) << bad;
  }
}

TEST(Time, ZeroValueAndComparisons) {
  Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(formatRFC3339(zero), "0001-01-01T00:00:00Z");
  auto a = parseRFC3339("2026-12-15T17:54:06+07:00").value();
  auto b = parseRFC3339("2026-12-15T10:54:06Z").value();
  EXPECT_EQ(a, b);  // same instant, different offsets
  EXPECT_LT(zero, a);
  auto now = std::chrono::system_clock::now();
  EXPECT_EQ(Time::fromSystem(now).toSystem(), now);
}

TEST(Json, ParseAndDumpKeepKeyOrder) {
  auto j = parseJson(R"({"type":"chat","data":{"z":1,"a":2}})");
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(dumpJson(*j), R"({"type":"chat","data":{"z":1,"a":2}})");
  EXPECT_EQ(dumpJson(Json{{"b", 1}, {"a", true}}, 2), "{\n  \"b\": 1,\n  \"a\": true\n}");
}

TEST(Json, ParseErrorsAreValues) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,2", "{} trailing", "nul"}) {
    auto j = parseJson(bad);
    ASSERT_FALSE(j.has_value()) << bad;
    EXPECT_EQ(j.error().text().rfind("invalid JSON: ", 0), 0u);
  }
}

TEST(Json, InvalidUtf8IsReplacedNotThrown) {
  Json j = std::string("a\xff" "b");
  EXPECT_EQ(dumpJson(j), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, TimeFields) {
  auto t = timeFromJson(Json("2026-12-15T10:54:06Z"));
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(timeToJson(*t), Json("2026-12-15T10:54:06Z"));
  EXPECT_FALSE(timeFromJson(Json(5)).has_value());
}

}  // namespace
}  // namespace vln
