/*
 * Gives callers owned pipe ends, complete writes and errno texts in place of bare system results.
 */
#include "core/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quillon::core {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed first; Release then leaves `other` at -1, so one object alone
    // closes the new one.
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<Pipe> MakePipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Fail("pipe: " + ErrnoText(errno));
  return Pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // A short write only moves the view on, so the next round sends just the rest.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU variant returns the text, which may or may not be in the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace quillon::core
