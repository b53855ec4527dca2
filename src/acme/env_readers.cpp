/*
 * Settings are read in two steps: GetOrFile finds the text, in the variable itself or in the file
 * its twin variable names, and a parser turns that text into a typed value or an error. The
 * GetOrDefault wrappers join the two steps and replace a parser's error with the caller's
 * fallback, so a mistyped setting leaves no log line here. An unreadable file does get logged,
 * then counts as empty text.
 */
#include "acme/env_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "acme/log.h"
#include "core/env.h"
#include "core/format.h"

namespace quillon::acme {
namespace {

// "no such file or directory": the system's text with a lower-case start, as error texts read.
std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  // Adding 32 turns an ASCII capital into its small letter: 'N' (78) becomes 'n' (110).
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

core::Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::Fail(core::Sprintf("open %s: %s", path, ErrnoText(errno)));
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so the same read is tried again.
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      const int error = errno;
      ::close(fd);
      return core::Fail(core::Sprintf("read %s: %s", path, ErrnoText(error)));
    }
    // Appending by count keeps NUL bytes; the buffer has no terminator.
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::string GetOrFile(std::string_view name) {
  const std::string var(name);
  std::string value = core::GetEnv(var.c_str());
  // A value set directly wins, and the file is then not opened.
  if (!value.empty()) return value;

  const std::string file_var = var + "_FILE";
  const std::string path = core::GetEnv(file_var.c_str());
  if (path.empty()) return value;

  auto content = ReadWholeFile(path);
  if (!content) {
    LogPlain(core::Sprintf("Failed to read the file %s (defined by env var %s): %s", path, file_var,
                           content.error().Message()));
    return "";
  }
  // Only one newline goes: a secret may itself end in blank lines on purpose.
  if (!content->empty() && content->back() == '\n') content->pop_back();
  return std::move(*content);
}

core::Result<int> ParseInteger(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a leading '-' but no '+', so the plus is stripped by hand. Without the check
  // for a following '-', "+-5" would be read as -5.
  const bool plus = !digits.empty() && digits.front() == '+';
  if (plus) digits.remove_prefix(1);
  if (digits.empty() || (plus && digits.front() == '-')) {
    return core::Fail(core::Sprintf("invalid integer %q", text));
  }
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    return core::Fail(core::Sprintf("integer out of range %q", text));
  }
  // The end check refuses trailing text: "12s" parses as 12 but stops at the 's'.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return core::Fail(core::Sprintf("invalid integer %q", text));
  }
  return value;
}

core::Result<core::Duration> ParseSecond(std::string_view text) {
  auto seconds = ParseInteger(text);
  if (!seconds) return core::Fail(seconds.error());
  // Zero passes: "0" gives a zero duration, while "-1" is refused.
  if (*seconds < 0) return core::Fail(core::Sprintf("unsupported value: %d", *seconds));
  return std::chrono::duration_cast<core::Duration>(std::chrono::seconds(*seconds));
}

core::Result<std::string> ParseString(std::string_view text) {
  if (text.empty()) return core::Fail("empty string");
  return std::string(text);
}

core::Result<bool> ParseBoolean(std::string_view text) {
  if (const auto value = core::ParseBool(text)) return *value;
  return core::Fail(core::Sprintf("invalid boolean %q", text));
}

int GetOrDefaultInt(std::string_view name, int fallback) {
  return GetOrDefault<int>(name, fallback, ParseInteger);
}

core::Duration GetOrDefaultSecond(std::string_view name, core::Duration fallback) {
  return GetOrDefault<core::Duration>(name, fallback, ParseSecond);
}

std::string GetOrDefaultString(std::string_view name, std::string fallback) {
  return GetOrDefault<std::string>(name, std::move(fallback), ParseString);
}

bool GetOrDefaultBool(std::string_view name, bool fallback) {
  return GetOrDefault<bool>(name, fallback, ParseBoolean);
}

std::string GetFirstNonEmpty(std::string_view main, std::initializer_list<std::string_view> names) {
  std::string value = GetOrFile(main);
  // Stops at the first non-empty text, so later names are not looked up and their files not read.
  for (auto it = names.begin(); value.empty() && it != names.end(); ++it) value = GetOrFile(*it);
  return value;
}

}  // namespace quillon::acme
