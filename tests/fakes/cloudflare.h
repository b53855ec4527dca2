// A loopback stand-in for the Cloudflare API v4 (base path /client/v4): zone listing by name,
// DNS record creation and deletion, with either authentication form checked, answers in the
// {success, errors, messages, result} envelope. Records it accepts are published into knot.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fakes/knot.h"
#include "fakes/loopback_tls.h"

namespace quillon::fakes {

class CloudflareServer {
 public:
  struct Options {
    std::string token = "cf-api-token";
    std::string email = "ops@example.test";
    std::string key = "cf-global-key";
    Knot* knot = nullptr;
  };
  struct Record {
    std::string id;
    std::string zone_id;
    std::string name;
    std::string type;
    std::string content;
    int ttl = 1;
  };
  struct Call {
    std::string method;
    std::string target;  // path and query as received
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status = 0;  // what the stand-in answered

    std::string Header(const std::string& name) const;  // any case; "" when absent
    bool HasHeader(const std::string& name) const;
  };

  explicit CloudflareServer(Options options);
  ~CloudflareServer();
  CloudflareServer(const CloudflareServer&) = delete;
  CloudflareServer& operator=(const CloudflareServer&) = delete;

  // Scheme, host and port, for QUILLON_ENDPOINT_CLOUDFLARE.
  std::string Url() const;

  // A zone of the account; its id. The same name may be added twice (two accounts).
  std::string AddZone(const std::string& name);
  // Deletions fail with a 500 envelope from now on.
  void FailDeletions();

  std::vector<Record> Records() const;
  std::vector<Call> Calls() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  testing::LoopbackServer server_;
};

}  // namespace quillon::fakes
