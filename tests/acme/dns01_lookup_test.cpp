/*
 * Checks server list normalization, CNAME walking, zone discovery and propagation checks against
 * two kinds of DNS server: a scripted stub that counts its queries, and a knot instance shared by
 * one suite. The recursive server list, the zone cache and the exchange timeout are process-wide
 * state, so tests that send queries first create a ScopedDns, which points that state at the
 * test's own server. The stub tests count queries to tell a cached result from a fresh one. The
 * knot tests add records step by step and repeat the same check, so the order of the statements
 * matters within a test.
 */
#include "acme/dns01_lookup.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "acme/log.h"
#include "acme/wait.h"
#include "fakes/dns_stub.h"
#include "fakes/knot.h"
#include "line_capture.h"
#include "net/dns_query.h"

namespace quillon::acme {
namespace {

using fakes::DnsStub;
using fakes::Knot;
using namespace std::chrono_literals;

// Points the recursive list at `servers` with an empty zone cache and exchanges shorter than in
// production (no test here waits for a timeout), and puts everything back afterwards.
class ScopedDns {
 public:
  // The initializers read the old list and timeout before the body overwrites them, so instances
  // have to end in the reverse order of their creation.
  explicit ScopedDns(const std::vector<std::string>& servers)
      : saved_servers_(RecursiveNameservers()), saved_timeout_(net::DnsExchangeTimeout()) {
    SetRecursiveNameservers(servers);
    // A zone left by an earlier test would be answered without a query, which would upset the
    // counts taken from stub.seen().
    ClearZoneCache();
    net::SetDnsExchangeTimeout(5s);
  }
  ~ScopedDns() {
    SetRecursiveNameservers(saved_servers_);
    // Zones learned from this test's server must not reach the next test, whose server may answer
    // differently.
    ClearZoneCache();
    net::SetDnsExchangeTimeout(saved_timeout_);
  }

 private:
  std::vector<std::string> saved_servers_;
  std::chrono::milliseconds saved_timeout_;
};

TEST(ParseNameservers, AddsPort53AndBracketsIpv6) {
  // A bare IPv6 address is full of colons but has no port, so "2001:db8::1" becomes
  // "[2001:db8::1]:53". An entry that already has a colon after its host stays as it is, even
  // "host:" with an empty port.
  const std::vector<std::string> in = {"1.2.3.4",     "1.2.3.4:5353",   "::1",          "[::1]:53",
                                       "2001:db8::1", "ns.example.org", "[fe80::1]:54", "host:"};
  const std::vector<std::string> want = {
      "1.2.3.4:53",       "1.2.3.4:5353",      "[::1]:53",     "[::1]:53",
      "[2001:db8::1]:53", "ns.example.org:53", "[fe80::1]:54", "host:"};
  EXPECT_EQ(ParseNameservers(in), want);

  // The setter normalizes as well. ScopedDns later hands an already normalized list back to it,
  // which works because "[::1]:53" maps to itself.
  ScopedDns dns({"::1", "127.0.0.1:5353"});
  EXPECT_EQ(RecursiveNameservers(), (std::vector<std::string>{"[::1]:53", "127.0.0.1:5353"}));
}

TEST(ExtractSubDomain, PartInFrontOfTheZone) {
  struct Case {
    std::string domain, zone;
    std::string want;  // the subdomain, or the error text
    bool ok;
  };
  // Names compare without regard to case or a trailing dot, but the returned part keeps the case
  // of the input ("A"). Error texts show both names with the trailing dot, also where the input
  // had none.
  const Case cases[] = {
      {"_acme-challenge.www.example.org", "example.org", "_acme-challenge.www", true},
      {"_acme-challenge.example.org.", "example.org.", "_acme-challenge", true},
      {"A.Example.ORG", "example.org", "A", true},
      {"example.org", "example.org.",
       "no subdomain because the domain and the zone are identical: example.org.", false},
      {"www.example.net", "example.org", "www.example.net. is not a subdomain of example.org.",
       false},
      // Zones end at label boundaries.
      {"badexample.org", "example.org", "badexample.org. is not a subdomain of example.org.",
       false},
  };
  for (const auto& c : cases) {
    auto got = ExtractSubDomain(c.domain, c.zone);
    // Must stop the test on a mismatch: the next line reads either the value or the error,
    // depending on c.ok.
    ASSERT_EQ(got.has_value(), c.ok) << c.domain;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.domain;
  }
}

TEST(UpdateDomainWithCName, FollowsAtMost50Links) {
  DnsStub stub;
  // Builds c0 -> c1 up to c59 -> c60. That is 60 links, more than the limit of 50, and c60 has no
  // CNAME of its own, so it is the natural end.
  for (int i = 0; i < 60; ++i) {
    const std::string from = "c" + std::to_string(i) + ".chain.test.";
    const std::string to = "c" + std::to_string(i + 1) + ".chain.test.";
    stub.Set(from, "CNAME", {.answer = {from + " 60 IN CNAME " + to}});
  }
  ScopedDns dns({stub.address()});
  auto writer = std::make_shared<quillon::testing::LineCapture>();
  SetLogWriter(writer);

  EXPECT_EQ(UpdateDomainWithCName("c0.chain.test."), "c50.chain.test.");
  // One query per link followed: c0 to c49 are asked, and c50 is returned without a query of its
  // own.
  EXPECT_EQ(stub.seen().size(), 50u);
  // The end of a shorter chain is where it stops.
  EXPECT_EQ(UpdateDomainWithCName("C55.chain.test."), "c60.chain.test.");
  // An error code ends the walk at the current name.
  stub.Set("c60.chain.test.", "CNAME", {.rcode = net::kDnsRcodeServerFailure});
  EXPECT_EQ(UpdateDomainWithCName("c59.chain.test."), "c60.chain.test.");

  // Detached before ASSERT_FALSE, which leaves the test on failure and would otherwise keep the
  // capture installed for later tests.
  SetLogWriter(nullptr);
  const auto lines = writer->Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(
      lines.front().find(R"([INFO] Found CNAME entry for "c0.chain.test.": "c1.chain.test.")"),
      std::string::npos)
      << lines.front();
}

TEST(FindZoneByFqdn, ErrorsAndCacheWithAStub) {
  DnsStub stub;
  // Names without an entry of their own, such as a.b.long.test or nowhere, get NXDOMAIN and push
  // the search up one label.
  stub.SetDefault({.rcode = net::kDnsRcodeNameError});
  // In the SOA data the number after the serial is the refresh interval, here 0 and for long.test
  // 3600. It decides how long a found zone stays cached.
  stub.Set("short.test", "SOA",
           {.answer = {"short.test. 60 IN SOA ns1.short.test. h.short.test. 1 0 600 86400 60"}});
  stub.Set("long.test", "SOA",
           {.answer = {"long.test. 60 IN SOA ns1.long.test. h.long.test. 1 3600 600 86400 60"}});
  // Unlike NXDOMAIN, this code ends the search instead of moving it to the parent.
  stub.Set("broken.test", "SOA", {.rcode = net::kDnsRcodeServerFailure});
  // A resolver following the CNAME answers with the target zone's SOA too: still not the zone.
  stub.Set("alias.long.test", "SOA",
           {.answer = {"alias.long.test. 60 IN CNAME other.test.",
                       "other.test. 60 IN SOA ns1.other.test. h.other.test. 1 3600 600 86400 60"}});
  ScopedDns dns({stub.address()});

  // NXDOMAIN moves on to the parent.
  EXPECT_EQ(FindZoneByFqdn("a.b.long.test.").value_or("?"), "long.test.");
  EXPECT_EQ(FindZoneByFqdn("a.b.long.test.").value_or("?"), "long.test.");
  // The first lookup took three queries: a.b.long.test., b.long.test. and long.test.
  EXPECT_EQ(stub.seen().size(), 3u);  // the second lookup came from the cache
  // A refresh interval of 0 expires the entry at once.
  EXPECT_EQ(FindZoneByFqdn("short.test.").value_or("?"), "short.test.");
  EXPECT_EQ(FindZoneByFqdn("short.test.").value_or("?"), "short.test.");
  // Two more than before, one for each call, since the first result had already expired when the
  // second call came.
  EXPECT_EQ(stub.seen().size(), 5u);
  EXPECT_EQ(FindZoneByFqdn("alias.long.test.").value_or("?"), "long.test.");

  auto unexpected = FindZoneByFqdn("x.broken.test.");
  ASSERT_FALSE(unexpected.has_value());
  // x.broken.test. gives NXDOMAIN, then broken.test. gives SERVFAIL. The text names both the name
  // asked for and the one where the search stopped.
  EXPECT_EQ(unexpected.error().Message(),
            "[fqdn=x.broken.test.] unexpected response for 'broken.test.' "
            "[question='broken.test. IN SOA', code=SERVFAIL]");

  // Both labels give NXDOMAIN, so the search runs out of parents, and the error quotes the last
  // question sent.
  auto missing = FindZoneByFqdn("a.nowhere.");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "[fqdn=a.nowhere.] could not find the start of authority for 'a.nowhere.' "
            "[question='nowhere. IN SOA', code=NXDOMAIN]");
  // The DNS error stays reachable as a typed object inside the wrapping error, so callers need not
  // parse the text.
  ASSERT_NE(net::FindDnsError(missing.error()), nullptr);

  // The servers given, not the recursive list.
  ClearZoneCache();
  EXPECT_EQ(FindZoneByFqdnCustom("a.long.test.", {stub.address()}).value_or("?"), "long.test.");
  // Cached now: even an empty list finds it.
  EXPECT_EQ(FindZoneByFqdnCustom("a.long.test.", {}).value_or("?"), "long.test.");
  // Entries are kept per name looked up, not per zone: a.long.test. is cached, yet its sibling
  // b.long.test. still needs a server.
  EXPECT_EQ(FindZoneByFqdnCustom("b.long.test.", {}).error().Message(),
            "[fqdn=b.long.test.] could not find the start of authority for 'b.long.test.': "
            "empty list of nameservers");
}

// The knot instance is shared by the tests of a suite; every test uses its own names.
class KnotDnsTest : public ::testing::Test {
 protected:
  // Runs before the SetUp of the first test, which already needs the resolver address. Records
  // added by one test stay visible to the later ones, because the instance lives until the suite
  // ends.
  static void SetUpTestSuite() { knot_ = std::make_unique<Knot>(); }
  static void TearDownTestSuite() { knot_.reset(); }

  void SetUp() override { dns_ = std::make_unique<ScopedDns>(ResolverList()); }
  void TearDown() override { dns_.reset(); }

  // Dereferences knot_, so it may be called only while the suite's instance exists.
  static std::vector<std::string> ResolverList() { return {knot_->resolver_address()}; }

  static std::unique_ptr<Knot> knot_;
  std::unique_ptr<ScopedDns> dns_;
};

std::unique_ptr<Knot> KnotDnsTest::knot_;

TEST_F(KnotDnsTest, ZonesAndNameServers) {
  EXPECT_EQ(FindZoneByFqdn("_acme-challenge.www.example.test.").value_or("?"), "example.test.");
  // other.test. is no zone of its own, so the search goes up one label to test.
  EXPECT_EQ(FindZoneByFqdn("other.test.").value_or("?"), "test.");
  // A name with a CNAME is not a zone, even when the CNAME leads to one.
  knot_->AddRecord("apex-alias.example.test.", "CNAME", 60, "test.");
  EXPECT_EQ(FindZoneByFqdn("apex-alias.example.test.").value_or("?"), "example.test.");

  // Goes through the zone of the name, so a name below the apex gives the servers of example.test.
  // The names come back without a port.
  auto ns = LookupNameservers("_acme-challenge.example.test.");
  ASSERT_TRUE(ns.has_value()) << ns.error().Message();
  EXPECT_EQ(*ns, std::vector<std::string>{"ns1.example.test."});
  // The server's answer for this name is not NXDOMAIN, so the search fails at the first name and
  // never tries example.net.
  auto outside = LookupNameservers("x.example.net.");
  ASSERT_FALSE(outside.has_value());
  EXPECT_TRUE(outside.error().Message().starts_with(
      "could not find zone: [fqdn=x.example.net.] unexpected response for 'x.example.net.'"))
      << outside.error().Message();
}

TEST_F(KnotDnsTest, StandardTxtPropagation) {
  const std::string fqdn = "_acme-challenge.std.example.test.";
  auto before = CheckDnsPropagation(fqdn, "token-value");
  ASSERT_FALSE(before.has_value());
  // No value was found, so the list after the last colon is empty and the text ends in a blank.
  EXPECT_EQ(before.error().Message(),
            "authoritative nameservers: NS ns1.example.test.:53 did not return the expected TXT "
            "record [fqdn: _acme-challenge.std.example.test., value: token-value]: ");

  knot_->AddRecord(fqdn, "TXT", 60, "other-1");
  knot_->AddRecord(fqdn, "TXT", 60, "other-2");
  auto wrong = CheckDnsPropagation(fqdn, "token-value");
  ASSERT_FALSE(wrong.has_value());
  // A mismatch lists the values found, joined by " ,", which tells a stale record from a missing
  // one.
  EXPECT_TRUE(wrong.error().Message().ends_with(
      "[fqdn: _acme-challenge.std.example.test., value: token-value]: other-1 ,other-2"))
      << wrong.error().Message();

  // One match is enough: the two other values are still published beside it.
  knot_->AddRecord(fqdn, "TXT", 60, "token-value");
  EXPECT_EQ(CheckDnsPropagation(fqdn, "token-value").value_or(false), true);
  // Also at every recursive server when asked to.
  EXPECT_EQ(CheckDnsPropagation(fqdn, "token-value", {.recursive = true}).value_or(false), true);
  // With the authoritative check off, the failure comes from the recursive one, which names the
  // server by its configured address.
  auto absent = CheckDnsPropagation(fqdn, "absent", {.authoritative = false, .recursive = true});
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().Message(),
            "recursive nameservers: NS " + knot_->resolver_address() +
                " did not return the expected TXT record [fqdn: "
                "_acme-challenge.std.example.test., value: absent]: other-1 ,other-2 ,token-value");
  // With both checks off no server is asked, so even a value that was never published passes.
  EXPECT_EQ(CheckDnsPropagation(fqdn, "absent", {.authoritative = false, .recursive = false})
                .value_or(false),
            true);

  // Any type other than exactly "CNAME" is a TXT check.
  EXPECT_EQ(
      CheckDnsPropagationCustom("std.example.test", fqdn, "token-value", "TXT").value_or(false),
      true);
  // Lower case "cname" passes only because it runs the TXT check: the name has a TXT record and no
  // CNAME.
  EXPECT_EQ(
      CheckDnsPropagationCustom("std.example.test", fqdn, "token-value", "cname").value_or(false),
      true);
}

TEST_F(KnotDnsTest, TxtBehindACnameIsCheckedAtTheTargetsServers) {
  // The challenge name delegates to a name in another zone (test.), where the record lives.
  knot_->AddRecord("_acme-challenge.alias.example.test.", "CNAME", 60, "alias-target.test.");
  EXPECT_EQ(UpdateDomainWithCName("_acme-challenge.alias.example.test."), "alias-target.test.");
  auto before = CheckDnsPropagation("_acme-challenge.alias.example.test.", "v");
  ASSERT_FALSE(before.has_value());
  // The server is ns1.test., not ns1.example.test.: the CNAME is followed first, and the zone is
  // then looked up for the target.
  EXPECT_EQ(before.error().Message(),
            "authoritative nameservers: NS ns1.test.:53 returned NXDOMAIN for alias-target.test.");
  knot_->AddRecord("alias-target.test.", "TXT", 60, "v");
  EXPECT_EQ(CheckDnsPropagation("_acme-challenge.alias.example.test.", "v").value_or(false), true);
}

TEST_F(KnotDnsTest, CustomCnamePropagationAtTheFirstAuthoritativeServer) {
  const std::string fqdn = "_acme-challenge.cn.example.test.";
  auto before = CheckDnsPropagationCustom("cn.example.test", fqdn, "target.example.net", "CNAME");
  ASSERT_FALSE(before.has_value());
  EXPECT_EQ(
      before.error().Message(),
      "NS ns1.example.test.:53 returned no CNAME record for _acme-challenge.cn.example.test.");

  knot_->AddRecord(fqdn, "CNAME", 60, "target.example.net.");
  // The record holds the absolute name "target.example.net.", and the expected value matches with
  // or without its final dot.
  for (const char* value : {"target.example.net", "target.example.net."}) {
    auto r = CheckDnsPropagationCustom("cn.example.test", fqdn, value, "CNAME");
    // Reads the error only when there is no value, as a result can also hold a plain false.
    EXPECT_TRUE(r.has_value() && *r) << value << ": " << (r ? "false" : r.error().Message());
  }
  auto other = CheckDnsPropagationCustom("cn.example.test", fqdn, "elsewhere.example.net", "CNAME");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Message(),
            "NS ns1.example.test.:53 returned target.example.net. for "
            "_acme-challenge.cn.example.test.");
}

TEST_F(KnotDnsTest, ARecordThatNeverAppearsKeepsFailing) {
  const std::string fqdn = "_acme-challenge.never.example.test.";
  // The wrong value gives each round a mismatch to report, and it reappears at the end of the
  // final error.
  knot_->AddRecord(fqdn, "TXT", 60, "stale");
  int rounds = 0;
  // An error from the callback means "not yet" and does not end the wait. The last one is appended
  // to the time limit message.
  const core::Status waited = For("propagation", 1s, 200ms, [&]() -> core::Result<bool> {
    ++rounds;
    return CheckDnsPropagation(fqdn, "fresh");
  });
  ASSERT_FALSE(waited.has_value());
  // A limit of 1s at 200ms leaves room for about five rounds. The lower bound of three allows for
  // the time the DNS queries take.
  EXPECT_GE(rounds, 3);
  EXPECT_EQ(waited.error().Message(),
            "propagation: time limit exceeded: last error: authoritative nameservers: NS "
            "ns1.example.test.:53 did not return the expected TXT record [fqdn: "
            "_acme-challenge.never.example.test., value: fresh]: stale");
}

TEST_F(KnotDnsTest, HttpFrontPublishesAndCleansUp) {
  const std::string fqdn = "_acme-challenge.front.example.test.";
  httplib::Client client(knot_->front_url());
  // The same body serves both calls, so the cleanup names exactly the record that was published.
  const std::string body = R"({"fqdn":")" + fqdn + R"(","type":"TXT","value":"via-http"})";
  auto presented = client.Post("/present", body, "application/json");
  // The result is empty when no HTTP answer arrived, and reading the status would then be invalid.
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->status, 200) << presented->body;
  EXPECT_EQ(CheckDnsPropagation(fqdn, "via-http").value_or(false), true);

  auto cleaned = client.Post("/cleanup", body, "application/json");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->status, 200) << cleaned->body;
  EXPECT_FALSE(CheckDnsPropagation(fqdn, "via-http").has_value());

  // Copied before the malformed request below, so that request is not part of the count of two.
  const auto calls = knot_->front_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].path, "/present");
  EXPECT_EQ(calls[1].path, "/cleanup");
  EXPECT_EQ(calls[1].value, "via-http");

  // Without "fqdn" there is no name to publish under, and the front answers 400.
  auto bad = client.Post("/present", R"({"type":"TXT"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

}  // namespace
}  // namespace quillon::acme
