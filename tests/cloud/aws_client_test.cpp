// The AWS clients against the Route 53 and STS stand-in, which recomputes every signature from
// the request as received: the Route 53 calls, the service's refusals, the back-off on
// throttling, assumed roles, the default credential chain and the endpoints by partition.
#include <gtest/gtest.h>

#include <fstream>

#include "acme/scoped_env.h"
#include "cloud/aws/client.h"
#include "cloud/aws/credentials.h"
#include "cloud/aws/endpoints.h"
#include "cloud/aws/route53.h"
#include "cloud/aws/sts.h"
#include "fakes/route53.h"
#include "test_support.h"

namespace quillon::cloud::aws {
namespace {

using namespace std::chrono_literals;

constexpr char kRoleArn[] = "arn:aws:iam::123456789012:role/dns-writer";

class AwsClient : public ::testing::Test {
 protected:
  std::shared_ptr<CredentialProvider> Keys(std::string secret = "route53-test-secret") {
    return std::make_shared<StaticCredentials>(
        Credentials{"AKIAROUTE53TEST00001", std::move(secret), ""});
  }
  Client NewClient(std::shared_ptr<CredentialProvider> credentials, std::string service,
                   int attempts = 5) {
    auto client = Client::New({.endpoint = service == "sts" ? StsEndpoint("") : Route53Endpoint(""),
                               .service = std::move(service),
                               .credentials = std::move(credentials),
                               .max_attempts = attempts,
                               .sleep = [this](core::Duration d) { waits_.push_back(d); }});
    EXPECT_TRUE(client.has_value()) << client.error().Message();
    return std::move(*client);
  }
  Route53 NewRoute53(std::string secret = "route53-test-secret", int attempts = 5) {
    return Route53(NewClient(Keys(std::move(secret)), "route53", attempts));
  }

  fakes::Route53Server server_{{.pending_reads = 1}};
  testing::ScopedEnv env_{{"QUILLON_ENDPOINT_ROUTE53", server_.Url()},
                          {"QUILLON_ENDPOINT_STS", server_.Url()}};
  std::vector<core::Duration> waits_;
};

TEST_F(AwsClient, Route53CallsRoundTrip) {
  server_.AddZone("a.test");
  const auto zone = server_.AddZone("example.test");
  server_.AddZone("example.test", /*private_zone=*/true);
  server_.AddRecordSet(zone.id, "*.example.test", "A", 60, {"127.0.0.9"});
  const Route53 route53 = NewRoute53();

  // From the name on, in reversed-label order: a.test comes before example.test and is left out.
  auto zones = route53.ListHostedZonesByName("example.test");
  ASSERT_TRUE(zones.has_value()) << zones.error().Message();
  ASSERT_EQ(zones->size(), 2u);
  EXPECT_EQ((*zones)[0].id, zone.id);  // "/hostedzone/" taken off
  EXPECT_EQ((*zones)[0].name, "example.test.");
  EXPECT_NE((*zones)[0].private_zone, (*zones)[1].private_zone);

  // A value with XML's special characters goes out escaped and comes back as it was.
  const ResourceRecordSet set{"_acme-challenge.example.test.", "TXT", 10, {"\"a&b<c>\""}};
  auto change = route53.ChangeResourceRecordSets(zone.id, "Managed by Vela", "UPSERT", set);
  ASSERT_TRUE(change.has_value()) << change.error().Message();
  EXPECT_EQ(change->status, "PENDING");
  EXPECT_EQ(server_.Calls().back().path, "/2013-04-01/hostedzone/" + zone.id + "/rrset/");
  EXPECT_NE(server_.Calls().back().body.find("<Comment>Managed by Vela</Comment>"),
            std::string::npos);
  EXPECT_EQ(route53.GetChange(change->id)->status, "PENDING");
  EXPECT_EQ(route53.GetChange("/change/" + change->id)->status, "INSYNC");

  // The "*" Route 53 answers as "\052" is read back as "*".
  auto sets = route53.ListResourceRecordSets(zone.id, "*.example.test.", "A");
  ASSERT_TRUE(sets.has_value()) << sets.error().Message();
  ASSERT_EQ(sets->size(), 2u);
  EXPECT_EQ((*sets)[0].name, "*.example.test.");
  EXPECT_EQ((*sets)[1].name, "_acme-challenge.example.test.");
  EXPECT_EQ((*sets)[1].values, std::vector<std::string>{"\"a&b<c>\""});
  EXPECT_EQ((*sets)[1].ttl, 10);
  EXPECT_TRUE(waits_.empty());

  // IDs stay one path segment.
  auto odd = route53.ListResourceRecordSets("../change/x", "", "");
  ASSERT_FALSE(odd.has_value());
  EXPECT_EQ(server_.Calls().back().path, "/2013-04-01/hostedzone/..%2Fchange%2Fx/rrset");
}

TEST_F(AwsClient, RefusalsCarryTheServicesCodeAndMessage) {
  const auto zone = server_.AddZone("example.test");
  auto wrong = NewRoute53("not-the-secret").ListHostedZonesByName("example.test");
  ASSERT_FALSE(wrong.has_value());
  const auto* refusal = wrong.error().Find<ServiceError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 403);
  EXPECT_EQ(wrong.error().Message(),
            "ListHostedZonesByName: [status code 403] SignatureDoesNotMatch: The request "
            "signature we calculated does not match the signature you provided. Check your AWS "
            "Secret Access Key and signing method. Consult the service documentation for "
            "details. (RequestId: " +
                refusal->request_id + ")");

  // Route 53's own answer shape for a batch it cannot apply.
  auto missing = NewRoute53().ChangeResourceRecordSets(zone.id, "", "DELETE",
                                                       {"x.example.test.", "TXT", 10, {"\"v\""}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Message().starts_with(
      "ChangeResourceRecordSets: [status code 400] InvalidChangeBatch: Tried to delete resource "
      "record set [name='x.example.test.', type='TXT'] but it was not found (RequestId: "))
      << missing.error().Message();
  EXPECT_EQ(server_.Calls().size(), 2u);  // neither is retried
}

TEST(AwsClientClock, AStaleSignatureIsRefused) {
  fakes::Route53Server server{{.clock_offset = 600}};
  testing::ScopedEnv env{{"QUILLON_ENDPOINT_ROUTE53", server.Url()}};
  auto client = Client::New({.endpoint = Route53Endpoint(""),
                             .service = "route53",
                             .credentials = std::make_shared<StaticCredentials>(
                                 Credentials{"AKIAROUTE53TEST00001", "route53-test-secret", ""})});
  auto stale = Route53(std::move(*client)).ListHostedZonesByName("example.test");
  ASSERT_FALSE(stale.has_value());
  EXPECT_NE(stale.error().Message().find("SignatureDoesNotMatch: Signature expired: "),
            std::string::npos)
      << stale.error().Message();
}

TEST_F(AwsClient, ThrottlingAndPriorRequestsAreRetriedWithBackOff) {
  server_.AddZone("example.test");
  server_.Refuse(2, "Throttling");
  auto zones = NewRoute53().ListHostedZonesByName("example.test");
  ASSERT_TRUE(zones.has_value()) << zones.error().Message();
  ASSERT_EQ(waits_.size(), 2u);
  // Before attempt n: 2^n times 200 to 249 ms.
  EXPECT_GE(waits_[0], 400ms);
  EXPECT_LE(waits_[0], 498ms);
  EXPECT_GE(waits_[1], 800ms);
  EXPECT_LE(waits_[1], 996ms);
  EXPECT_EQ(server_.Operations().size(), 3u);

  waits_.clear();
  server_.Refuse(5, "PriorRequestNotComplete");
  auto busy = NewRoute53("route53-test-secret", 3).ListHostedZonesByName("example.test");
  ASSERT_FALSE(busy.has_value());
  EXPECT_TRUE(busy.error().Message().starts_with(
      "ListHostedZonesByName: after 3 attempts: [status code 400] PriorRequestNotComplete: The "
      "request was rejected because Route 53 was still processing a prior request."))
      << busy.error().Message();
  EXPECT_EQ(waits_.size(), 2u);

  // No more than 2^7 however many attempts.
  for (int attempt : {7, 12}) {
    EXPECT_GE(RetryDelay(attempt), 25600ms);
    EXPECT_LE(RetryDelay(attempt), 31872ms);
  }
}

TEST_F(AwsClient, AnAssumedRoleSignsWithItsTemporaryKeys) {
  server_.AddZone("example.test");
  server_.AddRole(kRoleArn, "external-7");
  const auto assumed = [&](std::string external_id) {
    return std::make_shared<AssumeRoleCredentials>(NewClient(Keys(), "sts"), kRoleArn,
                                                   std::move(external_id));
  };
  const Route53 route53(NewClient(assumed("external-7"), "route53"));
  ASSERT_TRUE(route53.ListHostedZonesByName("example.test").has_value());
  ASSERT_TRUE(route53.ListHostedZonesByName("example.test").has_value());
  const auto calls = server_.Calls();
  ASSERT_EQ(calls.size(), 3u);  // the role is assumed once
  EXPECT_EQ(calls[0].operation, "AssumeRole");
  EXPECT_EQ(calls[0].access_key, "AKIAROUTE53TEST00001");
  EXPECT_TRUE(calls[0].body.find("ExternalId=external-7") != std::string::npos) << calls[0].body;
  EXPECT_TRUE(calls[1].access_key.starts_with("ASIA")) << calls[1].access_key;
  EXPECT_EQ(calls[2].access_key, calls[1].access_key);

  auto denied = Route53(NewClient(assumed("wrong"), "route53")).ListHostedZonesByName("x.test");
  ASSERT_FALSE(denied.has_value());
  EXPECT_TRUE(denied.error().Message().starts_with(
      "ListHostedZonesByName: credentials: assume role \"arn:aws:iam::123456789012:role/"
      "dns-writer\": AssumeRole: [status code 403] AccessDenied: User: "
      "arn:aws:iam::123456789012:user/quillon-test is not authorized to perform: sts:AssumeRole "
      "on resource: arn:aws:iam::123456789012:role/dns-writer"))
      << denied.error().Message();
}

class AwsCredentialChain : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                             "AWS_SECURITY_TOKEN", "AWS_PROFILE", "AWS_SHARED_CREDENTIALS_FILE",
                             "AWS_CONFIG_FILE", "AWS_REGION", "AWS_DEFAULT_REGION"}) {
      env_.Unset(name);
    }
    env_.Set("HOME", home_.path().string());
    std::filesystem::create_directories(home_.path() / ".aws");
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(home_.path() / ".aws" / name) << text;
  }

  testing::TempDir home_;
  testing::ScopedEnv env_;
};

TEST_F(AwsCredentialChain, EnvironmentThenCredentialsFileThenConfigFile) {
  auto none = DefaultChainCredentials();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Message(),
            "no credentials in the environment (AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY) or in "
            "profile \"default\" of " +
                home_.path().string() + "/.aws/credentials or " + home_.path().string() +
                "/.aws/config");

  Write("config",
        "[default]\nregion = eu-west-1\n[profile ops]\naws_access_key_id = CFGKEY\n"
        "aws_secret_access_key = cfg-secret\nregion = ap-east-1\n");
  Write("credentials",
        "# keys\n[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = file-secret\n"
        "aws_session_token = file-token\n[half]\naws_access_key_id = ONLYKEY\n");
  auto from_file = DefaultChainCredentials();
  ASSERT_TRUE(from_file.has_value()) << from_file.error().Message();
  EXPECT_EQ(from_file->access_key_id, "FILEKEY");
  EXPECT_EQ(from_file->session_token, "file-token");
  EXPECT_EQ(DefaultRegion(), "eu-west-1");

  env_.Set("AWS_PROFILE", "ops");  // not in the credentials file: the config file has it
  EXPECT_EQ(DefaultChainCredentials()->secret_access_key, "cfg-secret");
  EXPECT_EQ(DefaultRegion(), "ap-east-1");
  env_.Set("AWS_REGION", "us-west-2");
  EXPECT_EQ(DefaultRegion(), "us-west-2");

  env_.Set("AWS_PROFILE", "half");
  EXPECT_EQ(DefaultChainCredentials().error().Message(),
            "partial credentials in profile \"half\" of " + home_.path().string() +
                "/.aws/credentials: aws_access_key_id and aws_secret_access_key go together");

  env_.Set("AWS_ACCESS_KEY_ID", "ENVKEY");
  env_.Set("AWS_SECRET_ACCESS_KEY", "env-secret");
  EXPECT_EQ(DefaultChainCredentials()->access_key_id, "ENVKEY");
  env_.Unset("AWS_SECRET_ACCESS_KEY");
  EXPECT_FALSE(DefaultChainCredentials().has_value());

  // Other places for the files.
  env_.Unset("AWS_ACCESS_KEY_ID");
  env_.Unset("AWS_PROFILE");
  const auto elsewhere = home_.path() / "elsewhere";
  std::ofstream(elsewhere) << "[default]\naws_access_key_id=OTHER\naws_secret_access_key=s\n";
  env_.Set("AWS_SHARED_CREDENTIALS_FILE", elsewhere.string());
  EXPECT_EQ(DefaultChainCredentials()->access_key_id, "OTHER");
}

TEST(AwsEndpoints, FollowThePartitionAndTheOverrides) {
  testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_ROUTE53");
  env.Unset("QUILLON_ENDPOINT_STS");
  struct Case {
    std::string region, route53, route53_region, sts, sts_region;
  };
  const Case cases[] = {
      {"", "https://route53.amazonaws.com", "us-east-1", "https://sts.amazonaws.com", "us-east-1"},
      {"eu-west-1", "https://route53.amazonaws.com", "us-east-1",
       "https://sts.eu-west-1.amazonaws.com", "eu-west-1"},
      {"cn-north-1", "https://route53.amazonaws.com.cn", "cn-northwest-1",
       "https://sts.cn-north-1.amazonaws.com.cn", "cn-north-1"},
      {"us-gov-east-1", "https://route53.us-gov.amazonaws.com", "us-gov-west-1",
       "https://sts.us-gov-east-1.amazonaws.com", "us-gov-east-1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Route53Endpoint(c.region).url, c.route53) << c.region;
    EXPECT_EQ(Route53Endpoint(c.region).signing_region, c.route53_region) << c.region;
    EXPECT_EQ(StsEndpoint(c.region).url, c.sts) << c.region;
    EXPECT_EQ(StsEndpoint(c.region).signing_region, c.sts_region) << c.region;
    EXPECT_TRUE(CheckRegion(c.region).has_value()) << c.region;
  }
  EXPECT_EQ(CheckRegion("evil.example#").error().Message(), "invalid region \"evil.example#\"");
  env.Set("QUILLON_ENDPOINT_ROUTE53", "http://127.0.0.1:9");
  EXPECT_EQ(Route53Endpoint("cn-north-1").url, "http://127.0.0.1:9");
  EXPECT_EQ(Route53Endpoint("cn-north-1").signing_region, "cn-northwest-1");
}

}  // namespace
}  // namespace quillon::cloud::aws
