// The JSON answers of the cloud APIs (Tencent, Alibaba RPC, Volcengine, Huawei, Baidu, Azure
// Resource Manager), read with any status: a reader reports success only for a 2xx answer that
// carries the service's proof, and its failures are short texts that show no registered secret.
#include <string>

#include "check.h"
#include "cloud/aliyun/rpc_client.h"
#include "cloud/azure/arm_client.h"
#include "cloud/baidu/client.h"
#include "cloud/huawei/client.h"
#include "cloud/tencent/client.h"
#include "cloud/volcengine/client.h"
#include "core/secret_values.h"

namespace {

constexpr std::string_view kSecret = "fuzz-secret-Zq7-value";

template <typename T>
void Check(const quillon::core::Result<T>& result, long status) {
  if (result) {
    FUZZ_CHECK(status >= 200 && status < 300);
    return;
  }
  const std::string& text = result.error().Message();
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.size() < 4096);
  FUZZ_CHECK(text.find(kSecret) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  static const bool registered = [] {
    core::RegisterSecret(kSecret);
    return true;
  }();
  (void)registered;
  if (size < 1) return 0;
  // The first byte picks the status: mostly 200, else one of the usual failures.
  static constexpr long kStatuses[] = {200, 200, 200, 201, 204, 400, 403, 404, 429, 500, 503};
  const long status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string_view body = fuzz::AsText(data + 1, size - 1);
  net::Headers headers;
  headers.Add("x-bce-request-id", "bce-1");
  headers.Add("x-ms-request-id", "ms-1");

  Check(cloud::tencent::ReadAnswer("DescribeRecordList", status, body), status);
  Check(cloud::aliyun::ReadAnswer("DescribeDomainRecords", status, body), status);
  Check(cloud::volcengine::ReadAnswer(status, body), status);
  Check(cloud::huawei::ReadAnswer("ListPublicZones", status, body, headers), status);
  Check(cloud::baidu::ReadAnswer(status, body, headers), status);
  Check(cloud::baidu::ReadAnswer(status, body, net::Headers()), status);
  Check(cloud::azure::ReadArmAnswer("RecordSets.Get", status, body, headers), status);
  return 0;
}
