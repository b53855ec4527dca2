// Client of the certificate service: looks an order up by its renewal token.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cert/cert.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::cert::service {

inline constexpr char kDefaultBaseUrl[] = "https://certs.quillon.example/api/ssl";
inline constexpr char kClientVersion[] = "1.0.0";

class Client {
 public:
  Client(std::string base_url, std::string token)
      : base_url_(std::move(base_url)), token_(std::move(token)) {}

  // Sends one request to the API root + path and decodes the answer as a JSON object. The HTTP
  // status is not looked at: the body decides.
  core::Result<core::Json> Request(std::string_view method, std::string_view path,
                                   const std::optional<core::Json>& body) const;

  // The order of the client's token: domains, ACME directory and expiry, status "正常".
  core::Result<Cert> DescribeCert() const;

 private:
  std::string base_url_;
  std::string token_;
};

}  // namespace quillon::cert::service
