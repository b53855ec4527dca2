#include "log/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/redact.h"
#include "core/secret_values.h"
#include "core/time.h"

namespace quillon::log {

core::Result<Logger> Logger::NewLogger(std::string file_path) {
  namespace fs = std::filesystem;
  const fs::path parent = fs::path(file_path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return core::Fail(core::Error::Typed(ec.message(), LogDirError{}));
  }
  const int fd = ::open(file_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    return core::Fail(core::Sprintf("open %s: %s", file_path, std::strerror(errno)));
  }
  return Logger(std::move(file_path), fd);
}

Logger::Logger(Logger&& other) noexcept
    : file_path_(std::move(other.file_path_)), fd_(std::exchange(other.fd_, -1)) {}

Logger::~Logger() { Close(); }

void Logger::Close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Logger::WriteLine(std::string_view line) {
  // Error texts and plugin or command output quote URLs and echoed requests: the tokens of URLs
  // (by name) and the run's registered secrets (by value) stay out of the file.
  std::string text = core::MaskSecretValues(core::RedactUrlsInText(line));
  if (text.empty() || text.back() != '\n') text += '\n';
  std::lock_guard lock(mutex_);
  // One write per line: with O_APPEND, lines of writers sharing the file never interleave.
  if (fd_ >= 0) [[maybe_unused]]
    auto written = ::write(fd_, text.data(), text.size());
}

void Logger::Write(std::string_view level, std::string message) {
  const std::string now = core::NowLocalText();
  std::string line;
  line.reserve(level.size() + now.size() + message.size() + 6);
  line.append("[").append(level).append("] ").append(now).append(" - ").append(message);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  WriteLine(line);
}

}  // namespace quillon::log
