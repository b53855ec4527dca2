// What OSS answers to a CNAME binding: the status (first two bytes), whether x-oss-request-id came
// (third byte) and the body (the rest), as the OSS target reads them.
#include <string>

#include "check.h"
#include "deploy/aliyun_oss.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  if (size < 3) return 0;
  const long status = 100 + ((data[0] << 8) | data[1]) % 500;
  const std::string request_id = data[2] % 2 == 0 ? "" : "5F1D0A2B3C4D5E6F";
  const std::string_view body = fuzz::AsText(data + 3, size - 3);
  const auto read = deploy::oss::ReadCnameAnswer(status, request_id, body);
  if (read) {
    FUZZ_CHECK(status >= 200 && status < 300 && !request_id.empty());
  } else {
    // Code, message and request id are each quoted cut short; any other answer as one excerpt.
    FUZZ_CHECK(read.error().Message().size() <= 2048);
  }
  return 0;
}
