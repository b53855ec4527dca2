/*
 * Keeps one table of validation methods and serves two views of it. Build hands the table to
 * core::BuildCatalogue with a filter; the two public functions call it with different filters and
 * hold on to the result. A row's key must equal the one Apply or the provider factory looks up, so
 * a new provider needs a row here and one in Factories.
 */
#include "issue/apply_catalogue.h"

#include <initializer_list>

namespace quillon::issue {
namespace {

// Last field of a row. The 11 rows that leave it out are offered; the 14 that carry it are served
// without being offered.
constexpr bool kNotOffered = false;

// Setting names must be spelled as the factory's Get calls read them, for example auth_user_id for
// corvane.
ProviderList Build(core::Rows which) {
  return core::BuildCatalogue(
      {
          {"local", "本地文件验证", {"webroot"}, ""},
          {"tencentcloud", "腾讯云DNS", {"secret_id", "secret_key"}, ""},
          {"edgeone", "腾讯云EdgeOne", {"secret_id", "secret_key"}, ""},
          {"cloudflare", "Cloudflare DNS", {"api_key", "email"}, "email 可选，取决于认证方式"},
          {"aliyun", "阿里云DNS", {"access_key_id", "access_key_secret"}, ""},
          {"huaweicloud", "华为云DNS", {"access_key", "secret_key"}, ""},
          {"baidu", "百度云DNS", {"access_key", "secret_key"}, ""},
          {"volcengine", "火山引擎DNS", {"access_key", "secret_key"}, ""},
          {"cloudns", "CloudNS DNS", {"auth_id", "auth_password"}, ""},
          {"aws", "AWS Route 53", {"access_key_id", "secret_access_key", "region"}, ""},
          {"corvane", "NimbraDNS", {"api_key", "auth_user_id"}, ""},
          // Served by the factory, configured with "quillon config".
          {"azure",
           "Azure DNS",
           {"tenant_id", "client_id", "client_secret"},
           "environment 可选: public(默认), china, government",
           kNotOffered},
          {"bunny", "Bunny DNS", {"api_key"}, "", kNotOffered},
          {"btdomain",
           "宝塔域名DNS",
           {"account_id", "access_key", "secret_key"},
           "base_url 可选",
           kNotOffered},
          {"constellix", "Constellix DNS", {"api_key", "secret_key"}, "", kNotOffered},
          {"gcore", "G-Core DNS", {"api_token"}, "", kNotOffered},
          {"godaddy", "GoDaddy DNS", {"api_key", "api_secret"}, "", kNotOffered},
          {"namecheap", "Namecheap DNS", {"api_user", "api_key"}, "", kNotOffered},
          {"namedotcom", "Name.com DNS", {"username", "api_token"}, "", kNotOffered},
          {"namesilo", "NameSilo DNS", {"api_key"}, "", kNotOffered},
          {"ns1", "NS1 DNS", {"api_key"}, "", kNotOffered},
          {"rainyun", "雨云DNS", {"api_key"}, "", kNotOffered},
          {"spaceship", "Spaceship DNS", {"api_key", "api_secret"}, "", kNotOffered},
          {"webhook",
           "Webhook DNS",
           {"url", "data"},
           "method, headers, ignore_ssl 可选",
           kNotOffered},
          {"westcn", "西部数码DNS", {"username", "password"}, "", kNotOffered},
      },
      {}, which);
}

}  // namespace

const ProviderList& ApplyProviderList() {
  static const ProviderList list = Build(core::Rows::kOffered);
  return list;
}

// Gives 25 rows: local, which Apply handles itself, plus the 24 keys of Factories.
const ProviderList& ServedApplyProviders() {
  static const ProviderList list = Build(core::Rows::kAll);
  return list;
}

}  // namespace quillon::issue
