// The aws (Route 53) provider against the Route 53 stand-in, which checks every request's
// signature, applies changes to whole record sets as Route 53 does, keeps changes PENDING for a
// number of reads, and publishes what it holds into knot.
#include "dnsprov/route53.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "cloud/aws/client.h"
#include "dnsprov/knot_zones.h"
#include "fakes/route53.h"
#include "test_support.h"

namespace quillon::dnsprov::route53 {
namespace {

using namespace std::chrono_literals;
using Set = fakes::Route53Server::RecordSet;

// The TXT value is derived from this text, which the fixture's tests pass to every call whatever
// token they use.
constexpr char kKeyAuth[] = "token-1.thumbprint";
constexpr char kFqdn[] = "_acme-challenge.www.example.test.";
constexpr char kSecret[] = "route53-test-secret";

// Route 53 holds TXT values inside double quotes, while knot's answers are compared without them.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

class Route53Provider : public testing::KnotZones {
 protected:
  // Returned by value so that a test can change single fields before building a provider. The
  // secret is a parameter so that a request can be signed with the wrong one.
  Config NewConfig(std::string secret = kSecret) {
    Config config = NewDefaultConfig();
    config.access_key_id = "AKIAROUTE53TEST00001";
    config.secret_access_key = std::move(secret);
    // Short limits keep the wait for a change brief: a poll every 20ms, and at most 5s in all.
    config.settings.propagation_timeout = 5s;
    config.settings.polling_interval = 20ms;
    config.region = "us-east-1";  // not whatever the machine's environment or files say
    return config;
  }
  std::shared_ptr<DNSProvider> NewProvider(const Config& config) {
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  std::shared_ptr<DNSProvider> NewProvider() { return NewProvider(NewConfig()); }
  // The sets the stand-in holds at `name`.
  std::vector<Set> SetsAt(const std::string& name) const {
    std::vector<Set> sets;
    for (const Set& set : dns_.RecordSets()) {
      if (set.name == name) sets.push_back(set);
    }
    return sets;
  }
  // The action of the last accepted change.
  std::string LastAction() const {
    // Each accepted change overwrites the one before, so the last one wins. Refused calls are
    // skipped, and the result is empty if no change was accepted.
    std::string action;
    for (const auto& call : dns_.Calls()) {
      if (call.operation != "ChangeResourceRecordSets" || !call.error_code.empty()) continue;
      // The 8 is the length of the opening tag, so the text starts right behind it and runs to the
      // closing tag. Only the first action in a body is read.
      const auto start = call.body.find("<Action>") + 8;
      action = call.body.substr(start, call.body.find("</Action>") - start);
    }
    return action;
  }

  // With one pending read, the first GetChange says PENDING and the second INSYNC, which is why a
  // successful present shows two of them.
  fakes::Route53Server dns_{{.pending_reads = 1, .knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_ROUTE53", dns_.Url()},
                                   {"QUILLON_ENDPOINT_STS", dns_.Url()}};
};

TEST_F(Route53Provider, UpsertAddsOurValueAndCleanUpTakesOnlyOursOut) {
  const auto zone = dns_.AddZone("example.test");
  // The foreign value and its TTL of 300 show what the provider keeps of an existing set and what
  // it overwrites.
  dns_.AddRecordSet(zone.id, kFqdn, "TXT", 300, {"\"left-by-someone\""});
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  // The set has to be listed before the change, because an UPSERT replaces the whole set and would
  // drop values it does not repeat.
  EXPECT_EQ(dns_.Operations(),
            (std::vector<std::string>{"ListHostedZonesByName", "ListResourceRecordSets",
                                      "ChangeResourceRecordSets", "GetChange", "GetChange"}));
  EXPECT_EQ(dns_.Calls()[0].Query("dnsname"), "example.test");
  // The listing starts at the wanted name and type, so the set is found without reading the zone
  // from its beginning.
  EXPECT_EQ(dns_.Calls()[1].Query("name"), kFqdn);
  EXPECT_EQ(dns_.Calls()[1].Query("type"), "TXT");
  EXPECT_NE(dns_.Calls()[2].body.find("<Comment>Managed by Vela</Comment>"), std::string::npos);
  EXPECT_EQ(LastAction(), "UPSERT");
  ASSERT_EQ(SetsAt(kFqdn).size(), 1u);
  EXPECT_EQ(SetsAt(kFqdn)[0].values,
            (std::vector<std::string>{"\"left-by-someone\"", Quoted(value)}));
  // The UPSERT carries the settings' TTL along with the values, so the former 300 is gone.
  EXPECT_EQ(SetsAt(kFqdn)[0].ttl, 10);  // AWS_TTL's default
  EXPECT_EQ(Served(kFqdn), (std::vector<std::string>{"left-by-someone", value}));
  // The change ID differs from run to run, so only the start of the line is matched. It is logged
  // once per wait, not once per poll.
  EXPECT_EQ(log_->CountPrefix("[INFO] Wait for change C"), 1u);

  // Present again with the same value adds nothing.
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(SetsAt(kFqdn)[0].values.size(), 2u);

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  // One value is still left, so the set is written back without ours instead of being deleted.
  EXPECT_EQ(LastAction(), "UPSERT");
  EXPECT_EQ(SetsAt(kFqdn)[0].values, std::vector<std::string>{"\"left-by-someone\""});
  EXPECT_EQ(Served(kFqdn), std::vector<std::string>{"left-by-someone"});

  // Alone in its set, the value goes with a DELETE of the set as Route 53 holds it; a second
  // clean-up finds nothing to do.
  const std::string other = "_acme-challenge.mail.example.test.";
  // This name has no set yet, so our value is the only one in it and the clean-up has to take the
  // other path.
  ASSERT_TRUE(provider->Present("mail.example.test", "token-2", kKeyAuth).has_value());
  ASSERT_EQ(SetsAt(other).size(), 1u);
  ASSERT_TRUE(provider->CleanUp("mail.example.test", "token-2", kKeyAuth).has_value());
  EXPECT_EQ(LastAction(), "DELETE");
  EXPECT_TRUE(SetsAt(other).empty());
  EXPECT_TRUE(Served(other).empty());
  ASSERT_TRUE(provider->CleanUp("mail.example.test", "token-2", kKeyAuth).has_value());
  // Still the action of the first clean-up; an UPSERT sent by the second one would show here.
  EXPECT_EQ(LastAction(), "DELETE");
}

// A token that starts with a question mark describes the record itself: its name, placed under the
// domain, its type and its value. The key authorization is passed as usual but does not end up in
// these records.
TEST_F(Route53Provider, CustomTxtIsQuotedAndCnameIsBare) {
  const auto zone = dns_.AddZone("example.test");
  struct Case {
    std::string token;
    std::string owner;
    std::string type;
    std::string sent;    // the value in the set
    uint16_t qtype;      // what knot then serves
    std::string served;  // and its text
    bool left_after_cleanup;
  };
  const std::vector<Case> cases = {
      {"?name=_dnsauth&type=TXT&value=abc-123", "_dnsauth.example.test.", "TXT", "\"abc-123\"", 16,
       "abc-123", false},
      // The clean-up lists from type TXT on: a CNAME set is not among what it finds, and stays.
      {"?name=_cname-check&type=CNAME&value=target.example.net", "_cname-check.example.test.",
       "CNAME", "target.example.net", 5, "target.example.net.", true},
  };
  auto provider = NewProvider();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    ASSERT_TRUE(provider->Present("example.test", c.token, kKeyAuth).has_value());
    // Asserted, not just expected, because the next lines read the first element.
    ASSERT_EQ(SetsAt(c.owner).size(), 1u);
    EXPECT_EQ(SetsAt(c.owner)[0].type, c.type);
    EXPECT_EQ(SetsAt(c.owner)[0].values, std::vector<std::string>{c.sent});
    // The query type comes from the row, 16 for TXT and 5 for CNAME. knot's text for a CNAME is a
    // full name, so it ends in a dot that the value sent does not have.
    EXPECT_EQ(Served(c.owner, c.qtype), std::vector<std::string>{c.served});
    ASSERT_TRUE(provider->CleanUp("example.test", c.token, kKeyAuth).has_value());
    EXPECT_EQ(SetsAt(c.owner).size(), c.left_after_cleanup ? 1u : 0u);
  }

  // A TXT set at the name of a custom CNAME record is not mixed into the CNAME set.
  dns_.AddRecordSet(zone.id, "_both.example.test", "TXT", 300, {"\"keep\""});
  auto conflict =
      provider->Present("example.test", "?name=_both&type=CNAME&value=t.example.net", kKeyAuth);
  // A CNAME may not share its name with other data, so the service refuses the change. The
  // provider must pass that on and must not add its value to the TXT set.
  ASSERT_FALSE(conflict.has_value());
  EXPECT_NE(conflict.error().Message().find("RRSet of type CNAME with DNS name "
                                            "_both.example.test. is not permitted"),
            std::string::npos)
      << conflict.error().Message();
  // The CNAME was never created, yet the clean-up succeeds, and the TXT set at the same name has
  // to come through untouched.
  ASSERT_TRUE(
      provider->CleanUp("example.test", "?name=_both&type=CNAME&value=t.example.net", kKeyAuth)
          .has_value());
  EXPECT_EQ(SetsAt("_both.example.test.")[0].values, std::vector<std::string>{"\"keep\""});
}

TEST_F(Route53Provider, TheHostedZoneIsTheConfiguredOneOrTheRightKind) {
  // Set by ID: neither the DNS nor the zone listing is asked, so a zone knot does not serve works.
  const auto elsewhere = dns_.AddZone("elsewhere.invalid", /*private_zone=*/true);
  Config config = NewConfig();
  // The ID is accepted with the path prefix in front; the set lands in the zone whose bare ID is
  // compared below.
  config.hosted_zone_id = "/hostedzone/" + elsewhere.id;
  // The zone is private while the config does not ask for a private one: an ID settles the choice,
  // so the kind is not checked.
  ASSERT_TRUE(NewProvider(config)->Present("www.elsewhere.invalid", "t", kKeyAuth).has_value());
  EXPECT_EQ(dns_.Operations(),
            (std::vector<std::string>{"ListResourceRecordSets", "ChangeResourceRecordSets",
                                      "GetChange", "GetChange"}));
  EXPECT_EQ(SetsAt("_acme-challenge.www.elsewhere.invalid.")[0].zone_id, elsewhere.id);

  // By name: the public or the private twin, as AWS_PRIVATE_ZONE says.
  const auto shown = dns_.AddZone("example.test");
  // Both zones have the same name, so the name alone cannot decide between them.
  const auto hidden = dns_.AddZone("example.test", /*private_zone=*/true);
  config = NewConfig();
  config.private_zone = true;
  ASSERT_TRUE(NewProvider(config)->Present("www.example.test", "t", kKeyAuth).has_value());
  EXPECT_EQ(SetsAt(kFqdn)[0].zone_id, hidden.id);
  EXPECT_TRUE(Served(kFqdn).empty());  // a private zone is not on the public name servers
  // The default config takes the public twin, so the same name now has a set in each zone.
  ASSERT_TRUE(NewProvider()->Present("www.example.test", "t", kKeyAuth).has_value());
  ASSERT_EQ(SetsAt(kFqdn).size(), 2u);
  // The second entry is the one just added; the first is still the private zone's.
  EXPECT_EQ(SetsAt(kFqdn)[1].zone_id, shown.id);
  ASSERT_TRUE(NewProvider()->CleanUp("www.example.test", "t", kKeyAuth).has_value());
}

TEST_F(Route53Provider, WaitsForInsyncOnlyWhenAskedAndGivesUpInTime) {
  // A thousand pending reads cannot be used up within 200ms at one poll every 20ms, so the change
  // stays PENDING for the whole wait.
  fakes::Route53Server slow{{.pending_reads = 1000, .knot = knot_.get()}};
  // Providers built from here on talk to the slow server; the fixture's own one is left idle.
  env_.Set("QUILLON_ENDPOINT_ROUTE53", slow.Url());
  slow.AddZone("example.test");
  Config config = NewConfig();
  config.settings.propagation_timeout = 200ms;
  auto waited = NewProvider(config)->Present("www.example.test", "t", kKeyAuth);
  ASSERT_FALSE(waited.has_value());
  const std::string message = waited.error().Message();
  // The ID is made up by the server, so it is cut out of the message: it starts 3 characters after
  // the start of "ID=" and ends at the next comma. With it the full text can be compared.
  const auto id_at = message.find("ID=") + 3;
  const std::string change = message.substr(id_at, message.find(',', id_at) - id_at);
  // The time limit error keeps the last poll's result, so a reader can see what state the change
  // was in.
  EXPECT_EQ(waited.error().Message(), "route53: change " + change +
                                          " to be INSYNC: time limit exceeded: last error: "
                                          "unable to retrieve change: ID=" +
                                          change + ", status=PENDING");

  config.wait_for_record_sets_changed = false;
  // The timed-out present had already changed the set; only the waiting failed. So there is a
  // value here to take out.
  ASSERT_TRUE(NewProvider(config)->CleanUp("www.example.test", "t", kKeyAuth).has_value());
  // With waiting turned off, the call returns as soon as the change is accepted, and no GetChange
  // follows.
  EXPECT_EQ(slow.Operations().back(), "ChangeResourceRecordSets");
  EXPECT_TRUE(slow.RecordSets().empty());
}

TEST_F(Route53Provider, AThrottledCallIsRetried) {
  dns_.AddZone("example.test");
  // Only the next call is refused, so the first attempt fails and its repeat goes through.
  dns_.Refuse(1, "Throttling");
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "t", kKeyAuth).has_value());
  const auto calls = dns_.Calls();
  EXPECT_EQ(calls[0].error_code, "Throttling");
  EXPECT_EQ(calls[1].operation, "ListHostedZonesByName");
  EXPECT_EQ(calls[1].error_code, "");
  ASSERT_TRUE(provider->CleanUp("www.example.test", "t", kKeyAuth).has_value());
}

TEST_F(Route53Provider, FailuresCarryThePrefixAndTheServicesText) {
  // knot serves example.test, so DNS names the zone, but the account holds only other.test and the
  // listing has no match.
  dns_.AddZone("other.test");
  auto missing = NewProvider()->Present("www.example.test", "t", kKeyAuth);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "route53: failed to determine hosted zone ID: zone example.test. not found for domain "
            "_acme-challenge.www.example.test.");
  // The clean-up's zone failure alone comes without the prefix.
  EXPECT_EQ(NewProvider()->CleanUp("www.example.test", "t", kKeyAuth).error().Message(),
            "failed to determine Route 53 hosted zone ID: zone example.test. not found for domain "
            "_acme-challenge.www.example.test.");

  // A wrong secret shows up in the first signed request, the zone listing, so the message carries
  // that step's text and the service's own code.
  auto refused = NewProvider(NewConfig("wrong-secret"))->Present("www.example.test", "t", kKeyAuth);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "route53: failed to determine hosted zone ID: ListHostedZonesByName: [status code 403] "
      "SignatureDoesNotMatch: The request signature we calculated does not match the signature "
      "you provided."))
      << refused.error().Message();
  // The service's error can still be reached by type beneath the added text, so callers need not
  // parse the message.
  EXPECT_NE(refused.error().Find<cloud::aws::ServiceError>(), nullptr);

  fakes::Route53Server skewed{{.clock_offset = -3600}};
  env_.Set("QUILLON_ENDPOINT_ROUTE53", skewed.Url());
  auto stale = NewProvider()->Present("www.example.test", "t", kKeyAuth);
  ASSERT_FALSE(stale.has_value());
  EXPECT_NE(stale.error().Message().find(
                "ListHostedZonesByName: [status code 403] SignatureDoesNotMatch: Signature not "
                "yet current: "),
            std::string::npos)
      << stale.error().Message();

  // This fails in the DNS lookup, before the service is asked, so it does not matter that the
  // variable still points to the server with the shifted clock.
  auto outside = NewProvider()->Present("www.elsewhere.invalid", "t", kKeyAuth);
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with(
      "route53: failed to determine hosted zone ID: could not find zone for FQDN "
      "\"_acme-challenge.www.elsewhere.invalid.\": "))
      << outside.error().Message();
}

TEST_F(Route53Provider, AssumesTheConfiguredRole) {
  dns_.AddZone("example.test");
  dns_.AddRole("arn:aws:iam::123456789012:role/dns", "ext-1");
  // Both variables have to be set before the provider is built. The external ID must match the one
  // registered with the role above.
  env_.Set("AWS_ASSUME_ROLE_ARN", "arn:aws:iam::123456789012:role/dns");
  env_.Set("AWS_EXTERNAL_ID", "ext-1");
  auto provider = NewProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "t", kKeyAuth).has_value());
  ASSERT_TRUE(provider->CleanUp("www.example.test", "t", kKeyAuth).has_value());
  const auto calls = dns_.Calls();
  EXPECT_EQ(calls[0].operation, "AssumeRole");
  // Temporary keys start with ASIA. Every call but the first uses one, so the role is assumed
  // once, with the configured keys, and its credentials serve both the present and the clean-up.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const auto& c) { return c.access_key.starts_with("ASIA"); }),
            static_cast<long>(calls.size()) - 1);
}

TEST(Route53Config, ReadsTheEnvironmentAndChecksWhatItIsGiven) {
  // An empty home directory keeps the machine's own AWS files out of the credential lookup.
  quillon::testing::TempDir home;
  quillon::testing::ScopedEnv env{{"AWS_TTL", "60"},
                                  {"AWS_MAX_RETRIES", "2"},
                                  {"AWS_HOSTED_ZONE_ID", "Z123"},
                                  {"AWS_PRIVATE_ZONE", "true"},
                                  {"AWS_WAIT_FOR_RECORD_SETS_CHANGED", "false"},
                                  {"HOME", home.path().string()}};
  // Values left in the environment would supply credentials, a region or a role and hide the
  // errors expected below.
  for (const char* name :
       {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE",
        "AWS_CONFIG_FILE", "AWS_REGION", "AWS_DEFAULT_REGION", "AWS_ASSUME_ROLE_ARN"}) {
    env.Unset(name);
  }
  // Read only now, after the environment is prepared, because the defaults take their values from
  // it.
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 60);
  // No variable is set for the timeout and the interval here, so these two show the built-in
  // values.
  EXPECT_EQ(config.settings.propagation_timeout, 120s);
  EXPECT_EQ(config.settings.polling_interval, 4s);
  EXPECT_EQ(config.max_retries, 2);
  EXPECT_EQ(config.hosted_zone_id, "Z123");
  EXPECT_TRUE(config.private_zone);
  EXPECT_FALSE(config.wait_for_record_sets_changed);

  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "route53: the configuration of the Route53 DNS provider is nil");
  // Half a key pair is refused, and the provider does not turn to the environment for the other
  // half.
  config.access_key_id = "AKIA";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "route53: AccessKeyID and SecretAccessKey must be supplied together");
  // With both fields empty the provider looks for credentials elsewhere and finds none.
  config.access_key_id = "";
  EXPECT_TRUE(NewDNSProviderConfig(&config).error().Message().starts_with(
      "route53: credentials missing: no credentials in the environment"));
  env.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
  env.Set("AWS_SECRET_ACCESS_KEY", "env-secret");
  // The same config now works, so the credentials are looked up when the provider is built, not
  // when the config is.
  EXPECT_TRUE(NewDNSProviderConfig(&config).has_value());

  // A region with slashes and dots is refused at build time, before any request is made.
  config.region = "eu-west-1/../x";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "route53: invalid region \"eu-west-1/../x\"");
  // A valid region again, so that the next error can come only from the endpoint.
  config.region = "eu-west-1";
  env.Set("QUILLON_ENDPOINT_ROUTE53", "ftp://127.0.0.1:9");
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "route53: client build: unsupported endpoint scheme \"ftp\"");
}

}  // namespace
}  // namespace quillon::dnsprov::route53
