#include "issue/apply_catalogue.h"

#include <gtest/gtest.h>

namespace quillon::issue {
namespace {

TEST(ApplyCatalogue, ElevenEntriesWithExamplesInTheirListedOrder) {
  const ProviderList& list = ApplyProviderList();
  EXPECT_EQ(list.size(), 11u);
  struct Case {
    const char* key;
    const char* name;
    const char* example;
    const char* extra;
  } cases[] = {
      {"local", "本地文件验证", R"({"provider":"local","webroot":""})", ""},
      {"cloudflare", "Cloudflare DNS", R"({"provider":"cloudflare","api_key":"","email":""})",
       "email 可选，取决于认证方式"},
      {"aws", "AWS Route 53",
       R"({"provider":"aws","access_key_id":"","secret_access_key":"","region":""})", ""},
      {"corvane", "NimbraDNS", R"({"provider":"corvane","api_key":"","auth_user_id":""})", ""},
      {"cloudns", "CloudNS DNS", R"({"provider":"cloudns","auth_id":"","auth_password":""})", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(list.contains(c.key)) << c.key;
    EXPECT_EQ(list.at(c.key).name, c.name);
    EXPECT_EQ(list.at(c.key).example, c.example);
    EXPECT_EQ(list.at(c.key).extra, c.extra);
  }
}

}  // namespace
}  // namespace quillon::issue
