/*
 * Selects the deployment operation for a configuration and runs it. Deploy passes the built-in
 * table to DeployWith, which finds the row for "provider", sets the resource type if the row has
 * one, registers the private key for masking, logs the debug line and calls the operation. The
 * order matters: the resource type must be in place when the operation starts, and the key must be
 * registered before anything is logged. A configuration that is refused before the call is left
 * unchanged.
 */
#include "deploy/dispatcher.h"

#include <algorithm>

#include "core/format.h"
#include "core/secret_values.h"
#include "deploy/aliyun_cdn.h"
#include "deploy/aliyun_oss.h"
#include "deploy/aliyun_waf.h"
#include "deploy/baidu_cdn.h"
#include "deploy/btpanel.h"
#include "deploy/btwaf.h"
#include "deploy/dogecloud.h"
#include "deploy/huaweicloud_cdn.h"
#include "deploy/lecdn.h"
#include "deploy/local.h"
#include "deploy/onepanel.h"
#include "deploy/plugin.h"
#include "deploy/qiniu.h"
#include "deploy/rainyun_sslcenter.h"
#include "deploy/safeline.h"
#include "deploy/ssh.h"
#include "deploy/tencentcloud.h"
#include "deploy/volcengine_cdn.h"
#include "deploy/webhook.h"

namespace quillon::deploy {
namespace {

// Adapts an operation without a logger to the TargetOperation shape. The operation is a template
// argument, so each one yields a plain function whose address fits the table, which a capturing
// lambda could not offer.
template <core::Status (*Operation)(TargetConfig&)>
core::Status WithoutLog(TargetConfig& config, log::Logger&) {
  return Operation(config);
}

// The four tencentcloud rows share DeployToTX and differ in the resource type, which is how that
// operation is told the product. A new target that takes the logger itself is entered directly, as
// ssh, safeline-site and plugin are; others go through WithoutLog.
std::vector<DispatchEntry> Build() {
  // One row per target key: its debug line, the resource type it sets, its operation.
  return {
      {"ssh", "使用ssh部署到指定路径...", "", &DeploySSH},
      {"localhost", "部署到本地...", "", &WithoutLog<DeployLocalhost>},
      {"btpanel", "部署到宝塔面板...", "", &WithoutLog<DeployBt>},
      {"btpanel-site", "部署到宝塔面板网站...", "", &WithoutLog<DeployBtSite>},
      {"btpanel-site-win", "部署到宝塔面板网站...", "", &WithoutLog<DeployBtSiteWin>},
      {"btpanel-singlesite", "部署到旧版本宝塔单个站点...", "", &WithoutLog<DeployBtSingleSite>},
      {"btpanel-dockersite", "部署到宝塔Docker面板网站...", "", &WithoutLog<DeployBtDockerSite>},
      {"btwaf-site", "部署到宝塔WAF面板网站...", "", &WithoutLog<DeployBtWafSite>},
      {"1panel", "部署到1Panel...", "", &WithoutLog<Deploy1panel>},
      {"1panel-site", "部署到1Panel网站...", "", &WithoutLog<Deploy1panelSite>},
      {"safeline-panel", "部署雷池WAF面板...", "", &WithoutLog<DeploySafeLineWaf>},
      {"safeline-site", "部署雷池WAF网站...", "", &DeploySafeLineWafSite},
      {"aliyun-cdn", "部署到阿里云CDN...", "", &WithoutLog<DeployAliCdn>},
      {"aliyun-dcdn", "部署到阿里云DCDN...", "", &WithoutLog<DeployAliyunDcdn>},
      {"aliyun-esa", "部署到阿里云ESA...", "", &WithoutLog<DeployAliyunESA>},
      {"aliyun-oss", "部署到阿里云OSS...", "", &WithoutLog<DeployOss>},
      {"aliyun-waf", "部署到阿里云WAF...", "", &WithoutLog<DeployAliyunWaf>},
      {"tencentcloud-cdn", "部署到腾讯云CDN...", "cdn", &WithoutLog<DeployToTX>},
      {"tencentcloud-cos", "部署到腾讯云COS...", "cos", &WithoutLog<DeployToTX>},
      {"tencentcloud-waf", "部署到腾讯云WAF...", "waf", &WithoutLog<DeployToTX>},
      {"tencentcloud-teo", "部署到腾讯云EdgeOne...", "teo", &WithoutLog<DeployToTX>},
      {"baidu-cdn", "部署到百度云CDN...", "", &WithoutLog<DeployBaiduCdn>},
      {"huaweicloud-cdn", "部署到华为云CDN...", "", &WithoutLog<DeployHwCdn>},
      {"volcengine-cdn", "部署到火山CDN...", "", &WithoutLog<DeployVolcEngineCdn>},
      {"volcengine-dcdn", "部署到火山DCDN...", "", &WithoutLog<DeployVolcEngineDCdn>},
      {"qiniu-cdn", "部署到七牛云CDN...", "", &WithoutLog<DeployQiniuCdn>},
      {"qiniu-oss", "部署到七牛云OSS...", "", &WithoutLog<DeployQiniuOss>},
      {"lecdn", "部署到LeCDN...", "", &WithoutLog<DeployLeCDN>},
      {"doge-cdn", "部署到多吉云CDN...", "", &WithoutLog<doge::DeployCdn>},
      {"rainyun-sslcenter", "部署到雨云证书中...", "", &WithoutLog<DeployRainyunSSLCenter>},
      {"plugin", "使用插件部署...", "", &plugin::Deploy},
      {"webhook", "通过Webhook推送证书...", "", &WithoutLog<webhook::Deploy>},
  };
}

}  // namespace

const std::vector<DispatchEntry>& DispatchTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid; C++ guarantees that concurrent first calls build it once.
  static const std::vector<DispatchEntry> table = Build();
  return table;
}

core::Status Deploy(TargetConfig& config, log::Logger& logger) {
  return DeployWith(DispatchTable(), config, logger);
}

core::Status DeployWith(const std::vector<DispatchEntry>& table, TargetConfig& config,
                        log::Logger& logger) {
  const auto provider = TextMember(config, "provider");
  if (!provider) return core::Fail("provider is not string");
  const auto entry = std::find_if(table.begin(), table.end(), [&](const DispatchEntry& e) {
    // The null test belongs to the search, so a row without an operation gives the same
    // "unsupported" error as an unknown key and is never called.
    return e.key == *provider && e.operation != nullptr;
  });
  if (entry == table.end()) return core::Fail(core::Sprintf("不支持的部署: %s", *provider));
  // This writes into the caller's configuration, replacing a resource_type already there, and the
  // value remains after the call.
  if (!entry->resource_type.empty()) config["resource_type"] = std::string(entry->resource_type);
  // Every target sends the private key somewhere; an echo of it is masked wherever it is shown.
  if (const auto certificate = config.find("certificate"); certificate != config.end()) {
    // A missing certificate or a key that is no text is no failure at this point; reporting it is
    // left to the operation.
    if (auto key = TextMember(*certificate, "key")) core::RegisterSecret(*key);
  }
  logger.Debug(entry->debug_text);
  return entry->operation(config, logger);
}

}  // namespace quillon::deploy
