// The obtain flow against the stand-in server: chains and bundles, the finalize shortcut, CSR
// names, per-domain failures and deactivation.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acme/client.h"
#include "acme_test_support.h"
#include "crypto/certificate.h"
#include "fakes/acme_stub.h"

namespace quillon::acme {
namespace {

using quillon::testing::AcmeStub;
using testing::LogCapture;
using testing::NullProvider;
using testing::StubClient;

// Text that does not parse counts as 0, so broken PEM shows up as a wrong count instead of a
// crash.
std::size_t CountCerts(const std::string& pem) {
  auto certs = crypto::ParsePemBundle(pem);
  return certs ? certs->size() : 0;
}

// Chains run from the leaf towards the root, so the issuer of the last certificate tells which
// root the chain leads to.
std::string TopIssuer(const std::string& pem) {
  auto certs = crypto::ParsePemBundle(pem);
  return certs ? certs->back().IssuerCommonName() : "";
}

struct ChainCase {
  const char* name;
  bool bundle;
  // Empty means no preference, which selects the default chain.
  std::string preferred;
  // Certificates in the main PEM: 1 for the leaf alone, or 3 when the two issuer certificates are
  // bundled with it.
  std::size_t cert_count;
  std::string top_issuer;
  bool alternate_url;
  std::string log_line;  // "%s" stands for the domain
};

TEST(Obtain, BundleAndPreferredChain) {
  const std::vector<ChainCase> cases = {
      {"leaf only", false, "", 1, AcmeStub::kRootName, false,
       "[INFO] [a.test] Server responded with a certificate."},
      {"bundled", true, "", 3, AcmeStub::kRootName, false,
       "[INFO] [a.test] Server responded with a certificate."},
      {"preferred alternate", true, AcmeStub::kAlternateRootName, 3, AcmeStub::kAlternateRootName,
       true,
       "[INFO] [a.test] Server responded with a certificate for the preferred certificate chains "
       "\"Stub Alternate Root\"."},
      {"preferred unknown", false, "Nobody", 1, AcmeStub::kRootName, false,
       "[INFO] [a.test] acme: no certificate chain from the CA matched the preferred issuer "
       "\"Nobody\"; using the default chain"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so the request count at the end of the loop covers this case
    // only.
    AcmeStub stub;
    // The alternate chain is on offer in every case, so the outcome depends only on the preferred
    // issuer. An unknown issuer falls back to the default chain instead of failing.
    stub.options().alternate_chain = true;
    auto client = StubClient(stub);
    auto log = LogCapture::Install();
    client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
    auto resource = client->Certificate().Obtain(
        {.domains = {"a.test"}, .bundle = c.bundle, .preferred_chain = c.preferred});
    ASSERT_TRUE(resource) << resource.error().Message();
    EXPECT_EQ(CountCerts(resource->certificate), c.cert_count);
    // The issuer chain is returned on its own whether or not it was bundled.
    EXPECT_EQ(CountCerts(resource->issuer_certificate), 2u);
    EXPECT_EQ(TopIssuer(resource->issuer_certificate), c.top_issuer);
    EXPECT_EQ(resource->cert_url.ends_with("/alt"), c.alternate_url);
    EXPECT_EQ(resource->cert_url, resource->cert_stable_url);
    // Bundling appends the issuer chain to the leaf, so the main PEM ends with that exact text
    // only when bundle is set.
    EXPECT_EQ(resource->certificate.ends_with(resource->issuer_certificate), c.bundle);
    EXPECT_EQ(log->Count(c.log_line), 1u);
    // Both chains were downloaded.
    EXPECT_EQ(stub.RequestsTo("/cert/").size(), 2u);
  }
}

TEST(Obtain, FinalizeAnsweringValidIsNotPolled) {
  // Once the server answers the finalize request with a finished order, and once the client has to
  // ask for the order again.
  for (const bool finalize_valid : {true, false}) {
    SCOPED_TRACE(finalize_valid);
    AcmeStub stub;
    stub.options().finalize_valid = finalize_valid;
    auto client = StubClient(stub);
    auto log = LogCapture::Install();
    client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
    auto resource = client->Certificate().Obtain({.domains = {"a.test"}});
    ASSERT_TRUE(resource) << resource.error().Message();
    std::size_t polls = 0;
    // Finalize requests share the "/order/" prefix, so they are left out and only the polls are
    // counted.
    for (const auto& r : stub.RequestsTo("/order/")) polls += r.path.ends_with("/finalize") ? 0 : 1;
    EXPECT_EQ(polls, finalize_valid ? 0u : 1u);
    // The line announces the wait itself, so it has to be missing when finalize already gave a
    // valid order.
    EXPECT_EQ(log->Count("[INFO] Wait for certificate [timeout: 30s, interval: 500ms]"),
              finalize_valid ? 0u : 1u);
  }
}

TEST(Obtain, CsrNamesAndCommonName) {
  // 58 letters plus the 7 characters of ".a.test" make 65, one more than the 64 that X.509 allows
  // for a common name. The label itself stays within the DNS limit of 63.
  const std::string long_name = std::string(58, 'x') + ".a.test";  // 65 characters
  ASSERT_EQ(long_name.size(), 65u);
  struct Case {
    std::vector<std::string> domains;
    std::string common_name;
    std::vector<std::string> csr_names;
  };
  // The first domain becomes the common name. If it is too long the field stays empty and b.test
  // does not take its place, while both names remain in the CSR. International names are converted
  // to their ASCII form first.
  for (const Case& c : {Case{{"w.test", "*.w.test"}, "w.test", {"w.test", "*.w.test"}},
                        Case{{long_name, "b.test"}, "", {long_name, "b.test"}},
                        Case{{"bücher.test"}, "xn--bcher-kva.test", {"xn--bcher-kva.test"}}}) {
    SCOPED_TRACE(c.domains.front());
    AcmeStub stub;
    auto client = StubClient(stub);
    // The wildcard authorization offers dns-01 only.
    auto provider = std::make_shared<NullProvider>();
    client->Challenge().SetHTTP01Provider(provider);
    for (const auto& name : c.csr_names) {
      // Marked as already valid, the wildcard needs no challenge, so the http-01 provider is
      // enough for the whole order.
      if (name.starts_with("*.")) stub.options().authz_status[name] = "valid";
    }
    auto resource = client->Certificate().Obtain({.domains = c.domains});
    ASSERT_TRUE(resource) << resource.error().Message();
    EXPECT_EQ(stub.LastCsrCommonName(), c.common_name);
    auto names = stub.LastCsrNames();
    // Both lists are sorted because the order of names in the CSR is not what is being tested.
    std::sort(names.begin(), names.end());
    auto wanted = c.csr_names;
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(names, wanted);
    // The order must list the same number of identifiers as the CSR has names, including the name
    // too long for the common name.
    const auto order = core::ParseJson(stub.RequestsTo("/new-order").back().payload).value();
    EXPECT_EQ(order["identifiers"].size(), c.csr_names.size());
  }
}

TEST(Obtain, FailuresAfterValidationAreReportedPerDomain) {
  {
    // A key type outside the six fails when the certificate key is made.
    AcmeStub stub;
    // The client accepts the unknown key type, and the error comes only from Obtain, after the
    // domains were validated.
    auto client = StubClient(stub, std::nullopt, {.key_type = "RSA2048"});
    client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
    auto resource = client->Certificate().Obtain({.domains = {"a.test", "b.test"}});
    ASSERT_FALSE(resource);
    // One certificate covers both domains, so its single failure is reported once for each of
    // them.
    EXPECT_EQ(resource.error().Message(),
              "error: one or more domains had a problem:\na.test: invalid KeyType: RSA2048\n"
              "b.test: invalid KeyType: RSA2048");
    // Validated authorizations stay valid.
    EXPECT_TRUE(stub.RequestsTo("/order/").empty());
  }
  {
    AcmeStub stub;
    // The padding alone is as large as the limit, so the certificate answer exceeds it whatever
    // the size of the chain.
    stub.options().certificate_padding = kMaxCertificateBytes;
    auto client = StubClient(stub);
    client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
    auto resource = client->Certificate().Obtain({.domains = {"a.test"}, .bundle = true});
    ASSERT_FALSE(resource);
    EXPECT_THAT(resource.error().Message(),
                ::testing::HasSubstr("answer larger than 1048576 bytes"));
  }
}

TEST(Obtain, ValidationFailureDeactivatesWhatIsNotValid) {
  AcmeStub stub;
  // Sets up three fates in one order: good.test is solved, bad.test is refused by the server, and
  // old.test was valid before the order began.
  stub.options().outcome["bad.test"] = "invalid";
  stub.options().authz_status["old.test"] = "valid";
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  auto provider = std::make_shared<NullProvider>();
  client->Challenge().SetHTTP01Provider(provider);
  auto resource = client->Certificate().Obtain({.domains = {"good.test", "bad.test", "old.test"}});
  ASSERT_FALSE(resource);
  // Only bad.test is named, but its failure means that no certificate is issued for the other two
  // either.
  EXPECT_EQ(resource.error().Message(),
            "error: one or more domains had a problem:\n[bad.test] invalid authorization: acme: "
            "error: 403 :: urn:ietf:params:acme:error:unauthorized :: stub refused the key "
            "authorization\n");
  // Every solved domain was cleaned up; the already valid one was never touched.
  EXPECT_THAT(provider->cleaned, ::testing::UnorderedElementsAre("good.test", "bad.test"));
  EXPECT_EQ(log->Count("[INFO] [old.test] acme: authorization already valid; skipping challenge"),
            1u);
  // Only the authorization of bad.test is deactivated. Those of good.test and old.test are valid,
  // which gives the two skipped lines below.
  EXPECT_EQ(log->CountPrefix("[INFO] Deactivating auth: "), 1u);
  EXPECT_EQ(log->CountPrefix("[INFO] Skipping deactivating of valid auth: "), 2u);
  std::size_t deactivations = 0;
  for (const auto& r : stub.RequestsTo("/authz/")) {
    // Authorization fetches go to the same URLs, so the payload is what tells a deactivation
    // apart.
    deactivations += r.payload.find("deactivated") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(deactivations, 1u);
}

TEST(Obtain, AuthorizationFetchFailureIsNamedByItsUrl) {
  AcmeStub stub;
  auto client = StubClient(stub);
  std::string failing;
  stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    // A fetch is a POST with an empty payload. Returning nullopt leaves other requests,
    // deactivations among them, to the normal handling of the stub.
    if (!r.path.starts_with("/authz/") || !r.payload.empty()) return std::nullopt;
    // The first authorization fetched becomes the failing one and stays so, while the other
    // domain's is answered normally.
    if (failing.empty()) failing = r.path;
    if (r.path != failing) return std::nullopt;
    return testing::ProblemReply(500, "serverInternal", "lost it");
  });
  client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
  auto resource = client->Certificate().Obtain({.domains = {"a.test", "b.test"}});
  ASSERT_FALSE(resource);
  // The domain is part of the authorization that could not be read, so the error is listed under
  // the URL instead.
  EXPECT_EQ(resource.error().Message(),
            "error: one or more domains had a problem:\n" + stub.Url(failing) +
                ": acme: error: 500 :: POST :: " + stub.Url(failing) +
                " :: urn:ietf:params:acme:error:serverInternal :: lost it");
  // The server's problem document survives the wrapping as a typed error with its status.
  EXPECT_EQ(resource.error().Find<ProblemDetails>()->status, 500);
}

TEST(Obtain, CertificateWaitEndsAtTheFirstErrorOrInvalidOrder) {
  // Two ways for the wait to fail: the poll itself is answered with an error, or it succeeds but
  // returns an order that has become invalid.
  struct Case {
    AcmeStub::Reply reply;
    std::string error_suffix;
  };
  const std::vector<Case> cases = {
      {testing::ProblemReply(500, "serverInternal", "order lost"),
       " :: urn:ietf:params:acme:error:serverInternal :: order lost"},
      {AcmeStub::Reply{
           .body =
               R"({"status":"invalid","identifiers":[],"error":{"type":"urn:ietf:params:acme:error:badCSR","detail":"no","status":400}})"},
       "invalid order: acme: error: 400 :: urn:ietf:params:acme:error:badCSR :: no"},
  };
  for (const Case& c : cases) {
    AcmeStub stub;
    auto client = StubClient(stub);
    client->Challenge().SetHTTP01Provider(std::make_shared<NullProvider>());
    stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
      // Finalize must still reach the stub, otherwise the client would fail before it starts to
      // wait.
      if (!r.path.starts_with("/order/") || r.path.ends_with("/finalize")) return std::nullopt;
      return c.reply;
    });
    const auto start = std::chrono::steady_clock::now();
    auto resource = client->Certificate().Obtain({.domains = {"a.test"}});
    ASSERT_FALSE(resource);
    EXPECT_THAT(resource.error().Message(),
                ::testing::StartsWith("error: one or more domains had a problem:\na.test: "));
    // Only the end is compared, because the text before it can contain the URL of the order.
    EXPECT_THAT(resource.error().Message(), ::testing::EndsWith(c.error_suffix));
    // Well before the 30 s limit, after a single poll.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    std::size_t polls = 0;
    for (const auto& r : stub.RequestsTo("/order/")) polls += r.path.ends_with("/finalize") ? 0 : 1;
    // A second poll would mean that the error was treated as temporary and tried again.
    EXPECT_EQ(polls, 1u);
  }
}

TEST(Obtain, NothingToObtain) {
  AcmeStub stub;
  auto client = StubClient(stub);
  // An empty request gets an error of its own, not the per-domain list, which would have no
  // entries.
  EXPECT_EQ(client->Certificate().Obtain({}).error().Message(),
            "no domains to obtain a certificate for");
}

}  // namespace
}  // namespace quillon::acme
