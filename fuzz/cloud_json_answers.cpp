// The JSON answers of the cloud APIs (Tencent, Alibaba RPC, Volcengine, Huawei, Baidu, Azure
// Resource Manager), read with any status: a reader reports success only for a 2xx answer that
// carries the service's proof, and its failures are short texts that show no registered secret.
#include <string>

#include "answer_check.h"
#include "cloud/aliyun/rpc_client.h"
#include "cloud/azure/arm_client.h"
#include "cloud/baidu/client.h"
#include "cloud/huawei/client.h"
#include "cloud/tencent/client.h"
#include "cloud/volcengine/client.h"

namespace {

template <typename T>
void Check(const quillon::core::Result<T>& result, long status) {
  if (result) {
    FUZZ_CHECK(status >= 200 && status < 300);
    return;
  }
  quillon::fuzz::CheckFailureText(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  fuzz::RegisterAnswerSecret();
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
