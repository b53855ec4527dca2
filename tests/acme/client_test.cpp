// Client assembly: configuration checks, the default HTTP client's trust settings, Punycode.
#include "acme/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acme/idna.h"
#include "acme_test_support.h"
#include "fakes/acme_stub.h"
#include "fakes/loopback_tls.h"
#include "scoped_env.h"
#include "test_support.h"

namespace quillon::acme {
namespace {

using quillon::testing::AcmeStub;
using quillon::testing::ScopedEnv;
using quillon::testing::TempDir;
using testing::NewKey;
using testing::TestHolder;

// Each configuration breaks one thing and leaves the rest usable, so the message can be tied to
// that one check.
TEST(NewClient, RefusesIncompleteConfigurations) {
  AcmeStub stub;
  const auto http = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.proxy = ""});
  const auto holder = std::make_shared<TestHolder>("", NewKey());
  EXPECT_EQ(NewClient(nullptr).error().Message(), "a configuration must be provided");

  Config no_http{.ca_dir_url = stub.DirectoryUrl(), .user = holder};
  EXPECT_EQ(NewClient(&no_http).error().Message(), "the HTTP client cannot be nil");

  Config no_key{.ca_dir_url = stub.DirectoryUrl(),
                .user = std::make_shared<TestHolder>("", std::nullopt),
                .http_client = http};
  EXPECT_EQ(NewClient(&no_key).error().Message(), "private key was nil");

  Config bad_url{.ca_dir_url = "::not a url", .user = holder, .http_client = http};
  EXPECT_FALSE(NewClient(&bad_url));
  // The refusals up to here happen before any traffic; only the next case reaches the stub.
  EXPECT_TRUE(stub.Requests().empty());

  // The address is well formed but is not the directory, so the stub's problem reply has to come
  // through in the error. The URL appears twice in it, once from the directory step and once from
  // the failed GET.
  Config missing{.ca_dir_url = stub.Url("/missing"), .user = holder, .http_client = http};
  const std::string url = stub.Url("/missing");
  EXPECT_EQ(NewClient(&missing).error().Message(),
            "get directory at '" + url + "': acme: error: 405 :: GET :: " + url +
                " :: urn:ietf:params:acme:error:malformed :: only POST-as-GET here");
}

TEST(NewClient, StoredRegistrationSignsWithItsKid) {
  AcmeStub stub;
  const crypto::PrivateKey key = NewKey();
  // The first client registers `key` with the stub, which gives a real key id to store.
  auto first = testing::StubClient(stub, key);
  const std::string kid = first->GetCore().jws().kid();
  // Only the URI is filled in; the empty body shows that signing needs nothing else from the
  // registration.
  RegistrationResource stored{.body = {}, .uri = kid};
  Config config{
      .ca_dir_url = stub.DirectoryUrl(),
      .user = std::make_shared<TestHolder>("", key, stored),
      .http_client = std::make_shared<const net::HttpClient>(net::HttpClientOptions{.proxy = ""})};
  auto client = NewClient(&config);
  ASSERT_TRUE(client);
  // The second client never calls Register, so this order can carry a key id only if it came from
  // the stored registration. The first client placed no order, so the last request to /new-order
  // is this one.
  ASSERT_TRUE((*client)->GetCore().Orders().New({"a.test"}));
  EXPECT_EQ(stub.RequestsTo("/new-order").back().header["kid"], kid);
}

TEST(DefaultHttpClient, TrustFromTheEnvironment) {
  TempDir dir;
  const auto ca = dir.path() / "ca.pem";
  const auto empty = dir.path() / "empty.pem";
  quillon::testing::WriteFile(ca, quillon::testing::MakeTestPki().ca_cert_pem);
  quillon::testing::WriteFile(empty, "not a certificate\n");
  {
    // Each case has its own block, so its ScopedEnv is destroyed before the next case begins.
    ScopedEnv env;
    // Cleared so that settings of the machine running the tests cannot change the defaults checked
    // below.
    env.Unset("VELA_CA_CERTIFICATES");
    env.Unset("VELA_CA_SERVER_NAME");
    auto options = DefaultHttpClientOptions();
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->use_system_roots);
    EXPECT_TRUE(options->extra_root_pem.empty());
    EXPECT_EQ(options->timeout, std::chrono::seconds(120));
    EXPECT_FALSE(options->proxy.has_value());  // from the environment
  }
  {
    // The same file is listed twice on purpose: the expected PEM text is its content twice over,
    // so the list is split at ";" and repeats are kept.
    ScopedEnv env{{"VELA_CA_CERTIFICATES", ca.string() + ";" + ca.string()},
                  {"VELA_CA_SYSTEM_CERT_POOL", "yes"},
                  {"VELA_CA_SERVER_NAME", "ca.internal"}};
    auto options = DefaultHttpClientOptions();
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->use_system_roots);  // "yes" is not a true text
    EXPECT_EQ(options->tls_server_name, "ca.internal");
    EXPECT_EQ(options->extra_root_pem,
              quillon::testing::ReadFile(ca) + quillon::testing::ReadFile(ca));
  }
  {
    // The counterpart of "yes" above: "True" with a capital is accepted, and system roots stay in
    // use beside the extra file.
    ScopedEnv env{{"VELA_CA_CERTIFICATES", ca.string()}, {"VELA_CA_SYSTEM_CERT_POOL", "True"}};
    EXPECT_TRUE(DefaultHttpClientOptions()->use_system_roots);
  }
  {
    ScopedEnv env{{"VELA_CA_CERTIFICATES", (dir.path() / "nope.pem").string()}};
    EXPECT_EQ(DefaultHttpClientOptions().error().Message(),
              "create certificates pool: error reading \"" + (dir.path() / "nope.pem").string() +
                  "\": open " + (dir.path() / "nope.pem").string() + ": No such file or directory");
  }
  {
    // The file can be read but holds no certificate. Only the start of the message is compared,
    // since the rest is not fixed by this test.
    ScopedEnv env{{"VELA_CA_CERTIFICATES", empty.string()}};
    EXPECT_THAT(DefaultHttpClientOptions().error().Message(),
                ::testing::StartsWith("create certificates pool: "));
  }
}

TEST(DefaultHttpClientDeathTest, BrokenTrustEndsTheProcess) {
  ScopedEnv env{{"VELA_CA_CERTIFICATES", "/nonexistent/ca.pem"}};
  // EXPECT_EXIT matches what the child process writes to stderr, so a capture left installed by
  // another test must not swallow the message.
  SetLogWriter(nullptr);
  EXPECT_EXIT(NewConfig(std::make_shared<TestHolder>("", NewKey())), ::testing::ExitedWithCode(1),
              "create certificates pool: error reading");
}

// Covers labels that must stay as they are (plain ASCII, the "*" label, IPv4 and IPv6 literals)
// and labels that need encoding. "Bücher" and "bücher" give the same result because the case is
// folded before encoding.
TEST(Idna, AsciiFormOfEachLabel) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"example.org", "example.org"},
      {"*.example.org", "*.example.org"},
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"bücher.example", "xn--bcher-kva.example"},
      {"*.münchen.de", "*.xn--mnchen-3ya.de"},
      {"Bücher.test", "xn--bcher-kva.test"},
  };
  for (const auto& [input, output] : cases) {
    auto ascii = ToAsciiDomain(input);
    ASSERT_TRUE(ascii) << input << ": " << ascii.error().Message();
    EXPECT_EQ(*ascii, output);
  }
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so there is no text to convert.
  EXPECT_FALSE(ToAsciiDomain("a\xff\xfe.test"));
}

TEST(Idna, UnconvertibleDomainIsSkippedAndLogged) {
  AcmeStub stub;
  auto client = testing::StubClient(stub);
  auto log = testing::LogCapture::Install();
  client->Challenge().SetHTTP01Provider(std::make_shared<testing::NullProvider>());
  // Obtain succeeds although one name is unusable: that name is dropped and the order goes on with
  // ok.test alone. The log shows the bad byte as the four characters \xff.
  ASSERT_TRUE(client->Certificate().Obtain({.domains = {"a\xff.test", "ok.test"}}));
  EXPECT_EQ(
      log->CountPrefix("[INFO] skip domain \"a\\xff.test\": unable to sanitize (punnycode): "), 1u);
  EXPECT_EQ(log->Count("[INFO] [ok.test] acme: Obtaining SAN certificate"), 1u);
}

}  // namespace
}  // namespace quillon::acme
