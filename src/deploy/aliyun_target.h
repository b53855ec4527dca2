// What the Alibaba Cloud targets share: the checks every one of them makes first (the certificate
// object, provider_id and the credential record with the AccessKey pair) and the HTTP client their
// API calls go through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "deploy/conventions.h"
#include "net/http_client.h"

namespace quillon::deploy::aliyun {

struct AccessKey {
  std::string id;      // access_key_id
  std::string secret;  // access_key_secret
};

// "certificate" must be an object ("证书不存在"; its key and cert are each target's own later
// checks), then C2 and C3. The key pair is not checked: the service judges it.
core::Result<AccessKey> ReadAccessKey(const TargetConfig& config);

// The certificate's "key" or "cert" as text, or the target's wording of its absence.
core::Result<std::string> CertificateText(const TargetConfig& config, const char* name,
                                          const char* error);

// Every RPC answer of Alibaba Cloud carries its RequestId: the proof of a call whose answer has
// no result of its own. Without a non-empty RequestId text, MissingProof's failure.
core::Status RequireRequestId(const core::Json& answer);

// The current Unix time in milliseconds (certificate names).
int64_t UnixMilliseconds();

// The environment's proxy settings, 10 s to connect and 60 s for each call, so that a service
// that stops answering fails the deployment instead of holding up the run.
std::shared_ptr<const net::HttpClient> ApiHttpClient();

}  // namespace quillon::deploy::aliyun
