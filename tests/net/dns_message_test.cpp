#include "net/dns_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quillon::net {
namespace {

using Wire = std::vector<uint8_t>;

// A response for x.test TXT: one answer (owner as a compression pointer to the question), then
// `tsig_records` empty TSIG records in the additional section.
Wire Response(uint8_t tsig_records) {
  Wire wire = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, tsig_records};
  const Wire question = {1, 'x', 4, 't', 'e', 's', 't', 0, 0, 16, 0, 1};
  const Wire answer = {0xC0, 12, 0, 16, 0, 1, 0, 0, 0, 60, 0, 3, 2, 'o', 'k'};
  const Wire tsig = {0, 0, 250, 0, 255, 0, 0, 0, 0, 0, 0};
  wire.insert(wire.end(), question.begin(), question.end());
  wire.insert(wire.end(), answer.begin(), answer.end());
  for (uint8_t i = 0; i < tsig_records; ++i) wire.insert(wire.end(), tsig.begin(), tsig.end());
  return wire;
}

// ldns keeps one TSIG record per message and loses any other it reads (a leak the sanitizer build
// of this test reports): such messages are refused before ldns reads them. (ldns counts a TSIG
// record out of the additional section, so of two declared it reads only the first.)
TEST(DnsMessageTest, MoreThanOneTsigRecordIsRefused) {
  for (uint8_t tsig_records : {0, 1, 2}) {
    auto message = ParseDnsMessage(Response(tsig_records));
    ASSERT_TRUE(message.has_value()) << message.error().Message();
    ASSERT_EQ(message->answer.size(), 1u);
    EXPECT_EQ(message->answer[0].JoinedTxt(), "ok");
  }
  for (uint8_t tsig_records : {3, 4, 8}) {
    auto message = ParseDnsMessage(Response(tsig_records));
    ASSERT_FALSE(message.has_value()) << int{tsig_records};
    EXPECT_EQ(message.error().Message(), "malformed DNS message: more than one TSIG record");
  }
  // Cut anywhere, the walk stays inside the message and ldns has the last word.
  const Wire whole = Response(3);
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(ParseDnsMessage(std::span(whole.data(), size)).has_value()) << size;
  }
}

}  // namespace
}  // namespace quillon::net
