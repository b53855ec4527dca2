// The error of a DNS exchange or lookup: what went wrong, where, and the messages involved.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/error.h"
#include "net/dns_message.h"

namespace quillon::net {

// A plain aggregate, so callers build it with designated initializers.
struct DnsError {
  std::string message{};
  std::string ns{};                      // the name server asked, "host:port"
  std::optional<DnsMessage> query{};     // the query sent
  std::optional<DnsMessage> response{};  // the response received
  std::optional<core::Error> cause{};

  // The message ("DNS error" when empty), ": " and the cause when there is one, then the
  // details that exist as " [ns=..., question='...', code=...]". The questions come from the
  // query, else (when it has none) from the response, each in presentation form with tabs as
  // blanks, joined by ";"; the code is the response code's name when a response was received.
  std::string Text() const;

  // An error with Text() as its message, the cause kept as its cause and a DnsErrorDetail
  // holding this as its payload.
  core::Error ToError() const;
};

// The payload that finds a DnsError anywhere in an error chain.
struct DnsErrorDetail : core::ErrorDetail {
  explicit DnsErrorDetail(DnsError e) : error(std::move(e)) {}
  DnsError error;
};

// The first DnsError in `error`'s chain, or nullptr.
const DnsError* FindDnsError(const core::Error& error);

}  // namespace quillon::net
