// Challenge resolution: solver choice, the parallel and sequential groups, validation polling,
// and the HTTP-01 / TLS-ALPN-01 solvers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "acme/client.h"
#include "acme/solver_manager.h"
#include "acme_test_support.h"
#include "fakes/acme_stub.h"

namespace quillon::acme {
namespace {

using quillon::testing::AcmeStub;
using testing::LogCapture;
using testing::NullProvider;
using testing::StubClient;

using Events = std::vector<std::string>;

// Records each step as "<step> <domain>"; fails the steps it is told to.
class FakeSolver : public Solver {
 public:
  // The two flags set only what HasPreSolve and HasCleanUp report. PreSolve and CleanUp would
  // still record a step when called without them, so a caller that ignores the flags shows up in
  // the events.
  struct Options {
    bool pre_solve = false;
    bool clean_up = false;
    // Empty places the domain in the parallel group. A value places it in the sequential group and
    // is the wait between that domain and the next.
    std::optional<core::Duration> sequential{};
    std::string fail{};  // "pre", "solve" or "clean"
  };
  // Solvers of one test share the same vector, which is how the order of steps across domains
  // becomes visible. It is held by reference and must outlive every call to the solver.
  FakeSolver(Events& events, std::string name, Options options)
      : events_(events), name_(std::move(name)), options_(std::move(options)) {}

  core::Status Solve(const Authorization& authz) override { return Step("solve", authz); }
  bool HasPreSolve() const override { return options_.pre_solve; }
  core::Status PreSolve(const Authorization& authz) override { return Step("pre", authz); }
  bool HasCleanUp() const override { return options_.clean_up; }
  core::Status CleanUp(const Authorization& authz) override { return Step("clean", authz); }
  std::optional<core::Duration> Sequential() const override { return options_.sequential; }

 private:
  // Records before it decides to fail, so a failed step is in the events as well. `step` is
  // compared with `fail` word for word.
  core::Status Step(const std::string& step, const Authorization& authz) {
    events_.push_back(name_ + " " + step + " " + AuthzDomain(authz));
    if (options_.fail == step) return core::Fail(step + " failed");
    return {};
  }
  Events& events_;
  std::string name_;
  Options options_;
};

// Builds an authorization without any server. As in ACME, a wildcard is a flag beside the bare
// name: "*.w.test" becomes the identifier "w.test" with `wildcard` set, and AuthzDomain puts the
// star back for events and messages.
Authorization Authz(const std::string& domain, std::vector<std::string> types,
                    std::string status = "pending") {
  Authorization authz;
  authz.status = std::move(status);
  authz.wildcard = domain.starts_with("*.");
  authz.identifier = {"dns", authz.wildcard ? domain.substr(2) : domain};
  // The URL is a mere filler, since a FakeSolver never contacts the server.
  for (auto& type : types) authz.challenges.push_back({.type = type, .url = "u"});
  return authz;
}

TEST(SolverChoice, PreferenceOrderAndGlobalBeforeDomain) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  Events events;
  SolverManager& manager = client->Challenge();
  // For a.test dns-01 is registered before http-01 and is also offered first below, so http-01 can
  // win only by preference and not by position.
  manager.SetDomainSolver("a.test", kDns01,
                          std::make_shared<FakeSolver>(events, "dns", FakeSolver::Options{}));
  manager.SetDomainSolver("a.test", kHttp01,
                          std::make_shared<FakeSolver>(events, "http", FakeSolver::Options{}));
  manager.SetDomainSolver("*.w.test", kDns01,
                          std::make_shared<FakeSolver>(events, "wild", FakeSolver::Options{}));
  // Applies to all domains, so it takes b.test, which has no solver of its own, and also overrides
  // the one registered for "*.w.test".
  manager.SetSolver(kDns01,
                    std::make_shared<FakeSolver>(events, "global-dns", FakeSolver::Options{}));

  ASSERT_TRUE(
      Prober(manager).Solve({Authz("a.test", {kDns01, kHttp01, kTlsAlpn01}),
                             Authz("b.test", {kHttp01, kDns01}), Authz("*.w.test", {kDns01})}));
  // http-01 beats dns-01 for a.test; the global dns-01 solver beats the wildcard's own.
  EXPECT_THAT(events, ::testing::ElementsAre("http solve a.test", "global-dns solve b.test",
                                             "global-dns solve *.w.test"));
  // Challenge types without a solver are logged and passed over; they do not fail the domain while
  // another type can be solved.
  EXPECT_EQ(log->Count("[INFO] [a.test] acme: Could not find solver for: tls-alpn-01"), 1u);
  EXPECT_EQ(log->Count("[INFO] [a.test] acme: use http-01 solver"), 1u);
  EXPECT_EQ(log->Count("[INFO] [b.test] acme: Could not find solver for: http-01"), 1u);
  EXPECT_EQ(log->Count("[INFO] [*.w.test] acme: use dns-01 solver"), 1u);

  // Removes the global solver only. The wildcard's own dns-01 solver was kept all along and now
  // gets its turn.
  manager.Remove(kDns01);
  events.clear();
  ASSERT_TRUE(Prober(manager).Solve({Authz("*.w.test", {kDns01})}));
  EXPECT_THAT(events, ::testing::ElementsAre("wild solve *.w.test"));
}

TEST(Prober, ParallelThenSequentialGroups) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  Events events;
  SolverManager& manager = client->Challenge();
  const FakeSolver::Options both{.pre_solve = true, .clean_up = true};
  // Fails in PreSolve: a.test must not be solved, but it is still cleaned up, as a failed
  // preparation may have left something behind.
  manager.SetDomainSolver(
      "a.test", kDns01,
      std::make_shared<FakeSolver>(
          events, "p", FakeSolver::Options{.pre_solve = true, .clean_up = true, .fail = "pre"}));
  // Fails only in CleanUp, which must end as a warning and leave b.test out of the failures.
  manager.SetDomainSolver(
      "b.test", kDns01,
      std::make_shared<FakeSolver>(
          events, "p", FakeSolver::Options{.pre_solve = true, .clean_up = true, .fail = "clean"}));
  manager.SetDomainSolver("c.test", kDns01, std::make_shared<FakeSolver>(events, "p", both));
  const FakeSolver::Options sequential{
      .pre_solve = true, .clean_up = true, .sequential = std::chrono::milliseconds(30)};
  manager.SetDomainSolver("e.test", kDns01, std::make_shared<FakeSolver>(events, "s", sequential));
  // Works on a copy so that e.test and g.test keep options that succeed.
  auto failing_sequential = sequential;
  failing_sequential.fail = "solve";
  manager.SetDomainSolver("f.test", kDns01,
                          std::make_shared<FakeSolver>(events, "s", failing_sequential));
  manager.SetDomainSolver("g.test", kDns01, std::make_shared<FakeSolver>(events, "s", sequential));

  // The groups are mixed on purpose, with the sequential e.test first, so the events show that the
  // parallel group runs first wherever its members stand. v.test is already valid and d.test has
  // no solver; neither leaves an event.
  auto solved = Prober(manager).Solve(
      {Authz("e.test", {kDns01}), Authz("a.test", {kDns01}), Authz("v.test", {kDns01}, "valid"),
       Authz("b.test", {kDns01}), Authz("d.test", {kDns01}), Authz("f.test", {kDns01}),
       Authz("c.test", {kDns01}), Authz("g.test", {kDns01})});
  ASSERT_FALSE(solved);
  // One line for each failed domain. Domains that were solved are not mentioned, and b.test is
  // absent because its clean-up failure does not count.
  EXPECT_EQ(solved.error().Message(),
            "error: one or more domains had a problem:\n"
            "[a.test] pre failed\n"
            "[d.test] [d.test] acme: could not determine solvers\n"
            "[f.test] solve failed\n");
  EXPECT_THAT(events, ::testing::ElementsAre(
                          // Parallel group: every PreSolve, the Solves of domains without a
                          // failure, then every CleanUp (the failed PreSolve's too).
                          "p pre a.test", "p pre b.test", "p pre c.test", "p solve b.test",
                          "p solve c.test", "p clean a.test", "p clean b.test", "p clean c.test",
                          // Sequential group, one domain after the other.
                          "s pre e.test", "s solve e.test", "s clean e.test", "s pre f.test",
                          "s solve f.test", "s clean f.test", "s pre g.test", "s solve g.test",
                          "s clean g.test"));
  EXPECT_EQ(log->Count("[INFO] [v.test] acme: authorization already valid; skipping challenge"),
            1u);
  EXPECT_EQ(log->Count("[WARN] [b.test] acme: cleaning up failed: clean failed "), 1u);
  // A wait follows e.test only: f.test failed, g.test is last.
  EXPECT_EQ(log->Count("[INFO] sequence: wait for 30ms"), 1u);
  const auto* obtain = solved.error().Find<ObtainError>();
  ASSERT_NE(obtain, nullptr);
  // a.test, d.test and f.test; the error keeps each domain's own failure besides the joined text.
  EXPECT_EQ(obtain->failures.size(), 3u);
}

// The http-01 challenge of a fresh order for `domain` on the stub.
struct Fresh {
  Authorization authz;
  Challenge challenge;
};
// Places an order for one name and reads its only authorization. That read is itself a request to
// /authz/, which tests counting polls must include. The checks are EXPECTs because an ASSERT
// cannot be used in a function that returns a value.
Fresh FreshChallenge(Client& client, const std::string& domain) {
  auto order = client.GetCore().Orders().New({domain});
  EXPECT_TRUE(order) << order.error().Message();
  auto authz = client.GetCore().Authorizations().Get(order->order.authorizations.at(0));
  EXPECT_TRUE(authz);
  return {*authz, *FindChallenge(kHttp01, *authz)};
}

// The authorizations of a fresh order for `domains` on the stub, each with an HTTP-01 solver
// that publishes nothing (the stub does not look).
std::vector<Authorization> FreshOrder(Client& client, const std::vector<std::string>& domains,
                                      const std::shared_ptr<NullProvider>& provider) {
  auto order = client.GetCore().Orders().New(domains);
  EXPECT_TRUE(order) << order.error().Message();
  std::vector<Authorization> authzs;
  // Each authorization is fetched once here, so callers take their request mark after this
  // function and these reads are not mistaken for polls.
  for (const auto& url : order->order.authorizations) {
    auto authz = client.GetCore().Authorizations().Get(url);
    EXPECT_TRUE(authz);
    client.Challenge().SetDomainHTTP01Provider(authz->identifier.value, provider);
    authzs.push_back(*authz);
  }
  return authzs;
}

// Counts from 1: Names(3) is n1.test, n2.test, n3.test. The result is in numeric order, not sorted
// as text, where n10.test would come before n2.test.
std::vector<std::string> Names(std::size_t count, const std::string& prefix = "n") {
  std::vector<std::string> names;
  for (std::size_t i = 1; i <= count; ++i) names.push_back(prefix + std::to_string(i) + ".test");
  return names;
}

// What the stub saw since `since`: "answer <id>" for each challenge posted, "poll <id>" for each
// look at an authorization, with the time of each.
struct Seen {
  // Runs parallel to `at`: the step at index i happened at time i.
  std::vector<std::string> steps;
  std::vector<std::chrono::steady_clock::time_point> at;
};
// `since` is the number of requests the stub had recorded at an earlier moment, so reading starts
// with the first request after it.
Seen StepsSince(const AcmeStub& stub, std::size_t since) {
  Seen seen;
  const auto requests = stub.Requests();
  for (std::size_t i = since; i < requests.size(); ++i) {
    const auto& r = requests[i];
    // Answering a challenge sends a payload, while merely reading a resource is a signed POST with
    // an empty one. The payload therefore separates an answer from a fetch of the same URL.
    if (r.path.starts_with("/chall/") && !r.payload.empty()) {
      // "/chall/" has 7 characters, and the id runs to the next slash: "/chall/4/x" gives "4". The
      // same id appears in the authorization's path, which lets the tests pair answers with polls.
      seen.steps.push_back("answer " + r.path.substr(7, r.path.find('/', 7) - 7));
    } else if (r.path.starts_with("/authz/") && r.payload.empty()) {
      seen.steps.push_back("poll " + r.path.substr(7));
    } else {
      // Skips the time as well, so both vectors keep the same length.
      continue;
    }
    seen.at.push_back(r.at);
  }
  return seen;
}

// From the first challenge answered to the last look at an authorization, as the stub saw it.
std::chrono::steady_clock::duration Span(const Seen& seen) {
  // Needs at least one recorded step, since front and back of an empty vector are undefined.
  return seen.at.back() - seen.at.front();
}

// Runs one name first as a yardstick and then ten, so the time limit adapts to the polling waits
// and the machine.
TEST(ValidationTogether, AllChallengesAnsweredBeforeThePollsOfTenNames) {
  AcmeStub stub;
  stub.options().validation_time = std::chrono::seconds(2);
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  auto provider = std::make_shared<NullProvider>();

  auto one = FreshOrder(*client, {"one.test"}, provider);
  // Taken after the order is placed, so only the requests made by Solve are looked at.
  std::size_t mark = stub.Requests().size();
  ASSERT_TRUE(Prober(client->Challenge()).Solve(one));
  const Seen single = StepsSince(stub, mark);

  auto ten = FreshOrder(*client, Names(10), provider);
  mark = stub.Requests().size();
  ASSERT_TRUE(Prober(client->Challenge()).Solve(ten));
  const Seen together = StepsSince(stub, mark);

  // Every challenge is answered before the first look at any authorization.
  ASSERT_GE(together.steps.size(), 20u);
  std::map<std::string, std::chrono::steady_clock::time_point> answered;
  for (std::size_t i = 0; i < together.steps.size(); ++i) {
    const bool answer = together.steps[i].starts_with("answer ");
    // The first ten steps must be the ten answers and everything after them a poll; a single early
    // poll breaks this at its index.
    EXPECT_EQ(answer, i < 10) << together.steps[i];
    const std::string id = together.steps[i].substr(together.steps[i].find(' ') + 1);
    if (answer) {
      answered[id] = together.at[i];
    } else if (auto first = answered.find(id); first != answered.end()) {
      // Without a Retry-After the first look comes 1 s after the answer.
      EXPECT_GE(together.at[i] - first->second, std::chrono::milliseconds(990)) << id;
      answered.erase(first);
    }
  }
  EXPECT_TRUE(answered.empty()) << "authorizations never polled";

  // One after another, ten validations of 2 s each would take 20 s at the very least (35 s with
  // the 1 s look and the shortest back-off after it). Together they take about as long as one;
  // the back-off's +-50 % draws can make one name as short as 3.5 s and ten as long as 8.5 s,
  // hence 2.5 times, and a second for a loaded machine.
  const auto one_span = Span(single);
  const auto ten_span = Span(together);
  // With the shortest single run of 3.5 s the limit is 2.5 * 3.5 + 1 = 9.75 s, still above the 8.5
  // s that ten names may need.
  EXPECT_LT(ten_span, 2.5 * one_span + std::chrono::seconds(1))
      << "one: " << std::chrono::duration<double>(one_span).count()
      << " s, ten: " << std::chrono::duration<double>(ten_span).count() << " s";
  // The relative limit alone is too loose after a slow single run: 8 s would allow 21 s, more than
  // ten validations in a row need at the least.
  EXPECT_LT(ten_span, std::chrono::seconds(20));
  for (const auto& name : Names(10)) {
    EXPECT_EQ(log->Count("[INFO] [" + name + "] The server validated our request"), 1u) << name;
  }
  // One from the single run and ten from the second, as both use the same provider.
  EXPECT_EQ(provider->cleaned.size(), 11u);
}

// With one-by-one validation switched on, a challenge may be answered only once the authorization
// before it has been settled.
TEST(ValidationTogether, OneByOneAnswersEachChallengeAfterThePreviousAuthorization) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto provider = std::make_shared<NullProvider>();
  client->Challenge().SetValidateOneByOne(true);
  auto authzs = FreshOrder(*client, Names(3), provider);
  const std::size_t mark = stub.Requests().size();
  ASSERT_TRUE(Prober(client->Challenge()).Solve(authzs));
  const Seen seen = StepsSince(stub, mark);
  // Three answers and three polls: the stub sets no validation time here, so each authorization is
  // already valid at its first poll.
  ASSERT_EQ(seen.steps.size(), 6u) << ::testing::PrintToString(seen.steps);
  for (std::size_t i = 0; i < 6; i += 2) {
    EXPECT_TRUE(seen.steps[i].starts_with("answer ")) << seen.steps[i];
    // "answer " has 7 characters, so the id is what remains: "answer 2" must be followed by "poll
    // 2".
    EXPECT_EQ(seen.steps[i + 1], "poll " + seen.steps[i].substr(7));
  }
  EXPECT_THAT(provider->presented, ::testing::ElementsAre("n1.test", "n2.test", "n3.test"));
  EXPECT_THAT(provider->cleaned, ::testing::ElementsAre("n1.test", "n2.test", "n3.test"));
}

// Mixes three kinds of trouble in one run: n5.test fails while being polled, n7.test when its
// challenge is answered, and fake.test has a solver of another kind. The other names must not be
// affected.
TEST(ValidationTogether, FailingNamesFailAloneAndEveryNameIsCleanedUp) {
  AcmeStub stub;
  stub.options().outcome["n5.test"] = "invalid";
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  auto provider = std::make_shared<NullProvider>();
  auto authzs = FreshOrder(*client, Names(10), provider);
  // The challenge of n7.test is refused when answered.
  std::string refused;
  // The stub assigns the URLs, so the one to refuse is looked up in the order itself.
  for (const auto& authz : authzs) {
    if (authz.identifier.value == "n7.test") refused = FindChallenge(kHttp01, authz)->url;
  }
  stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
    // Returning nothing lets the stub answer as usual. Requests with an empty payload pass too, so
    // only the answer to the challenge is refused and not a read of it.
    if (stub.Url(r.path) != refused || r.payload.empty()) return std::nullopt;
    return testing::ProblemReply(403, "unauthorized", "not this one");
  });
  // A solver that cannot answer apart from its Solve is solved in its turn, and cleaned up.
  Events events;
  client->Challenge().SetDomainSolver(
      "fake.test", kDns01,
      std::make_shared<FakeSolver>(events, "f", FakeSolver::Options{.clean_up = true}));
  // Puts fake.test between n3.test and n4.test, so it has to be handled in the middle of names
  // that are validated together.
  authzs.insert(authzs.begin() + 3, Authz("fake.test", {kDns01}));

  auto solved = Prober(client->Challenge()).Solve(authzs);
  ASSERT_FALSE(solved);
  const auto* obtain = solved.error().Find<ObtainError>();
  ASSERT_NE(obtain, nullptr);
  ASSERT_EQ(obtain->failures.size(), 2u);
  EXPECT_EQ(obtain->failures.at("n5.test").Message(),
            "invalid authorization: acme: error: 403 :: urn:ietf:params:acme:error:unauthorized :: "
            "stub refused the key authorization");
  // Only the start is compared; it shows that the failure came from answering the challenge and
  // not from polling, as it did for n5.test.
  EXPECT_THAT(obtain->failures.at("n7.test").Message(),
              ::testing::StartsWith("failed to initiate challenge: "));
  for (const auto& name : Names(10)) {
    const bool failed = name == "n5.test" || name == "n7.test";
    EXPECT_EQ(log->Count("[INFO] [" + name + "] The server validated our request"),
              failed ? 0u : 1u)
        << name;
  }
  // Includes n5.test and n7.test, each name once and in the order they were passed in.
  EXPECT_EQ(provider->cleaned, Names(10));
  EXPECT_THAT(events, ::testing::ElementsAre("f solve fake.test", "f clean fake.test"));
}

// Calls Validate directly, without solver or provider, so the messages carry no "[domain]" prefix.
TEST(Validate, AuthorizationOutcomes) {
  AcmeStub stub;
  // The stub picks the final state by name. "weird" is no ACME status and checks that an unknown
  // one ends the polling with an error.
  stub.options().outcome = {{"invalid.test", "invalid"},   {"bare.test", "invalid-bare"},
                            {"deact.test", "deactivated"}, {"expired.test", "expired"},
                            {"revoked.test", "revoked"},   {"odd.test", "weird"}};
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"valid.test", ""},
      {"invalid.test",
       "invalid authorization: acme: error: 403 :: urn:ietf:params:acme:error:unauthorized :: "
       "stub refused the key authorization"},
      {"bare.test", "invalid authorization"},
      {"deact.test", "the authorization state deactivated"},
      {"expired.test", "the authorization state expired"},
      {"revoked.test", "the authorization state revoked"},
      {"odd.test", "the server returned an unexpected authorization status: weird"},
  };
  for (const auto& [domain, error] : cases) {
    SCOPED_TRACE(domain);
    // Each case needs an order of its own because the outcome depends on the name ordered.
    const Fresh fresh = FreshChallenge(*client, domain);
    auto validated = Validate(client->GetCore(), domain, fresh.challenge);
    EXPECT_EQ(validated ? "" : validated.error().Message(), error);
  }
  EXPECT_EQ(log->Count("[INFO] [valid.test] The server validated our request"), 1u);
}

// Covers the reply to the challenge itself. "valid" and "invalid" settle the matter at once,
// without a poll; "pending" leads on to the authorization named by the Link header.
TEST(Validate, ChallengeAnswers) {
  AcmeStub stub;
  auto client = StubClient(stub);
  // One challenge serves all cases, since the intercept replies in the stub's place.
  const Fresh fresh = FreshChallenge(*client, "a.test");
  struct Case {
    std::string body;
    // Adds the rel="up" Link to the authorization. The "ready" case has it, so its error can come
    // only from the status.
    bool with_link;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"status":"valid"})", false, ""},
      {R"({"status":"invalid","error":{"type":"urn:ietf:params:acme:error:dns","detail":"no such host","status":400}})",
       false,
       "invalid challenge: acme: error: 400 :: urn:ietf:params:acme:error:dns :: no such host"},
      {R"({"status":"ready"})", true, "the server returned an unexpected challenge status: ready"},
      // Without rel="up" the first poll has no URL to fetch.
      {R"({"status":"pending"})", false, "authorization[get]: empty URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Set again in each round to give that case's body; requests outside /chall/ still reach the
    // stub.
    stub.SetIntercept([&](const AcmeStub::Request& r) -> std::optional<AcmeStub::Reply> {
      if (!r.path.starts_with("/chall/")) return std::nullopt;
      AcmeStub::Reply reply{.body = c.body};
      if (c.with_link)
        reply.headers.emplace_back("Link", "<" + stub.Url("/authz/1") + ">;rel=\"up\"");
      return reply;
    });
    auto validated = Validate(client->GetCore(), "a.test", fresh.challenge);
    EXPECT_EQ(validated ? "" : validated.error().Message(), c.error);
  }
  // A challenge without a URL fails while being answered, hence the "failed to initiate challenge"
  // prefix that the pending case above lacks.
  auto failed = Validate(client->GetCore(), "a.test", Challenge{});
  EXPECT_EQ(failed.error().Message(), "failed to initiate challenge: challenge[new]: empty URL");
}

// A Retry-After of zero must not turn polling into a busy loop: the wait after a pending answer is
// still about a second.
TEST(Validate, RetryAfterZeroStillPollsWithBoundedWaits) {
  AcmeStub stub;
  stub.options().retry_after = "0";
  // The first poll finds the authorization pending and the second finds it valid, so exactly one
  // back-off wait is measured.
  stub.options().pending_polls = 1;
  auto client = StubClient(stub);
  const Fresh fresh = FreshChallenge(*client, "a.test");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Validate(client->GetCore(), "a.test", fresh.challenge));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // One pending answer, then one wait of 1 s +- 50 %.
  EXPECT_GE(elapsed, std::chrono::milliseconds(450));
  // The longest wait is 1.5 s, which leaves as much again for the requests and a slow machine.
  EXPECT_LT(elapsed, std::chrono::seconds(3));
  std::size_t polls = 0;
  // Polls are the reads, recognised by their empty payload. No mark is taken in this test, so the
  // whole history of the stub counts.
  for (const auto& r : stub.RequestsTo("/authz/")) polls += r.payload.empty() ? 1 : 0;
  EXPECT_EQ(polls, 3u);  // FreshChallenge's fetch, the pending poll, the valid one
}

// Goes through Obtain and not the Prober alone, with one name that fails and one that succeeds.
TEST(Http01, CleanUpFollowsEveryValidation) {
  AcmeStub stub;
  stub.options().outcome["bad.test"] = "invalid";
  auto client = StubClient(stub);
  auto log = LogCapture::Install();
  auto provider = std::make_shared<NullProvider>();
  client->Challenge().SetDomainHTTP01Provider("bad.test", provider);
  // The same provider stands behind both challenge types, so its lists show the order across the
  // two names.
  client->Challenge().SetDomainTLSALPN01Provider("alpn.test", provider);
  auto resource = client->Certificate().Obtain({.domains = {"bad.test", "alpn.test"}});
  // One failed name is enough to fail the whole request, although alpn.test was validated.
  ASSERT_FALSE(resource);
  EXPECT_THAT(resource.error().Message(), ::testing::HasSubstr("[bad.test] invalid authorization"));
  EXPECT_THAT(provider->presented, ::testing::ElementsAre("bad.test", "alpn.test"));
  EXPECT_THAT(provider->cleaned, ::testing::ElementsAre("bad.test", "alpn.test"));
  EXPECT_EQ(log->Count("[INFO] [bad.test] acme: Trying to solve HTTP-01"), 1u);
  EXPECT_EQ(log->Count("[INFO] [alpn.test] acme: Trying to solve TLS-ALPN-01"), 1u);
  EXPECT_EQ(log->Count("[INFO] [alpn.test] The server validated our request"), 1u);
}

TEST(Http01, PresentFailureAndMissingChallenge) {
  AcmeStub stub;
  auto client = StubClient(stub);
  auto provider = std::make_shared<NullProvider>();
  provider->fail_present = true;
  // Built directly with the real Validate, which a failed Present must keep from being reached.
  Http01Challenge solver(client->GetCore(), Validate, provider, {});
  const Fresh fresh = FreshChallenge(*client, "a.test");
  EXPECT_EQ(solver.Solve(fresh.authz).error().Message(),
            "[a.test] acme: error presenting token: nope");
  // A token that was never presented is not cleaned up, and the challenge is not answered either,
  // so the server is not sent looking for it.
  EXPECT_TRUE(provider->cleaned.empty());
  EXPECT_TRUE(stub.RequestsTo("/chall/").empty());

  // Offers dns-01 only. The provider would still fail, so getting the other message shows that the
  // challenge is looked up before Present is called.
  Authorization wildcard = Authz("*.w.test", {kDns01});
  EXPECT_EQ(solver.Solve(wildcard).error().Message(),
            "[*.w.test] acme: unable to find challenge http-01");
}

TEST(Http01, KeyAuthorizationGoesToProviderAndChallenge) {
  AcmeStub stub;
  auto client = StubClient(stub);
  // Keeps the arguments of Present for comparison. Inside this test it hides the Seen that holds
  // the stub's steps.
  struct Seen : ChallengeProvider {
    core::Status Present(const std::string& domain, const std::string& token,
                         const std::string& key_auth) override {
      values = {domain, token, key_auth};
      return {};
    }
    core::Status CleanUp(const std::string&, const std::string&, const std::string&) override {
      return {};
    }
    std::vector<std::string> values;
  };
  auto provider = std::make_shared<Seen>();
  std::optional<Challenge> validated;
  // The validation function is a parameter of the solver, so the test passes one that keeps the
  // challenge and reports success without contacting the stub.
  Http01Challenge solver(
      client->GetCore(),
      [&](Core&, const std::string&, const Challenge& challenge) -> core::Status {
        validated = challenge;
        return {};
      },
      provider, {});
  const Fresh fresh = FreshChallenge(*client, "a.test");
  ASSERT_TRUE(solver.Solve(fresh.authz));
  // Computed again from the token, independently of the solver. It joins the token and the
  // thumbprint of the account key; a SHA-256 hash of 32 bytes takes 43 base64url characters
  // without padding.
  const std::string key_auth = *client->GetCore().GetKeyAuthorization(fresh.challenge.token);
  EXPECT_THAT(provider->values, ::testing::ElementsAre("a.test", fresh.challenge.token, key_auth));
  ASSERT_TRUE(validated);
  // The challenge handed to validation must carry the same key authorization that the provider was
  // told to publish.
  EXPECT_EQ(validated->key_authorization, key_auth);
  // token "." 43 characters of base64url SHA-256.
  EXPECT_EQ(key_auth.size(), fresh.challenge.token.size() + 1 + 43);
}

}  // namespace
}  // namespace quillon::acme
