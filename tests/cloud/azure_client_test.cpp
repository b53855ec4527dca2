// The Azure clients against the Azure stand-in: tokens from the sign-in authority of the chosen
// cloud, reused while they last, and Resource Manager's answers.
#include <gtest/gtest.h>

#include <thread>

#include "acme/scoped_env.h"
#include "cloud/azure/arm_client.h"
#include "cloud/azure/credential.h"
#include "cloud/azure/dns_record_sets.h"
#include "cloud/azure/resource_graph.h"
#include "cloud/service_error.h"
#include "fakes/azure.h"
#include "fakes/stand_in_kit.h"

namespace quillon::cloud::azure {
namespace {

using namespace std::chrono_literals;

// Runs the Azure credential, the Resource Manager client and the calls built on them against a
// local server that records each request. Connect points the sign-in and management endpoints at
// that server and builds the credential first, because the Resource Manager client takes its
// tokens from it. The tests then look at both sides: the results or errors the caller gets, and
// the token requests, paths and status codes the server saw. The default options below supply the
// tenant, client ID and secret that the server accepts.
const fakes::AzureServer::Options kDefaults;

class AzureClient : public ::testing::Test {
 protected:
  // A credential and Resource Manager client for `cloud`, pointed at `server`.
  static std::pair<std::shared_ptr<ClientSecretCredential>, std::optional<ArmClient>> Connect(
      const fakes::AzureServer& server, Cloud cloud, std::string tenant = kDefaults.tenant_id) {
    // This local lives only until Connect returns, so the clients have to take up the endpoints
    // while they are being built, not at their first request.
    quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_AZURE_LOGIN", server.LoginUrl()},
                                    {"QUILLON_ENDPOINT_AZURE_ARM", server.ArmUrl()}};
    // One sender serves both clients, so sign-in and management requests take the same way out.
    const Sender send = SenderOf(std::make_shared<const net::HttpClient>(net::HttpClientOptions{}));
    auto credential = ClientSecretCredential::New(
        {std::move(tenant), kDefaults.client_id, kDefaults.client_secret}, cloud, send);
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on a success.
    EXPECT_TRUE(credential.has_value()) << credential.error().Message();
    // The function returns a value, which rules out the ASSERT macros; it reports the failure and
    // leaves by hand. Callers check the optional client before they use it.
    if (!credential) return {nullptr, std::nullopt};
    auto arm = ArmClient::New(cloud, *credential, send);
    EXPECT_TRUE(arm.has_value()) << arm.error().Message();
    return {*credential, arm ? std::optional<ArmClient>(std::move(*arm)) : std::nullopt};
  }
};

TEST_F(AzureClient, ReusesATokenUntilShortlyBeforeItExpires) {
  // Two seconds is long enough for the first calls to share a token and short enough for the test
  // to wait it out.
  fakes::AzureServer server({.token_lifetime_seconds = 2});
  const ZoneRef zone{"sub-1", "dns-rg", "example.test"};
  server.AddZone({zone.subscription_id, zone.resource_group, zone.name});
  auto [credential, arm] = Connect(server, Cloud::kPublic);
  ASSERT_TRUE(arm.has_value());

  // The write and the read below are two management calls, yet the server must count a single
  // token after them.
  ASSERT_TRUE(PutTxtRecordSet(*arm, zone, "_acme-challenge", {.ttl = 60, .records = {{"v1"}}}));
  auto read = GetTxtRecordSet(*arm, zone, "_acme-challenge");
  ASSERT_TRUE(read.has_value()) << read.error().Message();
  // There are two layers here: the outer result says whether the call worked, the inner optional
  // whether the record set exists.
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->ttl, 60);
  EXPECT_EQ((*read)->records, (std::vector<std::vector<std::string>>{{"v1"}}));
  EXPECT_EQ(server.TokensIssued(), 1);

  // The client-credentials grant for the public cloud's Resource Manager, at the tenant's path.
  const auto token_calls = server.CallsOf("Token");
  // Stops the test before the index below could run past an empty list.
  ASSERT_EQ(token_calls.size(), 1u);
  EXPECT_EQ(token_calls[0].path, "/" + kDefaults.tenant_id + "/oauth2/v2.0/token");
  const auto form = fakes::ParsePairs(token_calls[0].body, true);
  // A list of pairs is compared, so the order of the form fields counts as well as their values.
  EXPECT_EQ(form, (std::vector<std::pair<std::string, std::string>>{
                      {"client_id", kDefaults.client_id},
                      {"scope", "https://management.azure.com/.default"},
                      {"client_secret", kDefaults.client_secret},
                      {"grant_type", "client_credentials"}}));

  // Past its lifetime the stand-in would refuse it: a new one is asked for first.
  std::this_thread::sleep_for(2s);
  // The first token has run out by now, so this call needs a second one.
  ASSERT_TRUE(DeleteTxtRecordSet(*arm, zone, "_acme-challenge"));
  EXPECT_EQ(server.TokensIssued(), 2);
  // A status below 300 on each call shows that the expired token was not sent and refused before
  // the renewal.
  for (const auto& call : server.Calls()) EXPECT_LT(call.status, 300) << call.path;

  // Deleting a set that is gone is no error; reading it gives none.
  ASSERT_TRUE(DeleteTxtRecordSet(*arm, zone, "_acme-challenge"));
  EXPECT_EQ(server.Calls().back().status, 204);
  // Absence is a successful answer with an empty optional, not an error.
  auto gone = GetTxtRecordSet(*arm, zone, "_acme-challenge");
  ASSERT_TRUE(gone.has_value()) << gone.error().Message();
  EXPECT_FALSE(gone->has_value());
}

// The token request names the Resource Manager of the client's cloud as its audience, and the
// server grants it only if that audience is among those it serves. Pairing a client with its own
// cloud must work; pairing it with another cloud's audiences must fail at sign-in.
TEST_F(AzureClient, EachCloudAsksForItsOwnResourceManager) {
  const std::vector<std::string> china = {"https://management.chinacloudapi.cn",
                                          "https://management.core.chinacloudapi.cn"};
  const std::vector<std::string> government = {"https://management.usgovcloudapi.net",
                                               "https://management.core.usgovcloudapi.net"};
  const struct {
    Cloud cloud;
    std::vector<std::string> served;  // the audiences of the stand-in's cloud
    bool accepted;
  } cases[] = {
      {Cloud::kChina, china, true},
      {Cloud::kUSGovernment, government, true},
      {Cloud::kPublic, china, false},
      {Cloud::kChina, kDefaults.arm_audiences, false},
  };
  for (const auto& c : cases) {
    fakes::AzureServer server({.arm_audiences = c.served});
    // Building the clients succeeds even for the mismatched pairs, as no token is asked for yet.
    // The refusal comes out of the query below.
    auto [credential, arm] = Connect(server, c.cloud);
    ASSERT_TRUE(arm.has_value());
    auto rows = QueryResources(*arm,
                               "resources | where type =~ 'microsoft.network/dnszones' | "
                               "project subscriptionId, resourceGroup, name");
    EXPECT_EQ(rows.has_value(), c.accepted) << c.served[0];
    // The second condition keeps error() from being called when a query that should have failed
    // went through; the expectation above has reported that already.
    if (!c.accepted && !rows) {
      EXPECT_TRUE(rows.error().Message().starts_with(
          "Resources: client credentials: [status code 400] invalid_resource: AADSTS500011: "))
          << rows.error().Message();
      // The service's code can still be found under the two prefixes that the query and the
      // sign-in put before the message.
      EXPECT_EQ(rows.error().Find<ServiceError>()->code, "invalid_resource");
    }
  }
}

// The tenant ID becomes a path segment, as in "/<tenant>/oauth2/v2.0/token". A dot segment, slash,
// question mark or percent sign in it could send the client secret to another path, so New must
// refuse it.
TEST_F(AzureClient, RefusesATenantThatWouldChangeTheTokenPath) {
  fakes::AzureServer server;
  for (const std::string tenant : {"../common", "t/oauth2", "t?x=1", "t%2f"}) {
    quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_AZURE_LOGIN", server.LoginUrl()}};
    auto credential = ClientSecretCredential::New({tenant, "client", "secret"}, Cloud::kPublic,
                                                  [](const net::HttpRequest&) {
                                                    // Reached only if New tries to send something; the
                                                    // check has to come before any request.
                                                    ADD_FAILURE() << "sent a request";
                                                    return core::Result<net::HttpResponse>{};
                                                  });
    ASSERT_FALSE(credential.has_value()) << tenant;
    EXPECT_TRUE(credential.error().Message().starts_with("invalid tenant ID")) << tenant;
  }
  EXPECT_TRUE(server.Calls().empty());
}

TEST_F(AzureClient, ResourceManagerRefusalsKeepTheServiceCode) {
  fakes::AzureServer server;
  server.AddZone({"sub-1", "dns-rg", "example.test"});
  auto [credential, arm] = Connect(server, Cloud::kPublic);
  ASSERT_TRUE(arm.has_value());
  // A zone the subscription does not hold.
  auto put = PutTxtRecordSet(*arm, {"sub-1", "dns-rg", "other.test"}, "_acme-challenge",
                             {.ttl = 60, .records = {{"v"}}});
  ASSERT_FALSE(put.has_value());
  EXPECT_TRUE(put.error().Message().starts_with(
      "RecordSets.CreateOrUpdate: [status code 404] ResourceNotFound: The Resource "
      "'Microsoft.Network/dnszones/other.test' under resource group 'dns-rg' was not found."))
      << put.error().Message();
  // Callers can tell a missing zone from other refusals by this test instead of by the message
  // text.
  EXPECT_TRUE(IsNotFound(put.error()));
  // A value longer than a TXT character string can be.
  put = PutTxtRecordSet(*arm, {"sub-1", "dns-rg", "example.test"}, "_acme-challenge",
                        {.ttl = 60, .records = {{std::string(256, 'x')}}});
  // One character string in a TXT record holds at most 255 bytes, because its length is a single
  // byte; 256 is the first size that does not fit.
  ASSERT_FALSE(put.has_value());
  EXPECT_EQ(put.error().Find<ServiceError>()->code, "BadRequest");
  EXPECT_FALSE(IsNotFound(put.error()));
}

}  // namespace
}  // namespace quillon::cloud::azure
