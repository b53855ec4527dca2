// The DogeCloud target against a stand-in that recomputes each request's TOKEN signature from the
// path and body as received.
#include "deploy/dogecloud.h"

#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "deploy/deploy_env.h"
#include "deploy/dispatcher.h"
#include "fakes/dogecloud.h"
#include "fakes/stand_in_kit.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;

// Pins the signing function to two fixed tokens, then runs whole deployments through Deploy
// against a local server whose address the fixture puts in QUILLON_ENDPOINT_DOGE. A config from
// Target() goes through Run(), and the tests read back what the server recorded: certificates,
// bindings and the calls in order. The path under test is list, upload, bind, where a listed
// certificate with the expected note makes the upload unnecessary. The failure tests hold that a
// bad setting stops the run before the first request and that a service error carries the wording
// of its step.
TEST(DogeCloudSignature, ReproducesTheReferenceTokens) {
  EXPECT_EQ(doge::Authorization("ak", "sk", "/cdn/cert/list.json", ""),
            "TOKEN ak:5d84278777701da0447fbba342c44516080cf2dd");
  // The signed body is plain text to the function: a form string is signed here, while the
  // deployments below send JSON.
  EXPECT_EQ(doge::Authorization("ak", "sk", "/cdn/cert/bind.json", "id=123&domain=cdn.example.com"),
            "TOKEN ak:618325e3c2070bd68e60ab55f91217854bf1d013");
}

class DogeCloudTarget : public ::testing::Test {
 protected:
  DogeCloudTarget() { server_.AddDomain("cdn.example.test"); }

  // Stores a new access record on each call and refers to it by id, so a different secret changes
  // only what the client signs with, not what the server expects.
  Json Target(const std::string& secret = "doge-secret-key") {
    return {{"provider", "doge-cdn"},
            {"domain", "cdn.example.test"},
            {"provider_id",
             env_.AddAccess({{"access_key", "doge-access-key"}, {"secret_key", secret}})},
            {"certificate", {{"key", pair_.key}, {"cert", pair_.cert}}}};
  }
  std::string Note() const { return "quillon-" + fakes::PemFingerprint(pair_.cert); }
  // Taken by value, so a temporary such as Target() becomes a named object for Deploy and the
  // caller's config is not touched.
  core::Status Run(Json target) { return Deploy(target, env_.logger()); }
  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    for (const auto& call : server_.Calls()) paths.push_back(call.target);
    return paths;
  }

  fakes::DogeCloudServer server_;
  // Must stay below server_: members are built in declaration order, and this initializer needs
  // the server's address.
  quillon::testing::ScopedEnv endpoint_{{"QUILLON_ENDPOINT_DOGE", server_.Url()}};
  DeployEnv env_;
  testing::KeyAndCert pair_ = testing::MakeKeyAndCert();
};

TEST_F(DogeCloudTarget, UploadsUnderTheFingerprintNoteAndBinds) {
  ASSERT_TRUE(Run(Target()));
  const auto certificates = server_.Certificates();
  ASSERT_EQ(certificates.size(), 1u);
  EXPECT_EQ(certificates[0].note, Note());
  EXPECT_EQ(certificates[0].cert, pair_.cert);
  EXPECT_EQ(certificates[0].key, pair_.key);
  EXPECT_EQ(server_.Bindings().at("cdn.example.test"), certificates[0].id);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/cdn/cert/list.json", "/cdn/cert/upload.json",
                                               "/cdn/cert/bind.json"}));
  EXPECT_EQ(server_.Calls()[0].body, "{}");
  // Compared as text, which also fixes the key order, the absence of spaces and the id as a bare
  // number: for id 7 the body is {"domain":"cdn.example.test","id":7}.
  EXPECT_EQ(server_.Calls()[2].body,
            R"({"domain":"cdn.example.test","id":)" + std::to_string(certificates[0].id) + "}");
}

TEST_F(DogeCloudTarget, ACertificateListedWithTheNoteIsBoundWithoutUpload) {
  // One entry with another note and two with the right one: a count that stays at 3 proves nothing
  // was uploaded, and the bound id tells which of the duplicates was picked.
  server_.AddCertificate("quillon-other");
  server_.AddCertificate(Note());
  const int64_t last = server_.AddCertificate(Note());  // the last entry with the note decides
  ASSERT_TRUE(Run(Target()));
  EXPECT_EQ(server_.Certificates().size(), 3u);
  EXPECT_EQ(server_.Bindings().at("cdn.example.test"), last);
  EXPECT_EQ(Paths(), (std::vector<std::string>{"/cdn/cert/list.json", "/cdn/cert/bind.json"}));
}

TEST_F(DogeCloudTarget, BadConfigurationsFailBeforeAnyRequest) {
  const Json base = Target();
  struct Case {
    Json changes;
    std::string error;
  };
  // A patch replaces a top-level value whole, so a certificate of only {"cert": "c"} has no key
  // left. A certificate that is a string counts as absent, and a null domain is reported like an
  // empty one.
  for (const Case& c : std::vector<Case>{
           {{{"certificate", "pem"}}, "证书不存在"},
           {{{"provider_id", nullptr}}, "参数错误：provider_id"},
           {{{"domain", ""}}, "domain is required and must be a string"},
           {{{"domain", nullptr}}, "domain is required and must be a string"},
           {{{"certificate", {{"key", "k"}, {"cert", ""}}}},
            "cert is required and must be a string"},
           {{{"certificate", {{"cert", "c"}}}}, "key is required and must be a string"},
       }) {
    const auto result = Run(DeployEnv::Patched(base, c.changes));
    ASSERT_FALSE(result) << c.changes.dump();
    EXPECT_EQ(result.error().Message(), c.error) << c.changes.dump();
  }
  // Both parts are non-empty strings, so the presence checks pass and the failure comes from
  // computing the fingerprint. Only the prefix is compared, leaving the reason after it open.
  const auto not_pem =
      Run(DeployEnv::Patched(base, {{"certificate", {{"key", "k"}, {"cert", "c"}}}}));
  ASSERT_FALSE(not_pem);
  EXPECT_TRUE(not_pem.error().Message().starts_with("failed to get SHA256 of cert: "));
  EXPECT_TRUE(server_.Calls().empty());
}

TEST_F(DogeCloudTarget, ServiceErrorsAreWrappedByTheStep) {
  // A signature the service does not accept.
  EXPECT_EQ(Run(Target("wrong-secret")).error().Message(),
            "failed to list certs from CDN: DogeCloud API error: 签名验证失败");

  struct Case {
    std::string path;
    Json answer;
    std::string error;
  };
  // An answer can fail in spite of code 200, as with id 0 or null data, and a code sent as the
  // text "200" counts as not found. In the upload and bind rows the earlier steps get the server's
  // normal answers, so the run reaches the step under test.
  for (const Case& c : std::vector<Case>{
           {"/cdn/cert/list.json",
            {{"code", 401}, {"msg", "AccessKey 无效"}},
            "failed to list certs from CDN: DogeCloud API error: AccessKey 无效"},
           {"/cdn/cert/list.json",
            {{"code", 200}, {"data", {{"certs", {1}}}}},
            "failed to list certs from CDN: invalid response format: cert item is not a map"},
           {"/cdn/cert/list.json",
            {{"code", "200"}},
            "failed to list certs from CDN: invalid response format: code not found"},
           {"/cdn/cert/upload.json",
            {{"code", 200}, {"data", {{"id", 0}}}},
            "failed to upload to CDN: invalid response format: id is 0"},
           {"/cdn/cert/upload.json",
            {{"code", 200}, {"data", nullptr}},
            "failed to upload to CDN: invalid response format: data not found"},
           {"/cdn/cert/bind.json",
            {{"code", 404}, {"msg", "域名不存在"}},
            "failed to bind cert to CDN: DogeCloud API error: 域名不存在"},
       }) {
    // A new server for each row keeps one row's canned answer from reaching the next; the inner
    // variable points the target at it in place of the fixture's server.
    fakes::DogeCloudServer server;
    quillon::testing::ScopedEnv endpoint{{"QUILLON_ENDPOINT_DOGE", server.Url()}};
    server.SetAnswer(c.path, c.answer);
    EXPECT_EQ(Run(Target()).error().Message(), c.error) << c.answer.dump();
  }
}

}  // namespace
}  // namespace quillon::deploy
