// The factory rows of the query- and form-style providers: which settings fill which fields.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "fakes/namecheap.h"
#include "issue/provider_factory.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

core::Result<std::shared_ptr<acme::DnsProvider>> Build(const std::string& key,
                                                       const ProviderSettings& settings) {
  return GetDNSProvider(key, settings, nullptr, 75s);
}

TEST(FormProviderRows, ReadTheirSettings) {
  const std::vector<std::tuple<std::string, ProviderSettings, std::string, std::string>> rows = {
      {"cloudns",
       {{"auth_password", "p"}},
       "ClouDNS: credentials missing: authID or subAuthID",
       "auth_id"},
      {"westcn", {{"username", "u"}}, "westcn: credentials missing", "password"},
      {"corvane", {{"api_key", "k"}}, "corvane: credentials missing", "auth_user_id"},
  };
  for (const auto& [key, partial, missing, other] : rows) {
    EXPECT_EQ(Build(key, partial).error().Message(), missing) << key;
    ProviderSettings full = partial;
    full[other] = "x";
    auto provider = Build(key, full);
    ASSERT_TRUE(provider.has_value()) << key << ": " << provider.error().Message();
    EXPECT_EQ((*provider)->Timeout()->timeout, 75s) << key;  // the issuance's wait
  }
  EXPECT_EQ((*Build("cloudns", {{"auth_id", "i"}, {"auth_password", "p"}}))->Timeout()->interval,
            10s);

  EXPECT_EQ(Build("namecheap", {{"api_user", "nc-user"}}).error().Message(),
            "namecheap: credentials missing");
  fakes::NamecheapServer namecheap({});
  quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_IPECHO", namecheap.Url()}};
  auto built = Build("namecheap", {{"api_user", "nc-user"}, {"api_key", "k"}});
  ASSERT_TRUE(built.has_value()) << built.error().Message();
  EXPECT_EQ((*built)->Timeout()->timeout, 75s);
}

}  // namespace
}  // namespace quillon::issue
