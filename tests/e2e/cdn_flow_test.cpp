// Deployment to the CDN services with their own APIs through the whole program: one order
// deployed to Qiniu CDN, a LeCDN server, DogeCloud CDN and Rainyun's SSL centre, each a stand-in
// that checks the request's authentication; what reaches each is the order's certificate, byte
// for byte.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/json.h"
#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/dogecloud.h"
#include "fakes/lecdn.h"
#include "fakes/qiniu.h"
#include "fakes/rainyun_sslcenter.h"
#include "fakes/stand_in_kit.h"

namespace quillon::testing {
namespace {

constexpr char kToken[] = "cdn-token-0000000001";

TEST(CdnFlow, DeployReachesEveryCdnService) {
  fakes::CertService service;
  InstalledProgram program;
  const KeyAndCert stored = MakeStoredCert(90);

  fakes::QiniuServer qiniu;
  qiniu.AddCdnDomain("cdn.example.test");
  fakes::LecdnServer lecdn;
  // Site 3 holds the domain under id 31. The target below names the site and the domain, so the
  // program has to find 31 itself, and the check on Enabled() looks under that id.
  lecdn.AddSite(3, {{"cdn.example.test", 31}});
  fakes::DogeCloudServer doge;
  doge.AddDomain("cdn.example.test");
  fakes::RainyunSslCenterServer rainyun;
  rainyun.AddCertificate("77");
  program.SetEnv("QUILLON_ENDPOINT_QINIU", qiniu.Url());
  program.SetEnv("QUILLON_ENDPOINT_DOGE", doge.Url());
  program.SetEnv("QUILLON_ENDPOINT_RAINYUN", rainyun.Url());

  const core::Json targets = core::Json::array({
      {{"provider", "qiniu-cdn"},
       {"access_key", "qiniu-access-key"},
       {"access_secret", "qiniu-secret-key"},
       {"domain", "cdn.example.test"}},
      {{"provider", "lecdn"},
       {"url", lecdn.Url()},
       {"username", "lecdn-admin"},
       {"password", "lecdn-password"},
       {"domain", "cdn.example.test"},
       {"site_id", "3"}},
      {{"provider", "doge-cdn"},
       {"access_key", "doge-access-key"},
       {"secret_key", "doge-secret-key"},
       {"domain", "cdn.example.test"}},
      {{"provider", "rainyun-sslcenter"}, {"api_key", "ry-api-key"}, {"cert_id", "77"}},
  });
  service.AddOrder(kToken, {"cdn.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  ASSERT_EQ(program.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  // The key and certificate are written straight into the record that "add" created, so the
  // deployment needs no issuance and the order's ACME directory on port 1 plays no part.
  SetColumns(program, kToken,
             {{"key", stored.key},
              {"cert", stored.cert},
              {"deploy_provider_config", core::ToJson(targets)}});

  const auto run = program.Run({"deploy", kToken});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(Column(program, kToken, "deploy_status"), "部署成功") << run.out;
  EXPECT_EQ(AccessRows(program), "0\n");

  const auto qiniu_certs = qiniu.Certificates();
  // These size checks are ASSERTs because the lines after them index element 0, and a failed
  // EXPECT would carry on into an empty vector.
  ASSERT_EQ(qiniu_certs.size(), 1u);
  EXPECT_EQ(qiniu_certs[0].ca, stored.cert);
  EXPECT_EQ(qiniu_certs[0].pri, stored.key);
  // The domain is bound to the id that the upload was given, which ties the two calls together.
  EXPECT_EQ(qiniu.DomainCertificates().at("cdn.example.test"), qiniu_certs[0].id);
  EXPECT_EQ(qiniu.BadTokens(), 0);

  const auto lecdn_certs = lecdn.Certificates();
  ASSERT_EQ(lecdn_certs.size(), 1u);
  EXPECT_EQ(lecdn_certs[0].pem, stored.cert);
  EXPECT_EQ(lecdn_certs[0].key, stored.key);
  // The uploaded name ends in the fingerprint of the certificate, so the same certificate gets the
  // same name each time.
  EXPECT_EQ(lecdn_certs[0].name, "Kestrova-" + fakes::PemFingerprint(stored.cert));
  EXPECT_EQ(lecdn.Enabled().at(31), lecdn_certs[0].id);

  const auto doge_certs = doge.Certificates();
  ASSERT_EQ(doge_certs.size(), 1u);
  EXPECT_EQ(doge_certs[0].cert, stored.cert);
  EXPECT_EQ(doge_certs[0].key, stored.key);
  EXPECT_EQ(doge.Bindings().at("cdn.example.test"), doge_certs[0].id);

  // Rainyun's target names an existing certificate, so the contents of "77" are replaced and no
  // new id comes into play.
  EXPECT_EQ(rainyun.Certificates().at("77").cert, stored.cert);
  EXPECT_EQ(rainyun.Certificates().at("77").key, stored.key);

  const auto debug = LogMessages(program, "DEBUG");
  // Each target logs its own line at DEBUG level. The search ignores the order of the lines and
  // whatever else was logged.
  for (const char* line :
       {"部署到七牛云CDN...", "部署到LeCDN...", "部署到多吉云CDN...", "部署到雨云证书中..."}) {
    EXPECT_NE(std::find(debug.begin(), debug.end(), line), debug.end()) << line;
  }
  const std::string log = program.RunLog();
  // One secret from each target, looked for in both the standard output and the run log.
  for (const char* secret :
       {"qiniu-secret-key", "lecdn-password", "doge-secret-key", "ry-api-key"}) {
    EXPECT_EQ(run.out.find(secret), std::string::npos) << secret;
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
}

TEST(CdnFlow, AFailingCdnStopsTheDeploymentWithTheServicesWords) {
  fakes::CertService service;
  InstalledProgram program;
  const KeyAndCert stored = MakeStoredCert(90);
  fakes::RainyunSslCenterServer rainyun;
  program.SetEnv("QUILLON_ENDPOINT_RAINYUN", rainyun.Url());
  const core::Json targets = core::Json::array(
      {{{"provider", "rainyun-sslcenter"}, {"api_key", "ry-api-key"}, {"cert_id", "404"}}});
  service.AddOrder(kToken, {"cdn.example.test", "http://127.0.0.1:1/dir", "2099-12-31 23:59:59"});
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  ASSERT_EQ(program.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);
  SetColumns(program, kToken,
             {{"key", stored.key},
              {"cert", stored.cert},
              {"deploy_provider_config", core::ToJson(targets)}});

  const auto run = program.Run({"deploy", kToken});
  // A failed deployment still exits with 0; the failure shows in deploy_status instead, as a fixed
  // prefix followed by the reason.
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_EQ(Column(program, kToken, "deploy_status"), "部署失败, 证书不存在");
  EXPECT_EQ(AccessRows(program), "0\n");
}

}  // namespace
}  // namespace quillon::testing
