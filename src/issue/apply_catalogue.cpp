#include "issue/apply_catalogue.h"

#include <initializer_list>

namespace quillon::issue {
namespace {

ProviderList Build() {
  return core::BuildCatalogue({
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
  });
}

}  // namespace

const ProviderList& ApplyProviderList() {
  static const ProviderList list = Build();
  return list;
}

}  // namespace quillon::issue
