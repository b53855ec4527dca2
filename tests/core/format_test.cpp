#include "core/format.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/time.h"

namespace quillon::core {
namespace {

using namespace std::chrono_literals;

struct Point {
  int64_t x;
  std::string label;
};
RecordFields ToRecordFields(const Point& p) {
  return {"Point", {{"X", std::to_string(p.x)}, {"Label", p.label}}};
}

TEST(Format, Verbs) {
  const Time noon =
      Time::Utc(SysNanos(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + 12h));
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("%s and %v", "text", 42), "text and 42"},
      {Sprintf("%d|%5d|%-5d|%05d|%+d", 7, 7, 7, -7, 7), "7|    7|7    |-0007|+7"},
      {Sprintf("[%-6s][%6s]", "ab", "ab"), "[ab    ][    ab]"},
      {Sprintf("[%-5.5s]", "abcdefgh"), "[abcde]"},
      {Sprintf("[%-5.5s]", "证书"), "[证书   ]"},  // widths count characters
      {Sprintf("%q", "a\"b\n\\c"), "\"a\\\"b\\n\\\\c\""},
      {Sprintf("%q", "中文"), "\"中文\""},
      {Sprintf("%v", Error("boom")), "boom"},
      {Sprintf("%v", noon), "2026-03-01 12:00:00 +0000 UTC"},
      {Sprintf("%v", Time::Utc(noon.Sys() + 500ms)), "2026-03-01 12:00:00.5 +0000 UTC"},
      {Sprintf("%v|%+v", Point{1, "a"}, Point{1, "a"}), "{1 a}|{X:1 Label:a}"},
      {Sprintf("%x %X", "\x01\xff", 255), "01ff FF"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("a", 1), "a%!(EXTRA int=1)"},
      {Sprintf("%v %t", true, false), "true false"},
      {Sprintf("%T %T", "s", 1), "string int"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, Durations) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},        {2s, "2s"},        {60s, "1m0s"},     {1500ms, "1.5s"},
      {3723s, "1h2m3s"}, {300ms, "300ms"},  {1500us, "1.5ms"}, {-90s, "-1m30s"},
      {2ns, "2ns"},      {1us, "1\u00b5s"}, {25h, "25h0m0s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
  EXPECT_EQ(Sprintf("wait %v", Duration(60s)), "wait 1m0s");
}

TEST(Format, ErrorfKeepsTheWrappedCauseInspectable) {
  struct Problem : ErrorDetail {
    int status;
    explicit Problem(int s) : status(s) {}
  };
  const Error cause = Error::Typed("acme: urn:badNonce", Problem(400));
  const Error wrapped = Errorf("申请证书失败, %w", cause);
  EXPECT_EQ(wrapped.Message(), "申请证书失败, acme: urn:badNonce");
  ASSERT_NE(wrapped.Cause(), nullptr);
  ASSERT_NE(wrapped.Find<Problem>(), nullptr);
  EXPECT_EQ(wrapped.Find<Problem>()->status, 400);
  EXPECT_EQ(Errorf("plain %v", cause).Cause(), nullptr);
}

TEST(Format, JoinOperandsSeparatesEveryOperandWithOneBlank) {
  EXPECT_EQ(JoinOperands("申请证书失败, ", Error("E")), "申请证书失败,  E");
  EXPECT_EQ(JoinOperands("a", "b", 3), "a b 3");
}

}  // namespace
}  // namespace quillon::core
