// The namecheap provider against the Namecheap stand-in, which checks ApiUser, ApiKey and a
// ClientIp that must be the caller's whitelisted address, and replaces the whole host list on
// setHosts as the service does.
#include "dnsprov/namecheap.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "dnsprov/loopback_api.h"
#include "dnsprov/namecheap_proxy.h"
#include "dnsprov/public_suffix.h"
#include "fakes/namecheap.h"

namespace quillon::dnsprov::namecheap {
namespace {

using Host = fakes::NamecheapServer::Host;
constexpr char kKeyAuth[] = "token-1.thumbprint";

// A user's host list with every kind of record setHosts must carry through unchanged.
const std::vector<Host> kUserHosts = {
    {.name = "@", .type = "A", .address = "192.0.2.10", .mx_pref = "10", .ttl = "1800"},
    {.name = "www", .type = "CNAME", .address = "example.co.uk.", .mx_pref = "10", .ttl = "300"},
    {.name = "@", .type = "MX", .address = "mail.example.co.uk.", .mx_pref = "5", .ttl = "3600"},
    {.name = "@",
     .type = "TXT",
     .address = "v=spf1 include:_spf.test ~all & \"q\" <x>",
     .mx_pref = "10",
     .ttl = "1800"},
    // Another party's TXT record at the very name the challenge uses.
    {.name = "_acme-challenge.a.b",
     .type = "TXT",
     .address = "someone-else",
     .mx_pref = "10",
     .ttl = "60"},
};

class NamecheapProvider : public testing::KnotZones {
 protected:
  std::shared_ptr<DNSProvider> NewProvider(Config config) {
    auto provider = NewDNSProviderConfig(&config);
    EXPECT_TRUE(provider.has_value()) << provider.error().Message();
    return provider.value_or(nullptr);
  }
  Config TestConfig() const {
    Config config = NewDefaultConfig();
    config.api_user = "nc-user";
    config.api_key = "nc-api-key-0123456789";
    return config;
  }
  std::vector<fakes::ParamCall> CallsOf(const std::string& command) const {
    return CallsOf(namecheap_, command);
  }
  static std::vector<fakes::ParamCall> CallsOf(const fakes::NamecheapServer& server,
                                               const std::string& command) {
    std::vector<fakes::ParamCall> calls;
    for (const auto& call : server.Calls()) {
      if (call.Param("Command") == "namecheap.domains.dns." + command) calls.push_back(call);
    }
    return calls;
  }

  fakes::NamecheapServer namecheap_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_NAMECHEAP", namecheap_.Url()},
                                   {"QUILLON_ENDPOINT_IPECHO", namecheap_.Url()}};
};

TEST_F(NamecheapProvider, MultiLabelSuffixSplitAndEveryOtherHostSurvives) {
  // knot serves no co.uk: this account's records stay with the stand-in.
  fakes::NamecheapServer namecheap({});
  env_.Set("QUILLON_ENDPOINT_NAMECHEAP", namecheap.Url());
  namecheap.AddDomain("example", "co.uk", kUserHosts, "MXE");
  auto provider = NewProvider(TestConfig());
  const std::string value = acme::GetChallengeInfo("a.b.example.co.uk", kKeyAuth).value;
  ASSERT_TRUE(provider->Present("a.b.example.co.uk", "token-1", kKeyAuth).has_value());

  const auto gets = CallsOf(namecheap, "getHosts");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].method, "GET");
  EXPECT_EQ(gets[0].Param("SLD"), "example");
  EXPECT_EQ(gets[0].Param("TLD"), "co.uk");
  // The client address came from the echo service: the address the API sees.
  EXPECT_EQ(gets[0].Param("ClientIp"), "127.0.0.1");
  const auto sets = CallsOf(namecheap, "setHosts");
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(sets[0].method, "POST");
  EXPECT_EQ(sets[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sets[0].target, "/xml.response");  // everything, the key too, in the form body
  EXPECT_EQ(sets[0].Param("EmailType"), "MXE");
  std::vector<Host> expected = kUserHosts;
  expected.push_back({.name = "_acme-challenge.a.b",
                      .type = "TXT",
                      .address = value,
                      .mx_pref = "10",
                      .ttl = "120"});
  EXPECT_EQ(namecheap.Hosts("example", "co.uk"), expected);
  EXPECT_EQ(sets[0].Param("HostName6"), "_acme-challenge.a.b");
  EXPECT_EQ(sets[0].Param("RecordType6"), "TXT");
  EXPECT_EQ(sets[0].Param("Address6"), value);
  EXPECT_EQ(sets[0].Param("MXPref6"), "10");
  EXPECT_EQ(sets[0].Param("TTL6"), "120");

  ASSERT_TRUE(provider->CleanUp("a.b.example.co.uk", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(CallsOf(namecheap, "setHosts").size(), 2u);
  EXPECT_EQ(namecheap.Hosts("example", "co.uk"), kUserHosts);
  EXPECT_EQ(namecheap.LastEmailType("example", "co.uk"), "MXE");

  // Nothing of ours is left: getHosts only, no setHosts.
  ASSERT_TRUE(provider->CleanUp("a.b.example.co.uk", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(CallsOf(namecheap, "getHosts").size(), 3u);
  EXPECT_EQ(CallsOf(namecheap, "setHosts").size(), 2u);
}

TEST_F(NamecheapProvider, TheRegisteredDomainItselfAndPublishingIntoDns) {
  namecheap_.AddDomain("example", "test", {});
  Config config = TestConfig();
  config.debug = true;
  auto provider = NewProvider(config);
  EXPECT_EQ(log_->Count("Client IP: 127.0.0.1"), 1u);

  const std::string apex = acme::GetChallengeInfo("example.test", kKeyAuth).value;
  ASSERT_TRUE(provider->Present("example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(CallsOf("setHosts").at(0).Param("HostName1"), "_acme-challenge.");
  EXPECT_EQ(Served("_acme-challenge.example.test."), std::vector<std::string>{apex});
  const std::string www = acme::GetChallengeInfo("www.example.test", "token-2.thumbprint").value;
  ASSERT_TRUE(provider->Present("www.example.test", "token-2", "token-2.thumbprint").has_value());
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{www});
  // With Debug each host of the list written is logged.
  const std::string line = "TXT   " + std::string("_acme-challenge.www") + std::string(11, ' ') +
                           " 120    " + www + std::string(70 - www.size(), ' ');
  EXPECT_EQ(log_->Count(line), 1u) << ::testing::PrintToString(log_->Lines());

  ASSERT_TRUE(provider->CleanUp("example.test", "token-1", kKeyAuth).has_value());
  ASSERT_TRUE(provider->CleanUp("www.example.test", "token-2", "token-2.thumbprint").has_value());
  EXPECT_TRUE(namecheap_.Hosts("example", "test").empty());
  EXPECT_TRUE(Served("_acme-challenge.www.example.test.").empty());
  EXPECT_TRUE(Served("_acme-challenge.example.test.").empty());
}

TEST_F(NamecheapProvider, ServiceRefusals) {
  namecheap_.AddDomain("example", "test", {});
  Config config = TestConfig();
  config.api_key = "";
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "namecheap: credentials missing");
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "namecheap: the configuration of the DNS provider is nil");

  config = TestConfig();
  config.api_key = "not-the-key";
  EXPECT_EQ(NewProvider(config)->Present("www.example.test", "t", kKeyAuth).error().Message(),
            "namecheap: API Key is invalid or API access has not been enabled [1011102]");
  config = TestConfig();
  config.client_ip = "192.0.2.1";  // not whitelisted, and not where the call comes from
  EXPECT_EQ(NewProvider(config)->Present("www.example.test", "t", kKeyAuth).error().Message(),
            "namecheap: Invalid request IP: 127.0.0.1 [1011150]");
  auto provider = NewProvider(TestConfig());
  EXPECT_EQ(provider->Present("www.other.test", "t", kKeyAuth).error().Message(),
            "namecheap: Domain name not found [2019166]");
  EXPECT_EQ(provider->Present("co.uk", "t", kKeyAuth).error().Message(),
            "namecheap: invalid domain name \"co.uk\"");
  EXPECT_TRUE(CallsOf("setHosts").empty());
}

// Answers that do not carry the host list must never lead to a setHosts: it would replace the
// user's records with the challenge alone.
TEST(NamecheapClient, AnswersWithoutAHostListWriteNothing) {
  LoopbackApi api;
  const Client client("u", "k", "127.0.0.1", nullptr, api.url("/xml.response"));
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  const std::vector<Case> cases = {
      {200, R"(<ApiResponse Status="ERROR"><Errors /></ApiResponse>)",
       "unexpected API status \"ERROR\""},
      {200, R"(<ApiResponse Status="OK"><Errors /><CommandResponse /></ApiResponse>)",
       "getHosts: the answer holds no DomainDNSGetHostsResult"},
      {200, "<html>maintenance</html>",
       "unable to unmarshal response: [status code: 200] body: "
       "<html>maintenance</html> error: expected element type "
       "<ApiResponse> but have <html>"},
      {200, "not xml", ""},
      {503, "busy", "unexpected status code: [status code: 503] body: busy"},
      {200,
       R"(<ApiResponse Status="ERROR"><Errors><Error Number="2030166">Edit permission for domain is not supported</Error><Error Number="1">second</Error></Errors></ApiResponse>)",
       "Edit permission for domain is not supported [2030166]"},
  };
  for (const Case& c : cases) {
    api.Answer(c.status, c.body, "text/xml");
    auto hosts = client.GetHosts("example", "test");
    ASSERT_FALSE(hosts.has_value()) << c.body;
    if (c.error.empty()) {
      EXPECT_TRUE(hosts.error().Message().starts_with("unable to unmarshal response:"))
          << hosts.error().Message();
    } else {
      EXPECT_EQ(hosts.error().Message(), c.error);
    }
  }
  api.Answer(
      200,
      R"(<ApiResponse Status="OK"><CommandResponse><DomainDNSSetHostsResult IsSuccess="false" /></CommandResponse></ApiResponse>)",
      "text/xml");
  EXPECT_EQ(client.SetHosts("example", "test", {}).error().Message(), "setHosts failed");
  const auto seen = api.seen();
  EXPECT_EQ(
      std::count_if(seen.begin(), seen.end(), [](const auto& r) { return r.method == "POST"; }), 1);
}

TEST(NamecheapDomains, SplitAtThePublicSuffix) {
  struct Case {
    std::string domain, tld, sld, host;
  };
  const std::vector<Case> cases = {
      {"a.b.example.co.uk", "co.uk", "example", "a.b"},
      {"example.co.uk", "co.uk", "example", ""},
      {"www.example.test", "test", "example", "www"},  // no rule: the last label
      {"example.com.", "com", "example", ""},
      {"Shop.Example.COM", "COM", "Example", "Shop"},
  };
  for (const Case& c : cases) {
    auto parts = SplitDomain(c.domain);
    ASSERT_TRUE(parts.has_value()) << c.domain << ": " << parts.error().Message();
    EXPECT_EQ(parts->tld, c.tld) << c.domain;
    EXPECT_EQ(parts->sld, c.sld) << c.domain;
    EXPECT_EQ(parts->host, c.host) << c.domain;
  }
  for (const auto& [suffix, shown] : std::vector<std::pair<std::string, std::string>>{
           {"co.uk", "co.uk"}, {"uk", "uk"}, {"com.", "com"}}) {
    EXPECT_EQ(SplitDomain(suffix).error().Message(), "invalid domain name \"" + shown + "\"");
  }
}

TEST(NamecheapProxy, VariablesAndTheirOrder) {
  quillon::testing::ScopedEnv env{{"NAMECHEAP_HTTPS_PROXY", ""},
                                  {"namecheap_https_proxy", ""},
                                  {"HTTPS_PROXY", "http://plain:3128"},
                                  {"https_proxy", "http://lower:3128"},
                                  {"NAMECHEAP_HTTP_PROXY", ""},
                                  {"namecheap_http_proxy", ""},
                                  {"HTTP_PROXY", "http://plain-http:3128"},
                                  {"NAMECHEAP_NO_PROXY", ""},
                                  {"namecheap_no_proxy", ""},
                                  {"NO_PROXY", ""},
                                  {"no_proxy", ""},
                                  {"REQUEST_METHOD", ""},
                                  {"NAMECHEAP_REQUEST_METHOD", ""},
                                  {"namecheap_request_method", ""},
                                  {"request_method", ""}};
  EXPECT_EQ(ProxySettingsFromEnvironment().https_proxy, "http://plain:3128");
  env.Set("namecheap_https_proxy", "http://lower-prefixed:3128");
  EXPECT_EQ(ProxySettingsFromEnvironment().https_proxy, "http://lower-prefixed:3128");
  env.Set("NAMECHEAP_HTTPS_PROXY", "http://prefixed:3128");
  EXPECT_EQ(ProxySettingsFromEnvironment().https_proxy, "http://prefixed:3128");
  EXPECT_EQ(ProxySettingsFromEnvironment().http_proxy, "http://plain-http:3128");
  // In a CGI environment HTTP_PROXY may come from a request header: only the prefixed one counts.
  env.Set("REQUEST_METHOD", "GET");
  EXPECT_EQ(ProxySettingsFromEnvironment().http_proxy, "");
  env.Set("NAMECHEAP_HTTP_PROXY", "http://prefixed-http:3128");
  EXPECT_EQ(ProxySettingsFromEnvironment().http_proxy, "http://prefixed-http:3128");

  const ProxySettings settings{.http_proxy = "http://p:1",
                               .https_proxy = "http://ps:2",
                               .no_proxy =
                                   " internal.test, .corp.test,10.0.0.0/8,192.0.2.7,"
                                   "svc.test:8443"};
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.namecheap.com/xml.response", "http://ps:2"},
      {"http://api.namecheap.com/xml.response", "http://p:1"},
      {"http://127.0.0.1:8080/x", ""},
      {"http://localhost/x", ""},
      {"http://[::1]:80/x", ""},
      {"https://internal.test/x", ""},
      {"https://a.internal.test/x", ""},
      {"https://notinternal.test/x", "http://ps:2"},
      {"https://corp.test/x", "http://ps:2"},  // ".corp.test": subdomains only
      {"https://x.corp.test/x", ""},
      {"https://10.1.2.3/x", ""},
      {"https://192.0.2.7/x", ""},
      {"https://192.0.2.8/x", "http://ps:2"},
      {"https://svc.test:8443/x", ""},
      {"https://svc.test/x", "http://ps:2"},
  };
  for (const auto& [url, proxy] : cases) EXPECT_EQ(ProxyFor(settings, url), proxy) << url;
  EXPECT_EQ(ProxyFor({.https_proxy = "http://ps:2", .no_proxy = "*"}, "https://a.test/"), "");
}

// The proxy the variables name is the one the client talks through: a loopback proxy receives
// the request for a host that is never resolved here.
TEST(NamecheapProxy, RequestsGoThroughTheProxy) {
  LoopbackApi proxy;
  proxy.Answer(200,
               R"(<ApiResponse Status="OK"><CommandResponse><DomainDNSGetHostsResult>)"
               R"(<host Name="@" Type="A" Address="192.0.2.1" MXPref="10" TTL="1800" />)"
               R"(</DomainDNSGetHostsResult></CommandResponse></ApiResponse>)",
               "text/xml");
  quillon::testing::ScopedEnv env{{"NAMECHEAP_HTTP_PROXY", proxy.url()},
                                  {"NAMECHEAP_NO_PROXY", "other.invalid"}};
  const std::string url = "http://api.namecheap.invalid/xml.response";
  const Client client("u", "k", "127.0.0.1", WithProxyFor(nullptr, url), url);
  auto hosts = client.GetHosts("example", "test");
  ASSERT_TRUE(hosts.has_value()) << hosts.error().Message();
  ASSERT_EQ(hosts->hosts.size(), 1u);
  EXPECT_EQ(hosts->hosts[0].address, "192.0.2.1");
  ASSERT_EQ(proxy.seen().size(), 1u);
  EXPECT_TRUE(proxy.seen()[0].target.starts_with(url + "?")) << proxy.seen()[0].target;
}

TEST(NamecheapClientIp, TheEchoMustAnswerAnAddress) {
  LoopbackApi echo;
  echo.Answer(200, " 203.0.113.9\n", "text/plain");
  EXPECT_EQ(LookupClientIp(nullptr, echo.url("/getip"), false).value(), "203.0.113.9");
  echo.Answer(200, "<html>rate limited</html>", "text/html");
  EXPECT_EQ(LookupClientIp(nullptr, echo.url("/getip"), false).error().Message(),
            "the IP echo service answered \"<html>rate limited</html>\", not an IP address");
  echo.Answer(502, "bad gateway", "text/plain");
  EXPECT_EQ(LookupClientIp(nullptr, echo.url("/getip"), false).error().Message(),
            "unexpected status code: [status code: 502] body: bad gateway");

  quillon::testing::ScopedEnv env{{"QUILLON_ENDPOINT_NAMECHEAP", ""},
                                  {"QUILLON_ENDPOINT_IPECHO", ""}};
  EXPECT_EQ(ApiUrl(false), "https://api.namecheap.com/xml.response");
  EXPECT_EQ(ApiUrl(true), "https://api.sandbox.namecheap.com/xml.response");
  EXPECT_EQ(IpEchoUrl(), "https://dynamicdns.park-your-domain.com/getip");
  env.Set("NAMECHEAP_SANDBOX", "true");
  EXPECT_EQ(NewDefaultConfig().base_url, "https://api.sandbox.namecheap.com/xml.response");
  env.Set("QUILLON_ENDPOINT_NAMECHEAP", "http://127.0.0.1:9");
  EXPECT_EQ(NewDefaultConfig().base_url, "http://127.0.0.1:9/xml.response");
}

}  // namespace
}  // namespace quillon::dnsprov::namecheap
