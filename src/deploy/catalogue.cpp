#include "deploy/catalogue.h"

#include <initializer_list>

namespace quillon::deploy {
namespace {

constexpr char kFileNote[] =
    "keyPath: 证书私钥路径, certPath: 证书公钥路径, beforeCmd: 部署前执行的命令, afterCmd: "
    "部署后执行的命令";

ProviderList Build() {
  const std::initializer_list<const char*> files = {"keyPath", "certPath", "beforeCmd", "afterCmd"};
  const std::initializer_list<const char*> ssh = {"keyPath", "certPath", "beforeCmd", "afterCmd",
                                                  "host",    "port",     "user",      "password",
                                                  "key",     "mode"};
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
      },
      {{"mode", "password"}});
}

}  // namespace

const ProviderList& DeployProviderList() {
  static const ProviderList list = Build();
  return list;
}

}  // namespace quillon::deploy
