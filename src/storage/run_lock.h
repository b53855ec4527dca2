// One run at a time per database: the commands that change data/data.db hold an exclusive lock
// on data/run.lock for their whole run, so that overlapping runs (a cron job started twice) do not
// issue or deploy the same order twice. The lock is a flock: the kernel drops it when the process
// ends, however it ends, so a killed run never leaves it behind.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "core/error.h"
#include "core/posix_io.h"
#include "core/result.h"

namespace quillon::storage {

inline constexpr char kRunLockFile[] = "data/run.lock";

// Payload of the error Take returns when another process kept the lock.
struct RunLockHeld : core::ErrorDetail {
  std::string path;  // absolute path of the lock file
  long pid = 0;      // the holder as it wrote itself into the file; 0 when unknown
};

// Held while the object lives; the lock goes with the file descriptor.
class RunLock {
 public:
  // Takes the lock on the file at `path` (created 0600 when missing) and writes this process's id
  // into it. While another process holds it, calls `on_wait` once with that process's id (0 when
  // unknown) and waits up to `wait`; then fails with a RunLockHeld error whose text names the
  // file and the holder.
  static core::Result<RunLock> Take(const std::string& path, std::chrono::milliseconds wait,
                                    const std::function<void(long holder_pid)>& on_wait = {});

 private:
  explicit RunLock(core::UniqueFd fd) : fd_(std::move(fd)) {}
  core::UniqueFd fd_;
};

}  // namespace quillon::storage
