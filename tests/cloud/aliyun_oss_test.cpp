// OSS: the version 1 signature against the vendor's published examples, the endpoint of each
// kind of region, the CNAME binding body and the client against the OSS stand-in.
#include "fakes/aliyun_oss.h"

#include <gtest/gtest.h>

#include <chrono>

#include "acme/scoped_env.h"
#include "cloud/aliyun/endpoints.h"
#include "cloud/aliyun/oss_client.h"
#include "cloud/aliyun/oss_signature.h"
#include "crypto/digest.h"
#include "crypto/encoding.h"

namespace quillon::cloud::aliyun {
namespace {

constexpr char kDate[] = "Wed, 28 Dec 2022 10:27:41 GMT";

OssV1Request PutObjectExample() {
  OssV1Request request{.method = "PUT", .bucket = "examplebucket", .object = "nelson"};
  request.headers = {{"Content-MD5", "eB5eJF1ptWaXm4bijSPyxw=="},
                     {"Content-Type", "text/html"},
                     {"x-oss-meta-magic", "abracadabra"},
                     {"Date", kDate},
                     {"X-OSS-Meta-Author", "alice"},
                     {"x-oss-date", kDate},
                     {"Accept", "not signed"}};
  return request;
}

TEST(OssV1Signature, PublishedExamples) {
  OssV1Request put = PutObjectExample();
  EXPECT_EQ(OssV1StringToSign(put),
            "PUT\neB5eJF1ptWaXm4bijSPyxw==\ntext/html\nWed, 28 Dec 2022 10:27:41 GMT\nx-oss-date:"
            "Wed, 28 Dec 2022 10:27:41 GMT\nx-oss-meta-author:alice\nx-oss-meta-magic:abracadabra\n"
            "/examplebucket/nelson");
  EXPECT_EQ(OssV1Authorization("ak", "sk", put), "OSS ak:kSHKmLxlyEAKtZPkJhG9bZb5k7M=");

  put.query = {{"acl", ""}};
  EXPECT_EQ(OssV1Authorization("ak", "sk", put), "OSS ak:/afkugFbmWDQ967j1vr6zygBLQk=");

  // Only sub-resources are signed: "non-resousce" is not.
  OssV1Request get{.method = "GET", .bucket = "examplebucket"};
  get.headers = {{"Date", kDate}, {"x-oss-date", kDate}};
  get.query = {{"resourceGroup", ""}, {"non-resousce", "null"}};
  EXPECT_EQ(OssV1CanonicalResource(get), "/examplebucket/?resourceGroup");
  EXPECT_EQ(OssV1Authorization("ak", "sk", get), "OSS ak:vkQmfuUDyi1uDi3bKt67oemssIs=");
}

TEST(OssV1Signature, BucketCnameRequest) {
  const std::string body =
      "<BucketCnameConfiguration><Cname><Domain>example.com</Domain><CertificateConfiguration>"
      "<CertId>493****-cn-hangzhou</CertId><Force>true</Force></CertificateConfiguration></Cname>"
      "</BucketCnameConfiguration>";
  const std::string md5 = crypto::Base64Encode(crypto::Md5(body));
  EXPECT_EQ(md5, "oTto39IY2NDAo3wfPjQsQw==");
  OssV1Request request{.method = "POST", .bucket = "examplebucket"};
  request.headers = {{"Content-MD5", md5}, {"Content-Type", "application/xml"}, {"Date", kDate}};
  request.query = {{"comp", "add"}, {"cname", ""}};
  EXPECT_EQ(OssV1StringToSign(request),
            "POST\noTto39IY2NDAo3wfPjQsQw==\napplication/xml\nWed, 28 Dec 2022 10:27:41 GMT\n"
            "/examplebucket/?cname&comp=add");
  EXPECT_EQ(OssV1Authorization("ak", "sk", request), "OSS ak:1/kvq/5OtVN0wqlyKJBy3XIPRNc=");

  EXPECT_EQ(HttpDate(std::chrono::sys_seconds(std::chrono::seconds(1672223261))), kDate);
}

TEST(OssEndpoint, ChosenByRegion) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "oss-cn-hangzhou.aliyuncs.com"},
      {"cn-hzjbp", "oss-cn-hzjbp-a-internal.aliyuncs.com"},
      {"cn-hzjbp-a", "oss-cn-hzjbp-a-internal.aliyuncs.com"},
      {"cn-hzjbp-b", "oss-cn-hzjbp-a-internal.aliyuncs.com"},
      {"cn-north-2-gov-1", "oss-cn-north-2-gov-1-internal.aliyuncs.com"},
      {"cn-beijing-finance-1", "oss-cn-beijing-finance-1-internal.aliyuncs.com"},
      {"cn-shanghai-finance-1", "oss-cn-shanghai-finance-1-internal.aliyuncs.com"},
      {"cn-shenzhen-finance-1", "oss-cn-shenzhen-finance-1-internal.aliyuncs.com"},
      {"cn-shenzhen", "oss-cn-shenzhen.aliyuncs.com"},
      {"ap-southeast-1", "oss-ap-southeast-1.aliyuncs.com"},
  };
  for (const auto& [region, host] : cases) {
    auto chosen = OssEndpointHost(region);
    ASSERT_TRUE(chosen.has_value()) << region;
    EXPECT_EQ(*chosen, host) << region;
  }
  // A region is put into a host name: nothing that would change the host is taken.
  for (const char* region : {"cn-shanghai.evil.test/", "CN-SHANGHAI", "cn shanghai", "a@b"}) {
    EXPECT_EQ(OssEndpointHost(region).error().Message(),
              std::string("invalid region id \"") + region + "\"");
  }
}

TEST(OssEndpoint, BucketAddressAndOverride) {
  testing::ScopedEnv env;
  env.Unset("QUILLON_ENDPOINT_ALIYUN_OSS");
  EXPECT_EQ(*OssBucketBase("oss-cn-hzjbp-a-internal.aliyuncs.com", "my-bucket-1"),
            "https://my-bucket-1.oss-cn-hzjbp-a-internal.aliyuncs.com");
  env.Set("QUILLON_ENDPOINT_ALIYUN_OSS", "http://127.0.0.1:8099/ignored");
  EXPECT_EQ(*OssBucketBase("oss-cn-hangzhou.aliyuncs.com", "abc"), "http://127.0.0.1:8099/abc");

  for (const char* bucket : {"ab", "Upper", "a.b.c", "evil.test#", "-abc", "abc-", "a/b",
                             "abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd"}) {
    EXPECT_TRUE(OssBucketBase("oss-cn-hangzhou.aliyuncs.com", bucket)
                    .error()
                    .Message()
                    .starts_with(std::string("invalid bucket name \"") + bucket + "\""))
        << bucket;
  }
}

TEST(OssClient, BindsTheDomainWithTheCertificate) {
  fakes::AliyunOssServer server({});
  server.AddBucket("static-site");
  testing::ScopedEnv env{{"QUILLON_ENDPOINT_ALIYUN_OSS", server.Url()}};
  const OssClientOptions good{.endpoint_host = *OssEndpointHost("cn-shanghai"),
                              .access_key_id = "LTAI-oss-test-id",
                              .access_key_secret = "oss-test-secret"};
  // Texts that XML must escape arrive as they were.
  const CnameCertificate pem{.certificate = "-----BEGIN CERTIFICATE-----\na<b>&c\n",
                             .private_key = "  -----BEGIN PRIVATE KEY-----\n\"k'&\n\n"};
  EXPECT_EQ(BucketCnameXml("static.example.test", pem),
            "<BucketCnameConfiguration><Cname><Domain>static.example.test</Domain>"
            "<CertificateConfiguration><Certificate>-----BEGIN CERTIFICATE-----\na&lt;b&gt;&amp;c\n"
            "</Certificate><PrivateKey>  -----BEGIN PRIVATE KEY-----\n\"k'&amp;\n\n</PrivateKey>"
            "<Force>true</Force></CertificateConfiguration></Cname></BucketCnameConfiguration>");

  auto client = OssClient::New(good);
  ASSERT_TRUE(client.has_value());
  auto bound = client->PutBucketCname("static-site", "static.example.test", pem);
  ASSERT_TRUE(bound.has_value()) << bound.error().Message();
  const auto binding = server.Cnames().at("static-site").at("static.example.test");
  EXPECT_EQ(binding.certificate, pem.certificate);
  EXPECT_EQ(binding.private_key, pem.private_key);
  EXPECT_EQ(binding.force, "true");
  EXPECT_EQ(server.Requests().back().target, "/static-site/?cname&comp=add");
  EXPECT_EQ(server.Requests().back().content_type, "application/xml");

  // Refusals come back as service errors, without the string to sign OSS quotes.
  auto missing = client->PutBucketCname("other-bucket", "static.example.test", pem);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Find<ServiceError>()->code, "NoSuchBucket");
  EXPECT_EQ(missing.error().Find<ServiceError>()->status, 404);

  OssClientOptions wrong = good;
  wrong.access_key_secret = "not-the-secret";
  auto refused = OssClient::New(wrong)->PutBucketCname("static-site", "static.example.test", pem);
  ASSERT_FALSE(refused.has_value());
  const auto* error = refused.error().Find<ServiceError>();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, "SignatureDoesNotMatch");
  EXPECT_FALSE(error->request_id.empty());
  EXPECT_TRUE(refused.error().Message().starts_with(
      "PutBucketCname: [status code 403] SignatureDoesNotMatch: The request signature we "
      "calculated does not match"))
      << refused.error().Message();
  EXPECT_EQ(refused.error().Message().find("cname&comp=add"), std::string::npos);
}

}  // namespace
}  // namespace quillon::cloud::aliyun
