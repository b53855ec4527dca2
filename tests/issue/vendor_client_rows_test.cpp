// The factory rows of the Bunny, NameSilo, name.com and NS1 providers: which settings fill which
// fields, and the issuance's propagation wait.
#include <gtest/gtest.h>

#include <iterator>

#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

TEST(VendorClientRows, ReadTheirSettingsAndTakeTheIssuanceWait) {
  const struct {
    std::string key;
    ProviderSettings settings;
    std::string missing;  // the error with the last setting (by name) left out
  } cases[] = {
      {"bunny", {{"api_key", "k"}}, "bunny: credentials missing"},
      {"namesilo", {{"api_key", "k"}}, "namesilo: credentials missing"},
      {"namedotcom", {{"api_token", "t"}, {"username", "u"}}, "namedotcom: username is required"},
      {"ns1", {{"api_key", "k"}}, "ns1: credentials missing"},
  };
  for (const auto& c : cases) {
    auto built = GetDNSProvider(c.key, c.settings, nullptr, 75s);
    ASSERT_TRUE(built.has_value()) << c.key << ": " << built.error().Message();
    EXPECT_EQ((*built)->Timeout()->timeout, 75s) << c.key;
    ProviderSettings partial = c.settings;
    partial.erase(std::prev(partial.end()));
    EXPECT_EQ(GetDNSProvider(c.key, partial, nullptr, 75s).error().Message(), c.missing);
  }
  EXPECT_EQ(GetDNSProvider("namedotcom", {{"username", "u"}}, nullptr, 75s).error().Message(),
            "namedotcom: API token is required");
}

}  // namespace
}  // namespace quillon::issue
