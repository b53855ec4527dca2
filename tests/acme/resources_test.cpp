// Resource services: accounts, orders, empty-URL refusals, renewal info, Link headers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acme/client.h"
#include "acme/link.h"
#include "acme_test_support.h"
#include "fakes/acme_stub.h"
#include "fakes/loopback_tls.h"

namespace quillon::acme {
namespace {

using quillon::testing::AcmeStub;
using testing::NewKey;
using testing::ProblemReply;
using testing::StubClient;

TEST(Registration, ConflictMeansTheKeyAlreadyHasAnAccount) {
  AcmeStub stub;
  stub.options().conflict_on_existing = true;
  const crypto::PrivateKey key = NewKey();
  auto first = StubClient(stub, key);
  const std::string account_url = first->GetCore().jws().kid();
  ASSERT_FALSE(account_url.empty());

  net::HttpClientOptions http;
  http.proxy = "";
  Config config;
  config.ca_dir_url = stub.DirectoryUrl();
  config.user = std::make_shared<testing::TestHolder>("ops@example.test", key);
  config.http_client = std::make_shared<const net::HttpClient>(http);
  auto client = NewClient(&config);
  ASSERT_TRUE(client);
  auto again = (*client)->Registration().Register(true);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->uri, account_url);
  EXPECT_EQ(again->body.status, "");
  EXPECT_EQ((*client)->GetCore().jws().kid(), account_url);
  // The key id is in use at once.
  EXPECT_TRUE((*client)->GetCore().Orders().New({"a.test"}));
  const auto sent = stub.RequestsTo("/new-account").back();
  EXPECT_EQ(core::ParseJson(sent.payload).value(),
            (core::Json{{"contact", {"mailto:ops@example.test"}}, {"termsOfServiceAgreed", true}}));
}

TEST(Orders, IdentifiersAndOptionsAsSent) {
  AcmeStub stub;
  auto client = StubClient(stub);
  OrderOptions options;
  options.not_before = core::Time::Utc(core::SysNanos(std::chrono::seconds(1893553445)));
  options.profile = "shortlived";
  options.replaces_cert_id = "aYhba4dGQEHhs3uEe6CuLN4ByNQ.AIdlQyE";  // no renewalInfo: not sent
  auto order = client->GetCore().Orders().NewWithOptions(
      {"a.test", "192.0.2.7", "a.test", "*.w.test", "2001:db8::1"}, options);
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->location, order->order.finalize.substr(0, order->order.finalize.size() - 9));
  const auto sent = core::ParseJson(stub.RequestsTo("/new-order").back().payload).value();
  EXPECT_EQ(sent, (core::Json{{"identifiers",
                               {{{"type", "dns"}, {"value", "a.test"}},
                                {{"type", "ip"}, {"value", "192.0.2.7"}},
                                {{"type", "dns"}, {"value", "*.w.test"}},
                                {{"type", "ip"}, {"value", "2001:db8::1"}}}},
                              {"notBefore", "2030-01-02T03:04:05Z"},
                              {"profile", "shortlived"}}));
}

TEST(Orders, ServerThatChangesTheIdentifiersIsRefused) {
  AcmeStub stub;
  auto client = StubClient(stub);
  stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return AcmeStub::Reply{
        .status = 201,
        .body = R"({"status":"pending","identifiers":[{"type":"dns","value":"b.test"}]})",
        .headers = {{"Location", stub.Url("/order/99")}}};
  });
  auto order = client->GetCore().Orders().New({"b.test", "a.test"});
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().Message(),
            "order identifiers have been modified by the ACME server (RFC8555 §7.4): "
            "[{Type:dns Value:a.test} {Type:dns Value:b.test}] != [{Type:dns Value:b.test}]");
}

TEST(Orders, AlreadyReplacedIsRetriedOnceWithoutReplaces) {
  AcmeStub stub;
  stub.options().renewal_info = true;
  auto client = StubClient(stub);
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order" || !r.payload.contains("replaces")) return std::nullopt;
    return ProblemReply(409, "alreadyReplaced", "already replaced");
  });
  auto order = client->GetCore().Orders().NewWithOptions(
      {"a.test"}, OrderOptions{.replaces_cert_id = "abc.def"});
  ASSERT_TRUE(order) << order.error().Message();
  const auto requests = stub.RequestsTo("/new-order");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(core::ParseJson(requests[0].payload).value()["replaces"], "abc.def");
  EXPECT_FALSE(core::ParseJson(requests[1].payload).value().contains("replaces"));

  // A second alreadyReplaced is returned.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return ProblemReply(409, "alreadyReplaced", "already replaced");
  });
  auto twice = client->GetCore().Orders().NewWithOptions({"a.test"},
                                                         OrderOptions{.replaces_cert_id = "x.y"});
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().Find<AlreadyReplacedError>(), nullptr);
  EXPECT_EQ(stub.RequestsTo("/new-order").size(), 4u);
}

TEST(Orders, MalformedNamingReplacesIsRetriedWithoutIt) {
  AcmeStub stub;
  stub.options().renewal_info = true;
  stub.options().refuse_replaces = "malformed";
  auto client = StubClient(stub);
  auto order = client->GetCore().Orders().NewWithOptions(
      {"a.test"}, OrderOptions{.replaces_cert_id = "abc.def"});
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(stub.ReplacesSent(), (std::vector<std::string>{"abc.def", ""}));

  // Another malformed problem is the order's own fault: returned at once.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return ProblemReply(400, "malformed", "identifier list is too long");
  });
  auto refused = client->GetCore().Orders().NewWithOptions(
      {"a.test"}, OrderOptions{.replaces_cert_id = "abc.def"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(stub.ReplacesSent().size(), 3u);

  // Without "replaces" nothing is sent again.
  stub.SetIntercept([](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    if (r.path != "/new-order") return std::nullopt;
    return ProblemReply(409, "alreadyReplaced", "already replaced");
  });
  ASSERT_FALSE(client->GetCore().Orders().New({"a.test"}));
  EXPECT_EQ(stub.ReplacesSent().size(), 4u);
}

TEST(Resources, EmptyUrlsAreRefusedBeforeAnyRequest) {
  AcmeStub stub;
  auto client = StubClient(stub);
  Core& core = client->GetCore();
  const std::size_t before = stub.Requests().size();
  const auto text = [](const auto& result) {
    return result ? std::string("(success)") : result.error().Message();
  };
  EXPECT_EQ(text(core.Accounts().Get("")), "account[get]: empty URL");
  EXPECT_EQ(text(core.Accounts().Update("", {})), "account[update]: empty URL");
  EXPECT_EQ(text(core.Accounts().Deactivate("")), "account[deactivate]: empty URL");
  EXPECT_EQ(text(core.Orders().Get("")), "order[get]: empty URL");
  EXPECT_EQ(text(core.Authorizations().Get("")), "authorization[get]: empty URL");
  EXPECT_EQ(text(core.Authorizations().Deactivate("")), "authorization[deactivate]: empty URL");
  EXPECT_EQ(text(core.Challenges().New("")), "challenge[new]: empty URL");
  EXPECT_EQ(text(core.Challenges().Get("")), "challenge[get]: empty URL");
  EXPECT_EQ(text(core.Certificates().Get("", true)), "certificate[get]: empty URL");
  EXPECT_EQ(text(core.Certificates().GetRenewalInfo("x")),
            "renewalInfo[get/post]: server does not advertise a renewal info endpoint");
  EXPECT_EQ(stub.Requests().size(), before);
}

TEST(Resources, RenewalInfoIsAPlainGetBelowTheAdvertisedUrl) {
  AcmeStub stub;
  stub.options().renewal_info = true;
  auto client = StubClient(stub);
  auto empty = client->GetCore().Certificates().GetRenewalInfo("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "renewalInfo[get]: 'certID' cannot be empty");
  auto info = client->GetCore().Certificates().GetRenewalInfo("aaa.bbb");
  ASSERT_TRUE(info) << info.error().Message();
  EXPECT_EQ(info->status, 200);
  EXPECT_EQ(stub.Requests().back().method, "GET");
  EXPECT_EQ(stub.Requests().back().path, "/renewal-info/aaa.bbb");
}

TEST(Resources, DirectoryProblems) {
  net::HttpClientOptions http;
  http.proxy = "";
  const Doer doer(std::make_shared<const net::HttpClient>(http), "");
  quillon::testing::LoopbackServer server;
  server.server().Get("/no-account", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"newOrder":"x"})", "application/json");
  });
  server.server().Get("/no-order", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"newAccount":"x"})", "application/json");
  });
  server.server().Get("/list", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"([1])", "application/json");
  });
  server.Start();
  EXPECT_EQ(GetDirectory(doer, server.Url("/no-account")).error().Message(),
            "directory missing new registration URL");
  EXPECT_EQ(GetDirectory(doer, server.Url("/no-order")).error().Message(),
            "directory missing new order URL");
  EXPECT_EQ(GetDirectory(doer, server.Url("/list")).error().Message(),
            "get directory at '" + server.Url("/list") +
                "': failed to unmarshal \"[1]\" to type *acme.Directory: json: cannot unmarshal "
                "array into value of type acme.Directory");
}

TEST(Links, RelationsInHeaderOrder) {
  net::Headers headers;
  headers.Add("Link", R"(<https://ca.test/dir>;rel="index")");
  headers.Add(
      "Link",
      R"(<https://ca.test/cert/1/1>;title="x"; rel="alternate", <https://ca.test/cert/1/2>;rel="alternate")");
  headers.Add("link", R"(<https://ca.test/authz/7>; rel="up")");
  EXPECT_THAT(GetLinks(headers, "alternate"),
              ::testing::ElementsAre("https://ca.test/cert/1/1", "https://ca.test/cert/1/2"));
  EXPECT_THAT(GetLinks(headers, "up"), ::testing::ElementsAre("https://ca.test/authz/7"));
  EXPECT_TRUE(GetLinks(headers, "alt").empty());
}

TEST(Challenges, FindChallengeNamesTheWildcardDomain) {
  Authorization authz;
  authz.identifier = {"dns", "w.test"};
  authz.wildcard = true;
  authz.challenges = {{.type = "dns-01", .url = "u1"}, {.type = "dns-01", .url = "u2"}};
  EXPECT_EQ(FindChallenge("dns-01", authz)->url, "u1");
  EXPECT_EQ(FindChallenge("http-01", authz).error().Message(),
            "[*.w.test] acme: unable to find challenge http-01");
}

}  // namespace
}  // namespace quillon::acme
