// Time limits of panel and WAF requests: a panel that accepts the connection and never answers
// ends the request with an error naming the address, and the limit comes from
// QUILLON_PANEL_TIMEOUT or the setting panel_timeout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <tuple>

#include "deploy/btpanel.h"
#include "deploy/btwaf.h"
#include "deploy/conventions.h"
#include "deploy/deploy_env.h"
#include "deploy/onepanel.h"
#include "deploy/safeline.h"
#include "fakes/raw_http.h"

namespace quillon::deploy {
namespace {

using core::Json;
using testing::DeployEnv;

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, since the pointer from getenv may no longer be
    // valid after setenv. A null value removes the variable, which is a different state from
    // setting it to an empty string.
    if (const char* old = getenv(name)) old_ = old;
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // Objects for the same variable may overlap in a scope. They are destroyed in reverse order, so
  // each puts back what it found and the first one restores the original state.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // The pointer is kept without copying the text, so the name has to outlive the object. The
  // callers pass string literals.
  const char* name_;
  // Empty when the variable was not set, which the destructor has to tell apart from a variable
  // set to an empty string.
  std::optional<std::string> old_;
};

TEST(PanelTimeout, AHungPanelEndsEveryPanelTargetWithTheAddress) {
  DeployEnv env;
  ScopedEnv limit("QUILLON_PANEL_TIMEOUT", "1");
  fakes::SilentServer silent;
  const std::string base = silent.Url("/");
  // Credentials in the address stay out of the error.
  const std::string url = "http://admin:s3cret@" + base.substr(7) + "panel/?token=s3cret";
  const std::string id = env.AddAccess({{"url", url}, {"api_key", "k"}, {"api_token", "t"}});
  const std::string late = ": the panel did not answer within 1s (panel_timeout)";
  struct Case {
    std::function<core::Status(TargetConfig&)> operation;
    std::string error;
  };
  // This operation also takes a logger, so the lambda gives it the signature the table needs.
  const auto safeline_site = [&](TargetConfig& config) {
    return DeploySafeLineWafSite(config, env.logger());
  };
  // The expected addresses start from the bare base, so the path and query of the configured
  // address are dropped along with the credentials. The two site operations fail on their first
  // request, a site lookup, and carry no deployment prefix. The space in "a b" arrives as "a+b".
  for (const Case& c : std::vector<Case>{
           {&DeployBt,
            "证书部署失败: 请求BT失败: Post \"" + base + "config?action=SetPanelSSL\"" + late},
           {&DeployBtWafSite,
            "请求BTWAF失败: Post \"" + base + "api/wafmastersite/get_site_list\"" + late},
           {&Deploy1panel,
            "证书部署失败: 请求1panel失败: Post \"" + base + "api/v1/settings/ssl/update\"" + late},
           {&DeploySafeLineWaf,
            "证书部署失败: 请求雷池WAF失败: Post \"" + base + "api/open/cert\"" + late},
           {safeline_site, "请求雷池WAF失败: Get \"" + base +
                               "api/open/site?page=1&page_size=100&site=a+b\"" + late},
       }) {
    Json config = DeployEnv::Target({{"siteName", "a b"}}, id);
    const auto result = c.operation(config);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), c.error);
  }
}

TEST(PanelTimeout, LimitsComeFromTheEnvironmentOrTheSettings) {
  DeployEnv env;
  {
    ScopedEnv unset("QUILLON_PANEL_TIMEOUT", nullptr);
    const auto defaults = ReadPanelLimits();
    EXPECT_EQ(defaults->connect, std::chrono::seconds(30));
    EXPECT_EQ(defaults->overall, std::chrono::seconds(300));
  }
  // The connection limit is the smaller of 30 seconds and the overall limit: 2 gives 2 and 2,
  // while 45 gives 30 and 45. The last row is the largest value accepted.
  for (const auto& [value, connect, overall] : std::vector<std::tuple<const char*, int, int>>{
           {"2", 2, 2}, {"45", 30, 45}, {"600", 30, 600}, {"86400", 30, 86400}}) {
    ScopedEnv set("QUILLON_PANEL_TIMEOUT", value);
    const auto limits = ReadPanelLimits();
    ASSERT_TRUE(limits.has_value()) << value;
    EXPECT_EQ(limits->connect, std::chrono::seconds(connect)) << value;
    EXPECT_EQ(limits->overall, std::chrono::seconds(overall)) << value;
  }
  // The whole text has to be a plain integer in range: a leading space, a unit, a fraction and
  // 86401, one past the upper end, are refused.
  for (const char* bad : {"abc", "0", "-1", "86401", " 5", "5s", "1.5"}) {
    ScopedEnv set("QUILLON_PANEL_TIMEOUT", bad);
    EXPECT_EQ(
        ReadPanelLimits().error().Message(),
        core::Sprintf("QUILLON_PANEL_TIMEOUT: %q is not a number of seconds from 1 to 86400", bad));
  }

  // The setting counts when the variable is unset or empty; the variable wins over it.
  ASSERT_EQ(std::system("sqlite3 data/settings.db \"CREATE TABLE settings(key TEXT, value TEXT); "
                        "INSERT INTO settings VALUES('panel_timeout', '20');\""),
            0);
  // Null leaves the variable unset and "" sets it to nothing; both fall through to the stored 20.
  // That is below 30, so it bounds the connection as well.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv set("QUILLON_PANEL_TIMEOUT", value);
    EXPECT_EQ(ReadPanelLimits()->overall, std::chrono::seconds(20));
    EXPECT_EQ(ReadPanelLimits()->connect, std::chrono::seconds(20));
  }
  ScopedEnv wins("QUILLON_PANEL_TIMEOUT", "40");
  EXPECT_EQ(ReadPanelLimits()->overall, std::chrono::seconds(40));

  // A bad limit fails the request before anything is sent, worded by the target.
  ScopedEnv bad("QUILLON_PANEL_TIMEOUT", "soon");
  // Nothing has to listen at this address, since the limit is read before a connection is tried.
  Json config = DeployEnv::Target({}, env.AddAccess({{"url", "http://127.0.0.1:9/"}}));
  EXPECT_EQ(Deploy1panel(config).error().Message(),
            "证书部署失败: QUILLON_PANEL_TIMEOUT: \"soon\" is not a number of seconds from 1 to "
            "86400");
}

}  // namespace
}  // namespace quillon::deploy
