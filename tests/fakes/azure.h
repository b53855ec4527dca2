// A loopback stand-in for the three Azure services the azure DNS provider talks to, each on its
// own address as in the cloud:
//   - the sign-in authority: POST /<tenant>/oauth2/v2.0/token, the client-credentials grant. It
//     checks tenant, client ID, client secret and the scope's resource, and issues opaque bearer
//     tokens with a lifetime; refusals in the identity platform's {"error","error_description",
//     "error_codes",...} shape with its AADSTS codes;
//   - Resource Manager's DNS record sets (api-version 2018-05-01): GET, PUT and DELETE of TXT
//     sets, answering only to tokens this authority issued, for its audience, not expired;
//     refusals in the {"error":{"code","message"}} shape, 404 for a missing set or zone, 204 for
//     deleting a missing set;
//   - Resource Graph (api-version 2021-03-01) with the DNS-zone query, paged by "$top" and
//     "$skipToken" (or "$skip").
// Record sets it accepts are published into knot.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class AzureServer {
 public:
  struct Options {
    std::string tenant_id = "7c1e3b55-0d6a-4f7e-9c61-2d8f4b0a9e13";
    std::string client_id = "3f9a1c2e-5b7d-4e8f-a0c1-6d2e9b4f7a85";
    std::string client_secret = "azure-test-client-secret";
    // The audiences of the Resource Manager stood in for (by default the public cloud's): the
    // only resources the authority issues tokens for, and the only ones Resource Manager takes.
    std::vector<std::string> arm_audiences = {"https://management.azure.com",
                                              "https://management.core.windows.net"};
    int token_lifetime_seconds = 3599;
    // Resource Graph serves at most this many rows per page (the service: 1000).
    int max_page_size = 1000;
    Knot* knot = nullptr;  // where accepted records are published; none: kept here only
  };

  struct Zone {
    std::string subscription_id;
    std::string resource_group;
    std::string name;  // without the trailing dot
  };
  struct RecordSet {
    Zone zone;
    std::string name;  // relative to the zone
    int64_t ttl = 3600;
    std::vector<std::vector<std::string>> records;  // one entry per TXT record
    nlohmann::json metadata;
    std::string etag;
  };
  // One request as the stand-in saw it, answered or refused.
  struct Call {
    std::string operation;  // "Token", "RecordSets.Get", "RecordSets.CreateOrUpdate",
                            // "RecordSets.Delete", "Resources"; "" when no route matched
    std::string method;
    std::string path;  // as received
    std::string query;
    std::string body;
    int status = 0;
    std::string error_code;  // "invalid_client", "InvalidAuthenticationToken", ...; "" on success
  };

  AzureServer();
  explicit AzureServer(Options options);
  ~AzureServer();
  AzureServer(const AzureServer&) = delete;
  AzureServer& operator=(const AzureServer&) = delete;

  // Scheme, host and port: QUILLON_ENDPOINT_AZURE_LOGIN and QUILLON_ENDPOINT_AZURE_ARM.
  std::string LoginUrl() const;
  std::string ArmUrl() const;

  void AddZone(const Zone& zone);
  // A TXT set made outside the program (also published).
  void AddTxtRecordSet(const Zone& zone, const std::string& name,
                       const std::vector<std::vector<std::string>>& records, int64_t ttl = 3600);

  std::vector<RecordSet> RecordSets() const;
  std::vector<Call> Calls() const;
  std::vector<Call> CallsOf(const std::string& operation) const;
  // How many tokens the authority has issued, and the tokens themselves.
  int TokensIssued() const;
  std::vector<std::string> Tokens() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer login_;
  testing::LoopbackServer arm_;
};

}  // namespace quillon::fakes
