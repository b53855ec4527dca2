// DNS answers arrive from any server on the path of a query; each is decoded into plain values
// before the program looks at it.
#include "net/dns_message.h"

#include <span>
#include <vector>

#include "check.h"

namespace {

void UseSection(const std::vector<quillon::net::DnsRecord>& records) {
  for (const auto& record : records) {
    FUZZ_CHECK(record.text.find('\n') == std::string::npos);
    (void)record.Target();
    (void)record.JoinedTxt();
    (void)quillon::net::DnsTypeName(record.type);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon::net;
  auto message = ParseDnsMessage(std::span<const uint8_t>(data, size));
  if (!message) {
    FUZZ_CHECK(!message.error().Message().empty());
    return 0;
  }
  FUZZ_CHECK(message->wire.size() == size);
  (void)DnsRcodeName(message->rcode);
  for (const auto& question : message->question) (void)DnsTypeName(question.type);
  UseSection(message->answer);
  UseSection(message->authority);
  UseSection(message->additional);
  return 0;
}
