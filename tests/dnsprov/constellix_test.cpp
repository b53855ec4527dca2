// The constellix provider against the Constellix stand-in, which checks every request's HMAC
// security token and its time, can throttle with 429, and publishes the TXT values into knot.
#include "dnsprov/constellix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/loopback_api.h"
#include "fakes/constellix.h"

namespace quillon::dnsprov::constellix {
namespace {

using namespace std::chrono_literals;

class ConstellixProvider : public testing::KnotZones {
 protected:
  void SetUp() override {
    KnotZones::SetUp();
    domain_id_ = constellix_.AddDomain("example.test");
  }
  // Waits are recorded, not slept.
  std::shared_ptr<DNSProvider> NewProvider(const std::string& secret = "cnsx-secret-key") {
    Config config = NewDefaultConfig();
    config.api_key = "cnsx-api-key";
    config.secret_key = secret;
    RetryPolicy retry = DefaultRetryPolicy();
    retry.sleep = [this](core::Duration wait) { waits_.push_back(wait); };
    auto provider = NewDNSProviderConfig(&config, std::move(retry));
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  static std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

  fakes::ConstellixServer constellix_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_CONSTELLIX", constellix_.Url()}};
  int64_t domain_id_ = 0;
  std::vector<core::Duration> waits_;
};

TEST_F(ConstellixProvider, KeepsQuotedValuesInOneRecordAndDeletesItWithTheLast) {
  const std::string name = "_acme-challenge.cnsx.example.test.";
  const std::string first = acme::GetChallengeInfo("cnsx.example.test", "a.thumb").value;
  const std::string second = acme::GetChallengeInfo("cnsx.example.test", "b.thumb").value;
  const std::string records = "/v1/domains/" + std::to_string(domain_id_) + "/records/txt";
  auto provider = NewProvider();

  ASSERT_TRUE(provider->Present("cnsx.example.test", "a", "a.thumb").has_value());
  auto posts = constellix_.CallsOf("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, records);
  EXPECT_EQ(posts[0].body, R"({"name":"_acme-challenge.cnsx","roundRobin":[{"disableFlag":false,)"
                           R"("value":"\")" +
                               first + R"(\""}],"ttl":60})");
  const auto search = constellix_.CallsOf("GET").front();
  EXPECT_EQ(search.target, "/v1/domains/search?exact=example.test");
  EXPECT_EQ(search.Header("Accept"), "application/json");
  EXPECT_EQ(search.Header("Content-Type"), "application/json");
  EXPECT_TRUE(search.Header("x-cns-security-token").starts_with("cnsx-api-key:"));
  EXPECT_EQ(Served(name), std::vector<std::string>{first});

  // A second value at the name joins the record; the same value again changes nothing.
  ASSERT_TRUE(provider->Present("cnsx.example.test", "b", "b.thumb").has_value());
  ASSERT_TRUE(provider->Present("cnsx.example.test", "b", "b.thumb").has_value());
  auto puts = constellix_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  const int64_t record_id = constellix_.Records().front().id;
  EXPECT_EQ(puts[0].target, records + "/" + std::to_string(record_id));
  ASSERT_EQ(constellix_.Records().size(), 1u);
  const auto values = constellix_.Records().front().values;
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].value, Quoted(first));
  EXPECT_EQ(values[1].value, Quoted(second));
  auto both = std::vector<std::string>{first, second};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(Served(name), both);

  // Clean-up finds the value in its quoted form: first the other value is written back, then
  // the record goes with its last value.
  ASSERT_TRUE(provider->CleanUp("cnsx.example.test", "a", "a.thumb").has_value());
  puts = constellix_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[1].body, R"({"name":"_acme-challenge.cnsx","roundRobin":[{"disableFlag":false,)"
                          R"("value":"\")" +
                              second + R"(\""}],"ttl":60})");
  EXPECT_EQ(Served(name), std::vector<std::string>{second});
  ASSERT_TRUE(provider->CleanUp("cnsx.example.test", "b", "b.thumb").has_value());
  ASSERT_EQ(constellix_.CallsOf("DELETE").size(), 1u);
  EXPECT_TRUE(constellix_.Records().empty());
  EXPECT_TRUE(Served(name).empty());
  // Nothing left to remove is no error.
  ASSERT_TRUE(provider->CleanUp("cnsx.example.test", "b", "b.thumb").has_value());
  EXPECT_EQ(constellix_.CallsOf("DELETE").size(), 1u);
}

TEST_F(ConstellixProvider, TwoRecordsAtTheNameFailBothOperations) {
  constellix_.AddRecord(domain_id_, "_acme-challenge.twin", {{"\"one\"", false}});
  constellix_.AddRecord(domain_id_, "_acme-challenge.twin", {{"\"two\"", false}});
  auto provider = NewProvider();
  EXPECT_EQ(provider->Present("twin.example.test", "a", "a.thumb").error().Message(),
            "constellix: failed to get TXT records");
  EXPECT_EQ(provider->CleanUp("twin.example.test", "a", "a.thumb").error().Message(),
            "constellix: failed to get TXT records");
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    EXPECT_TRUE(constellix_.CallsOf(method).empty()) << method;
  }
  EXPECT_EQ(constellix_.Records().size(), 2u);
}

TEST_F(ConstellixProvider, WaitsOutRateLimitsAndRetriesAFewTimes) {
  auto provider = NewProvider();
  constellix_.FailNext(2, 429, "7");
  ASSERT_TRUE(provider->Present("wait.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(waits_, (std::vector<core::Duration>{7s, 7s}));
  const auto calls = constellix_.Calls();
  ASSERT_GE(calls.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].target, "/v1/domains/search?exact=example.test");
    EXPECT_EQ(calls[i].status, i < 2 ? 429 : 200);
  }
  EXPECT_EQ(log_->Lines().front(),
            "[INFO] GET " + constellix_.Url() +
                "/v1/domains/search?exact=example.test: status 429, retrying in 7s (5 left)");

  // Without the reset header, and for a server error, the wait doubles.
  waits_.clear();
  constellix_.FailNext(2, 503, "");
  ASSERT_TRUE(provider->CleanUp("wait.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(waits_, (std::vector<core::Duration>{1s, 2s}));
  EXPECT_TRUE(constellix_.Records().empty());

  // Five retries at most; then the service's answer is the error.
  waits_.clear();
  constellix_.FailNext(100, 429, "soon");
  auto gave_up = provider->Present("wait.example.test", "a", "a.thumb");
  EXPECT_EQ(gave_up.error().Message(),
            "constellix: failed to get domain (example.test): 429: Too many requests");
  EXPECT_EQ(waits_, (std::vector<core::Duration>{1s, 2s, 4s, 8s, 16s}));
}

TEST_F(ConstellixProvider, TokensAreCheckedForSecretAndTime) {
  auto wrong = NewProvider("not-the-secret")->Present("www.example.test", "a", "a.thumb");
  EXPECT_EQ(wrong.error().Message(),
            "constellix: failed to get domain (example.test): 401: Invalid HMAC");
  ASSERT_NE(wrong.error().Find<ApiError>(), nullptr);
  EXPECT_EQ(wrong.error().Find<ApiError>()->status, 401);

  const auto ten_minutes_ago = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               (std::chrono::system_clock::now() - 10min).time_since_epoch())
        .count();
  };
  const Client stale("cnsx-api-key", "cnsx-secret-key", nullptr, {}, ApiBaseUrl(), ten_minutes_ago);
  EXPECT_EQ(stale.GetDomainByName("example.test").error().Message(),
            "401: Request date is outside the allowed time window");
  const Client unknown("cnsx-api-key", "cnsx-secret-key", nullptr, {}, ApiBaseUrl());
  EXPECT_EQ(unknown.GetDomainByName("other.test").error().Message(),
            "domain not found: other.test");
}

TEST(ConstellixClient, TokenAndErrorTexts) {
  EXPECT_EQ(SecurityToken("00000000-0000-0000-0000-000000000001", "secretsecret", 1700000000000),
            "00000000-0000-0000-0000-000000000001:H8g6q1EM9LWr6BjplIa69tNUS8g=:1700000000000");

  LoopbackApi api;
  const Client client("key", "secret", nullptr, {.max_retries = 0}, api.url("/v1"));
  const struct {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {502, "", "API error, status code: 502"},
      {400, " <html>bad</html>\n", "API error: status code: 400: <html>bad</html>"},
      {400, R"({"errors":["name is required","ttl is invalid"]})",
       "400: name is required: ttl is invalid"},
      {201, "[]", "API error: status code: 201: []"},  // only 200 counts
  };
  for (const auto& c : cases) {
    api.Answer(c.status, c.body);
    auto failed = client.GetTxtRecord(1, 2);
    ASSERT_FALSE(failed.has_value()) << c.text;
    EXPECT_EQ(failed.error().Message(), c.text);
  }
  api.Answer(400, R"({"errors":["bad"]})");
  EXPECT_TRUE(client.GetTxtRecord(1, 2).error().Find<ApiError>()->BadRequest());

  Config config = NewDefaultConfig();
  config.api_key = "key";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(),
            "constellix: incomplete credentials, missing secret key and/or API key");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "constellix: the configuration of the DNS provider is nil");
  quillon::testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_CONSTELLIX");
  EXPECT_EQ(ApiBaseUrl(), "https://api.dns.constellix.com/v1");
}

}  // namespace
}  // namespace quillon::dnsprov::constellix
