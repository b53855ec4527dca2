#include "core/redact.h"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

// URLs inside running text, the way error texts, statuses and log lines quote them.
TEST(Redact, UrlsInTextLoseTheirSecretsAndNothingElse) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {R"(webhook请求失败: Post "https://hook.test/h?access_token=abc&x=1": refused)",
       R"(webhook请求失败: Post "https://hook.test/h?access_token=******&x=1": refused)"},
      // Every secret word, in any letter case; other names stay.
      {"http://h/p?Token=1&apiKey=2&client_secret=3&PASSWORD=4&sign=5&Signature=6&authcode=7&"
       "user=8",
       "http://h/p?Token=******&apiKey=******&client_secret=******&PASSWORD=******&sign=******&"
       "Signature=******&authcode=******&user=8"},
      // Names are judged decoded; user-info passwords go, the user stays; fragments stay.
      {"see https://bob:pa55@h.test:8443/a?%74oken=z#top now",
       "see https://bob:******@h.test:8443/a?%74oken=******#top now"},
      {"two: http://a/?key=1 and 'https://b/?sig=2&secret=3'",
       "two: http://a/?key=****** and 'https://b/?sig=2&secret=******'"},
      // No URL, no scheme, or nothing secret: unchanged.
      {"token=abc outside a URL", "token=abc outside a URL"},
      {"odd ://x?token=1 and 9://y?token=2", "odd ://x?token=1 and 9://y?token=2"},
      {"https://h/p?a=1&&b&=2", "https://h/p?a=1&&b&=2"},
      {"中文 https://h/路径?password=密码 结束", "中文 https://h/路径?password=****** 结束"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactUrlsInText(c.text), c.shown) << c.text;
}

TEST(Redact, RulesChooseWordsAndMask) {
  static constexpr std::array<std::string_view, 1> kWords = {"pin"};
  constexpr RedactRule kPin{kWords, "#"};
  EXPECT_EQ(RedactUrl("https://u:p@h/?pin=1&token=2", kPin), "https://u:#@h/?pin=#&token=2");
  constexpr RedactRule kPasswordOnly{{}, "xxxxx"};
  EXPECT_EQ(RedactUrl("https://u:p@h/?token=2", kPasswordOnly), "https://u:xxxxx@h/?token=2");
  EXPECT_TRUE(IsSecretName("X-Auth-Token", kShownSecrets));
  EXPECT_FALSE(IsSecretName("host", kShownSecrets));
}

}  // namespace
}  // namespace quillon::core
