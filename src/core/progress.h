// The status line shown on a terminal while the program waits: what it waits for, for which
// name, and for how long out of how long, e.g.
//   waiting for TXT _acme-challenge.www.example.com at ns1.example.com: 35 s of 120 s
// It stands on standard error, is rewritten in place about once a second and is cleared when the
// wait ends. Nothing at all is written when standard error is not a terminal; with TERM=dumb
// (no cursor control) one plain line is written when a wait begins. The line carries no colour,
// so NO_COLOR leaves it as it is. It never reaches standard output or the run log.
//
// Waiting code holds a Wait for as long as it waits:
//   core::progress::Wait wait("record set sync of " + name, timeout);
// Code that writes other text to the console while a wait may be shown holds a ConsoleOutput
// around the write, so the two never share a line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/time.h"

namespace quillon::core::progress {

enum class LineMode {
  kOff,      // not a terminal: nothing is written
  kPlain,    // a terminal without cursor control: one line when a wait begins
  kInPlace,  // a line rewritten in place and cleared at the end
};

// The mode for a terminal on `fd` with the terminal type `term` (the TERM variable, or null).
LineMode ModeFor(int fd, const char* term);

// "waiting for <what>[ at <place>]: <elapsed> s of <limit> s", control characters shown as "?",
// cut to at most `columns` display columns (0: no limit) by shortening the part before the
// counter, which stays whole.
std::string StatusText(std::string_view what, std::string_view place, Duration elapsed,
                       Duration limit, std::size_t columns = 0);

// The status line of one terminal. Waits nest: the innermost one is shown, and when it ends the
// one around it is shown again.
class StatusLine {
 public:
  StatusLine(int fd, LineMode mode);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  LineMode mode() const { return mode_; }

  // Clears a line still shown and writes nothing more (called at process exit for standard
  // error, so a run that ends inside a wait leaves the terminal clean).
  void Close();

 private:
  friend class Wait;
  friend class ConsoleOutput;
  friend void WaitingAt(std::string_view place, StatusLine& line);

  using Clock = std::chrono::steady_clock;
  struct Entry {
    std::uint64_t id;
    std::string what;
    std::string place;
    Duration limit;
    Clock::time_point start;
  };

  std::uint64_t Begin(std::string what, Duration limit);
  void End(std::uint64_t id);
  void SetPlace(std::string_view place);
  void Tick(std::stop_token stop);
  // Under mutex_.
  void Draw();
  void Clear();
  void Write(std::string_view bytes) const;

  const int fd_;
  const LineMode mode_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<Entry> entries_;  // outermost first
  std::uint64_t next_id_ = 1;
  bool shown_ = false;  // a status line stands on the terminal now
  bool closed_ = false;
  std::jthread ticker_;  // runs while a wait is shown in place
};

// Standard error's status line; its mode is decided once, from isatty and TERM.
StatusLine& Stderr();

// One wait, shown from construction to destruction. `what` names the thing waited for and its
// name ("TXT _acme-challenge.www.example.com"); `limit` is the longest the wait may last.
class Wait {
 public:
  Wait(std::string what, Duration limit, StatusLine& line = Stderr());
  ~Wait();
  Wait(const Wait&) = delete;
  Wait& operator=(const Wait&) = delete;

 private:
  StatusLine& line_;
  std::uint64_t id_ = 0;  // 0: nothing shown
};

// Names where the innermost wait is waiting right now (a name server, say), shown as
// " at <place>"; empty removes it. Nothing happens when no wait is shown.
void WaitingAt(std::string_view place, StatusLine& line = Stderr());

// Held while other text goes to the terminal: the status line is cleared first and drawn again
// once the text (and standard output's buffer) is out.
class ConsoleOutput {
 public:
  explicit ConsoleOutput(StatusLine& line = Stderr());
  ~ConsoleOutput();
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

 private:
  StatusLine& line_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace quillon::core::progress
