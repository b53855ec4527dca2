/*
 * Keeps record IDs in a map by token; each method holds the mutex for its whole body, so several
 * threads can share one book.
 */
#include "dnsprov/record_book.h"

#include <utility>

namespace quillon::dnsprov {

void RecordBook::Put(std::string_view token, std::string record_id) {
  std::lock_guard lock(mutex_);
  ids_.insert_or_assign(std::string(token), std::move(record_id));
}

std::optional<std::string> RecordBook::Get(std::string_view token) const {
  std::lock_guard lock(mutex_);
  const auto it = ids_.find(token);
  if (it == ids_.end()) return std::nullopt;
  // Copied while the lock is held, so a later Put or Remove cannot affect the caller's string.
  return it->second;
}

void RecordBook::Remove(std::string_view token) {
  std::lock_guard lock(mutex_);
  if (const auto it = ids_.find(token); it != ids_.end()) ids_.erase(it);
}

}  // namespace quillon::dnsprov
