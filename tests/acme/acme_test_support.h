// Shared pieces of the ACME client tests: an account holder, a log capture, and an HTTP-01
// provider that serves key authorizations from a loopback responder.
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "acme/account_holder.h"
#include "acme/client.h"
#include "acme/log.h"
#include "acme/provider.h"
#include "crypto/key_gen.h"
#include "fakes/acme_stub.h"
#include "fakes/pebble.h"
#include "line_capture.h"

namespace quillon::acme::testing {

// An account holder with fixed answers. Passing nullopt as the key gives a holder without one,
// which NewClient must refuse, and passing a registration stands for an account that was
// registered earlier.
class TestHolder : public AccountHolder {
 public:
  TestHolder(std::string email, std::optional<crypto::PrivateKey> key,
             std::optional<RegistrationResource> registration = std::nullopt)
      : email_(std::move(email)), key_(std::move(key)), registration_(std::move(registration)) {}
  std::string GetEmail() const override { return email_; }
  std::optional<RegistrationResource> GetRegistration() const override { return registration_; }
  std::optional<crypto::PrivateKey> GetPrivateKey() const override { return key_; }

 private:
  std::string email_;
  std::optional<crypto::PrivateKey> key_;
  std::optional<RegistrationResource> registration_;
};

// The result is dereferenced without a check, so `type` must be a kind the generator accepts.
inline crypto::PrivateKey NewKey(std::string_view type = "P256") {
  return *crypto::GeneratePrivateKey(type);
}

// Captures the ACME client's log lines for as long as it lives.
class LogCapture : public quillon::testing::LineCapture {
 public:
  // Lines logged before this call are not captured, so install it before the step under test. A
  // test ends the capture early with SetLogWriter(nullptr).
  static std::shared_ptr<LogCapture> Install() {
    auto capture = std::make_shared<LogCapture>();
    SetLogWriter(capture);
    return capture;
  }
};

// HTTP-01 through the loopback responder; remembers what it was asked.
class ResponderProvider : public ChallengeProvider {
 public:
  // Holds only a reference, so the responder must outlive this provider.
  explicit ResponderProvider(quillon::testing::Http01Responder& responder)
      : responder_(responder) {}
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override {
    // One lock covers both the list and the responder, which keeps the recorded order the same as
    // the order in which tokens were set.
    std::lock_guard lock(mutex_);
    presented.push_back(domain);
    responder_.Set(token, key_auth);
    return {};
  }
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string&) override {
    std::lock_guard lock(mutex_);
    cleaned.push_back(domain);
    responder_.Remove(token);
    return {};
  }
  // These lists are read without the lock, so look at them only once solving has ended.
  std::vector<std::string> presented;
  std::vector<std::string> cleaned;

 private:
  quillon::testing::Http01Responder& responder_;
  std::mutex mutex_;
};

// A client of `stub` (plain HTTP, no proxy) whose account is registered.
inline std::unique_ptr<Client> StubClient(quillon::testing::AcmeStub& stub,
                                          std::optional<crypto::PrivateKey> key = std::nullopt,
                                          CertifierOptions options = {.key_type = "P256"},
                                          std::string user_agent = "") {
  net::HttpClientOptions http;
  // An empty string differs from an unset proxy: unset means the proxy comes from the environment,
  // which could divert the loopback traffic.
  http.proxy = "";
  http.timeout = std::chrono::seconds(60);
  Config config;
  config.ca_dir_url = stub.DirectoryUrl();
  // A caller that passes its own key can later build a second client for the same account.
  config.user = std::make_shared<TestHolder>("", key ? *key : NewKey());
  config.http_client = std::make_shared<const net::HttpClient>(http);
  config.user_agent = std::move(user_agent);
  config.certificate = std::move(options);
  auto client = NewClient(&config);
  // GoogleTest's fatal assertions need a function returning void, so setup errors are thrown here
  // and fail the calling test.
  if (!client) throw std::runtime_error(client.error().Message());
  // After this the client's signer holds the account's key id, which tests can read through
  // jws().kid().
  auto registration = (*client)->Registration().Register(true);
  if (!registration) throw std::runtime_error(registration.error().Message());
  return std::move(*client);
}

// A problem reply of the stub's kind.
inline quillon::testing::AcmeStub::Reply ProblemReply(int status, const std::string& type,
                                                      const std::string& detail) {
  // `type` is only the last part of the error name: "malformed" becomes
  // "urn:ietf:params:acme:error:malformed".
  quillon::testing::AcmeStub::Reply reply;
  reply.status = status;
  reply.content_type = "application/problem+json";
  reply.body =
      core::Json{{"type", "urn:ietf:params:acme:error:" + type}, {"detail", detail}}.dump();
  return reply;
}

// A provider that publishes nothing: the stub does not look.
class NullProvider : public ChallengeProvider {
 public:
  core::Status Present(const std::string& domain, const std::string&, const std::string&) override {
    // Recorded before the failure check, so a refused domain is still listed in `presented`.
    presented.push_back(domain);
    if (fail_present) return core::Fail("nope");
    return {};
  }
  core::Status CleanUp(const std::string& domain, const std::string&, const std::string&) override {
    cleaned.push_back(domain);
    return {};
  }
  bool fail_present = false;
  std::vector<std::string> presented;
  std::vector<std::string> cleaned;
};

}  // namespace quillon::acme::testing
