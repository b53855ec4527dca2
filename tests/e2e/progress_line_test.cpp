// The status line of a propagation wait, as a user sees it on a terminal: the program runs with
// standard error on a pseudo-terminal while the user's webhook endpoint publishes the record into
// knot only some seconds after it was announced, so the DNS check has to wait for it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/json.h"
#include "e2e/dns_issuance.h"
#include "e2e/stored_cert.h"
#include "fakes/loopback_tls.h"
#include "pseudo_terminal.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

// Two orders, so that neither run finds the name already validated by the other.
constexpr char kTerminalToken[] = "progress-line-token-0001";
constexpr char kPipeToken[] = "progress-line-token-0002";
constexpr auto kPublishDelay = 4s;

class ProgressLineFlow : public DnsIssuanceFlow {
 protected:
  void SetUp() override {
    hook_.server().Post("/hook", [this](const httplib::Request& req, httplib::Response& res) {
      const auto body = core::Json::parse(req.body);
      const std::string fqdn = body.at("fqdn");
      const std::string value = body.at("value");
      std::lock_guard lock(mutex_);
      if (body.at("action") == "present") {
        if (publisher_.joinable()) publisher_.join();
        publisher_ = std::thread([this, fqdn, value] {
          std::this_thread::sleep_for(kPublishDelay);
          knot_.AddRecord(fqdn, "TXT", 60, value);
        });
      } else {
        if (publisher_.joinable()) publisher_.join();
        knot_.RemoveRecord(fqdn, "TXT", value);
      }
      res.set_content("{}", "application/json");
    });
    hook_.Start();
    AddWebhookOrder(kTerminalToken, "pw.example.test");
    AddWebhookOrder(kPipeToken, "pipe.example.test");
  }
  void AddWebhookOrder(const std::string& token, const std::string& domain) {
    AddOrder(token, domain);
    const core::Json webhook = {
        {"provider", "webhook"},
        {"url", hook_.Url("/hook")},
        {"data", R"({"action":"__action__","fqdn":"__domain__","value":"__keyAuth__"})"}};
    SetColumns(program_, token, {{"apply_provider_config", core::Json{{domain, webhook}}.dump()}});
  }
  void TearDown() override {
    hook_.Stop();
    if (publisher_.joinable()) publisher_.join();
  }

  LoopbackServer hook_;
  std::mutex mutex_;
  std::thread publisher_;
};

TEST_F(ProgressLineFlow, ATerminalShowsThePropagationWaitAndAPipeShowsNothing) {
  PseudoTerminal terminal;
  program_.SetEnv("TERM", "xterm");
  auto run = std::async(std::launch::async, [&] {
    return program_.RunWithStderrTo(terminal.slave_path(), {"apply", kTerminalToken});
  });
  while (run.wait_for(0s) != std::future_status::ready) terminal.ReadFor(100ms);
  const auto on_terminal = run.get();
  const std::string screen = terminal.ReadFor(200ms);
  ASSERT_EQ(on_terminal.exit_status, 0) << on_terminal.out << screen << pebble_.Log();
  EXPECT_EQ(on_terminal.out, "申请证书成功\n");  // standard output carries no status

  // One line rewritten in place, naming the record, the name server that lacks it and the time
  // out of max_wait plus the first pause; the counter goes up while the record stays away.
  const std::regex status(
      "\rwaiting for TXT _acme-challenge\\.pw\\.example\\.test at ns1\\.example\\.test: "
      "(\\d+) s of 122 s\x1b\\[K");
  std::set<int> seconds;
  for (auto it = std::sregex_iterator(screen.begin(), screen.end(), status);
       it != std::sregex_iterator(); ++it) {
    seconds.insert(std::stoi((*it)[1]));
  }
  EXPECT_GE(seconds.size(), 3u) << screen;
  EXPECT_GE(seconds.empty() ? 0 : *seconds.rbegin(), 3) << screen;
  // Nothing but status lines reached the terminal, and the last one was cleared.
  EXPECT_EQ(screen.find('\n'), std::string::npos) << screen;
  EXPECT_TRUE(screen.ends_with("\r\x1b[K")) << screen;
  EXPECT_EQ(program_.RunLog().find("waiting for"), std::string::npos);

  // The same wait with standard error on a pipe: not one byte on it.
  const auto piped = program_.Run({"apply", kPipeToken});
  ASSERT_EQ(piped.exit_status, 0) << piped.out << piped.err << pebble_.Log();
  EXPECT_EQ(piped.out, "申请证书成功\n");
  EXPECT_EQ(piped.err, "");
  EXPECT_NE(program_.RunLog().find("[pipe.example.test] acme: Waiting for DNS record propagation."),
            std::string::npos);
}

}  // namespace
}  // namespace quillon::testing
