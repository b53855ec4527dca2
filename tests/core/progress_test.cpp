// The wait status line, drawn on a real pseudo-terminal made by the test.
#include "core/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "pseudo_terminal.h"

namespace quillon::core::progress {
namespace {

using namespace std::chrono_literals;
using Terminal = testing::PseudoTerminal;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(ProgressLine, ModeFollowsTheTerminalAndTerm) {
  Terminal terminal;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(ModeFor(pipe_fds[1], "xterm"), LineMode::kOff);
  EXPECT_EQ(ModeFor(terminal.slave(), "xterm-256color"), LineMode::kInPlace);
  EXPECT_EQ(ModeFor(terminal.slave(), nullptr), LineMode::kInPlace);
  EXPECT_EQ(ModeFor(terminal.slave(), "dumb"), LineMode::kPlain);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(ProgressLine, StatusTextTable) {
  struct Case {
    std::string what;
    std::string place;
    Duration elapsed;
    Duration limit;
    std::size_t columns;
    std::string want;
  };
  const Case cases[] = {
      {"TXT _acme-challenge.www.example.com", "ns1.example.com", 35s + 900ms, 120s, 0,
       "waiting for TXT _acme-challenge.www.example.com at ns1.example.com: 35 s of 120 s"},
      {"the certificate of a.test", "", 0s, 1500ms, 0,
       "waiting for the certificate of a.test: 0 s of 2 s"},
      // Outside text never reaches the terminal as control bytes.
      {"TXT a\x1b]0;owned\x07.test", "ns\r1", 1s, 2s, 0,
       "waiting for TXT a?]0;owned?.test at ns?1: 1 s of 2 s"},
      // Too wide: the name is shortened, the counter stays whole.
      {"TXT _acme-challenge.www.example.com", "ns1.example.com", 5s, 60s, 40,
       "waiting for TXT _acme-ch...: 5 s of 60 s"},
      // Wide characters count two columns each and are never cut in half.
      {"验证记录验证记录", "", 5s, 60s, 31, "waiting for 验...: 5 s of 60 s"},
      {"x", "", 5s, 60s, 10, "waiting fo"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(c.what, c.place, c.elapsed, c.limit, c.columns), c.want) << c.what;
  }
}

TEST(ProgressLine, RewritesInPlaceEverySecondAndClearsAtTheEnd) {
  Terminal terminal;
  StatusLine line(terminal.slave(), LineMode::kInPlace);
  {
    Wait wait("TXT _acme-challenge.a.test", 3s, line);
    std::string seen = terminal.ReadUntil(
        [](const std::string& s) { return Contains(s, "waiting for TXT _acme-challenge.a.test"); },
        5000ms);
    EXPECT_EQ(seen, "\rwaiting for TXT _acme-challenge.a.test: 0 s of 3 s\x1b[K");
    WaitingAt("ns1.a.test", line);
    seen =
        terminal.ReadUntil([](const std::string& s) { return Contains(s, "1 s of 3 s"); }, 5000ms);
    EXPECT_TRUE(
        Contains(seen,
                 "\rwaiting for TXT _acme-challenge.a.test at ns1.a.test: 0 s of 3 s\x1b[K"
                 "\rwaiting for TXT _acme-challenge.a.test at ns1.a.test: 1 s of 3 s\x1b[K"))
        << seen;
    terminal.Forget();
  }
  EXPECT_EQ(terminal.ReadFor(1200ms), "\r\x1b[K");  // cleared, and nothing drawn after
}

TEST(ProgressLine, AnInnerWaitIsShownUntilItEnds) {
  Terminal terminal;
  StatusLine line(terminal.slave(), LineMode::kInPlace);
  Wait outer("the certificate of a.test", 30s, line);
  {
    Wait inner("the pause before solving b.test", 5s, line);
    EXPECT_TRUE(Contains(terminal.ReadFor(100ms), "waiting for the pause before solving b.test"));
    terminal.Forget();
  }
  EXPECT_EQ(terminal.ReadFor(100ms), "\rwaiting for the certificate of a.test: 0 s of 30 s\x1b[K");
}

TEST(ProgressLine, OtherConsoleOutputNeverSharesTheLine) {
  Terminal terminal;
  StatusLine line(terminal.slave(), LineMode::kInPlace);
  Wait wait("TXT a.test", 60s, line);
  terminal.ReadFor(100ms);
  terminal.Forget();
  {
    ConsoleOutput output(line);
    ASSERT_EQ(write(terminal.slave(), "申请证书成功\n", 19), 19);
  }
  EXPECT_EQ(terminal.ReadFor(100ms),
            "\r\x1b[K申请证书成功\n\rwaiting for TXT a.test: 0 s of 60 s\x1b[K");
}

TEST(ProgressLine, DumbTerminalGetsOnePlainLinePerWait) {
  Terminal terminal;
  StatusLine line(terminal.slave(), LineMode::kPlain);
  {
    Wait wait("TXT _acme-challenge.a.test", 90s, line);
    WaitingAt("ns1.a.test", line);
    std::this_thread::sleep_for(1200ms);
  }
  EXPECT_EQ(terminal.ReadFor(100ms), "waiting for TXT _acme-challenge.a.test: up to 90 s\n");
}

TEST(ProgressLine, NothingWithoutATerminalAndNothingAfterClose) {
  Terminal terminal;
  StatusLine off(terminal.slave(), LineMode::kOff);
  { Wait wait("TXT a.test", 5s, off); }
  EXPECT_EQ(terminal.ReadFor(100ms), "");

  StatusLine line(terminal.slave(), LineMode::kInPlace);
  Wait wait("TXT a.test", 5s, line);
  terminal.ReadFor(100ms);
  terminal.Forget();
  line.Close();  // at process exit
  EXPECT_EQ(terminal.ReadFor(1200ms), "\r\x1b[K");
}

}  // namespace
}  // namespace quillon::core::progress
