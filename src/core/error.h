// Errors as values: a chain of messages in which every layer keeps its cause inspectable.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace quillon::core {

// Base of the typed payloads that callers look for anywhere in a chain (ACME problems,
// "plugin not found", ...). A payload type derives from it and is found with Error::Find.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error whose full text is `message` and whose cause stays reachable (the "%w" of a text).
  static Error Wrap(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
  }

  // An error carrying a typed payload.
  template <typename Detail>
  static Error Typed(std::string message, Detail detail) {
    Error e(std::move(message));
    e.detail_ = std::make_shared<const Detail>(std::move(detail));
    return e;
  }

  // A copy of this error carrying `detail` as its payload (replacing any it had).
  template <typename Detail>
  Error With(Detail detail) const {
    Error e = *this;
    e.detail_ = std::make_shared<const Detail>(std::move(detail));
    return e;
  }

  const std::string& Message() const { return message_; }
  const Error* Cause() const { return cause_.get(); }

  // The first payload of type Detail in this error or any of its causes.
  template <typename Detail>
  const Detail* Find() const {
    for (const Error* e = this; e != nullptr; e = e->Cause()) {
      if (const auto* d = dynamic_cast<const Detail*>(e->detail_.get())) return d;
    }
    return nullptr;
  }

  template <typename Detail>
  bool Has() const {
    return Find<Detail>() != nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::shared_ptr<const ErrorDetail> detail_;
};

}  // namespace quillon::core
