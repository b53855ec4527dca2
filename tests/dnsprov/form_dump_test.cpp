// The debug dump of the query- and form-style clients: every exchange is shown, but never a
// credential, whether it travels in a query, a form body or comes back in an XML body.
#include <gtest/gtest.h>

#include "acme/scoped_env.h"
#include "dnsprov/cloudns.h"
#include "dnsprov/corvane.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/loopback_api.h"
#include "dnsprov/namecheap.h"
#include "dnsprov/westcn.h"
#include "fakes/cloudns.h"
#include "fakes/corvane.h"
#include "fakes/namecheap.h"
#include "fakes/stand_in_kit.h"
#include "fakes/westcn.h"

namespace quillon::dnsprov {
namespace {

using namespace std::chrono_literals;

constexpr char kKeyAuth[] = "token-1.thumbprint";

// Runs a provider with the dump switched on and hands the printed text to the test. The tests pair
// two checks: the secret is absent, and its masked form is present. Absence alone would also hold
// for a dump that dropped the parameter or the whole request.
class FormDump : public testing::KnotZones {
 protected:
  // Present and CleanUp of `provider` with the dump on; what it printed.
  template <typename Provider>
  std::string Dumped(const std::shared_ptr<Provider>& provider, const std::string& domain) {
    // ASSERT_NE can't be used here, because gtest's fatal assertions need a function that returns
    // void. The explicit return below keeps a null provider from being dereferenced.
    EXPECT_NE(provider, nullptr);
    if (provider == nullptr) return "";
    ::testing::internal::CaptureStdout();
    // Both results are kept and judged after the capture has ended. gtest prints its failure
    // reports to stdout, so a report made in between would end up in the text under test.
    auto present = provider->Present(domain, "token-1", kKeyAuth);
    auto cleanup = provider->CleanUp(domain, "token-1", kKeyAuth);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The streamed error text is evaluated only when the expectation fails, so error() isn't
    // called on a result that holds a value.
    EXPECT_TRUE(present.has_value()) << present.error().Message();
    EXPECT_TRUE(cleanup.has_value()) << cleanup.error().Message();
    // Without these two markers, a dump that printed nothing would satisfy the later checks that a
    // secret can't be found.
    EXPECT_NE(out.find("[HTTP Request]"), std::string::npos);
    EXPECT_NE(out.find("[HTTP Response]"), std::string::npos);
    return out;
  }

  quillon::testing::ScopedEnv env_{{"VELA_DEBUG_DNS_API_HTTP_CLIENT", "true"}};
};

TEST_F(FormDump, CloudnsHidesThePasswordOfEveryQuery) {
  fakes::CloudnsServer server({.polls_behind = 0});
  server.AddZone("example.test");
  env_.Set("QUILLON_ENDPOINT_CLOUDNS", server.Url());
  cloudns::Config config = cloudns::NewDefaultConfig();
  config.auth_id = "cloudns-auth-id";
  config.auth_password = "cloudns-auth-password";
  config.settings.polling_interval = 10ms;
  const std::string out =
      Dumped(cloudns::NewDNSProviderConfig(&config).value(), "www.example.test");
  EXPECT_EQ(out.find("cloudns-auth-password"), std::string::npos) << out;
  // The id stays readable right next to the mask, which shows that the value of one parameter is
  // replaced and not the query as a whole.
  EXPECT_NE(out.find("auth-id=cloudns-auth-id&auth-password=***"), std::string::npos) << out;
}

TEST_F(FormDump, NamecheapHidesTheKeyInQueriesFormsAndXml) {
  fakes::NamecheapServer server({});
  server.AddDomain("example", "test", {});
  env_.Set("QUILLON_ENDPOINT_NAMECHEAP", server.Url());
  env_.Set("QUILLON_ENDPOINT_IPECHO", server.Url());
  namecheap::Config config = namecheap::NewDefaultConfig();
  config.api_user = "nc-user";
  config.api_key = "nc-api-key-0123456789";
  const std::string out =
      Dumped(namecheap::NewDNSProviderConfig(&config).value(), "www.example.test");
  EXPECT_EQ(out.find("nc-api-key-0123456789"), std::string::npos) << out;
  EXPECT_NE(out.find("GET /xml.response?ApiUser=nc-user&ApiKey=***"), std::string::npos) << out;
  // The leading newline ties the match to the start of a line, where the form body begins. In the
  // request line of a query, ApiUser follows a question mark, so the GET above can't satisfy this
  // check.
  EXPECT_NE(out.find("\nApiUser=nc-user&ApiKey=***&UserName=nc-user"), std::string::npos) << out;

  // An answer that repeats the key (in an error text, an attribute) shows it masked too.
  LoopbackApi api;
  api.Answer(200,
             R"(<ApiResponse Status="ERROR" Key="nc-api-key-0123456789"><Errors><Error )"
             R"(Number="1011102">API Key nc-api-key-0123456789 is invalid</Error></Errors>)"
             R"(</ApiResponse>)",
             "text/xml");
  // A client built by hand talks to the scripted answer, so the captured text holds just the
  // exchange of this one GetHosts call.
  const namecheap::Client client("nc-user", "nc-api-key-0123456789", "127.0.0.1", nullptr,
                                 api.url("/xml.response"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(client.GetHosts("example", "test").has_value());
  const std::string xml = ::testing::internal::GetCapturedStdout();
  // The answer holds the key twice, in the Key attribute and in the error text. This one search
  // covers both places, while the next check shows that the text around the mask survives.
  EXPECT_EQ(xml.find("nc-api-key-0123456789"), std::string::npos) << xml;
  EXPECT_NE(xml.find("API Key *** is invalid"), std::string::npos) << xml;
}

TEST_F(FormDump, WestcnHidesTheTokenOfTheForm) {
  fakes::WestcnServer server({});
  env_.Set("QUILLON_ENDPOINT_WESTCN", server.Url());
  westcn::Config config = westcn::NewDefaultConfig();
  config.username = "west-user";
  config.password = "west-api-password";
  const std::string out = Dumped(westcn::NewDNSProviderConfig(&config).value(), "www.example.test");
  const auto calls = server.Calls();
  // One call comes from Present and one from CleanUp. The exact count also keeps the loop below
  // from passing because there was nothing to loop over.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(out.find(call.Param("token")), std::string::npos) << out;
  }
  EXPECT_EQ(out.find("west-api-password"), std::string::npos) << out;
  EXPECT_NE(out.find("&username=west-user&time="), std::string::npos) << out;
  EXPECT_NE(out.find("&token=***"), std::string::npos) << out;
}

TEST_F(FormDump, CorvaneHidesTheKeyOfEveryQuery) {
  fakes::CorvaneServer server({});
  env_.Set("QUILLON_ENDPOINT_CORVANE", server.Url());
  corvane::Config config = corvane::NewDefaultConfig();
  config.auth_user_id = "corvane-user";
  config.api_key = "corvane-api-key";
  const std::string out =
      Dumped(corvane::NewDNSProviderConfig(&config).value(), "www.example.test");
  EXPECT_EQ(out.find("corvane-api-key"), std::string::npos) << out;
  EXPECT_NE(out.find("auth-userid=corvane-user&api-key=***"), std::string::npos) << out;
}

}  // namespace
}  // namespace quillon::dnsprov
