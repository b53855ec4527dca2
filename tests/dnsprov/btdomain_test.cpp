// The BT DNS provider against its stand-in, which recomputes each request's signature over the
// body as received and publishes the records it accepts into knot.
#include "dnsprov/btdomain.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/btdomain.h"

namespace quillon::dnsprov::btdomain {
namespace {

// Checks request signing on fixed inputs, then runs the provider against a server owned by the
// fixture and compares exact bodies, call order and the resulting records. Present looks up the
// domain's ID and type and then creates the record; CleanUp repeats that lookup, lists the records
// of the name and deletes the one with the challenge value. A domain missing from the listing ends
// either call early but successfully, whereas a refused listing is an error. Values are sorted
// before comparison because the digest has no predictable place among them.
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

constexpr char kKeyAuth[] = "token-1.thumbprint";
constexpr char kList[] = "/api/v1/dns/manage/list_domains";

TEST(BtDomainSignature, CoversTheExactBody) {
  const std::string body =
      R"({"domain_id":501,"domain_type":1,"record":"_acme-challenge","type":"TXT","value":"abc"})";
  // Computed independently from the documented form (HMAC-SHA256, hex).
  EXPECT_EQ(Sign("bt-account-7", "bt-secret-key", "1700000000", "post", "/api/v1/dns/record/create",
                 body),
            "8e6c8d6f276490822957da68cc9e05758770c7ee157d86a97c426aa9a7373226");
  std::string changed = body;
  // The body ends in c"} so the third byte from the end is the c of "abc", which becomes "abd"
  // while the JSON stays well formed.
  changed[changed.size() - 3] = 'd';  // one byte of the value
  EXPECT_EQ(Sign("bt-account-7", "bt-secret-key", "1700000000", "POST", "/api/v1/dns/record/create",
                 changed),
            "4df6772382b02d0d4bf168b43e2465eb4a14cd5c9654d7d87aa3a28ac8254722");
}

class BtDomainProvider : public testing::KnotZones {
 protected:
  DNSProvider NewProvider(std::string base_url) {
    Config config = NewDefaultConfig();
    config.account_id = "bt-account-7";
    config.access_key = "bt-access-key";
    config.secret_key = "bt-secret-key";
    config.base_url = std::move(base_url);
    return DNSProvider(std::move(config));
  }
  std::vector<std::string> HeldValues() const {
    std::vector<std::string> values;
    for (const auto& record : bt_.Records()) values.push_back(record.value);
    std::sort(values.begin(), values.end());
    return values;
  }

  // Uses knot_ from the base class, which is constructed before this member.
  fakes::BtDomainServer bt_{{.knot = knot_.get()}};
};

TEST_F(BtDomainProvider, PresentsAndDeletesOnlyTheChallengeValue) {
  // Also contains the keyword example.test and is added first, so the provider has to compare
  // names exactly and not take the first hit.
  bt_.AddDomain("shop.example.test");
  // The 2 is the domain type; it must come back as "domain_type":2 in the later requests, which
  // shows that it is taken from the listing.
  const int64_t id = bt_.AddDomain("example.test", 2);
  bt_.AddRecord(id, "_acme-challenge.www", "TXT", "someone-elses");
  const std::string value = acme::GetChallengeInfo("www.example.test", kKeyAuth).value;

  // Trailing slashes of the base URL do not reach the request path (which is signed).
  DNSProvider provider = NewProvider(bt_.Url() + "//");
  ASSERT_TRUE(provider.Present("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(HeldValues(), Sorted({value, "someone-elses"}));
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), Sorted({value, "someone-elses"}));

  ASSERT_TRUE(provider.CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  EXPECT_EQ(HeldValues(), std::vector<std::string>{"someone-elses"});
  EXPECT_EQ(Served("_acme-challenge.www.example.test."), std::vector<std::string>{"someone-elses"});

  const auto calls = bt_.Calls();
  // Two calls for Present (domain listing, create) and three for CleanUp (domain listing, record
  // listing, delete): the domain ID is not kept between them.
  ASSERT_EQ(calls.size(), 5u);
  for (const auto& call : calls) EXPECT_TRUE(call.signature_ok) << call.path;
  EXPECT_EQ(calls[0].path, kList);
  // Compared as text, so member order counts, and so does the page number being a string while
  // domain_id is a number.
  EXPECT_EQ(calls[0].body, R"({"keyword":"example.test","p":"1","rows":"100"})");
  EXPECT_EQ(calls[1].body, R"({"domain_id":)" + std::to_string(id) +
                               R"(,"domain_type":2,"record":"_acme-challenge.www","type":"TXT",)"
                               R"("value":")" +
                               value + R"("})");
  EXPECT_EQ(calls[3].path, "/api/v1/dns/record/list");
  // The search names the record but not its value, so the provider itself must tell its own value
  // from "someone-elses".
  EXPECT_EQ(calls[3].body, R"({"domain_id":)" + std::to_string(id) +
                               R"(,"domain_type":2,"p":"1","rows":"100",)"
                               R"("searchKey":"_acme-challenge.www"})");
  EXPECT_EQ(calls[4].path, "/api/v1/dns/record/delete");
}

TEST_F(BtDomainProvider, AZoneBeyondTheFirstHundredDomainsIsLeftAlone) {
  // These hundred names match the keyword too and fill the one page of 100 rows, which leaves
  // example.test as number 101, outside it.
  for (int i = 0; i < 100; ++i) bt_.AddDomain("shop" + std::to_string(i) + ".example.test");
  bt_.AddDomain("example.test");
  DNSProvider provider = NewProvider(bt_.Url());
  ASSERT_TRUE(provider.Present("www.example.test", "token-1", kKeyAuth).has_value());
  ASSERT_TRUE(provider.CleanUp("www.example.test", "token-1", kKeyAuth).has_value());
  // One listing per operation and nothing else: no second page is requested, and no record call
  // follows, although both operations reported success.
  EXPECT_EQ(bt_.Paths(), (std::vector<std::string>{kList, kList}));
  EXPECT_TRUE(bt_.Records().empty());
}

TEST_F(BtDomainProvider, RefusalsAndLookupFailures) {
  bt_.AddDomain("example.test");
  DNSProvider provider = NewProvider(bt_.Url());
  auto unknown = provider.MakeRequest("POST", "/api/v1/dns/record/nothing", {{"domain_id", 1}});
  EXPECT_EQ(unknown.error().Message(), "API 请求失败: 域名不存在");

  // Built by hand because NewProvider has the accepted secret fixed.
  Config wrong = NewDefaultConfig();
  wrong.account_id = "bt-account-7";
  wrong.access_key = "bt-access-key";
  wrong.secret_key = "not-the-secret";
  wrong.base_url = bt_.Url();
  DNSProvider unsigned_provider(wrong);
  EXPECT_EQ(unsigned_provider.MakeRequest("POST", kList, {{"p", "1"}}).error().Message(),
            "API 请求失败: 签名验证失败");
  // A refused listing is an error, not a domain the account does not hold: Present must not
  // report success without a record.
  EXPECT_EQ(unsigned_provider.GetDomainId("example.test.").error().Message(),
            "API 请求失败: 签名验证失败");
  EXPECT_EQ(unsigned_provider.Present("example.test", "token-1", kKeyAuth).error().Message(),
            "API 请求失败: 签名验证失败");
  // The same lookup with the right secret succeeds, so the refusals above come from the signature
  // and not from the domain.
  EXPECT_EQ(provider.GetDomainId("example.test.")->type, 1);

  auto outside = provider.Present("www.elsewhere.invalid", "token-1", kKeyAuth);
  EXPECT_TRUE(outside.error().Message().starts_with("无法获取域名的根域名: "))
      << outside.error().Message();
  auto apex = provider.Present("example.test", "?ignored", kKeyAuth);  // standard record only
  ASSERT_TRUE(apex.has_value()) << apex.error().Message();
  // For the zone's own name, the record is the bare label with no host part behind it.
  EXPECT_EQ(bt_.Records().at(0).record, "_acme-challenge");
}

TEST(BtDomainConfig, BaseUrlFromTheEnvironmentElseTheService) {
  quillon::testing::ScopedEnv env;
  // Clears a value that the surrounding shell may have set, which would otherwise hide the
  // default.
  env.Unset("BTDOMAIN_BASE_URL");
  EXPECT_EQ(NewDefaultConfig().base_url, kDefaultBaseUrl);
  env.Set("BTDOMAIN_BASE_URL", "http://127.0.0.1:9/");
  env.Set("BTDOMAIN_PROPAGATION_TIMEOUT", "45");
  const Config config = NewDefaultConfig();
  // The configuration keeps the trailing slash as given; it is dropped later, on the way to the
  // request path.
  EXPECT_EQ(config.base_url, "http://127.0.0.1:9/");
  EXPECT_EQ(config.settings.ttl, 600);
  EXPECT_EQ(DNSProvider(config).Timeout()->timeout, std::chrono::seconds(45));
}

}  // namespace
}  // namespace quillon::dnsprov::btdomain
