/*
 * Runs DnsQuery against stub servers on loopback and checks two sides: the message or error that
 * comes back, and the requests each stub recorded, which show how many servers were asked, in what
 * order and over which transport. The error tests compare whole texts, since these carry the
 * server and the question. The environment switch and the exchange timeout belong to the process,
 * so guards set them for one scope and put the old state back. Splitting and joining of host and
 * port is checked without a server.
 */
#include "net/dns_query.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "fakes/dns_stub.h"
#include "net/dns_error.h"

namespace quillon::net {
namespace {

using fakes::DnsStub;
using fakes::StubAnswer;

// Sets an environment variable for one scope, or removes it when the value is null. The destructor
// restores the earlier value, or removes the variable if it was not set before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

class ScopedTimeout {
 public:
  // The old value is read in the initializer list, before the body replaces it.
  explicit ScopedTimeout(std::chrono::milliseconds t) : old_(DnsExchangeTimeout()) {
    SetDnsExchangeTimeout(t);
  }
  ~ScopedTimeout() { SetDnsExchangeTimeout(old_); }

 private:
  std::chrono::milliseconds old_;
};

// A loopback UDP port nobody listens on: the kernel refuses datagrams to it at once.
std::string DeadServer() {
  // Binding to port 0 lets the kernel choose a free port and getsockname reads back which one.
  // Closing the socket then leaves that port without a receiver.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

TEST(DnsErrorTest, TextListsTheDetailsThatExist) {
  auto query = NewDnsQuery("Example.org", kDnsTypeTXT, true);
  ASSERT_TRUE(query.has_value());
  // Copied from the query, so the response carries the same question and the text can show it from
  // either message.
  DnsMessage response = *query;
  response.response = true;
  response.rcode = kDnsRcodeServerFailure;
  DnsMessage no_question = *query;
  no_question.question.clear();

  struct Case {
    DnsError error;
    std::string text;
  };
  const Case cases[] = {
      {{}, "DNS error"},
      {{.message = "empty list of nameservers"}, "empty list of nameservers"},
      {{.cause = core::Error("boom")}, "DNS error: boom"},
      {{.message = "DNS call error",
        .ns = "127.0.0.1:53",
        .query = *query,
        .cause = core::Error("read udp 127.0.0.1:53: i/o timeout")},
       "DNS call error: read udp 127.0.0.1:53: i/o timeout [ns=127.0.0.1:53, "
       "question='Example.org. IN TXT']"},
      {{.message = "unexpected response for 'Example.org.'", .response = response},
       "unexpected response for 'Example.org.' [question='Example.org. IN TXT', code=SERVFAIL]"},
      // A query without questions gives way to the response's.
      {{.message = "m", .query = no_question, .response = response},
       "m [question='Example.org. IN TXT', code=SERVFAIL]"},
      {{.message = "m", .ns = "[::1]:53"}, "m [ns=[::1]:53]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.Text(), c.text);

  const core::Error error =
      DnsError{.message = "DNS call error", .ns = "n:53", .cause = core::Error("inner")}.ToError();
  EXPECT_EQ(error.Message(), "DNS call error: inner [ns=n:53]");
  ASSERT_NE(error.Cause(), nullptr);
  EXPECT_EQ(error.Cause()->Message(), "inner");
  // One more layer around the error: the typed detail must still be found further down the chain
  // of causes.
  const core::Error wrapped = core::Error::Wrap("outer: " + error.Message(), error);
  ASSERT_NE(FindDnsError(wrapped), nullptr);
  EXPECT_EQ(FindDnsError(wrapped)->ns, "n:53");
}

TEST(DnsQueryTest, SendsOneQuestionWithEdnsAndTheRecursionFlagAsAsked) {
  DnsStub stub;
  // The name is given without its final dot and no options; the stub must see "a.test." with
  // recursion asked for.
  ASSERT_TRUE(DnsQuery("a.test", kDnsTypeTXT, {stub.address()}).has_value());
  ASSERT_TRUE(DnsQuery("b.test.", kDnsTypeSOA, {stub.address()}, {.recursive = false}));
  const auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].name, "a.test.");
  EXPECT_EQ(seen[0].type, "TXT");
  EXPECT_TRUE(seen[0].recursion_desired);
  EXPECT_EQ(seen[0].edns_udp_size, 4096);
  EXPECT_FALSE(seen[0].tcp);
  EXPECT_EQ(seen[1].type, "SOA");
  EXPECT_FALSE(seen[1].recursion_desired);
}

TEST(DnsQueryTest, DecodesRecords) {
  DnsStub stub;
  stub.Set("x.test", "ANY",
           {.answer = {"x.test. 60 IN TXT \"a b\" \"c\\\"d\"", "x.test. 30 IN CNAME y.test.",
                       "test. 60 IN SOA ns1.test. host.test. 7 3600 600 86400 60"}});
  auto r = DnsQuery("x.test", 255, {stub.address()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  ASSERT_EQ(r->answer.size(), 3u);
  // Quotes and escapes of the text form are gone from the fields. JoinedTxt puts the strings
  // together with nothing between them, so "a b" and c"d give a bc"d.
  EXPECT_EQ(r->answer[0].fields, (std::vector<std::string>{"a b", "c\"d"}));
  EXPECT_EQ(r->answer[0].JoinedTxt(), "a bc\"d");
  EXPECT_EQ(r->answer[1].Target(), "y.test.");
  EXPECT_EQ(r->answer[1].text, "x.test.\t30\tIN\tCNAME\ty.test.");
  EXPECT_EQ(r->answer[2].Target(), "ns1.test.");
  // The fields follow the record text, counted from 0: two names, the serial 7, then 3600.
  EXPECT_EQ(r->answer[2].fields.at(3), "3600");
}

TEST(DnsQueryTest, TruncatedUdpAnswerIsRepeatedOverTcp) {
  DnsStub stub;
  stub.Set("big.test", "TXT", {.answer = {"big.test. 60 IN TXT \"full\""}, .truncate_udp = true});
  // Removes the switch in case the machine sets it; with TCP from the start there would be no
  // truncated answer to repeat.
  ScopedEnv env("VELA_EXPERIMENTAL_DNS_TCP_ONLY", nullptr);
  auto r = DnsQuery("big.test.", kDnsTypeTXT, {stub.address()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_FALSE(r->truncated);
  ASSERT_EQ(r->answer.size(), 1u);
  EXPECT_EQ(r->answer[0].JoinedTxt(), "full");
  const auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[0].tcp);
  EXPECT_TRUE(seen[1].tcp);
}

TEST(DnsQueryTest, TcpOnlySwitchTakesTheBooleanTexts) {
  // "yes" is not among the accepted texts and leaves UDP in use, just as "false" does.
  const std::pair<const char*, bool> cases[] = {
      {"true", true}, {"1", true}, {"T", true}, {"yes", false}, {"false", false}};
  for (const auto& [value, tcp] : cases) {
    DnsStub stub;
    stub.Set("a.test", "TXT", {.answer = {"a.test. 60 IN TXT \"v\""}});
    ScopedEnv env("VELA_EXPERIMENTAL_DNS_TCP_ONLY", value);
    ASSERT_TRUE(DnsQuery("a.test.", kDnsTypeTXT, {stub.address()}).has_value()) << value;
    const auto seen = stub.seen();
    ASSERT_EQ(seen.size(), 1u) << value;
    EXPECT_EQ(seen[0].tcp, tcp) << value;
  }
}

TEST(DnsQueryTest, StopsAtTheFirstServerWithAnAnswer) {
  DnsStub refusing;
  // A refusal is a response without an answer, not a failed exchange, yet the query must still
  // move on to the next server.
  refusing.SetDefault({.rcode = kDnsRcodeRefused});
  DnsStub answering;
  answering.Set("a.test", "TXT", {.answer = {"a.test. 60 IN TXT \"v\""}});
  DnsStub never_asked;

  auto r = DnsQuery("a.test.", kDnsTypeTXT,
                    {refusing.address(), answering.address(), never_asked.address()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(r->rcode, kDnsRcodeSuccess);
  EXPECT_EQ(r->answer.size(), 1u);
  EXPECT_EQ(refusing.seen().size(), 1u);
  EXPECT_TRUE(never_asked.seen().empty());
}

TEST(DnsQueryTest, EmptyAnswersEverywhereGiveTheLastResponseWithoutError) {
  DnsStub first;
  DnsStub last;
  last.SetDefault({.rcode = kDnsRcodeNameError});
  auto r = DnsQuery("a.test.", kDnsTypeTXT, {first.address(), last.address()});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The name error comes from the second server, so this tells the last response from the first,
  // which was empty too.
  EXPECT_EQ(r->rcode, kDnsRcodeNameError);
  EXPECT_EQ(first.seen().size(), 1u);
}

TEST(DnsQueryTest, FailedExchangesAreJoinedWhenTheLastServerFails) {
  // The silent server costs the full timeout, so it is kept short.
  ScopedTimeout timeout(std::chrono::milliseconds(300));
  const std::string dead = DeadServer();
  DnsStub silent;
  silent.SetDefault({.drop = true});

  auto r = DnsQuery("a.test", kDnsTypeTXT, {dead, silent.address()});
  ASSERT_FALSE(r.has_value());
  // One line for each failed server, in the order they were asked. The two reasons differ: the
  // dead port refuses at once, the silent stub runs into the timeout.
  EXPECT_EQ(r.error().Message(),
            "DNS call error: read udp " + dead + ": Connection refused [ns=" + dead +
                ", question='a.test. IN TXT']\n" + "DNS call error: read udp " + silent.address() +
                ": i/o timeout [ns=" + silent.address() + ", question='a.test. IN TXT']");
  const DnsError* last = FindDnsError(r.error());
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->ns, silent.address());

  // A failure before a good answer leaves no error behind.
  DnsStub good;
  auto ok = DnsQuery("a.test", kDnsTypeTXT, {dead, good.address()});
  EXPECT_TRUE(ok.has_value());
}

TEST(DnsQueryTest, EmptyServerList) {
  auto r = DnsQuery("a.test", kDnsTypeTXT, {});
  ASSERT_FALSE(r.has_value());
  // No server was asked, so the text has no server or question part; the error still has the DNS
  // type.
  EXPECT_EQ(r.error().Message(), "empty list of nameservers");
  EXPECT_NE(FindDnsError(r.error()), nullptr);
}

TEST(DnsQueryTest, ServerHostNamesGoThroughTheGivenResolver) {
  DnsStub stub;
  stub.Set("a.test", "TXT", {.answer = {"a.test. 60 IN TXT \"v\""}});
  const std::string server = "ns1.example.test.:" + std::to_string(stub.port());
  std::vector<std::string> asked;
  DnsQueryOptions options{
      .recursive = false,
      .resolve_host = [&](std::string_view host) -> core::Result<std::vector<std::string>> {
        asked.emplace_back(host);
        return std::vector<std::string>{"127.0.0.1"};
      }};
  auto r = DnsQuery("a.test", kDnsTypeTXT, {server}, options);
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  // The resolver is asked once, for the host without its port and with the final dot still there.
  EXPECT_EQ(asked, std::vector<std::string>{"ns1.example.test."});
  EXPECT_EQ(r->answer.size(), 1u);

  // A failing lookup must look like a failed exchange: same prefix, with the server named as the
  // caller gave it, since no address is known.
  options.resolve_host = [](std::string_view) -> core::Result<std::vector<std::string>> {
    return core::Fail("lookup ns1.example.test.: no such host");
  };
  auto failed = DnsQuery("a.test", kDnsTypeTXT, {server}, options);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(),
            "DNS call error: lookup ns1.example.test.: no such host [ns=" + server +
                ", question='a.test. IN TXT']");
}

TEST(HostPortTest, SplitAndJoin) {
  struct Case {
    std::string text;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // A bare IPv6 address has no port that could be told from its last group, so it does not split;
  // in brackets, the port must follow directly behind a colon.
  const Case cases[] = {
      {"1.2.3.4:53", std::pair{"1.2.3.4", "53"}},
      {"[::1]:5353", std::pair{"::1", "5353"}},
      {"ns1.example.org.:53", std::pair{"ns1.example.org.", "53"}},
      {"1.2.3.4", std::nullopt},
      {"::1", std::nullopt},
      {"[::1]", std::nullopt},
      {"[::1]x:53", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = SplitHostPort(c.text);
    EXPECT_EQ(got.has_value(), c.parts.has_value()) << c.text;
    if (got && c.parts) {
      EXPECT_EQ(*got, *c.parts) << c.text;
    }
  }
  // Only a host that contains colons gets brackets, which makes this the inverse of the split.
  EXPECT_EQ(JoinHostPort("::1", "53"), "[::1]:53");
  EXPECT_EQ(JoinHostPort("1.2.3.4", "53"), "1.2.3.4:53");
}

}  // namespace
}  // namespace quillon::net
