/*
 * Sends each log line either to the writer currently set or, when there is none, to standard error
 * with a time stamp. The target is shared by the whole process and guarded by a mutex.
 */
#include "acme/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/progress.h"
#include "core/secret_values.h"
#include "core/time.h"

namespace quillon::acme {
namespace {

std::mutex& TargetMutex() {
  static std::mutex mutex;
  return mutex;
}

// A function-local static is built on first use, so logging works even while other globals are
// being initialised. Hold TargetMutex() when touching it.
std::shared_ptr<log::LineWriter>& Target() {
  static std::shared_ptr<log::LineWriter> target;
  return target;
}

void Write(std::string_view tag, std::string_view message) {
  std::string line(tag);
  line += message;
  std::shared_ptr<log::LineWriter> target;
  {
    std::lock_guard lock(TargetMutex());
    // The copied pointer keeps the writer alive if SetLogWriter swaps it meanwhile, and the write
    // itself happens outside the lock.
    target = Target();
  }
  if (target) {
    target->WriteLine(line);
    return;
  }
  // Standard error: "YYYY/MM/DD HH:MM:SS " in front, as a console log reads.
  std::string stamp = core::NowLocalText();
  // The first ten characters are the date: "2024-05-06" becomes "2024/05/06".
  for (std::size_t i = 0; i < 10; ++i) {
    if (stamp[i] == '-') stamp[i] = '/';
  }
  if (line.empty() || line.back() != '\n') line += '\n';
  const core::progress::ConsoleOutput output;
  std::fputs((stamp + " " + core::MaskSecretValues(line)).c_str(), stderr);
}

}  // namespace

void SetLogWriter(std::shared_ptr<log::LineWriter> writer) {
  std::lock_guard lock(TargetMutex());
  Target() = std::move(writer);
}

void LogInfo(std::string_view message) { Write("[INFO] ", message); }
void LogWarn(std::string_view message) { Write("[WARN] ", message); }
void LogPlain(std::string_view message) { Write("", message); }

void LogFatal(std::string_view message) {
  Write("", message);
  std::exit(1);
}

}  // namespace quillon::acme
