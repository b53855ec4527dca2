/*
 * Runs the webhook DNS provider against a loopback HTTP server that collects the request bodies,
 * then compares them with the JSON expected. One provider makes two identical Present calls and a
 * CleanUp, so anything a call left behind in the configured template would show up in a later
 * body.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "acme/dns01_record.h"
#include "core/env.h"
#include "dnsprov/webhook.h"
#include "fakes/loopback_tls.h"

namespace quillon::dnsprov::webhook {
namespace {

TEST(WebhookProvider, SendsTheStandardRecordFromAFreshTemplateEachTime) {
  setenv("VELA_DISABLE_CNAME_SUPPORT", "true", 1);  // no DNS lookups in this test
  testing::LoopbackServer server;
  std::mutex mutex;
  std::vector<std::string> bodies;
  // The handler runs on a thread of the server, not on the test's, so the list is filled under the
  // mutex. It is registered before Start().
  server.server().Post("/dns", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    bodies.push_back(req.body);
    res.set_content("{}", "application/json");
  });
  server.Start();

  Config config;
  config.settings.propagation_timeout = std::chrono::seconds(90);
  config.settings.polling_interval = std::chrono::seconds(2);
  config.webhook.url = server.Url("/dns");
  // The keys stand in a different order from the expected body, where they are sorted: do, name,
  // t, value. The template is thus parsed and written out again, not just patched as text.
  config.webhook.data =
      R"({"name":"__domain__","value":"__keyAuth__","do":"__action__","t":"__token__"})";
  DNSProvider provider(config);
  ASSERT_TRUE(provider.Present("a.test", "tok", "tok.thumb").has_value());
  ASSERT_TRUE(provider.Present("a.test", "tok", "tok.thumb").has_value());
  // The custom token asks for the name x, yet the body must still carry _acme-challenge.a.test.:
  // this provider sends the standard record whatever the token says. The word cleanup also proves
  // that __action__ was still unfilled after two Present calls.
  ASSERT_TRUE(provider.CleanUp("a.test", "?name=x&type=TXT&value=v", "tok.thumb").has_value());

  const auto info = acme::GetChallengeInfo("a.test", "tok.thumb");
  const std::string present =
      R"({"do":"present","name":"_acme-challenge.a.test.","t":"tok","value":")" + info.value +
      "\"}";
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], present);
  EXPECT_EQ(bodies[1], present);
  EXPECT_NE(bodies[2].find(R"("do":"cleanup","name":"_acme-challenge.a.test.")"),
            std::string::npos);
  EXPECT_EQ(provider.Timeout()->timeout, std::chrono::seconds(90));
  unsetenv("VELA_DISABLE_CNAME_SUPPORT");
}

}  // namespace
}  // namespace quillon::dnsprov::webhook
