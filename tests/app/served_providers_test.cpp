// The rows of every key: what "quillon config" accepts is exactly what the factory and the
// dispatcher serve, and the set-up's catalogues are the offered part of the same rows.
#include <gtest/gtest.h>

#include <set>

#include "core/json.h"
#include "deploy/catalogue.h"
#include "deploy/dispatcher.h"
#include "issue/apply_catalogue.h"
#include "issue/provider_factory.h"

namespace quillon::app {
namespace {

using namespace std::chrono_literals;

std::set<std::string> Keys(const core::ProviderList& list) {
  std::set<std::string> keys;
  for (const auto& [key, usage] : list) keys.insert(key);
  return keys;
}

TEST(ServedProviders, DeployRowsAreTheDispatchersKeys) {
  std::set<std::string> dispatched;
  for (const auto& entry : deploy::DispatchTable()) dispatched.emplace(entry.key);
  EXPECT_EQ(Keys(deploy::ServedDeployTargets()), dispatched);
  EXPECT_EQ(deploy::ServedDeployTargets().size(), 32u);
  EXPECT_EQ(deploy::DeployProviderList().size(), 19u);
}

TEST(ServedProviders, ApplyRowsAreTheFactorysKeysAndLocal) {
  const auto& served = issue::ServedApplyProviders();
  EXPECT_EQ(served.size(), 25u);
  EXPECT_EQ(issue::ApplyProviderList().size(), 11u);
  for (const auto& [key, usage] : served) {
    if (key == "local") continue;  // the issuance driver serves it itself
    issue::ProviderSettings settings;
    for (const auto& setting : usage.settings) settings[setting] = "x";
    auto provider = issue::GetDNSProvider(key, settings, nullptr, 1s);
    if (!provider) {
      EXPECT_FALSE(provider.error().Message().starts_with("不支持的 DNS Provider")) << key;
    }
  }
  EXPECT_FALSE(issue::GetDNSProvider("nope", {}, nullptr, 1s));
}

TEST(ServedProviders, OfferedRowsAreTheSameInBothLists) {
  for (const auto* lists : {&issue::ApplyProviderList(), &deploy::DeployProviderList()}) {
    const auto& served = lists == &issue::ApplyProviderList() ? issue::ServedApplyProviders()
                                                              : deploy::ServedDeployTargets();
    for (const auto& [key, usage] : *lists) {
      ASSERT_TRUE(served.contains(key)) << key;
      EXPECT_EQ(served.at(key).example, usage.example);
      // The example's keys are "provider" and the ordered settings.
      auto example = core::ParseJson(usage.example);
      ASSERT_TRUE(example) << key;
      EXPECT_EQ(example->size(), usage.settings.size() + 1) << key;
    }
  }
}

}  // namespace
}  // namespace quillon::app
