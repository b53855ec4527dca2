// Record-ID book: the record ID a service returned on create, by challenge token, so that
// CleanUp deletes exactly that record. The mutex guards only the map access, never a request.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::dnsprov {

class RecordBook {
 public:
  // Stores (or replaces) the ID of `token`; Present calls it after a successful create.
  void Put(std::string_view token, std::string record_id);
  // The ID of `token`, if Present stored one.
  std::optional<std::string> Get(std::string_view token) const;
  // Forgets `token`; CleanUp calls it once the record is gone.
  void Remove(std::string_view token);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> ids_;
};

}  // namespace quillon::dnsprov
