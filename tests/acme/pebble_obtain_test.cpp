// The client against a real Pebble: registration, HTTP-01 validation, finalize, download.
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>

#include "acme/client.h"
#include "acme_test_support.h"
#include "crypto/certificate.h"
#include "crypto/openssl_ptr.h"
#include "fakes/pebble.h"

namespace quillon::acme {
namespace {

using quillon::testing::Http01Responder;
using quillon::testing::PebbleServer;
using testing::LogCapture;
using testing::NewKey;
using testing::ResponderProvider;
using testing::TestHolder;

// Gives the client a single trust anchor, the CA of Pebble's own listener, with the system roots
// switched off. That CA protects the HTTPS connection only; the certificates Pebble issues are
// checked against another root, fetched with FetchRoot.
std::shared_ptr<const net::HttpClient> PebbleClient(const PebbleServer& pebble) {
  net::HttpClientOptions options;
  options.extra_root_pem = pebble.ListenerCaPem();
  options.use_system_roots = false;
  options.proxy = "";
  options.timeout = std::chrono::seconds(60);
  return std::make_shared<const net::HttpClient>(options);
}

// The leaf of `bundle` verified with the rest of the bundle as intermediates and `root_pem` as
// the only trust anchor.
::testing::AssertionResult VerifiesUpTo(const std::string& bundle, const std::string& root_pem,
                                        const std::vector<std::string>& names) {
  auto certs = crypto::ParsePemBundle(bundle);
  if (!certs) return ::testing::AssertionFailure() << certs.error().Message();
  // A lone leaf is turned away here, so a bundle without its issuer fails with a message of its
  // own and not as a verification error. The code below takes the first certificate as the leaf.
  if (certs->size() < 2) return ::testing::AssertionFailure() << "no chain in the bundle";
  auto root = crypto::ParseCertificate(root_pem);
  if (!root) return ::testing::AssertionFailure() << root.error().Message();
  crypto::X509StorePtr store(X509_STORE_new());
  // The store takes its own reference to the root, so `root` and `store` are released
  // independently.
  X509_STORE_add_cert(store.get(), root->Native());
  crypto::X509StackPtr chain(sk_X509_new_null());
  // Starts at 1 to leave out the leaf: of three certificates, the second and third are pushed.
  // These are only candidates for building the path and gain no trust from being here.
  for (std::size_t i = 1; i < certs->size(); ++i) sk_X509_push(chain.get(), (*certs)[i].Native());
  // Declared after `store` and `chain`, so it is destroyed before them; the context keeps plain
  // pointers to both.
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                      &X509_STORE_CTX_free);
  X509_STORE_CTX_init(ctx.get(), store.get(), certs->front().Native(), chain.get());
  // The result is kept and not tested at once, because the stack has to be emptied on success and
  // failure alike before any return.
  const int ok = X509_verify_cert(ctx.get());
  // The stack does not own the certificates.
  while (sk_X509_num(chain.get()) > 0) sk_X509_pop(chain.get());
  // X509_verify_cert can also return a negative value on an internal error, so anything but 1
  // counts as a failure.
  if (ok != 1) {
    return ::testing::AssertionFailure()
           << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
  }
  // Verification was given no host name to check, so the names are compared separately. Sorting
  // both sides makes the order irrelevant, while a missing, extra or repeated name still fails.
  auto leaf_names = certs->front().DnsNames();
  std::sort(leaf_names.begin(), leaf_names.end());
  auto wanted = names;
  std::sort(wanted.begin(), wanted.end());
  if (leaf_names != wanted) return ::testing::AssertionFailure() << "names differ";
  return ::testing::AssertionSuccess();
}

// No http_client is set in this configuration, so the trust in Pebble's listener has to come from
// the environment, which is prepared before NewClient runs.
TEST(PebbleObtain, OneNameThroughTheDefaultClientAndEnvironmentTrust) {
  PebbleServer pebble;
  Http01Responder responder(pebble.HttpPort());
  auto log = LogCapture::Install();
  setenv("VELA_CA_CERTIFICATES", pebble.ListenerCaFile().c_str(), 1);
  unsetenv("VELA_CA_SYSTEM_CERT_POOL");

  auto holder = std::make_shared<TestHolder>("admin@example.test", NewKey());
  Config config = NewConfig(holder);
  config.ca_dir_url = pebble.DirectoryUrl();
  config.certificate.key_type = "P256";
  config.certificate.timeout = std::chrono::seconds(60);
  auto client = NewClient(&config);
  ASSERT_TRUE(client) << client.error().Message();
  auto registration = (*client)->Registration().Register(true);
  ASSERT_TRUE(registration) << registration.error().Message();
  EXPECT_FALSE(registration->uri.empty());
  EXPECT_EQ(registration->body.status, "valid");

  // The test keeps its own pointer to the provider so that it can read the recorded calls after
  // Obtain.
  auto provider = std::make_shared<ResponderProvider>(responder);
  (*client)->Challenge().SetDomainHTTP01Provider("one.example.test", provider);
  auto resource =
      (*client)->Certificate().Obtain({.domains = {"one.example.test"}, .bundle = true});
  ASSERT_TRUE(resource) << resource.error().Message() << "\n" << pebble.Log();

  EXPECT_EQ(resource->domain, "one.example.test");
  EXPECT_TRUE(VerifiesUpTo(resource->certificate, pebble.FetchRoot(), {"one.example.test"}));
  // With `bundle` set the PEM text is the leaf followed by the issuer, so the separately returned
  // issuer must be its exact tail.
  EXPECT_TRUE(resource->certificate.ends_with(resource->issuer_certificate));
  auto key = crypto::ParsePrivateKey(resource->private_key);
  ASSERT_TRUE(key);
  // The text holds several certificates; the key can match only if the leaf, the first of them, is
  // the one parsed.
  auto leaf = crypto::ParseCertificate(resource->certificate);
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(key->MatchesCertificate(*leaf));
  EXPECT_EQ(provider->presented, provider->cleaned);
  EXPECT_EQ(log->Count("[INFO] [one.example.test] acme: Obtaining bundled SAN certificate"), 1u);
  EXPECT_EQ(log->Count("[INFO] [one.example.test] Server responded with a certificate."), 1u);
  // The environment belongs to the whole process, so the variable would otherwise reach tests that
  // run later.
  unsetenv("VELA_CA_CERTIFICATES");
}

TEST(PebbleObtain, FiveNamesAndTheAccountFoundAgainByKey) {
  PebbleServer pebble;
  Http01Responder responder(pebble.HttpPort());
  auto log = LogCapture::Install();
  // The key is the one thing both clients share; holder, configuration and client are built anew
  // for the second registration.
  const crypto::PrivateKey account_key = NewKey();

  std::string account_url;
  {
    Config config;
    config.ca_dir_url = pebble.DirectoryUrl();
    config.user = std::make_shared<TestHolder>("", account_key);
    config.http_client = PebbleClient(pebble);
    auto client = NewClient(&config);
    ASSERT_TRUE(client) << client.error().Message();
    auto registration = (*client)->Registration().Register(true);
    ASSERT_TRUE(registration) << registration.error().Message();
    account_url = registration->uri;
  }

  // A second registration with the same key finds the same account.
  Config config;
  config.ca_dir_url = pebble.DirectoryUrl();
  config.user = std::make_shared<TestHolder>("", account_key);
  config.http_client = PebbleClient(pebble);
  config.certificate.key_type = "2048";
  config.certificate.timeout = std::chrono::seconds(60);
  auto client = NewClient(&config);
  ASSERT_TRUE(client) << client.error().Message();
  auto again = (*client)->Registration().Register(true);
  ASSERT_TRUE(again) << again.error().Message();
  // An ACME server answers a new-account request made with a known key with the URL of the
  // existing account, so no second account appears.
  EXPECT_EQ(again->uri, account_url);
  // After registration the signed requests name the account by its URL, the JWS "kid", and no
  // longer carry the public key.
  EXPECT_EQ((*client)->GetCore().jws().kid(), account_url);

  const std::vector<std::string> names = {"a.five.test", "b.five.test", "c.five.test",
                                          "d.five.test", "e.five.test"};
  // Registered without a domain, this one provider serves all five names.
  auto provider = std::make_shared<ResponderProvider>(responder);
  (*client)->Challenge().SetHTTP01Provider(provider);
  auto resource = (*client)->Certificate().Obtain({.domains = names, .bundle = true});
  ASSERT_TRUE(resource) << resource.error().Message() << "\n" << pebble.Log();
  EXPECT_TRUE(VerifiesUpTo(resource->certificate, pebble.FetchRoot(), names));
  // Only the prefix is matched because the port and the rest of the URL differ from run to run.
  EXPECT_EQ(log->CountPrefix("[INFO] [a.five.test] AuthURL: https://127.0.0.1:"), 1u);
  // Key type "2048" gives an RSA certificate key.
  auto key = crypto::ParsePrivateKey(resource->private_key);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->IsRsa());
}

}  // namespace
}  // namespace quillon::acme
