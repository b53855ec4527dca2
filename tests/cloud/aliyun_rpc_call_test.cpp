// The RPC client's generic call and what its errors let through: a refusal that quotes the
// server's string to sign, and a failed exchange whose URL carries the parameters.
#include <gtest/gtest.h>

#include "cloud/aliyun/rpc_client.h"
#include "fakes/aliyun_waf.h"

namespace quillon::cloud::aliyun {
namespace {

constexpr char kPrivateKey[] =
    "-----BEGIN PRIVATE KEY-----\nSECRETKEYBYTES\n-----END PRIVATE KEY-----\n";

TEST(AliyunRpcCall, GenericCallSendsItsParametersInTheQuery) {
  fakes::AliyunWafServer waf({});
  waf.SetInstance("waf_v3_test");
  // The client's own version is another product's: the call's version is the one sent.
  auto client = RpcClient::New({.endpoint = waf.Url(),
                                .version = "2018-05-10",
                                .access_key_id = "LTAI-waf-test-id",
                                .access_key_secret = "waf-test-secret"});
  ASSERT_TRUE(client.has_value());
  auto created = client->CallApi(
      {.action = "CreateCerts", .version = "2021-10-01", .method = "POST", .pathname = "/"},
      {{"CertName", "a b&c"},
       {"CertContent", "-----BEGIN CERTIFICATE-----\nX+/=\n"},
       {"CertKey", kPrivateKey},
       {"InstanceId", "waf_v3_test"}});
  ASSERT_TRUE(created.has_value()) << created.error().Message();
  EXPECT_EQ((*created)["CertIdentifier"], "17000-cn-hangzhou");
  const auto call = waf.Calls().back();
  EXPECT_EQ(call.query.at("CertKey"), kPrivateKey);
  EXPECT_EQ(call.query.at("CertContent"), "-----BEGIN CERTIFICATE-----\nX+/=\n");
  EXPECT_EQ(call.query.at("CertName"), "a b&c");
}

TEST(AliyunRpcCall, ErrorsCarryNoRequestParameters) {
  std::string url;
  {
    fakes::AliyunWafServer waf({});
    auto client = RpcClient::New({.endpoint = waf.Url(),
                                  .version = "2021-10-01",
                                  .access_key_id = "LTAI-waf-test-id",
                                  .access_key_secret = "waf-test-secret"});
    // A signature refusal as the service words it, quoting its string to sign.
    waf.AnswerNext("CreateCerts",
                   fakes::AliyunRpcServer::Refusal{
                       400, "SignatureDoesNotMatch",
                       "Specified signature is not matched with our calculation. server string to "
                       "sign is:POST&%2F&CertKey%3D-----BEGIN%2520PRIVATE%2520KEY"});
    auto refused = client->Call("CreateCerts", {{"CertKey", kPrivateKey}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Find<ServiceError>()->message,
              "Specified signature is not matched with our calculation.");
    EXPECT_EQ(refused.error().Message().find("PRIVATE"), std::string::npos);
    url = waf.Url();
  }
  // Nobody listens any more: the failure names the address without its query.
  auto client = RpcClient::New({.endpoint = url, .version = "2021-10-01"});
  auto failed = client->Call("CreateCerts", {{"CertKey", kPrivateKey}});
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().Message().starts_with("CreateCerts: Post \"" + url + "/\": "))
      << failed.error().Message();
  EXPECT_EQ(failed.error().Message().find("PRIVATE"), std::string::npos);
  ASSERT_NE(failed.error().Find<net::RequestError>(), nullptr);
  EXPECT_EQ(failed.error().Find<net::RequestError>()->url, url + "/");
}

}  // namespace
}  // namespace quillon::cloud::aliyun
