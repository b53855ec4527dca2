/*
 * Checks how settings are read from the environment: the variable itself comes first, then the
 * file named by its _FILE twin, and the typed getters parse that text or keep a default. The
 * parsers are also tested alone, since they decide which texts count as invalid. Log output goes
 * to a process-wide writer, so the test that captures it has to detach its capture again.
 */
#include "acme/env_readers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "acme/log.h"
#include "acme/scoped_env.h"
#include "line_capture.h"
#include "test_support.h"

namespace quillon::acme {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

TEST(GetOrFile, ValueWinsOverFile) {
  testing::TempDir dir;
  testing::WriteFile(dir.path() / "secret", "from-file\n");
  // Both sources are set to different texts, so the result shows which one was taken.
  ScopedEnv env{{"QTEST_TOKEN", "from-env"},
                {"QTEST_TOKEN_FILE", (dir.path() / "secret").string()}};
  EXPECT_EQ(GetOrFile("QTEST_TOKEN"), "from-env");
}

TEST(GetOrFile, FileRemovesExactlyOneTrailingNewline) {
  testing::TempDir dir;
  struct Case {
    std::string content;
    std::string want;
  } cases[] = {
      {"secret\n", "secret"},
      {"secret\n\n", "secret\n"},
      {"secret", "secret"},
      {"two\nlines\r\n", "two\nlines\r"},
      {"", ""},
  };
  for (const auto& c : cases) {
    testing::WriteFile(dir.path() / "secret", c.content);
    // A variable that is set but empty counts as not set, which is why the file is read here.
    ScopedEnv env{{"QTEST_TOKEN", ""}, {"QTEST_TOKEN_FILE", (dir.path() / "secret").string()}};
    EXPECT_EQ(GetOrFile("QTEST_TOKEN"), c.want) << c.content;
  }
}

TEST(GetOrFile, UnreadableFileIsLoggedWithoutTagAndReadsEmpty) {
  testing::TempDir dir;
  const std::string missing = (dir.path() / "missing").string();
  ScopedEnv env;
  env.Unset("QTEST_TOKEN");
  env.Set("QTEST_TOKEN_FILE", missing);
  auto captured = std::make_shared<quillon::testing::LineCapture>();
  SetLogWriter(captured);
  const std::string value = GetOrFile("QTEST_TOKEN");
  // Detached before the assertions, so a failing one cannot leave the capture installed for other
  // tests.
  SetLogWriter(nullptr);

  EXPECT_EQ(value, "");
  // Guards the index below, and shows that one failed read logs one line.
  ASSERT_EQ(captured->Lines().size(), 1u);
  EXPECT_EQ(captured->Lines()[0], "Failed to read the file " + missing +
                                      " (defined by env var QTEST_TOKEN_FILE): open " + missing +
                                      ": no such file or directory");
}

TEST(GetOrFile, NeitherSetReadsEmpty) {
  ScopedEnv env;
  env.Unset("QTEST_TOKEN");
  env.Unset("QTEST_TOKEN_FILE");
  EXPECT_EQ(GetOrFile("QTEST_TOKEN"), "");
}

TEST(EnvParsers, ErrorTexts) {
  // Negative numbers are refused for durations only: ParseInteger accepts "-7" further down.
  EXPECT_EQ(ParseSecond("-1").error().Message(), "unsupported value: -1");
  EXPECT_EQ(ParseString("").error().Message(), "empty string");
  EXPECT_EQ(*ParseSecond("0"), 0s);
  EXPECT_EQ(*ParseSecond("+90"), 90s);
  // Blanks, fractions and a double sign are refused, and so is 99999999999, which exceeds a 32-bit
  // int: overflow is an error, not a wrapped number.
  for (const char* bad : {"", "abc", "1.5", " 1", "1 ", "+-1", "99999999999"}) {
    EXPECT_FALSE(ParseInteger(bad).has_value()) << bad;
  }
  EXPECT_EQ(*ParseInteger("-7"), -7);
}

TEST(TypedGetters, InvalidOrNegativeValuesKeepTheDefault) {
  struct Case {
    std::string text;
    int want_int;
    std::chrono::seconds want_seconds;
    // The default passed below is true, so the rows that want false are the ones where the text
    // was read as a boolean.
    bool want_bool;
  } cases[] = {
      {"42", 42, 42s, true},     // not a boolean: the default
      {"-5", -5, 60s, true},     // a negative duration is invalid
      {"abc", 7, 60s, true},     // not a number
      {"", 7, 60s, true},        // empty
      {"0", 0, 0s, false},       // "0" is a false boolean
      {"False", 7, 60s, false},  //
      {"T", 7, 60s, true},       //
  };
  for (const auto& c : cases) {
    ScopedEnv env{{"QTEST_VALUE", c.text}};
    // An inherited twin would supply a value in the row with the empty text, where the default is
    // expected.
    env.Unset("QTEST_VALUE_FILE");
    EXPECT_EQ(GetOrDefaultInt("QTEST_VALUE", 7), c.want_int) << c.text;
    EXPECT_EQ(GetOrDefaultSecond("QTEST_VALUE", 60s), c.want_seconds) << c.text;
    EXPECT_EQ(GetOrDefaultBool("QTEST_VALUE", true), c.want_bool) << c.text;
  }
  ScopedEnv empty{{"QTEST_VALUE", ""}};
  EXPECT_EQ(GetOrDefaultString("QTEST_VALUE", "fallback"), "fallback");
}

TEST(TypedGetters, ReadThroughTheFileTwin) {
  testing::TempDir dir;
  // The newline is removed before parsing. Left in place, it would make the number invalid and
  // give the default of 120.
  testing::WriteFile(dir.path() / "ttl", "300\n");
  ScopedEnv env{{"QTEST_TTL", ""}, {"QTEST_TTL_FILE", (dir.path() / "ttl").string()}};
  EXPECT_EQ(GetOrDefaultInt("QTEST_TTL", 120), 300);
}

TEST(GetOneWithFallback, FirstNonEmptyNameDecides) {
  ScopedEnv env;
  env.Unset("QTEST_MAIN_FILE");
  env.Unset("QTEST_ALT_FILE");
  env.Unset("QTEST_OTHER_FILE");

  env.Set("QTEST_MAIN", "");
  env.Set("QTEST_ALT", "");
  env.Set("QTEST_OTHER", "33");
  // QTEST_MAIN and QTEST_ALT are empty and skipped, so the third name decides. Fallbacks are tried
  // in list order.
  EXPECT_EQ(GetOneWithFallback<int>("QTEST_MAIN", 1, ParseInteger, {"QTEST_ALT", "QTEST_OTHER"}),
            33);

  env.Set("QTEST_MAIN", "11");
  EXPECT_EQ(GetOneWithFallback<int>("QTEST_MAIN", 1, ParseInteger, {"QTEST_ALT", "QTEST_OTHER"}),
            11);

  // A main value that does not parse gives the default; the fallbacks are not consulted.
  env.Set("QTEST_MAIN", "x");
  // QTEST_OTHER still holds 33 here, so the 1 can only be the default.
  EXPECT_EQ(GetOneWithFallback<int>("QTEST_MAIN", 1, ParseInteger, {"QTEST_OTHER"}), 1);

  env.Set("QTEST_MAIN", "");
  env.Set("QTEST_OTHER", "");
  EXPECT_EQ(GetOneWithFallback<std::string>("QTEST_MAIN", "dflt", ParseString, {"QTEST_OTHER"}),
            "dflt");
}

}  // namespace
}  // namespace quillon::acme
