// Alibaba Cloud signatures against the vendor's published known-answer examples, and the RPC
// client against the Alidns stand-in, which recomputes the signature from what it received.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "cloud/aliyun/rpc_client.h"
#include "cloud/aliyun/signature.h"
#include "fakes/alidns.h"

namespace quillon::cloud::aliyun {
namespace {

struct V2Case {
  const char* name;
  const char* method;
  Params params;
  const char* string_to_sign;  // empty: not published
  const char* signature;
};

TEST(AliyunV2, ReproducesTheKnownAnswers) {
  const std::vector<V2Case> cases = {
      // Published: the ECS DescribeRegions example of the signature documentation.
      {"DescribeRegions",
       "GET",
       {{"Version", "2014-05-26"},
        {"Action", "DescribeRegions"},
        {"AccessKeyId", "testid"},
        {"Format", "XML"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
        {"SignatureVersion", "1.0"},
        {"Timestamp", "2016-02-23T12:46:24Z"}},
       "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26SignatureMethod%"
       "3DHMAC-SHA1%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf%26SignatureVersion%3D1."
       "0%26Timestamp%3D2016-02-23T12%253A46%253A24Z%26Version%3D2014-05-26",
       "OLeaidS1JvxuMvnyHOwuJ+uX5qY="},
      // Published: the V2 documentation's DescribeDedicatedHosts example.
      {"DescribeDedicatedHosts",
       "GET",
       {{"AccessKeyId", "testid"},
        {"Action", "DescribeDedicatedHosts"},
        {"Format", "JSON"},
        {"RegionId", "cn-beijing"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", "edb2b34af0af9a6d14deaf7c1a5315eb"},
        {"SignatureVersion", "1.0"},
        {"Timestamp", "2023-03-13T08:34:30Z"},
        {"Version", "2014-05-26"}},
       "",
       "9NaGiOspFP5UPcwX8Iwt2YJXXuk="},
      // Regression vector (computed from the documented algorithm, not published): POST, a blank,
      // "*" and "~" in a value.
      {"AddDomainRecord",
       "POST",
       {{"AccessKeyId", "testid"},
        {"Action", "AddDomainRecord"},
        {"DomainName", "example.com"},
        {"Format", "JSON"},
        {"RR", "_acme-challenge"},
        {"SignatureMethod", "HMAC-SHA1"},
        {"SignatureNonce", "00000000-0000-0000-0000-000000000001"},
        {"SignatureVersion", "1.0"},
        {"Timestamp", "2024-01-01T00:00:00Z"},
        {"Type", "TXT"},
        {"Value", "hello world*~"},
        {"Version", "2015-01-09"}},
       "POST&%2F&AccessKeyId%3Dtestid%26Action%3DAddDomainRecord%26DomainName%3Dexample.com%"
       "26Format%3DJSON%26RR%3D_acme-challenge%26SignatureMethod%3DHMAC-SHA1%26SignatureNonce%"
       "3D00000000-0000-0000-0000-000000000001%26SignatureVersion%3D1.0%26Timestamp%3D2024-01-"
       "01T00%253A00%253A00Z%26Type%3DTXT%26Value%3Dhello%2520world%252A~%26Version%3D2015-01-09",
       "7n0NkE6913HJP9uuX/ZF6GZxAzA="},
  };
  for (const V2Case& c : cases) {
    const std::string to_sign = V2StringToSign(c.method, c.params);
    if (*c.string_to_sign != '\0') {
      EXPECT_EQ(to_sign, c.string_to_sign) << c.name;
    }
    EXPECT_EQ(V2Signature("testsecret", to_sign), c.signature) << c.name;
  }
}

TEST(AliyunV3, ReproducesThePublishedExample) {
  const std::string empty_hash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
  V3Request request{.method = "POST", .canonical_uri = "/"};
  request.query = {{"RegionId", "cn-shanghai"},
                   {"ImageId", "win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd"}};
  // Names in mixed case and padded values: signing lower-cases and trims them.
  request.headers = {{"x-acs-version", "2014-05-26"},
                     {"Host", "ecs.cn-shanghai.aliyuncs.com"},
                     {"X-Acs-Action", " RunInstances"},
                     {"x-acs-date", "2023-10-26T10:22:32Z"},
                     {"x-acs-signature-nonce", "3156853299f313e23d1673dc12e1703d"},
                     {"x-acs-content-sha256", empty_hash}};
  request.hashed_payload = empty_hash;

  const std::string canonical = V3CanonicalRequest(request);
  EXPECT_EQ(canonical,
            "POST\n/\nImageId=win2019_1809_x64_dtc_zh-cn_40G_alibase_20230811.vhd&RegionId=cn-"
            "shanghai\nhost:ecs.cn-shanghai.aliyuncs.com\nx-acs-action:RunInstances\nx-acs-content-"
            "sha256:" +
                empty_hash +
                "\nx-acs-date:2023-10-26T10:22:32Z\nx-acs-signature-nonce:"
                "3156853299f313e23d1673dc12e1703d\nx-acs-version:2014-05-26\n\nhost;x-acs-action;x-"
                "acs-content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version\n" +
                empty_hash);
  EXPECT_EQ(V3StringToSign(canonical),
            "ACS3-HMAC-SHA256\n7ea06492da5221eba5297e897ce16e55f964061054b7695beedaac1145b1e259");
  EXPECT_EQ(V3Authorization("YourAccessKeyId", "YourAccessKeySecret", request),
            "ACS3-HMAC-SHA256 Credential=YourAccessKeyId,SignedHeaders=host;x-acs-action;x-acs-"
            "content-sha256;x-acs-date;x-acs-signature-nonce;x-acs-version,Signature="
            "06563a9e1b43f5dfe96b81484da74bceab24a1d853912eee15083a6f0f3283c0");
}

TEST(PercentEncode, FollowsRfc3986) {
  EXPECT_EQ(PercentEncode("a b*~-_.+/:中"), "a%20b%2A~-_.%2B%2F%3A%E4%B8%AD");
  EXPECT_EQ(PercentEncode("/a b/c", true), "/a%20b/c");
  EXPECT_EQ(CanonicalQuery({{"b", ""}, {"a b", "1"}, {"a", "2"}}), "a=2&a%20b=1&b=");
}

// The client's requests as the service sees them: signature, action, version and parameters.
TEST(AliyunRpcClient, SignsWhatItSendsAndReadsRefusals) {
  fakes::AlidnsServer server({.max_page_size = 100});
  server.AddDomain("例子.test", "xn--fsqu00a.test");
  testing::ScopedEnv env{{"QUILLON_ENDPOINT_ALIDNS", server.Url()}};
  ASSERT_EQ(AlidnsEndpoint(), server.Url());
  const RpcClientOptions good{.endpoint = AlidnsEndpoint(),
                              .version = "2015-01-09",
                              .access_key_id = "LTAI-test-id",
                              .access_key_secret = "alidns-test-secret"};
  auto client = RpcClient::New(good);
  ASSERT_TRUE(client.has_value()) << client.error().Message();

  // Unicode, blanks, "*", "+" and "&" in values; parameters in the query and in a form body.
  auto added = client->Call(
      "AddDomainRecord", {{"DomainName", "例子.test"}, {"RR", "_acme-challenge"}, {"Type", "TXT"}},
      {{"Value", "a b*+&=~/中"}, {"TTL", "600"}});
  ASSERT_TRUE(added.has_value()) << added.error().Message();
  EXPECT_FALSE(added->value("RecordId", "").empty());
  ASSERT_EQ(server.Records().size(), 1u);
  EXPECT_EQ(server.Records()[0].value, "a b*+&=~/中");
  EXPECT_EQ(server.Calls()[0].params.at("DomainName"), "例子.test");

  // The service's refusal keeps its code, message and request id.
  auto duplicate = client->Call("AddDomainRecord", {{"DomainName", "例子.test"},
                                                    {"RR", "_acme-challenge"},
                                                    {"Type", "TXT"},
                                                    {"Value", "a b*+&=~/中"}});
  ASSERT_FALSE(duplicate.has_value());
  const auto* refusal = duplicate.error().Find<ServiceError>();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status, 400);
  EXPECT_EQ(refusal->code, "DomainRecordDuplicate");
  EXPECT_FALSE(refusal->request_id.empty());
  EXPECT_EQ(duplicate.error().Message(),
            "AddDomainRecord: [status code 400] DomainRecordDuplicate: The DNS record already "
            "exists. (RequestId: " +
                refusal->request_id + ")");

  // A wrong secret is caught by the recomputed signature, a wrong key id before that.
  RpcClientOptions wrong_secret = good;
  wrong_secret.access_key_secret = "not-the-secret";
  auto refused = RpcClient::New(wrong_secret)->Call("DescribeDomains", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Find<ServiceError>()->code, "SignatureDoesNotMatch");
  RpcClientOptions wrong_id = good;
  wrong_id.access_key_id = "LTAI-other";
  EXPECT_EQ(
      RpcClient::New(wrong_id)->Call("DescribeDomains", {}).error().Find<ServiceError>()->code,
      "InvalidAccessKeyId.NotFound");
}

TEST(AliyunRpcClient, EndpointAndTransportFailures) {
  EXPECT_EQ(RpcClient::New({.endpoint = "ftp://alidns.test"}).error().Message(),
            "unsupported endpoint scheme \"ftp\"");
  {
    testing::ScopedEnv env;
    env.Unset("QUILLON_ENDPOINT_ALIDNS");
    EXPECT_EQ(AlidnsEndpoint(), "https://alidns.aliyuncs.com");
  }
  // A port nobody listens on (the stand-in is gone): the action names the failure.
  std::string url;
  {
    fakes::AlidnsServer gone({});
    url = gone.Url();
  }
  auto client = RpcClient::New({.endpoint = url, .version = "2015-01-09"});
  ASSERT_TRUE(client.has_value());
  auto failed = client->Call("DescribeDomains", {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("DescribeDomains: Post \"" + url + "/"))
      << failed.error().Message();
}

}  // namespace
}  // namespace quillon::cloud::aliyun
