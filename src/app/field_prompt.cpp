#include "app/field_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "core/json.h"
#include "core/secret_values.h"

namespace quillon::app {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The terminal modes to put back when an interrupt ends the program while echo is off.
termios g_restore_modes{};

extern "C" void RestoreEchoAndRaise(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &g_restore_modes);
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// Turns the terminal's echo off while it lives; the newline that ends the line is still shown.
// An interrupt meanwhile puts the echo back before it ends the program. Nothing happens when
// standard input is not a terminal.
class EchoOff {
 public:
  EchoOff() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    g_restore_modes = saved_;
    previous_int_ = std::signal(SIGINT, RestoreEchoAndRaise);
    previous_term_ = std::signal(SIGTERM, RestoreEchoAndRaise);
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  ~EchoOff() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    if (previous_int_ != SIG_ERR) std::signal(SIGINT, previous_int_);
    if (previous_term_ != SIG_ERR) std::signal(SIGTERM, previous_term_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
  void (*previous_int_)(int) = SIG_ERR;
  void (*previous_term_)(int) = SIG_ERR;
};

// Fields that `show` masks are credentials, and so are header lines.
bool IsHiddenField(std::string_view field) {
  return core::IsCredentialName(field) || field == "headers";
}

std::optional<std::string> AskField(const std::string& field, const std::string& fallback,
                                    std::istream& in) {
  // Echo goes off before the prompt shows: whatever is typed after it is not displayed.
  std::optional<EchoOff> quiet;
  if (IsHiddenField(field)) quiet.emplace();
  std::string prompt = field;
  if (!fallback.empty()) prompt += " [" + fallback + "]";
  prompt += ": ";
  std::fputs(prompt.c_str(), stdout);
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(in, answer)) return std::nullopt;
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer.empty() ? fallback : answer;
}

}  // namespace

bool IsTerminalInput(const std::istream& in) {
  return &in == &std::cin && isatty(STDIN_FILENO) == 1;
}

std::optional<std::string> ExpandProviderName(std::string line, const core::ProviderList& catalogue,
                                              std::istream& in) {
  const std::string_view wanted = Trimmed(line);
  if (wanted.empty()) return line;
  auto entry = catalogue.find(std::string(wanted));
  if (entry == catalogue.end()) {
    entry = std::find_if(catalogue.begin(), catalogue.end(),
                         [&](const auto& row) { return row.second.name == wanted; });
  }
  if (entry == catalogue.end()) return line;

  const auto example = core::ParseJson(entry->second.example);
  core::Json config = {{"provider", entry->first}};
  for (const std::string& field : entry->second.settings) {
    const std::string fallback = example ? core::JsonText(*example, field) : std::string();
    auto answer = AskField(field, fallback, in);
    if (!answer) return std::nullopt;
    config[field] = std::move(*answer);
  }
  return core::ToJson(config);
}

}  // namespace quillon::app
