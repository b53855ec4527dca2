/*
 * Holds one table of deploy targets and builds two lists from it: the targets the interactive
 * set-up offers and all those the dispatcher serves. Both accessors call Build with a different
 * row selection and keep the result for the life of the program, so a target is described in one
 * place and its row's flag decides whether it is offered.
 */
#include "deploy/catalogue.h"

#include <initializer_list>

namespace quillon::deploy {
namespace {

// The note shared by "localhost" and "ssh", the two rows that write files and run commands around
// it.
constexpr char kFileNote[] =
    "keyPath: 证书私钥路径, certPath: 证书公钥路径, beforeCmd: 部署前执行的命令, afterCmd: "
    "部署后执行的命令";

// Marks a row that is served but left out of the offered list. Rows without the flag are offered,
// so a new row shows up in the set-up unless it carries this.
constexpr bool kNotOffered = false;
// ignore_ssl stands in a note and not among the row's settings because the listed settings are
// mandatory: listing it would make every configuration for that row carry it.
constexpr char kOptionalTls[] = "ignore_ssl 可选";

// Rows are filled by position: key, display name, settings, note, then the offered flag and the
// value shapes. A row that gives shapes must therefore give the flag too, as "plugin" does. A
// shape may also name an optional setting: "webhook" gives one for ignore_ssl, which its settings
// leave out.
ProviderList Build(core::Rows which) {
  const std::initializer_list<const char*> files = {"keyPath", "certPath", "beforeCmd", "afterCmd"};
  // Repeats the four file settings before the connection settings; a setting added to files has to
  // be added here as well.
  const std::initializer_list<const char*> ssh = {"keyPath", "certPath", "beforeCmd", "afterCmd",
                                                  "host",    "port",     "user",      "password",
                                                  "key",     "mode"};
  // Shared by the three offered BT site rows; "btpanel-dockersite" writes out its own copy.
  const std::initializer_list<const char*> bt = {"url", "api_key", "siteName"};
  return core::BuildCatalogue(
      {
          {"localhost", "本地部署", files, kFileNote},
          {"ssh", "SSH部署", ssh, kFileNote},
          {"btpanel-site", "宝塔面板-网站", bt, ""},
          {"btpanel-site-win", "宝塔面板-网站（Win）", bt, ""},
          {"btpanel-singlesite", "宝塔面板-网站（Win 8.3/Linux 9.4前）", bt, ""},
          {"1panel-site", "1Panel网站", {"url", "api_key", "version", "ignore_ssl", "site_id"}, ""},
          {"tencentcloud-cdn", "腾讯云CDN", {"secret_id", "secret_key", "domain"}, ""},
          {"tencentcloud-cos",
           "腾讯云COS",
           {"secret_id", "secret_key", "domain", "region", "bucket"},
           ""},
          {"tencentcloud-waf", "腾讯云WAF", {"secret_id", "secret_key", "domain"}, ""},
          {"tencentcloud-teo", "腾讯云EdgeOne", {"secret_id", "secret_key", "domain"}, ""},
          {"aliyun-cdn", "阿里云CDN", {"access_key_id", "access_key_secret", "domain"}, ""},
          {"aliyun-oss",
           "阿里云OSS",
           {"access_key_id", "access_key_secret", "domain", "region", "bucket"},
           ""},
          {"aliyun-waf",
           "阿里云WAF",
           {"access_key_id", "access_key_secret", "domain", "region"},
           ""},
          {"aliyun-esa", "阿里云ESA", {"access_key_id", "access_key_secret", "site_id"}, ""},
          {"qiniu-cdn", "七牛云CDN", {"access_key", "access_secret", "domain"}, ""},
          {"qiniu-oss", "七牛云OSS", {"access_key", "access_secret", "domain"}, ""},
          {"baidu-cdn", "百度云CDN", {"access_key", "secret_key", "domain"}, ""},
          {"huaweicloud-cdn", "华为云CDN", {"access_key", "secret_key", "domain"}, ""},
          {"volcengine-cdn", "火山CDN", {"access_key", "secret_key", "domain"}, ""},
          // Served by the dispatcher, configured with "quillon config".
          {"btpanel", "宝塔面板", {"url", "api_key"}, kOptionalTls, kNotOffered},
          {"btpanel-dockersite",
           "宝塔面板-Docker网站",
           {"url", "api_key", "siteName"},
           kOptionalTls,
           kNotOffered},
          {"btwaf-site", "宝塔WAF-网站", {"url", "api_key", "siteName"}, kOptionalTls, kNotOffered},
          {"1panel", "1Panel面板", {"url", "api_key", "version"}, kOptionalTls, kNotOffered},
          {"safeline-panel", "雷池WAF面板", {"url", "api_token"}, kOptionalTls, kNotOffered},
          {"safeline-site",
           "雷池WAF网站",
           {"url", "api_token", "siteName"},
           kOptionalTls,
           kNotOffered},
          {"aliyun-dcdn",
           "阿里云DCDN",
           {"access_key_id", "access_key_secret", "domain"},
           "",
           kNotOffered},
          {"volcengine-dcdn",
           "火山DCDN",
           {"access_key", "secret_key", "region", "domain"},
           "",
           kNotOffered},
          {"lecdn",
           "LeCDN",
           {"url", "username", "password", "domain", "site_id"},
           kOptionalTls,
           kNotOffered},
          {"doge-cdn", "多吉云CDN", {"access_key", "secret_key", "domain"}, "", kNotOffered},
          {"rainyun-sslcenter", "雨云证书中心", {"api_key", "cert_id"}, "", kNotOffered},
          // The plugin host runs the program `name` with `action`, the settings `config` and
          // the parameters `params` (a text that holds a JSON object).
          {"plugin",
           "插件部署",
           {"name", "action", "params", "config"},
           "",
           kNotOffered,
           {{"name", core::ValueShape::kNonEmptyText},
            {"action", core::ValueShape::kNonEmptyText},
            {"params", core::ValueShape::kObjectText},
            {"config", core::ValueShape::kObjectOrText}}},
          {"webhook",
           "Webhook推送",
           {"url", "data"},
           "method, headers, ignore_ssl 可选",
           kNotOffered,
           {{"ignore_ssl", core::ValueShape::kFlag}}},
      },
      {{"mode", "password"}}, which);
}

}  // namespace

// The static is initialised once, even when threads race for the first call, and the returned
// reference stays valid afterwards.
const ProviderList& DeployProviderList() {
  static const ProviderList list = Build(core::Rows::kOffered);
  return list;
}

// A separate list and not an extension of the offered one: "localhost" is in both, "btpanel" only
// here. Look a key up here to learn whether it is served.
const ProviderList& ServedDeployTargets() {
  static const ProviderList list = Build(core::Rows::kAll);
  return list;
}

}  // namespace quillon::deploy
