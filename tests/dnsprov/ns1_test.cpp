// The ns1 provider against the NS1 stand-in, which checks the X-NSONE-Key header, keeps one record
// per name and type with its answers and publishes every answer into knot.
#include "dnsprov/ns1.h"

#include <gtest/gtest.h>

#include "acme/dns01_record.h"
#include "acme/scoped_env.h"
#include "dnsprov/knot_zones.h"
#include "fakes/ns1.h"

namespace quillon::dnsprov::ns1 {
namespace {

// Starts from the defaults and sets only the key. A failed build is recorded by the expectation
// and comes back as null. The tests call this again for almost every step, so a clean-up runs in a
// provider that did not do the present and has to work from what the service holds.
std::shared_ptr<DNSProvider> NewProvider() {
  Config config = NewDefaultConfig();
  config.api_key = "ns1-api-key";
  auto provider = NewDNSProviderConfig(&config);
  EXPECT_TRUE(provider.has_value()) << provider.error().Message();
  return provider.value_or(nullptr);
}

// Takes its own copy, so a braced list can be passed and sorted in place. The challenge values are
// computed, so their order against "users" is not visible in the source; Served is compared with
// the sorted list.
std::vector<std::string> Sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

class Ns1Provider : public testing::KnotZones {
 protected:
  // The override replaces the base set-up, so it has to be called here, and first, or the base
  // fixture's own preparation would be skipped.
  void SetUp() override {
    KnotZones::SetUp();
    ns1_.AddZone("example.test");
  }

  // Must stay above env_: members are built in the order they are declared, and env_ needs the
  // running server's address. They are destroyed in reverse, so the variable's guard goes before
  // the server it names. The server only borrows knot_, which belongs to the base class.
  fakes::Ns1Server ns1_{{.knot = knot_.get()}};
  quillon::testing::ScopedEnv env_{{"QUILLON_ENDPOINT_NS1", ns1_.Url()}};
};

// The user's answer and two challenge answers share one record; each clean-up takes out its own
// answer and writes the others back, so the user's answer is all that is left.
TEST_F(Ns1Provider, AppendsToTheExistingRecordAndTakesOnlyItsOwnAnswerOut) {
  const std::string domain = "_acme-challenge.ns.example.test";
  // An answer already at the name forces the update path; without this record the first present
  // would create one instead.
  ns1_.AddRecord({.zone = "example.test", .domain = domain, .type = "TXT", .answers = {"users"}});
  // Two key authorizations for one domain give two different TXT values at the same name, so the
  // second present has to add to the first and not replace it.
  const std::string first = acme::GetChallengeInfo("ns.example.test", "a.thumb").value;
  const std::string second = acme::GetChallengeInfo("ns.example.test", "b.thumb").value;
  const std::string path = "/v1/zones/example.test/" + domain + "/TXT";

  ASSERT_TRUE(NewProvider()->Present("ns.example.test", "a", "a.thumb").has_value());
  ASSERT_TRUE(NewProvider()->Present("ns.example.test", "b", "b.thumb").has_value());
  EXPECT_EQ(log_->Count("[INFO] Update an existing record for [zone: example.test, fqdn: " +
                        domain + "., domain: ns.example.test]"),
            2u);
  // PUT creates a record and POST updates one, so two POSTs and no PUT show that the existing
  // record was extended both times.
  EXPECT_TRUE(ns1_.CallsOf("PUT").empty());
  const auto posts = ns1_.CallsOf("POST");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].target, path);
  EXPECT_EQ(posts[0].Header("X-NSONE-Key"), "ns1-api-key");
  // The record keeps its answers in the order they were added, so this list is not sorted, unlike
  // the one compared with what knot serves.
  EXPECT_EQ(ns1_.Records().at(0).answers, (std::vector<std::string>{"users", first, second}));
  EXPECT_EQ(Served(domain + "."), Sorted({"users", first, second}));

  ASSERT_TRUE(NewProvider()->CleanUp("ns.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(ns1_.Records().at(0).answers, (std::vector<std::string>{"users", second}));
  ASSERT_TRUE(NewProvider()->CleanUp("ns.example.test", "b", "b.thumb").has_value());
  // Each clean-up left at least one answer, so both were updates. A DELETE would have taken the
  // user's answer along with the record.
  EXPECT_TRUE(ns1_.CallsOf("DELETE").empty());
  EXPECT_EQ(ns1_.Records().at(0).answers, std::vector<std::string>{"users"});
  EXPECT_EQ(Served(domain + "."), std::vector<std::string>{"users"});

  // The record still exists but the answer is gone, and that is an error, not a silent success.
  EXPECT_EQ(NewProvider()->CleanUp("ns.example.test", "a", "a.thumb").error().Message(),
            "ns1: failed to delete record [zone: \"example.test\", domain: \"" + domain +
                "\"]: no answer \"" + first + "\" in the record");
}

// Without a record at the name, one is created with the settings' TTL, and deleted again when
// clean-up leaves it empty.
TEST_F(Ns1Provider, CreatesANewRecordAndDeletesItWhenEmpty) {
  const std::string domain = "_acme-challenge.new.example.test";
  const std::string value = acme::GetChallengeInfo("new.example.test", "a.thumb").value;
  // Nothing is stored at this name yet, so the provider has to create the record.
  ASSERT_TRUE(NewProvider()->Present("new.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(log_->Count("[INFO] Create a new record for [zone: example.test, fqdn: " + domain +
                        "., domain: new.example.test]"),
            1u);
  const auto puts = ns1_.CallsOf("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // The body is compared as text, so the key order and the lack of spaces count too. The domain
  // has no trailing dot, and 120 is the default TTL, which this test does not change.
  EXPECT_EQ(puts[0].body, R"({"answers":[{"answer":[")" + value + R"("]}],"domain":")" + domain +
                              R"(","ttl":120,"type":"TXT","zone":"example.test"})");
  EXPECT_EQ(Served(domain + "."), std::vector<std::string>{value});

  ASSERT_TRUE(NewProvider()->CleanUp("new.example.test", "a", "a.thumb").has_value());
  EXPECT_EQ(ns1_.CallsOf("DELETE").size(), 1u);
  EXPECT_TRUE(ns1_.Records().empty());
  EXPECT_TRUE(Served(domain + ".").empty());

  // Here the record itself is gone, so the service's 404 is passed on. In the test above, where
  // the record outlived the answer, the provider wrote the message itself.
  EXPECT_EQ(NewProvider()->CleanUp("new.example.test", "a", "a.thumb").error().Message(),
            "ns1: failed to delete record [zone: \"example.test\", domain: \"" + domain +
                "\"]: [status code: 404] record not found");
}

TEST_F(Ns1Provider, ZonesAreFoundByDnsAndReadFromNs1) {
  EXPECT_EQ(NewProvider()->Present("www.xn--fiqs8s.test", "a", "a.thumb").error().Message(),
            "ns1: failed to get zone [authZone: \"xn--fiqs8s.test\", fqdn: "
            "\"_acme-challenge.www.xn--fiqs8s.test.\"]: [status code: 404] zone not found");
  // This name fails one step earlier, in the DNS lookup. Only the start of the message is
  // compared, as the rest depends on how that lookup failed.
  EXPECT_TRUE(NewProvider()
                  ->Present("www.elsewhere.invalid", "a", "a.thumb")
                  .error()
                  .Message()
                  .starts_with("ns1: could not find zone: "));
}

TEST(Ns1Config, RejectsMissingCredentials) {
  EXPECT_EQ(NewDNSProviderConfig(nullptr).error().Message(),
            "ns1: the configuration of the DNS provider is nil");
  // Nothing fills in the key here, so the defaults on their own must be refused.
  Config config = NewDefaultConfig();
  EXPECT_EQ(config.settings.ttl, 120);
  EXPECT_EQ(NewDNSProviderConfig(&config).error().Message(), "ns1: credentials missing");
  quillon::testing::ScopedEnv env;
  // A value left in the process environment would replace the built-in address checked on the next
  // line.
  env.Unset("QUILLON_ENDPOINT_NS1");
  EXPECT_EQ(ApiBaseUrl(), "https://api.nsone.net/v1/");
}

}  // namespace
}  // namespace quillon::dnsprov::ns1
