/*
 * Shows on a terminal line what the program is waiting for and for how long. A Wait adds an entry
 * through Begin and removes it through End; the newest entry is the one drawn. In kInPlace mode a
 * ticker thread redraws the line while entries exist, and ConsoleOutput takes the line away while
 * other text is printed. mutex_ guards the entries and the drawn state, so Draw and Clear expect
 * their caller to hold it.
 */
#include "core/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/display_width.h"
#include "core/format.h"
#include "core/utf8.h"

namespace quillon::core::progress {
namespace {

using std::chrono::seconds;

constexpr std::string_view kEllipsis = "...";
constexpr std::size_t kDefaultColumns = 80;

// Names come from orders and DNS answers: no byte of them may steer the terminal.
std::string Printable(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune r = DecodeRune(text, pos);
    // ESC (0x1b) starts terminal sequences, and some terminals also obey 0x80 to 0x9f, so these
    // come out as '?'.
    const bool control = r.rune < 0x20 || (r.rune >= 0x7f && r.rune <= 0x9f);
    if (!r.valid || control) {
      out += '?';
    } else {
      out.append(text.substr(pos, r.size));
    }
    pos += r.size;
  }
  return out;
}

// The longest prefix of `text` that fits in `columns` display columns.
std::string_view CutToColumns(std::string_view text, std::size_t columns) {
  std::size_t used = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedRune r = DecodeRune(text, pos);
    const auto width = static_cast<std::size_t>(RuneWidth(r.rune));
    // A two-column character with one column left is dropped whole, so the result may be one
    // column short.
    if (used + width > columns) break;
    used += width;
    pos += r.size;
  }
  return text.substr(0, pos);
}

// Columns the line may take: one less than the terminal's width, so the cursor never wraps.
std::size_t UsableColumns(int fd) {
  winsize size{};
  const std::size_t width =
      ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kDefaultColumns;
  return width > 1 ? width - 1 : 1;
}

}  // namespace

LineMode ModeFor(int fd, const char* term) {
  // A terminal with no TERM set still gets kInPlace.
  if (isatty(fd) != 1) return LineMode::kOff;
  if (term != nullptr && std::strcmp(term, "dumb") == 0) return LineMode::kPlain;
  return LineMode::kInPlace;
}

// Elapsed time rounds down and the limit up. For "dns" at 3.4 s of 10 s the head takes 15 columns
// and ": 3 s of 10 s" 13; with 20 columns the head is cut to 4, giving "wait...: 3 s of 10 s".
// Zero columns means no cutting.
std::string StatusText(std::string_view what, std::string_view place, Duration elapsed,
                       Duration limit, std::size_t columns) {
  std::string head = "waiting for " + Printable(what);
  if (!place.empty()) head += " at " + Printable(place);
  const std::string tail = Sprintf(": %d s of %d s", std::chrono::floor<seconds>(elapsed).count(),
                                   std::chrono::ceil<seconds>(limit).count());
  const std::size_t head_width = DisplayWidth(head);
  const std::size_t tail_width = DisplayWidth(tail);
  if (columns == 0 || head_width + tail_width <= columns) return head + tail;
  if (columns < tail_width + kEllipsis.size())
    return std::string(CutToColumns(head + tail, columns));
  std::string out(CutToColumns(head, columns - tail_width - kEllipsis.size()));
  out += kEllipsis;
  return out + tail;
}

StatusLine::StatusLine(int fd, LineMode mode) : fd_(fd), mode_(mode) {}

StatusLine::~StatusLine() {
  // Declared outside the block so that it is joined after the unlock: Tick needs mutex_ to finish.
  std::jthread ticker;
  {
    std::lock_guard lock(mutex_);
    Clear();
    ticker = std::move(ticker_);
  }
}

void StatusLine::Close() {
  if (mode_ != LineMode::kInPlace) return;
  std::lock_guard lock(mutex_);
  Clear();
  // From here on Begin adds nothing and Draw returns at once.
  closed_ = true;
}

std::uint64_t StatusLine::Begin(std::string what, Duration limit) {
  if (mode_ == LineMode::kOff) return 0;
  std::lock_guard lock(mutex_);
  if (closed_) return 0;
  std::fflush(stdout);  // what the program printed so far stands above the line
  if (mode_ == LineMode::kPlain) {
    Write(Sprintf("waiting for %s: up to %d s\n", Printable(what),
                  std::chrono::ceil<seconds>(limit).count()));
    // 0 means no entry was made, and End ignores it.
    return 0;
  }
  const std::uint64_t id = next_id_++;
  entries_.push_back({id, std::move(what), "", limit, Clock::now()});
  Draw();
  // A new thread blocks on mutex_ in Tick until this call returns.
  if (!ticker_.joinable()) {
    ticker_ = std::jthread([this](std::stop_token stop) { Tick(std::move(stop)); });
  }
  return id;
}

void StatusLine::End(std::uint64_t id) {
  if (id == 0) return;
  std::jthread stopping;  // joined after the lock is released: the ticker takes it too
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [id](const Entry& e) { return e.id == id; });
  if (entries_.empty()) {
    Clear();
    // Moving the thread out leaves ticker_ not joinable, so a later Begin can start a new one
    // while this one is still being joined.
    stopping = std::move(ticker_);
  } else {
    Draw();
  }
}

void StatusLine::SetPlace(std::string_view place) {
  if (mode_ != LineMode::kInPlace) return;
  std::lock_guard lock(mutex_);
  if (entries_.empty() || entries_.back().place == place) return;
  entries_.back().place = place;
  Draw();
}

void StatusLine::Tick(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Wake just after the shown wait's next whole second, so the counter moves by one.
    auto next = Clock::now() + seconds(1);
    if (!entries_.empty()) {
      const Entry& top = entries_.back();
      // At 3.4 s the wake-up is set for 4.005 s; the extra 5 ms keep the rounded-down count from
      // still reading 3.
      next = top.start + std::chrono::floor<seconds>(Clock::now() - top.start) + seconds(1) +
             std::chrono::milliseconds(5);
    }
    // The predicate stays false, so only the time or a stop ends the wait; the mutex is free
    // meanwhile.
    wake_.wait_until(lock, stop, next, [] { return false; });
    if (!stop.stop_requested()) Draw();
  }
}

void StatusLine::Draw() {
  if (closed_ || entries_.empty()) return;
  const Entry& top = entries_.back();
  const std::string text =
      StatusText(top.what, top.place, Clock::now() - top.start, top.limit, UsableColumns(fd_));
  // "\x1b[K" erases what a longer earlier text left to the right.
  Write("\r" + text + "\x1b[K");
  shown_ = true;
}

void StatusLine::Clear() {
  if (!shown_) return;
  Write("\r\x1b[K");
  shown_ = false;
}

void StatusLine::Write(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a status line is not worth failing for
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

StatusLine& Stderr() {
  // Never destroyed: a wait may still be shown while the process exits.
  static StatusLine* const line = [] {
    auto* made = new StatusLine(STDERR_FILENO, ModeFor(STDERR_FILENO, std::getenv("TERM")));
    if (made->mode() == LineMode::kInPlace) std::atexit([] { Stderr().Close(); });
    return made;
  }();
  return *line;
}

Wait::Wait(std::string what, Duration limit, StatusLine& line)
    : line_(line), id_(line.Begin(std::move(what), limit)) {}

Wait::~Wait() { line_.End(id_); }

void WaitingAt(std::string_view place, StatusLine& line) { line.SetPlace(place); }

ConsoleOutput::ConsoleOutput(StatusLine& line) : line_(line) {
  if (line_.mode_ != LineMode::kInPlace) return;
  // Held until this object is gone, so the ticker cannot draw into the output.
  lock_ = std::unique_lock(line_.mutex_);
  line_.Clear();
}

ConsoleOutput::~ConsoleOutput() {
  if (!lock_.owns_lock()) return;
  // Buffered text must go out before the redraw, or it would land behind the status line.
  std::fflush(stdout);
  std::fflush(stderr);
  line_.Draw();
}

}  // namespace quillon::core::progress
