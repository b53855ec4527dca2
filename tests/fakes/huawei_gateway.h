// The Huawei Cloud API Gateway's AK/SK check, shared by the Huawei stand-ins (DNS, CDN, IAM): the
// SDK-HMAC-SHA256 signature recomputed from the request as received, X-Sdk-Date signed and
// within the accepted skew, the host signed. Refusals carry the gateway's code and status.
#pragma once

#include <httplib.h>

#include <optional>
#include <string>

namespace quillon::fakes {

struct HuaweiRefusal {
  int status = 400;
  std::string code{};
  std::string message{};
};

// The gateway's refusal of a badly authenticated request: APIGW.0301, status 401.
HuaweiRefusal HuaweiGatewayRefusal(const std::string& reason);

// nullopt when the request is properly signed with this key pair.
std::optional<HuaweiRefusal> CheckHuaweiSignature(const httplib::Request& req,
                                                  const std::string& access_key,
                                                  const std::string& secret_key);

}  // namespace quillon::fakes
