// Deployment to the CDNs of Baidu, Huawei and Volcengine through the whole program: one order
// deployed to one target of each family, each a stand-in that recomputes the vendor's signature
// from the request as received; the certificate each receives is the order's, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/baidu_cdn.h"
#include "fakes/cert_service.h"
#include "fakes/huawei_cdn.h"
#include "fakes/volcengine_cdn.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "cdn-token-000000000001";

// Deploys twice from the same record. The first run checks that each vendor receives the
// certificate; the second checks that Volcengine's upload is not repeated while its binding is.
TEST(CloudCdnFlow, DeployReachesBaiduHuaweiAndVolcengine) {
  fakes::BaiduCdnServer baidu({});
  baidu.AddDomain("a.example.test");
  fakes::HuaweiCdnServer huawei({});
  huawei.AddDomain("a.example.test");
  fakes::VolcengineCdnServer volc({});
  volc.AddDcdnDomain("a.example.test");

  fakes::CertService service;
  service.AddOrder(kToken, {"a.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
  InstalledProgram program;
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  program.SetEnv("QUILLON_ENDPOINT_BAIDU_CDN", baidu.Url());
  program.SetEnv("QUILLON_ENDPOINT_HUAWEI_CDN", huawei.CdnUrl());
  program.SetEnv("QUILLON_ENDPOINT_HUAWEI_IAM", huawei.IamUrl());
  program.SetEnv("QUILLON_ENDPOINT_VOLCENGINE_CDN", volc.CdnUrl());
  program.SetEnv("QUILLON_ENDPOINT_VOLCENGINE_DCDN", volc.DcdnUrl());
  // "add" has to come before SetColumns, which fills in the record stored under this token.
  ASSERT_EQ(program.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  const KeyAndCert stored = MakeStoredCert(90);
  // The order of this array is the order of the targets in the record. Each vendor has its own
  // credentials, so a secret found in the output can be traced to its target.
  const core::Json targets = core::Json::array({
      {{"provider", "baidu-cdn"},
       {"access_key", "bce-cdn-test-ak"},
       {"secret_key", "bce-cdn-test-sk"},
       {"domain", "a.example.test"}},
      {{"provider", "huaweicloud-cdn"},
       {"access_key", "HWCDNTESTACCESSKEY01"},
       {"secret_key", "huawei-cdn-test-secret"},
       {"domain", "a.example.test"}},
      {{"provider", "volcengine-dcdn"},
       {"access_key", "AKLT-volc-cdn-test"},
       {"secret_key", "volc-cdn-test-secret"},
       {"region", "cn-north-1"},
       {"domain", "a.example.test"}},
  });
  SetColumns(program, kToken,
             {{"key", stored.key},
              {"cert", stored.cert},
              {"deploy_provider_config", core::ToJson(targets)}});

  const auto run = program.Run({"deploy", kToken});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  // Only the end is compared, because Huawei's answer is printed before the final line.
  EXPECT_TRUE(run.out.ends_with("部署证书成功\n")) << run.out;
  EXPECT_EQ(Column(program, kToken, "deploy_status"), "部署成功");
  EXPECT_EQ(AccessRows(program), "0\n");

  // The counts are asserted before element 0 is read, and they also show that nothing was uploaded
  // twice within one run.
  ASSERT_EQ(baidu.Uploads().size(), 1u);
  EXPECT_EQ(baidu.Uploads()[0].server_data, stored.cert);
  EXPECT_EQ(baidu.Uploads()[0].private_data, stored.key);
  ASSERT_EQ(huawei.Updates().size(), 1u);
  EXPECT_EQ(huawei.Updates()[0].certificate, stored.cert);
  EXPECT_EQ(huawei.Updates()[0].private_key, stored.key);
  ASSERT_EQ(volc.Certificates().size(), 1u);
  EXPECT_EQ(volc.Certificates()[0].certificate, stored.cert);
  EXPECT_EQ(volc.Certificates()[0].private_key, stored.key);
  ASSERT_EQ(volc.Bindings().size(), 1u);
  // The binding must carry the id given to the upload, not just any certificate id.
  EXPECT_EQ(volc.Bindings()[0].cert_id, volc.Certificates()[0].id);

  // Huawei's answer is printed as one line of its own.
  const auto lines = TextLines(run.out);
  // Counting over whole lines shows that the answer begins a line and is printed once; a plain
  // search would also accept it in the middle of other text.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.starts_with("UpdateDomainMultiCertificatesResponse {");
                          }),
            1)
      << run.out;
  const auto debug = LogMessages(program, "DEBUG");
  for (const char* line : {"部署到百度云CDN...", "部署到华为云CDN...", "部署到火山DCDN..."}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
  }

  // A second deployment finds the certificate in Volcengine's centre and binds it again.
  const auto again = program.Run({"deploy", kToken});
  ASSERT_EQ(again.exit_status, 0) << again.out << again.err;
  // The id in the message is that of the first run's upload, so the match was made against the
  // stored certificate.
  EXPECT_NE(again.out.find("相同证书已存在 certId:" + volc.Certificates()[0].id + "\n"),
            std::string::npos)
      << again.out;
  // Still one certificate but now two bindings: finding a duplicate skips the upload and not the
  // step after it.
  EXPECT_EQ(volc.Certificates().size(), 1u);
  EXPECT_EQ(volc.Bindings().size(), 2u);
  EXPECT_EQ(Column(program, kToken, "deploy_status"), "部署成功");

  // The secrets stay out of the output and the log.
  const std::string log = program.RunLog();
  // "PRIVATE KEY" is part of the header of a PEM key whatever its type, so it catches a leaked key
  // without comparing the whole text. The log covers both runs, as does the joined output.
  for (const char* secret :
       {"bce-cdn-test-sk", "huawei-cdn-test-secret", "volc-cdn-test-secret", "PRIVATE KEY"}) {
    EXPECT_EQ((run.out + again.out).find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace quillon::testing
