/*
 * Tests how a provider's settings come about. A defaults table gives each provider its prefix, TTL
 * and timings, and LoadSettings lays environment variables named prefix plus suffix over that row.
 * CheckMinTtl then holds a TTL against the row's minimum; it is a step of its own, because loading
 * lets a too small TTL through. The tests put the environment in place before LoadSettings is
 * called, since a Settings value holds what was read at that moment. The last tests cover the
 * error texts with their prefix and the base class that answers timing questions from a Settings
 * value.
 */
#include "dnsprov/settings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "acme/scoped_env.h"
#include "dnsprov/defaults_table.h"
#include "dnsprov/provider_base.h"
#include "test_support.h"

namespace quillon::dnsprov {
namespace {

using namespace std::chrono_literals;
using quillon::testing::ScopedEnv;

// The table of the providers' documentation, row by row: key, prefix, TTL, propagation, polling,
// HTTP timeout (-1: none; propagation -1: set by the factory), minimum TTL.
TEST(DefaultsTable, EveryProviderRow) {
  struct Row {
    const char* key;
    const char* prefix;
    int ttl;
    int propagation;
    int polling;
    int http;
    int min_ttl;
  } want[] = {
      {"aliyun", "ALICLOUD_", 600, 60, 2, 10, 0},
      {"tencentcloud", "TENCENTCLOUD_", 600, 60, 2, 30, 0},
      {"edgeone", "EDGEONE_", 60, 1200, 30, 30, 0},
      {"huaweicloud", "HUAWEICLOUD_", 300, 60, 2, 30, 0},
      {"baidu", "BAIDUCLOUD_", 300, 60, 2, -1, 0},
      {"volcengine", "VOLC_", 600, 240, 10, 15, 0},
      {"aws", "AWS_", 10, 120, 4, -1, 0},
      {"azure", "AZURE_", 60, 120, 2, -1, 0},
      {"cloudflare", "CLOUDFLARE_", 120, 120, 2, 30, 120},
      {"cloudns", "CLOUDNS_", 60, 180, 10, 30, 0},
      {"constellix", "CONSTELLIX_", 60, 60, 10, 30, 0},
      {"bunny", "BUNNY_", 60, 120, 2, 30, 60},
      {"gcore", "GCORE_", 120, 360, 20, 10, 0},
      {"godaddy", "GODADDY_", 600, 120, 2, 30, 600},
      {"namecheap", "NAMECHEAP_", 120, 3600, 15, 60, 0},
      {"namedotcom", "NAMECOM_", 300, 900, 20, 10, 300},
      {"namesilo", "NAMESILO_", 3600, 60, 2, -1, 0},
      {"ns1", "NS1_", 120, 60, 2, 10, 0},
      {"rainyun", "RAINYUN_", 120, 120, 2, 30, 0},
      {"spaceship", "SPACESHIP_", 120, 60, 2, 30, 0},
      {"westcn", "WESTCN_", 60, 120, 10, 30, 0},
      {"corvane", "CORVANE_", 600, 60, 2, 30, 0},
      {"btdomain", "BTDOMAIN_", 600, 60, 2, 30, 0},
      {"webhook", "", 600, -1, 2, 30, 0},
  };
  // The loop looks up just the keys listed above, so without this size check a provider added to
  // the table alone would go unnoticed.
  ASSERT_EQ(ProviderDefaultsTable().size(), std::size(want));
  for (const Row& w : want) {
    const ProviderDefaults* row = FindProviderDefaults(w.key);
    // ASSERT rather than EXPECT, because the lines below read through the pointer.
    ASSERT_NE(row, nullptr) << w.key;
    EXPECT_EQ(row->prefix, w.prefix) << w.key;
    // The key is wrapped in std::string so that == compares characters and not addresses.
    // Cloudflare is the one row with a second prefix; for the others it must be empty.
    EXPECT_EQ(row->fallback_prefix, std::string(w.key) == "cloudflare" ? "CF_" : "") << w.key;
    EXPECT_EQ(row->ttl, w.ttl) << w.key;
    // Turns the -1 of the rows above into "no value": -1 gives nullopt, 60 gives 60 s. Zero would
    // be a real duration of 0 s, not an absent one. The optional is spelled out so that both arms
    // of the conditional have a common type.
    const auto seconds = [](int s) {
      return s < 0 ? std::nullopt : std::optional<core::Duration>(std::chrono::seconds(s));
    };
    EXPECT_EQ(row->propagation_timeout, seconds(w.propagation)) << w.key;
    EXPECT_EQ(row->polling_interval, std::chrono::seconds(w.polling)) << w.key;
    EXPECT_EQ(row->http_timeout, seconds(w.http)) << w.key;
    EXPECT_EQ(row->min_ttl, w.min_ttl) << w.key;
  }
  EXPECT_EQ(FindProviderDefaults("AWS"), nullptr);  // keys compare exactly
}

TEST(LoadSettings, DefaultsWithoutEnvironment) {
  ScopedEnv env;
  // A variable left over in the shell that runs the tests would replace the default under test.
  // The _FILE form has to go as well, since it names a file that can supply the value.
  for (const char* suffix : {"TTL", "PROPAGATION_TIMEOUT", "POLLING_INTERVAL", "HTTP_TIMEOUT"}) {
    env.Unset(std::string("GODADDY_") + suffix);
    env.Unset(std::string("GODADDY_") + suffix + "_FILE");
  }
  const Settings s = LoadSettings("godaddy");
  EXPECT_EQ(s.ttl, 600);
  EXPECT_EQ(s.propagation_timeout, 120s);
  EXPECT_EQ(s.polling_interval, 2s);
  EXPECT_EQ(s.http_timeout, std::optional<core::Duration>(30s));
  // ASSERT, because the next check reads through the pointer.
  ASSERT_NE(s.http_client, nullptr);
  EXPECT_EQ(s.http_client->options().timeout, 30s);  // the HTTP timeout bounds each request

  // No HTTP timeout: no settings client (the vendor client brings its own).
  EXPECT_EQ(LoadSettings("aws").http_client, nullptr);
}

TEST(LoadSettings, EnvironmentOverridesAndInvalidValuesKeepDefaults) {
  testing::TempDir dir;
  // The line break belongs to the test: the 7s expected below shows that it does not spoil the
  // number.
  testing::WriteFile(dir.path() / "interval", "7\n");
  // One source per variable: a plain value, a negative one, an empty one backed by a file, and a
  // text that is no number. The empty POLLING_INTERVAL must count as not set, or the file would
  // not be consulted.
  ScopedEnv env{
      {"GCORE_TTL", "3600"},
      {"GCORE_PROPAGATION_TIMEOUT", "-30"},  // negative: invalid
      {"GCORE_POLLING_INTERVAL", ""},
      {"GCORE_POLLING_INTERVAL_FILE", (dir.path() / "interval").string()},
      {"GCORE_HTTP_TIMEOUT", "soon"},  // not a number
  };
  const Settings s = LoadSettings("gcore");
  EXPECT_EQ(s.ttl, 3600);
  // -30 is dropped without an error and the table's 360 stands, just as "soon" below leaves the
  // table's 10.
  EXPECT_EQ(s.propagation_timeout, 360s);
  EXPECT_EQ(s.polling_interval, 7s);
  EXPECT_EQ(s.http_timeout, std::optional<core::Duration>(10s));
}

TEST(LoadSettings, CloudflareReadsCfOnlyWhenCloudflareIsEmpty) {
  ScopedEnv env{{"CF_TTL", "300"},
                {"CF_POLLING_INTERVAL", "9"},
                {"CLOUDFLARE_POLLING_INTERVAL", "4"},
                {"CF_HTTP_TIMEOUT", "12"},
                {"CLOUDFLARE_HTTP_TIMEOUT", "nope"}};
  env.Unset("CLOUDFLARE_TTL");
  env.Unset("CLOUDFLARE_TTL_FILE");
  const Settings s = LoadSettings("cloudflare");
  EXPECT_EQ(s.ttl, 300);                                          // CLOUDFLARE_TTL empty: CF_TTL
  EXPECT_EQ(s.polling_interval, 4s);                              // CLOUDFLARE_ wins
  // The prefix is chosen by emptiness, not by validity. "nope" is taken ahead of CF_HTTP_TIMEOUT's
  // 12 and fails as a number afterwards, so the result is the table's 30 and not 12.
  EXPECT_EQ(s.http_timeout, std::optional<core::Duration>(30s));  // set but invalid: default

  // ReadVariable takes the suffix without a prefix and returns the raw text, following the same
  // order of prefixes as LoadSettings.
  EXPECT_EQ(ReadVariable(*FindProviderDefaults("cloudflare"), "POLLING_INTERVAL"), "4");
  EXPECT_EQ(ReadVariable(*FindProviderDefaults("cloudflare"), "TTL"), "300");
}

TEST(LoadSettings, FurtherVariables) {
  ScopedEnv env{
      {"AWS_MAX_RETRIES", "x"}, {"AWS_PRIVATE_ZONE", "1"}, {"VOLC_REGION", "cn-shanghai"}};
  env.Unset("AWS_WAIT_FOR_RECORD_SETS_CHANGED");
  env.Unset("AWS_HOSTED_ZONE_ID");
  env.Unset("VOLC_SCHEME");
  const Settings aws = LoadSettings("aws");
  // These are looked up by their full name, prefix included. "x" is no number, so the default of 5
  // remains.
  EXPECT_EQ(aws.ExtraInt("AWS_MAX_RETRIES"), 5);
  EXPECT_TRUE(aws.ExtraBool("AWS_PRIVATE_ZONE"));
  // Unset, and still true: this variable's default is true, so code that reads a missing flag as
  // false would fail here.
  EXPECT_TRUE(aws.ExtraBool("AWS_WAIT_FOR_RECORD_SETS_CHANGED"));
  EXPECT_EQ(aws.ExtraText("AWS_HOSTED_ZONE_ID"), "");
  const Settings volc = LoadSettings("volcengine");
  EXPECT_EQ(volc.ExtraText("VOLC_REGION"), "cn-shanghai");
  EXPECT_EQ(volc.ExtraText("VOLC_SCHEME"), "https");
}

TEST(LoadSettings, WebhookReadsNoEnvironment) {
  // The webhook row has an empty prefix, so joining prefix and suffix would give the bare names
  // TTL and POLLING_INTERVAL. Both are set to values that would show up below if they were read.
  ScopedEnv env{{"TTL", "5"}, {"POLLING_INTERVAL", "99"}};
  const Settings s = LoadSettings("webhook");
  EXPECT_EQ(s.ttl, 600);
  EXPECT_EQ(s.polling_interval, 2s);
  EXPECT_EQ(s.propagation_timeout, 0s);  // the factory sets it
}

// The limit is tried from both sides: for godaddy 599 is refused and 600 passes, so the refusal is
// ttl < minimum. A minimum of 0 in the table, as for aliyun, lets even a TTL of 1 through.
TEST(CheckMinTtl, TextsNameTheTtlAndTheMinimum) {
  struct Case {
    const char* key;
    int ttl;
    std::string want;  // empty: accepted
  } cases[] = {
      {"cloudflare", 60, "cloudflare: invalid TTL, TTL (60) must be greater than 120"},
      {"cloudflare", 120, ""},  // equal to the minimum is accepted
      {"godaddy", 599, "godaddy: invalid TTL, TTL (599) must be greater than 600"},
      {"godaddy", 600, ""},
      {"namedotcom", 10, "namedotcom: invalid TTL, TTL (10) must be greater than 300"},
      {"bunny", 59, "bunny: invalid TTL, TTL (59) must be greater than 60"},
      {"bunny", 3600, ""},
      {"aliyun", 1, ""},  // no minimum
  };
  for (const auto& c : cases) {
    auto checked = CheckMinTtl(c.key, c.ttl);
    if (c.want.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.key << " " << c.ttl;
    } else {
      ASSERT_FALSE(checked.has_value()) << c.key << " " << c.ttl;
      EXPECT_EQ(checked.error().Message(), c.want);
    }
  }
}

TEST(CheckMinTtl, CloudflareTtlFromTheEnvironmentIsRejected) {
  ScopedEnv env{{"CLOUDFLARE_TTL", "60"}, {"CF_TTL", "3600"}};
  // The 60 arrives here unchanged, as loading does not apply the minimum of 120. The valid 3600 in
  // CF_TTL does not help either, because CLOUDFLARE_TTL is not empty.
  const Settings s = LoadSettings("cloudflare");
  auto checked = CheckMinTtl("cloudflare", s.ttl);
  ASSERT_FALSE(checked.has_value());
  EXPECT_EQ(checked.error().Message(),
            "cloudflare: invalid TTL, TTL (60) must be greater than 120");
}

TEST(ProviderErrors, PrefixKeepsTheCause) {
  // The caller passes the prefix complete with colon and space; it is put in front of the text as
  // it stands.
  EXPECT_EQ(NilConfigError("bunny: ").Message(),
            "bunny: the configuration of the DNS provider is nil");
  const core::Error cause("could not find zone");
  const core::Error wrapped = WithPrefix("corvane: ", cause);
  EXPECT_EQ(wrapped.Message(), "corvane: could not find zone");
  // Wrapping must leave the cause reachable with its own text, not just merge the two strings.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), "could not find zone");
}

// Answers both record methods with an empty Status, so that the test below sees the timing answers
// of the base class alone.
class NoopProvider : public SettingsProvider {
 public:
  using SettingsProvider::SettingsProvider;
  core::Status Present(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  core::Status CleanUp(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
};

TEST(SettingsProvider, TimeoutAnswersFromTheSettings) {
  // Filled by hand, so neither the table nor the environment has a part in the result.
  Settings settings;
  settings.propagation_timeout = 240s;
  settings.polling_interval = 10s;
  const NoopProvider provider(settings);
  const auto timing = provider.Timeout();
  ASSERT_TRUE(timing.has_value());
  EXPECT_EQ(timing->timeout, 240s);
  EXPECT_EQ(timing->interval, 10s);
  EXPECT_FALSE(provider.SequentialInterval().has_value());
}

}  // namespace
}  // namespace quillon::dnsprov
