#include "app/listings.h"

#include <gtest/gtest.h>

namespace quillon::app {
namespace {

// What `show` prints of a stored configuration: secrets by key name, every header value, and the
// secret query parameters of URLs, masked; the rest as stored.
TEST(MaskConfig, HidesHeaderValuesAndUrlSecrets) {
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {R"([{"headers":"Authorization: Bearer abc\r\nX-Id:7\nbroken line\nX-Empty:\n","provider":"webhook","url":"https://u:pw@hook.test/h?access_token=abc&site=1"}])",
       R"([{"headers":"Authorization: ******\r\nX-Id:******\n******\nX-Empty:\n","provider":"webhook","url":"https://u:******@hook.test/h?access_token=******\u0026site=1"}])"},
      // Headers given as an object or list: every value.
      {R"({"a.test":{"headers":{"X-Sign":"s","n":1,"nested":["v"]},"provider":"webhook"}})",
       R"({"a.test":{"headers":{"X-Sign":"******","n":"******","nested":["******"]},"provider":"webhook"}})"},
      // A URL inside any text value, and the key-name rule as before.
      {R"([{"afterCmd":"curl 'https://h/x?sign=1'","password":"p","provider":"ssh"}])",
       R"([{"afterCmd":"curl 'https://h/x?sign=******'","password":"******","provider":"ssh"}])"},
      {R"([{"headers":"","provider":"webhook","url":"https://hook.test/h"}])",
       R"([{"headers":"","provider":"webhook","url":"https://hook.test/h"}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskConfig(c.stored), c.shown) << c.stored;
}

}  // namespace
}  // namespace quillon::app
