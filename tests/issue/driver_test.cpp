#include "issue/driver.h"

#include <gtest/gtest.h>

#include "storage/schema.h"
#include "test_support.h"

namespace quillon::issue {
namespace {

using namespace std::chrono_literals;

TEST(Driver, PropagationTimeoutForms) {
  struct Case {
    core::Json params;
    core::Duration want;
  } cases[] = {
      {core::Json::object(), 120s}, {{{"max_wait", 90.7}}, 90s},   {{{"max_wait", 45}}, 45s},
      {{{"max_wait", "30"}}, 30s},  {{{"max_wait", "abc"}}, 120s}, {{{"max_wait", ""}}, 120s},
      {{{"max_wait", true}}, 120s},
  };
  for (const auto& c : cases) EXPECT_EQ(PropagationTimeout(c.params), c.want) << c.params.dump();
}

TEST(Driver, ParameterErrorsBeforeAnyRequest) {
  testing::TempDir dir;
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  struct Case {
    core::Json params;
    std::string error;
  } cases[] = {
      {core::Json::object(), "参数错误：email"},
      {{{"email", "e@x.test"}}, "参数错误：domains"},
      {{{"email", "e@x.test"}, {"domains", "a.test"}, {"providerConfig", ""}},
       "参数错误：providerConfig"},
      {{{"email", "e@x.test"},
        {"domains", "a.test"},
        {"providerConfig", R"({"a.test":{"provider":1}})"}},
       "参数错误：providerConfig"},
      {{{"email", "e@x.test"}, {"domains", "a.test"}, {"name_server", 53}},
       "参数错误：name_server"},
  };
  for (const auto& c : cases) {
    auto result = Apply(c.params);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().Message(), c.error);
  }
  auto proxy = Apply({{"email", "e@x.test"}, {"domains", "a.test"}, {"proxy", "http://[::1"}});
  EXPECT_EQ(proxy.error().Message().rfind("无效的代理地址: ", 0), 0u) << proxy.error().Message();
  EXPECT_TRUE(std::filesystem::exists("logs/run.log"));
  std::filesystem::current_path(old);
}

}  // namespace
}  // namespace quillon::issue
