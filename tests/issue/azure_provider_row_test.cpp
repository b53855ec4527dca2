// The factory row of the azure provider: the settings it reads and the cloud its "environment"
// text selects, each shown by a stand-in of that cloud that issues tokens only for its own
// Resource Manager.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "fakes/azure.h"
#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

const fakes::AzureServer::Options kAccount;

ProviderSettings AzureSettings(const std::string& environment) {
  return {{"tenant_id", kAccount.tenant_id},
          {"client_id", kAccount.client_id},
          {"client_secret", kAccount.client_secret},
          {"environment", environment}};
}

TEST(AzureProviderRow, TheEnvironmentSelectsTheCloudInAnyCase) {
  const std::vector<std::string> public_cloud = kAccount.arm_audiences;
  const std::vector<std::string> china = {"https://management.chinacloudapi.cn"};
  const std::vector<std::string> government = {"https://management.usgovcloudapi.net"};
  const struct {
    std::string environment;
    std::vector<std::string> audiences;
  } cases[] = {
      {"", public_cloud},    {"AzureCloud", public_cloud}, {"AzureChina", china},
      {"chinacloud", china}, {"USGovernment", government}, {"azureusgovernment", government},
  };
  for (const auto& c : cases) {
    fakes::AzureServer azure({.arm_audiences = c.audiences});
    quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_AZURE_LOGIN", azure.LoginUrl()},
                                    {"QUILLON_ENDPOINT_AZURE_ARM", azure.ArmUrl()}};
    auto provider = GetDNSProvider("azure", AzureSettings(c.environment), nullptr, 75s);
    ASSERT_TRUE(provider.has_value()) << c.environment << ": " << provider.error().Message();
    EXPECT_EQ((*provider)->Timeout()->timeout, 75s);
    EXPECT_EQ(azure.TokensIssued(), 1) << c.environment;
  }
  EXPECT_EQ(GetDNSProvider("azure", AzureSettings("Mars"), nullptr, 75s).error().Message(),
            "不支持的 Azure 环境: Mars");
}

}  // namespace
}  // namespace quillon::issue
