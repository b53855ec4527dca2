// The factory rows of the Tencent Cloud providers: which settings fill which fields.
#include <gtest/gtest.h>

#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

TEST(TencentProviderRows, ReadSecretIdAndSecretKey) {
  for (const std::string key : {"tencentcloud", "edgeone"}) {
    EXPECT_EQ(GetDNSProvider(key, {{"secret_id", "id"}}, nullptr, 75s).error().Message(),
              key + ": credentials missing");
    EXPECT_EQ(GetDNSProvider(key, {{"secret_key", "key"}}, nullptr, 75s).error().Message(),
              key + ": credentials missing");
    auto provider = GetDNSProvider(key, {{"secret_id", "id"}, {"secret_key", "key"}}, nullptr, 75s);
    ASSERT_TRUE(provider.has_value()) << provider.error().Message();
    EXPECT_EQ((*provider)->Timeout()->timeout, 75s) << key;  // the issuance's wait
  }
  EXPECT_EQ(GetDNSProvider("TencentCloud", {}, nullptr, 75s).error().Message(),
            "不支持的 DNS Provider: TencentCloud");
}

}  // namespace
}  // namespace quillon::issue
