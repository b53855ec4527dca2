// The cloudflare provider against the Cloudflare stand-in, which checks the authentication
// headers and publishes the records it accepts into knot.
#include "dnsprov/cloudflare.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/json_request.h"
#include "dnsprov/knot_zones.h"
#include "fakes/cloudflare.h"

namespace quillon::dnsprov::cloudflare {
namespace {

constexpr char kKeyAuth[] = "token-1.thumbprint";

class CloudflareProvider : public testing::KnotZones {
 protected:
  // Credentials a test leaves out stay empty, which decides whether the requests carry a token or
  // the email and key pair. Returns null after a recorded failure if construction is refused.
  std::shared_ptr<DNSProvider> NewProvider(const Credentials& credentials) {
    Config config = NewDefaultConfig();
    config.auth_email = credentials.auth_email;
    config.auth_key = credentials.auth_key;
    config.auth_token = credentials.auth_token;
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  std::shared_ptr<DNSProvider> TokenProvider() {
    return NewProvider({.auth_token = "cf-api-token"});
  }
  // Filters the log of the whole test so far, in the order received. Counts are therefore
  // cumulative: two deletions stay two until another one is sent.
  std::vector<fakes::CloudflareServer::Call> CallsOf(const std::string& method) const {
    std::vector<fakes::CloudflareServer::Call> calls;
    for (const auto& call : cloudflare_.Calls()) {
      if (call.method == method) calls.push_back(call);
    }
    return calls;
  }

  fakes::CloudflareServer cloudflare_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_CLOUDFLARE", cloudflare_.Url()}};
};

TEST_F(CloudflareProvider, TokenPublishesQuotedTxtAndCleansUpByBookedId) {
  const std::string zone_id = cloudflare_.AddZone("example.test");
  const std::string www = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;
  auto provider = TokenProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  // A second name of the same zone: the zone ID comes from the cache.
  ASSERT_TRUE(provider->Present("api.example.test", "token-2", "token-2.thumbprint").has_value());

  const auto gets = CallsOf("GET");
  // Stops the test on a wrong count, before the elements are indexed.
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].target, "/client/v4/zones?name=example.test&per_page=50");
  const auto posts = CallsOf("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, "/client/v4/zones/" + zone_id + "/dns_records");
  // The TXT value travels inside its own pair of escaped quotes, as in "content":"\"abc\"". The
  // quotes are only notation: knot serves the bare value, as checked below.
  EXPECT_EQ(posts[0].body,
            R"({"content":"\")" + www +
                R"(\"","name":"_acme-challenge.www.example.test","ttl":120,"type":"TXT"})");
  EXPECT_EQ(posts[0].Header("Authorization"), "Bearer cf-api-token");
  // A token and the email and key pair exclude each other; with a token, the email header must be
  // absent altogether, not just empty.
  EXPECT_FALSE(posts[0].HasHeader("X-Auth-Email"));
  EXPECT_EQ(posts[0].Header("User-Agent"), UserAgent());
  EXPECT_EQ(posts[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].Header("Accept"), "application/json");
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{www});
  const auto records = cloudflare_.Records();
  ASSERT_EQ(records.size(), 2u);
  const auto lines = log_->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "[INFO] cloudflare: new record for www.example.test, ID " + records[0].id);

  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  ASSERT_TRUE(provider->CleanUp("api.example.test", "token-2", "token-2.thumbprint").has_value());
  const auto deletes = CallsOf("DELETE");
  ASSERT_EQ(deletes.size(), 2u);
  // The first deletion carries the ID of the first record, so token-1 led back to its own booking
  // and not to the latest one.
  EXPECT_EQ(deletes[0].target, "/client/v4/zones/" + zone_id + "/dns_records/" + records[0].id);
  EXPECT_TRUE(cloudflare_.Records().empty());
  EXPECT_TRUE(Served("_acme-challenge.www.example.test.").empty());
  // Still the single lookup from the first Present: clean-up takes the zone ID from the cache and
  // does not list records to find the one to delete.
  EXPECT_EQ(CallsOf("GET").size(), 1u);

  // Nothing booked for the token any more: an error, and no request.
  auto again = provider->CleanUp("www.example.test", "token-1", kKeyAuth);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "cloudflare: unknown record ID for '_acme-challenge.www.example.test.'");
  // The count has not moved, so the error was raised before any deletion was sent.
  EXPECT_EQ(CallsOf("DELETE").size(), 2u);
}

TEST_F(CloudflareProvider, EmailAndKeyWriteACnameUnquoted) {
  cloudflare_.AddZone("example.test");
  auto provider = NewProvider({.auth_email = "ops@example.test", .auth_key = "cf-global-key"});
  const std::string token = "?name=_acme-challenge&type=CNAME&value=proof.example.test";
  ASSERT_TRUE(provider->Present("www.example.test", token, kKeyAuth).has_value());

  const auto posts = CallsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  // Unlike a TXT value, the CNAME target is sent without inner quotes.
  EXPECT_EQ(posts[0].body,
            R"({"content":"proof.example.test","name":"_acme-challenge.www.example.test",)"
            R"("ttl":120,"type":"CNAME"})");
  // Goes over all requests, so the zone lookup has to authenticate in the same way as the create.
  for (const auto& call : cloudflare_.Calls()) {
    EXPECT_EQ(call.Header("X-Auth-Email"), "ops@example.test");
    EXPECT_EQ(call.Header("X-Auth-Key"), "cf-global-key");
    EXPECT_FALSE(call.HasHeader("Authorization"));
  }
  EXPECT_EQ(Served("_acme-challenge.www.example.test.", 5),
            std::vector<std::string>{"proof.example.test."});
  // Clean-up finds the booked ID through the zone of the standard name.
  ASSERT_TRUE(provider->CleanUp("www.example.test", token, kKeyAuth).has_value());
  EXPECT_TRUE(cloudflare_.Records().empty());
}

TEST_F(CloudflareProvider, ZoneAndCreateFailures) {
  const std::string www = "www.example.test";
  // The account holds no zone yet. Each attempt in this test uses a new provider, so no zone ID
  // cached by an earlier one can hide a failure.
  auto none = TokenProvider()->Present(www, "token-1", kKeyAuth);
  EXPECT_EQ(none.error().Message(),
            "cloudflare: failed to find zone example.test.: zone could not be found");

  cloudflare_.AddZone("example.test");
  // The lookup by name now returns two zones, and the provider reports that instead of picking
  // one.
  cloudflare_.AddZone("example.test");  // the same name in two accounts
  auto ambiguous = TokenProvider()->Present(www, "token-1", kKeyAuth);
  EXPECT_EQ(ambiguous.error().Message(),
            "cloudflare: failed to find zone example.test.: ambiguous zone name; an account ID "
            "might help");

  // Both zones are still there, yet the answer is the 403 and not the ambiguity: the token is
  // judged before the matches are counted.
  auto refused = NewProvider({.auth_token = "stolen"})->Present(www, "token-1", kKeyAuth);
  EXPECT_EQ(refused.error().Message(),
            "cloudflare: failed to find zone example.test.: [status code 403] 9109: Invalid access "
            "token");

  auto outside = TokenProvider()->Present("www.elsewhere.invalid", "token-1", kKeyAuth);
  // A different text from the cases above: here no zone could be determined for the name at all,
  // whereas there the zone was known but the account lookup failed.
  EXPECT_TRUE(outside.error().Message().starts_with(
      "cloudflare: could not find zone for domain \"www.elsewhere.invalid\": "))
      << outside.error().Message();
}

TEST_F(CloudflareProvider, DuplicateCreateFailsAndAFailedDeletionIsOnlyLogged) {
  cloudflare_.AddZone("example.test");
  auto provider = TokenProvider();
  ASSERT_TRUE(provider->Present("www.example.test", "token-1", kKeyAuth).has_value());
  // Same name and same value, which the service refuses. The first booking survives this failed
  // create; the clean-up below depends on it.
  auto duplicate = provider->Present("www.example.test", "token-1", kKeyAuth);
  EXPECT_EQ(duplicate.error().Message(),
            "cloudflare: failed to create record: [status code 400] 81058: An identical record "
            "already exists.");

  cloudflare_.FailDeletions();
  // Reports success although the service answered 500; the failure shows up only in the log line
  // checked next.
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(log_->Lines().back(),
            "cloudflare: failed to delete TXT record: [status code 500] 10001: Internal error");
  // The booking is gone either way.
  EXPECT_FALSE(provider->CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
}

TEST(CloudflareClient, ErrorListsAndCredentials) {
  // Each entry is a code, a message and a list of causes of the same type. The causes are written
  // after their error, so 1000 with causes 1001 and 1002 starts as "1000: outer; 1001: first
  // cause; 1002: second cause".
  const std::vector<ApiError> errors = {
      {1000, "outer", {{1001, "first cause", {}}, {1002, "second cause", {}}}}, {2000, "next", {}}};
  EXPECT_EQ(ErrorListText(errors), "1000: outer; 1001: first cause; 1002: second cause2000: next");

  Config config = NewDefaultConfig();
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "cloudflare: invalid credentials: authEmail, authKey or authToken must be set");
  config.auth_email = "ops@example.test";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "cloudflare: invalid credentials: authEmail and authKey must be set together");
  // The opposite half of the pair: a key without an email is refused with the same message as an
  // email without a key.
  config.auth_email = "";
  config.auth_key = "key";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "cloudflare: invalid credentials: authEmail and authKey must be set together");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "cloudflare: the configuration of the DNS provider is nil");

  // An empty CLOUDFLARE_TTL counts as not set, so the value falls through to CF_TTL and becomes
  // 60.
  quillon::testing::ScopedEnv env{{"CLOUDFLARE_TTL", ""}, {"CF_TTL", "60"}};
  Config low = NewDefaultConfig();
  // With a token in place the credentials pass, which leaves the TTL as the only thing to refuse.
  low.auth_token = "token";
  EXPECT_EQ(NewDNSProviderConfig(&low).error().Message(),
            "cloudflare: invalid TTL, TTL (60) must be greater than 120");
  // Without the override the address falls back to the public service.
  env.Unset("QUILLON_ENDPOINT_CLOUDFLARE");
  EXPECT_EQ(ApiBaseUrl(), "https://api.cloudflare.com/client/v4");
}

}  // namespace
}  // namespace quillon::dnsprov::cloudflare
