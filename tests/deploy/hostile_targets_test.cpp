// Every target the dispatcher serves over HTTP, pointed at a party that fails or lies (an empty
// object, an HTML page, an echo of the request with status 500, a redirect, 64 MiB, silence):
// no crash, no success reported, no secret of the request in the error text, bounded time.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "acme/scoped_env.h"
#include "cert_factory.h"
#include "core/secret_values.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/hostile.h"
#include "net/url.h"

namespace quillon::deploy {
namespace {

using core::Json;
using fakes::HostileMode;
using testing::DeployEnv;

// One target: its key, its credential record and its own settings. Credential values named
// "<...>secret<...>" and the like are made up for this test and must never be shown.
struct Row {
  std::string key;
  Json access;  // "url" is set to the hostile server where the target reads it from here
  Json fields;
  bool url_in_access = false;
  // The webhook's answer is held to its status only (below 400 is success): a 200 with "{}" or a
  // page is success there by its contract.
  bool status_only = false;
};

std::vector<Row> Rows() {
  const Json bt = {{"api_key", "hostile-bt-api-key"}};
  const Json ali = {{"access_key_id", "LTAI-hostile-id"},
                    {"access_key_secret", "hostile-aliyun-secret"}};
  const Json tencent = {{"secret_id", "AKID-hostile"}, {"secret_key", "hostile-tencent-secret"}};
  const Json ak_sk = {{"access_key", "hostile-access-key"}, {"secret_key", "hostile-secret-key"}};
  const Json qiniu = {{"access_key", "hostile-qiniu-ak"}, {"access_secret", "hostile-qiniu-sk"}};
  const Json site = {{"siteName", "a.example.test"}};
  const Json domain = {{"domain", "a.example.test"}};
  return {
      {"btpanel", bt, Json::object(), true},
      {"btpanel-site", bt, site, true},
      {"btpanel-site-win", bt, site, true},
      {"btpanel-singlesite", bt, site, true},
      {"btpanel-dockersite", bt, site, true},
      {"btwaf-site", bt, site, true},
      {"1panel", bt, Json::object(), true},
      {"1panel-site", bt, {{"site_id", "7"}}, true},
      {"safeline-panel", {{"api_token", "hostile-safeline-token"}}, Json::object(), true},
      {"safeline-site", {{"api_token", "hostile-safeline-token"}}, site, true},
      {"aliyun-cdn", ali, domain},
      {"aliyun-dcdn", ali, domain},
      {"aliyun-esa", ali, {{"site_id", "7"}}},
      {"aliyun-oss", ali, {{"region", ""}, {"bucket", "hostile-bucket"}, {"domain", "a.test"}}},
      {"aliyun-waf", ali, {{"region", "cn-hangzhou"}, {"domain", "a.example.test"}}},
      {"tencentcloud-cdn", tencent, domain},
      {"tencentcloud-cos", tencent, {{"domain", "a.test"}, {"bucket", "b-1"}, {"region", "r"}}},
      {"tencentcloud-waf", tencent, domain},
      {"tencentcloud-teo", tencent, domain},
      {"baidu-cdn", ak_sk, domain},
      {"huaweicloud-cdn", ak_sk, domain},
      {"volcengine-cdn", ak_sk, {{"region", "cn-north-1"}, {"domain", "a.example.test"}}},
      {"volcengine-dcdn", ak_sk, {{"region", "cn-north-1"}, {"domain", "a.example.test"}}},
      {"qiniu-cdn", qiniu, domain},
      {"qiniu-oss", qiniu, domain},
      {"lecdn",
       {{"username", "hostile-user"}, {"password", "hostile-lecdn-password"}},
       {{"domain", "a.example.test"}, {"site_id", "3"}},
       true},
      {"doge-cdn", ak_sk, domain},
      {"rainyun-sslcenter", {{"api_key", "hostile-rainyun-key"}}, {{"cert_id", "9"}}},
      {"webhook",
       {{"data", R"({"cert":"__cert__","key":"__key__"})"},
        {"method", "POST"},
        {"headers", "X-Token: hostile-webhook-token"}},
       Json::object(),
       true,
       true},
  };
}

// Every QUILLON_ENDPOINT_* the HTTP targets read.
constexpr const char* kEndpoints[] = {
    "ALIYUN_CDN", "ALIYUN_DCDN", "ALIYUN_ESA",     "ALIYUN_OSS",      "ALIYUN_WAF",
    "BAIDU_CDN",  "DOGE",        "HUAWEI_CDN",     "HUAWEI_IAM",      "QINIU",
    "RAINYUN",    "TENCENT_SSL", "VOLCENGINE_CDN", "VOLCENGINE_DCDN",
};

// A real pair, made once: an RSA key gives many full base64 lines to look for.
const testing::KeyAndCert& Pair() {
  static const testing::KeyAndCert pair = [] {
    auto key = quillon::testing::MakeRsaKey(2048);
    return testing::KeyAndCert{
        quillon::testing::KeyPem(key.get(), quillon::testing::KeyForm::kPkcs8),
        quillon::testing::MakeCertificatePem(key.get())};
  }();
  return pair;
}

// What must not be shown: every line of the key's body and every made-up credential, as they
// stand and in the percent-encoded form of a form body.
std::vector<std::string> Secrets(const Row& row) {
  std::vector<std::string> secrets;
  std::istringstream lines(Pair().key);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("-----") || line.size() < core::kMinSecretLength) continue;
    secrets.push_back(line);
    secrets.push_back(net::QueryEscape(line));
  }
  for (const auto& [name, value] : row.access.items()) {
    const std::string text = value.get<std::string>();
    if (text.find("hostile-") == std::string::npos || name == "access_key_id" ||
        name == "secret_id" || name == "username") {
      continue;
    }
    // The headers hold "X-Token: <token>": the token is the secret.
    secrets.push_back(text.substr(text.find("hostile-")));
  }
  return secrets;
}

// A row by its key in test names and messages.
void PrintTo(const Row& row, std::ostream* out) { *out << row.key; }

class HostileTargets : public ::testing::TestWithParam<std::tuple<Row, HostileMode>> {};

TEST_P(HostileTargets, FailWithoutShowingASecret) {
  const auto& [row, mode] = GetParam();

  DeployEnv env;
  fakes::HostileServer server(mode);
  quillon::testing::ScopedEnv vars;
  for (const char* name : kEndpoints) {
    vars.Set(std::string("QUILLON_ENDPOINT_") + name, server.Origin());
  }
  vars.Set("QUILLON_PANEL_TIMEOUT", "2");  // panels and LeCDN
  // The vendor clients' own limits are a minute or more; silence is waited out for 2 s.
  vars.Set("QUILLON_HTTP_TIMEOUT_MAX", "2");
  Json access = row.access;
  if (row.url_in_access) access["url"] = server.Url(row.key == "webhook" ? "/hook" : "/");
  Json config = row.fields;
  config["provider"] = row.key;
  config["provider_id"] = env.AddAccess(access);
  config["certificate"] = {{"key", Pair().key}, {"cert", Pair().cert}};

  const auto started = std::chrono::steady_clock::now();
  const auto result = Deploy(config, env.logger());
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_LT(took, std::chrono::seconds(60));
  if (mode == HostileMode::kRedirect) {
    EXPECT_EQ(server.RedirectArrivals(), 0);
  }
  const bool proven_by_status_only =
      row.status_only && (mode == HostileMode::kEmptyObject || mode == HostileMode::kHtml ||
                          mode == HostileMode::kHuge);
  if (proven_by_status_only) return;
  ASSERT_FALSE(result.has_value()) << "reported success";
  const std::string& text = result.error().Message();
  EXPECT_FALSE(text.empty());
  EXPECT_LE(text.size(), 4096u) << text.substr(0, 4096);
  const std::string log = env.RunLog();
  for (const std::string& secret : Secrets(row)) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in\n" << text;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the run log";
  }
}

std::string Name(const ::testing::TestParamInfo<HostileTargets::ParamType>& info) {
  std::string name = std::get<0>(info.param).key + "_" +
                     std::string(fakes::HostileModeName(std::get<1>(info.param)));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(EveryMode, HostileTargets,
                         ::testing::Combine(::testing::ValuesIn(Rows()),
                                            ::testing::ValuesIn(fakes::kEveryHostileMode)),
                         Name);

}  // namespace
}  // namespace quillon::deploy
