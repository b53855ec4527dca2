// The DNS-01 solver: the provider steps, the propagation wait, validation, and a malformed
// custom-record token failing only its own domain.
#include "acme/dns01_challenge.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acme/client.h"
#include "acme/dns01_lookup.h"
#include "acme/dns01_record.h"
#include "acme/solver_manager.h"
#include "acme_test_support.h"
#include "fakes/acme_stub.h"
#include "fakes/dns_stub.h"
#include "fakes/knot.h"

namespace quillon::acme {
namespace {

using namespace std::chrono_literals;
using quillon::testing::AcmeStub;
using testing::LogCapture;
using testing::StubClient;

// Records the provider steps; publishes into knot when it has one.
class RecordingProvider : public DnsProvider {
 public:
  core::Status Present(const std::string& domain, const std::string& token,
                       const std::string& key_auth) override {
    std::lock_guard lock(mutex_);
    // The event is recorded before the failure check, so a refused attempt would be listed too.
    events.push_back("present " + domain + " " + token);
    key_auths.push_back(key_auth);
    if (!fail_present.empty()) return core::Fail(fail_present);
    return {};
  }
  core::Status CleanUp(const std::string& domain, const std::string& token,
                       const std::string&) override {
    std::lock_guard lock(mutex_);
    events.push_back("cleanup " + domain + " " + token);
    return {};
  }
  // nullopt means the provider states no timing of its own, and the challenge then falls back to
  // its defaults.
  std::optional<PropagationTiming> Timeout() const override { return timing; }
  std::optional<core::Duration> SequentialInterval() const override { return sequential; }

  // Short enough that a test needing several checks ends within milliseconds, with 2 s as the
  // upper bound.
  std::optional<PropagationTiming> timing = PropagationTiming{2s, 10ms};
  std::optional<core::Duration> sequential;
  // Empty means Present succeeds; any other text becomes its error message.
  std::string fail_present;
  std::vector<std::string> events;
  std::vector<std::string> key_auths;

 private:
  std::mutex mutex_;
};

// Builds a pending authorization the way an ACME server gives it: a wildcard is a flag beside the
// bare name. For "*.w.test" the first two characters are cut, leaving identifier "w.test" with
// `wildcard` true; "a.test" passes unchanged with the flag false.
Authorization DnsAuthz(const std::string& domain, const std::string& token) {
  Authorization authz;
  authz.status = "pending";
  authz.wildcard = domain.starts_with("*.");
  authz.identifier = {"dns", authz.wildcard ? domain.substr(2) : domain};
  // The token is part of the URL, so a recorded validation can be matched to the authorization it
  // came from.
  authz.challenges.push_back({.type = kDns01,
                              .url = "https://ca.test/chall/" + token,
                              .status = "pending",
                              .token = token});
  return authz;
}

// One call of the validation function: the domain as the solver named it, and the challenge it
// would have sent to the server.
struct Validation {
  std::string domain;
  Challenge challenge;
};

// The ACME side stays on the loopback stand-in: it only provides the account key that key
// authorizations are made from; validation is recorded instead of sent.
class Dns01ChallengeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client_ = StubClient(stub_);
    provider_ = std::make_shared<RecordingProvider>();
    // CNAME following of standard records asks a loopback stub, never the machine's resolver.
    saved_servers_ = RecursiveNameservers();
    // The nameserver list is shared by the whole process, so the old one has to be saved before
    // this call and put back in TearDown, or later tests would query a stub that is gone.
    SetRecursiveNameservers({dns_.address()});
  }
  void TearDown() override { SetRecursiveNameservers(saved_servers_); }

  // Returns success at once, so Solve ends right after the propagation wait. The function captures
  // the fixture, so a challenge built with it must not be solved after the fixture is destroyed.
  ValidateFunc RecordValidation() {
    return [this](Core&, const std::string& domain, const Challenge& challenge) -> core::Status {
      validations_.push_back({domain, challenge});
      return {};
    };
  }

  // The challenge shares `provider_` with the fixture, so a test can change the provider's fields
  // after this call and still affect the challenge.
  std::shared_ptr<Dns01Challenge> NewChallenge(std::vector<Dns01Option> options = {}) {
    return NewDns01Challenge(client_->GetCore(), RecordValidation(), provider_, options);
  }

  // Computes the expected value with the client's own account key, the same key the challenge
  // under test uses.
  std::string KeyAuth(const std::string& token) {
    return *client_->GetCore().GetKeyAuthorization(token);
  }

  // Members are destroyed in reverse order, so the client goes away before the stub it talks to.
  AcmeStub stub_;
  fakes::DnsStub dns_;
  std::vector<std::string> saved_servers_;
  std::unique_ptr<Client> client_;
  std::shared_ptr<RecordingProvider> provider_;
  std::vector<Validation> validations_;
};

// A malformed or refused custom-record token fails only its own domain, before anything is
// published for it (so there is nothing to clean up there); the others are solved and cleaned up.
TEST_F(Dns01ChallengeTest, MalformedCustomTokenFailsOnlyItsDomainAndCleanUpRuns) {
  // The check passes at once, so the outcome for each domain depends only on its token.
  auto challenge =
      NewChallenge({WrapPreCheck([](std::string_view, std::string_view, std::string_view,
                                    std::string_view) { return core::Result<bool>(true); })});
  SolverManager& manager = client_->Challenge();
  for (const char* domain : {"bad.test", "good.test", "other.test"}) {
    // One challenge object serves all the domains, so an error kept in it by one domain would show
    // up in the others.
    manager.SetDomainSolver(domain, kDns01, challenge);
  }

  manager.SetDomainSolver("mx.test", kDns01, challenge);
  // Failing and solvable domains alternate, so a loop that stopped at the first error would miss
  // good.test and other.test. bad.test has no value parameter, while mx.test has one but asks for
  // a type that is not allowed.
  auto solved = Prober(manager).Solve(
      {DnsAuthz("bad.test", "?name=_dnsauth&type=TXT"), DnsAuthz("good.test", "plain-token"),
       DnsAuthz("mx.test", "?name=_dnsauth&type=MX&value=10+mail.test"),
       DnsAuthz("other.test", "?name=_dnsauth&type=TXT&value=abc")});
  // The overall result is an error even though two domains were solved; it lists only the two that
  // failed.
  ASSERT_FALSE(solved.has_value());
  EXPECT_EQ(solved.error().Message(),
            "error: one or more domains had a problem:\n"
            "[bad.test] value parameter is missing in token: ?name=_dnsauth&type=TXT\n"
            "[mx.test] type parameter is invalid in token for mx.test (TXT or CNAME only): "
            "?name=_dnsauth&type=MX&value=10+mail.test\n");

  // Both records are presented before either is cleaned up: the manager runs the first step for
  // the whole batch, and cleanup comes last. The refused domains are absent because their tokens
  // fail before the provider is called.
  EXPECT_EQ(provider_->events,
            (std::vector<std::string>{"present good.test plain-token",
                                      "present other.test ?name=_dnsauth&type=TXT&value=abc",
                                      "cleanup good.test plain-token",
                                      "cleanup other.test ?name=_dnsauth&type=TXT&value=abc"}));
  ASSERT_EQ(validations_.size(), 2u);
  EXPECT_EQ(validations_[0].domain, "good.test");
  EXPECT_EQ(validations_[1].domain, "other.test");
  // Only the ordinary token's record followed CNAMEs (at the loopback stub).
  ASSERT_EQ(dns_.seen().size(), 1u);
  EXPECT_EQ(dns_.seen()[0].name, "_acme-challenge.good.test.");
}

// Takes one wildcard custom token through a check that answers "not yet", then an error, then
// "found". The first two must both lead to another try, and validation may come only after the
// third.
TEST_F(Dns01ChallengeTest, WaitsForTheCustomRecordThenValidates) {
  auto log = LogCapture::Install();
  struct Checked {
    std::string domain, fqdn, value, type;
  };
  std::vector<Checked> checks;
  auto challenge = NewChallenge(
      {WrapPreCheck([&](std::string_view domain, std::string_view fqdn, std::string_view value,
                        std::string_view type) -> core::Result<bool> {
        // The arguments are views that may not outlive the call, so they are copied into strings.
        checks.push_back(
            {std::string(domain), std::string(fqdn), std::string(value), std::string(type)});
        // The call has already been added to the list, so a size of 1 means this is the first
        // check.
        if (checks.size() == 1) return false;
        if (checks.size() == 2) return core::Fail("NS ns1.w.test.:53 returned NXDOMAIN");
        return true;
      })});
  const std::string token = "?name=_dnsauth&type=CNAME&value=target.example.net";
  const Authorization authz = DnsAuthz("*.w.test", token);

  // The steps are called by hand, in the order the solver manager would run them.
  ASSERT_TRUE(challenge->PreSolve(authz).has_value());
  auto solved = challenge->Solve(authz);
  ASSERT_TRUE(solved.has_value()) << solved.error().Message();
  ASSERT_TRUE(challenge->CleanUp(authz).has_value());
  SetLogWriter(nullptr);

  // The provider gets the identifier without "*.", the record lives under it too.
  EXPECT_EQ(provider_->events,
            (std::vector<std::string>{"present w.test " + token, "cleanup w.test " + token}));
  // The key authorization is made from the whole token, query text included, not from the value
  // inside it.
  EXPECT_EQ(provider_->key_auths[0], KeyAuth(token));
  ASSERT_EQ(checks.size(), 3u);
  // The check and the validation see the domain with "*.", unlike the provider. The record name
  // joins the token's name to the bare domain: "_dnsauth" and "w.test" give "_dnsauth.w.test."
  // with the final dot of a full name.
  EXPECT_EQ(checks[0].domain, "*.w.test");
  EXPECT_EQ(checks[0].fqdn, "_dnsauth.w.test.");
  EXPECT_EQ(checks[0].value, "target.example.net");
  EXPECT_EQ(checks[0].type, "CNAME");

  ASSERT_EQ(validations_.size(), 1u);
  EXPECT_EQ(validations_[0].domain, "*.w.test");
  EXPECT_EQ(validations_[0].challenge.key_authorization, KeyAuth(token));
  EXPECT_EQ(validations_[0].challenge.url, authz.challenges[0].url);

  EXPECT_EQ(log->Count("[INFO] [*.w.test] acme: Preparing to solve DNS-01"), 1u);
  EXPECT_EQ(log->Count("[INFO] [*.w.test] acme: Trying to solve DNS-01"), 1u);
  EXPECT_EQ(log->CountPrefix("[INFO] [*.w.test] acme: Checking DNS record propagation. "
                             "[nameservers="),
            1u);
  EXPECT_EQ(log->Count("[INFO] Wait for propagation [timeout: 2s, interval: 10ms]"), 1u);
  // Three checks give two waiting lines: the false answer and the error each log one, the success
  // logs none.
  EXPECT_EQ(log->Count("[INFO] [*.w.test] acme: Waiting for DNS record propagation."), 2u);
  EXPECT_EQ(log->Count("[INFO] [*.w.test] acme: Cleaning DNS-01 challenge"), 1u);
}

TEST_F(Dns01ChallengeTest, PropagationThatNeverHappensEndsWithTheTimeLimit) {
  // With 50 ms between checks there is room for several tries within the 300 ms limit, so the
  // error comes from the limit and not from a single failed check.
  provider_->timing = PropagationTiming{300ms, 50ms};
  auto never = [](std::string_view, std::string_view, std::string_view,
                  std::string_view) -> core::Result<bool> { return core::Fail("not there"); };
  auto challenge = NewChallenge({WrapPreCheck(never)});
  auto solved = challenge->Solve(DnsAuthz("a.test", "tok"));
  ASSERT_FALSE(solved.has_value());
  EXPECT_EQ(solved.error().Message(), "propagation: time limit exceeded: last error: not there");
  // A record that was never seen must not be submitted, since validation would use up the
  // challenge.
  EXPECT_TRUE(validations_.empty());

  // The same wait with a check that says false without an error: there is no last error to report,
  // so the message ends after the time limit.
  auto silent =
      NewChallenge({WrapPreCheck([](std::string_view, std::string_view, std::string_view,
                                    std::string_view) { return core::Result<bool>(false); })});
  auto solved_silent = silent->Solve(DnsAuthz("a.test", "tok"));
  ASSERT_FALSE(solved_silent.has_value());
  EXPECT_EQ(solved_silent.error().Message(), "propagation: time limit exceeded");
}

TEST_F(Dns01ChallengeTest, ProviderFailuresAndMissingPieces) {
  provider_->fail_present = "zone not found";
  auto challenge = NewChallenge();
  auto presented = challenge->PreSolve(DnsAuthz("*.a.test", "tok"));
  ASSERT_FALSE(presented.has_value());
  // The message names the wildcard form, though the provider itself is given the bare "a.test".
  EXPECT_EQ(presented.error().Message(), "[*.a.test] acme: error presenting token: zone not found");
  // The provider's error stays reachable as the cause, not only as text in the message.
  ASSERT_NE(presented.error().Cause(), nullptr);

  // A null provider is accepted when the challenge is built and reported only when a record has to
  // be presented.
  auto no_provider = NewDns01Challenge(client_->GetCore(), RecordValidation(), nullptr);
  EXPECT_EQ(no_provider->PreSolve(DnsAuthz("a.test", "tok")).error().Message(),
            "[a.test] acme: no DNS Provider configured");

  Authorization http_only = DnsAuthz("a.test", "tok");
  // With its only challenge turned into HTTP-01, the authorization offers nothing for this solver,
  // and each of the three steps has to report that instead of using the wrong challenge.
  http_only.challenges[0].type = kHttp01;
  EXPECT_FALSE(challenge->PreSolve(http_only).has_value());
  EXPECT_FALSE(challenge->Solve(http_only).has_value());
  EXPECT_FALSE(challenge->CleanUp(http_only).has_value());
}

TEST_F(Dns01ChallengeTest, SequentialFollowsTheProvider) {
  auto challenge = NewChallenge();
  EXPECT_TRUE(challenge->HasPreSolve());
  EXPECT_TRUE(challenge->HasCleanUp());
  EXPECT_FALSE(challenge->Sequential().has_value());
  // Changed after the challenge was built, so Sequential must ask the provider on each call and
  // not keep an early answer.
  provider_->sequential = 30s;
  EXPECT_EQ(challenge->Sequential(), std::optional<core::Duration>(30s));
}

// Without a timeout of its own the provider gets 60 s and 2 s: one interval of sleep before the
// first check.
TEST_F(Dns01ChallengeTest, ProviderWithoutTimeoutUsesTheDefaults) {
  auto log = LogCapture::Install();
  provider_->timing = std::nullopt;
  auto challenge =
      NewChallenge({WrapPreCheck([](std::string_view, std::string_view, std::string_view,
                                    std::string_view) { return core::Result<bool>(true); })});
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(challenge->Solve(DnsAuthz("a.test", "tok")).has_value());
  SetLogWriter(nullptr);
  // The check succeeds on its first call, so the 2 s can come only from the sleep before it. A
  // steady clock is used because a change of the system time could falsify the difference.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(log->Count("[INFO] Wait for propagation [timeout: 1m0s, interval: 2s]"), 1u);
}

TEST_F(Dns01ChallengeTest, OptionsApplyInOrderAndAFailureIsOnlyLogged) {
  auto log = LogCapture::Install();
  // Placed between working options to show that an error neither stops the later ones nor prevents
  // the challenge from being built.
  Dns01Option failing = [](Dns01Challenge&) -> core::Status { return core::Fail("bad option"); };
  auto challenge = NewChallenge({AddRecursiveNameservers({"127.0.0.1:5300", "::1", "127.0.0.2"}),
                                 failing, DisableAuthoritativeNssPropagationRequirement(),
                                 RecursiveNssPropagationRequirement()});
  SetLogWriter(nullptr);
  // The list is process-wide, normalised.
  EXPECT_EQ(RecursiveNameservers(),
            (std::vector<std::string>{"127.0.0.1:5300", "[::1]:53", "127.0.0.2:53"}));
  EXPECT_EQ(log->Count("[INFO] challenge option error: bad option"), 1u);
  EXPECT_FALSE(challenge->requirements().authoritative);
  EXPECT_TRUE(challenge->requirements().recursive);

  // The requirements belong to one challenge, so a new one starts from the defaults whatever the
  // first was given.
  auto defaults = NewChallenge();
  EXPECT_TRUE(defaults->requirements().authoritative);
  EXPECT_FALSE(defaults->requirements().recursive);
}

// The built-in check against a real authoritative server (knot on loopback).
class Dns01KnotTest : public Dns01ChallengeTest {
 protected:
  // One server is started for the whole suite and shared by its tests, so records left by one test
  // are visible to the next; each test therefore works under names of its own.
  static void SetUpTestSuite() { knot_ = std::make_unique<fakes::Knot>(); }
  static void TearDownTestSuite() { knot_.reset(); }
  void SetUp() override {
    // The base must run first: it saves the machine's nameservers and then installs its stub,
    // which the next line replaces with knot's resolver.
    Dns01ChallengeTest::SetUp();
    SetRecursiveNameservers({knot_->resolver_address()});
    // Zones found earlier are cached across tests, and an answer obtained through another resolver
    // would send the check to the wrong servers.
    ClearZoneCache();
  }
  void TearDown() override {
    Dns01ChallengeTest::TearDown();
    ClearZoneCache();
  }

  // Publishes what the record computation names, as a custom-aware provider does.
  class KnotProvider : public DnsProvider {
   public:
    // True computes the record from the token, so a custom token names its own record; false
    // ignores the token and gives the standard record.
    explicit KnotProvider(bool custom_aware) : custom_aware_(custom_aware) {}
    core::Status Present(const std::string& domain, const std::string& token,
                         const std::string& key_auth) override {
      auto info = Record(domain, token, key_auth);
      if (!info) return core::Fail(info.error());
      // Published at the effective name, which is where a CNAME at the challenge name leads,
      // because a name that holds a CNAME cannot also hold a TXT record.
      knot_->AddRecord(info->effective_fqdn, info->type, 60, info->value);
      return {};
    }
    core::Status CleanUp(const std::string& domain, const std::string& token,
                         const std::string& key_auth) override {
      // Nothing is remembered from Present: the same inputs give the same record again, so cleanup
      // removes exactly what was published.
      auto info = Record(domain, token, key_auth);
      if (!info) return core::Fail(info.error());
      knot_->RemoveRecord(info->effective_fqdn, info->type, info->value);
      return {};
    }
    std::optional<PropagationTiming> Timeout() const override {
      // Bounds the test in which the record never appears to about a second and a half.
      return PropagationTiming{1500ms, 100ms};
    }

   private:
    core::Result<ChallengeInfo> Record(const std::string& domain, const std::string& token,
                                       const std::string& key_auth) const {
      if (custom_aware_) return GetChallengeInfoCustom(domain, token, key_auth);
      return GetChallengeInfo(domain, key_auth);
    }
    bool custom_aware_;
  };

  // Static so that the suite setup can fill it and the nested provider can reach it without a
  // fixture object.
  static std::unique_ptr<fakes::Knot> knot_;
};

std::unique_ptr<fakes::Knot> Dns01KnotTest::knot_;

TEST_F(Dns01KnotTest, CustomTxtRecordIsPublishedAndFoundAtTheAuthoritativeServers) {
  auto provider = std::make_shared<KnotProvider>(true);
  // Built directly because NewChallenge would pass the recording provider. With no WrapPreCheck
  // option the built-in check runs and queries the server.
  auto challenge = NewDns01Challenge(client_->GetCore(), RecordValidation(), provider);
  const Authorization authz = DnsAuthz("*.example.test", "?name=_dnsauth&type=TXT&value=abc");

  ASSERT_TRUE(challenge->PreSolve(authz).has_value());
  auto solved = challenge->Solve(authz);
  ASSERT_TRUE(solved.has_value()) << solved.error().Message();
  ASSERT_EQ(validations_.size(), 1u);
  ASSERT_TRUE(challenge->CleanUp(authz).has_value());
}

TEST_F(Dns01KnotTest, StandardRecordWithCnameFollowingIsCheckedAtTheTarget) {
  // Delegates the challenge name before anything is presented. The provider then publishes its TXT
  // record at delegated.test., and the check has to look there as well.
  knot_->AddRecord("_acme-challenge.cn.example.test.", "CNAME", 60, "delegated.test.");
  auto provider = std::make_shared<KnotProvider>(true);
  auto challenge = NewDns01Challenge(client_->GetCore(), RecordValidation(), provider);
  const Authorization authz = DnsAuthz("cn.example.test", "ordinary-token");

  ASSERT_TRUE(challenge->PreSolve(authz).has_value());
  auto solved = challenge->Solve(authz);
  ASSERT_TRUE(solved.has_value()) << solved.error().Message();
  // Confirms that the CNAME was followed; without this, a publisher and a check that both ignored
  // it could still agree with each other.
  EXPECT_EQ(GetChallengeInfo("cn.example.test", KeyAuth("ordinary-token")).effective_fqdn,
            "delegated.test.");
  ASSERT_TRUE(challenge->CleanUp(authz).has_value());
}

// A provider that publishes only the standard record never satisfies a custom-record token.
TEST_F(Dns01KnotTest, StandardOnlyProviderNeverSatisfiesACustomToken) {
  // This provider publishes at the standard challenge name for std.example.test, while the token
  // asks for _custom.std.example.test, so the check can never find its record.
  auto provider = std::make_shared<KnotProvider>(false);
  auto challenge = NewDns01Challenge(client_->GetCore(), RecordValidation(), provider);
  const Authorization authz = DnsAuthz("std.example.test", "?name=_custom&type=TXT&value=xyz");

  // Presenting succeeds because the provider did publish a record, only not the requested one; the
  // mismatch shows first in the propagation wait.
  ASSERT_TRUE(challenge->PreSolve(authz).has_value());
  auto solved = challenge->Solve(authz);
  ASSERT_FALSE(solved.has_value());
  // The check looked for the custom record, which was never published.
  EXPECT_TRUE(solved.error().Message().starts_with(
      "propagation: time limit exceeded: last error: authoritative nameservers: NS "
      "ns1.example.test.:53 "))
      << solved.error().Message();
  // The name in the error proves that the wait failed on the custom record and not on the standard
  // one.
  EXPECT_NE(solved.error().Message().find("_custom.std.example.test."), std::string::npos)
      << solved.error().Message();
  EXPECT_TRUE(validations_.empty());
  // Cleanup has to work after a failed solve too, as the standard record is still on the shared
  // server.
  ASSERT_TRUE(challenge->CleanUp(authz).has_value());
}

}  // namespace
}  // namespace quillon::acme
