// The apply set-up as a person uses it at a terminal: the program's standard input, output and
// error on a pseudo-terminal that echoes what is typed, as a user's terminal does.
#include <gtest/gtest.h>

#include <future>

#include "e2e/program.h"
#include "e2e/stored_cert.h"
#include "fakes/cert_service.h"
#include "fakes/pebble.h"
#include "pseudo_terminal.h"

namespace quillon::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kToken[] = "terminal-token-00000001";
constexpr char kSecret[] = "typed-secret-7f3a";

TEST(SetUpAtTerminal, AKeyAsksForEachFieldAndTheSecretIsNotEchoed) {
  fakes::CertService service;
  InstalledProgram program;
  program.SetEnv("QUILLON_SERVICE_URL", service.base_url());
  // Issuance fails at once against a directory nobody listens at, after the set-up.
  const std::string closed_ca = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/dir";
  service.AddOrder(kToken, {"a.tty.test,b.tty.test", closed_ca, "2027-06-30 23:59:59"});
  ASSERT_EQ(program.Run({"add"}, std::string(kToken) + "\n").exit_status, 0);

  PseudoTerminal terminal(200, PseudoTerminal::Mode::kCooked);
  auto run = std::async(std::launch::async, [&] {
    return program.RunOnTerminal(terminal.slave_path(), {"apply", kToken});
  });
  const auto shown = [&](const std::string& text) {
    return terminal.ReadUntil([&](const std::string& seen) { return seen.ends_with(text); }, 20s)
        .ends_with(text);
  };

  ASSERT_TRUE(shown("请输入配置(JSON格式), 按回车键提交:\r\n")) << terminal.ReadFor(0ms);
  terminal.Type("aliyun\n");
  ASSERT_TRUE(shown("access_key_id: ")) << terminal.ReadFor(0ms);
  terminal.Type("typed-id\n");
  ASSERT_TRUE(shown("access_key_secret: ")) << terminal.ReadFor(0ms);
  terminal.Type(std::string(kSecret) + "\n");
  // The second domain takes a JSON line as before.
  ASSERT_TRUE(shown("请输入配置(JSON格式), 按回车键提交:\r\n")) << terminal.ReadFor(0ms);
  terminal.Type(R"({"provider":"local","webroot":"/srv/www"})"
                "\n");
  const auto ended = run.get();
  const std::string screen = terminal.ReadFor(200ms);

  EXPECT_EQ(ended.exit_status, 0) << screen;
  EXPECT_NE(screen.find("aliyun\r\naccess_key_id: typed-id\r\naccess_key_secret: \r\n"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find(kSecret), std::string::npos) << screen;
  EXPECT_NE(screen.find("申请证书验证方式设置已保存"), std::string::npos) << screen;
  EXPECT_EQ(
      Column(program, kToken, "apply_provider_config"),
      R"({"a.tty.test":{"access_key_id":"typed-id","access_key_secret":")" + std::string(kSecret) +
          R"(","provider":"aliyun"},"b.tty.test":{"provider":"local","webroot":"/srv/www"}})");
}

}  // namespace
}  // namespace quillon::testing
