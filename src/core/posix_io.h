// Small POSIX pieces shared by the code that runs other programs and talks to sockets: an owned
// file descriptor, pipes whose ends close on exec, and the text of an errno value.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::core {

// Closes the descriptor when it goes out of scope (or on Close).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int Release();
  void Close();

 private:
  int fd_ = -1;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe with both ends close-on-exec (a child gets only the ends it is given); fails with
// "pipe: <reason>".
Result<Pipe> MakePipe();

// Writes all of `data` to a blocking descriptor, going on after interruptions; false with errno
// set when a write fails.
bool WriteAll(int fd, std::string_view data);

// strerror's text for `error`, thread-safe.
std::string ErrnoText(int error);

}  // namespace quillon::core
