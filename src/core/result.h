// Result<T>: a value or an Error. Status: success or an Error.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "core/error.h"

namespace quillon::core {

template <typename T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(const char* message) { return Fail(std::string(message)); }

}  // namespace quillon::core
