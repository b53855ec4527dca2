// The run log: an append-only text file, one line per event:
//   "[" level "] " local time "YYYY-MM-DD HH:MM:SS" " - " message
// where the message is the operands joined by single blanks. Secrets in the URLs of a line
// (core/redact.h) and the run's registered secret values (core/secret_values.h) are masked before
// it is written.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/format.h"
#include "core/result.h"

namespace quillon::log {

inline constexpr char kRunLogFile[] = "logs/run.log";

// Payload of the error NewLogger returns when the log's directory cannot be created; the program
// reports it as "创建日志目录失败: " + the error and ends with status 2.
struct LogDirError : core::ErrorDetail {};

// A plain line writer on the log file: no prefix and no time of its own; every call appends one
// line, adding a newline when the text has none. Several writers may share one file.
class LineWriter {
 public:
  virtual ~LineWriter() = default;
  virtual void WriteLine(std::string_view line) = 0;
};

class Logger : public LineWriter {
 public:
  // Creates the file's parent directory when missing and opens the file for appending.
  static core::Result<Logger> NewLogger(std::string file_path);

  Logger(Logger&& other) noexcept;
  Logger& operator=(Logger&& other) = delete;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  ~Logger() override;

  template <typename... Args>
  void Debug(const Args&... args) {
    Write("DEBUG", core::JoinOperands(args...));
  }
  template <typename... Args>
  void Info(const Args&... args) {
    Write("INFO", core::JoinOperands(args...));
  }
  template <typename... Args>
  void Error(const Args&... args) {
    Write("ERROR", core::JoinOperands(args...));
  }

  void WriteLine(std::string_view line) override;
  void Close();
  const std::string& file_path() const { return file_path_; }

 private:
  Logger(std::string file_path, int fd) : file_path_(std::move(file_path)), fd_(fd) {}
  void Write(std::string_view level, std::string message);

  std::string file_path_;
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace quillon::log
