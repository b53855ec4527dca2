// A pseudo-terminal made by the test: the program (or the code under test) writes to its slave
// side as to a user's terminal, and the test reads the bytes from the master side.
#pragma once

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace quillon::testing {

class PseudoTerminal {
 public:
  // kRaw passes the bytes as written: no "\n" to "\r\n", no echo. kCooked is a user's terminal:
  // input is read line by line and echoed, as a person typing would see it.
  enum class Mode { kRaw, kCooked };

  explicit PseudoTerminal(unsigned short columns = 200, Mode mode = Mode::kRaw) {
    winsize size{.ws_row = 24, .ws_col = columns, .ws_xpixel = 0, .ws_ypixel = 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios modes{};
    tcgetattr(slave_, &modes);
    if (mode == Mode::kRaw) {
      cfmakeraw(&modes);
    } else {
      modes.c_lflag |= ICANON | ECHO | ECHOE | ISIG;
      modes.c_oflag |= OPOST | ONLCR;
    }
    tcsetattr(slave_, TCSANOW, &modes);
  }
  ~PseudoTerminal() {
    close(slave_);
    close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  int slave() const { return slave_; }
  std::string slave_path() const { return ttyname(slave_); }

  // Reads for `span` and returns everything received so far.
  const std::string& ReadFor(std::chrono::milliseconds span) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + span;
    pollfd fd{master_, POLLIN, 0};
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
      if (poll(&fd, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
    }
    return seen_;
  }
  // Reads until `done(received)` holds or `limit` has passed.
  template <typename Pred>
  const std::string& ReadUntil(Pred done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(seen_) && std::chrono::steady_clock::now() < deadline) {
      ReadFor(std::chrono::milliseconds(50));
    }
    return seen_;
  }
  void Forget() { seen_.clear(); }

  // Sends `text` as if typed on the terminal's keyboard.
  void Type(const std::string& text) {
    if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write to the pseudo-terminal failed");
    }
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string seen_;
};

}  // namespace quillon::testing
