// The XML a DNS vendor sends back: Route 53 listings, changes and refusals, Namecheap's
// ApiResponse, NameSilo's reply, an OSS <Error>. Whatever arrives, a reader either proves its
// answer or fails with a short text that shows no registered secret.
#include <string>

#include "answer_check.h"
#include "cloud/aliyun/oss_client.h"
#include "cloud/aws/client.h"
#include "cloud/aws/route53.h"
#include "dnsprov/namecheap_client.h"
#include "dnsprov/namesilo_client.h"

namespace {

using quillon::fuzz::CheckFailureText;

template <typename T>
void Check(const quillon::core::Result<T>& result) {
  if (!result) CheckFailureText(result.error());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  fuzz::RegisterAnswerSecret();
  const std::string_view body = fuzz::AsText(data, size);

  if (auto zones = cloud::aws::ReadHostedZonesByName(body)) {
    for (const auto& zone : *zones) FUZZ_CHECK(!zone.id.starts_with("/hostedzone/"));
  } else {
    CheckFailureText(zones.error());
  }
  Check(cloud::aws::ReadResourceRecordSets(body));
  for (const char* operation : {"ChangeResourceRecordSets", "GetChange"}) {
    auto change = cloud::aws::ReadChange(operation, body);
    // A change is only ever proved by its ID and status.
    if (change) FUZZ_CHECK(!change->id.empty() && !change->status.empty());
    Check(change);
  }
  if (auto refusal = cloud::aws::ReadRefusal(400, body, net::Headers())) {
    FUZZ_CHECK(!refusal->code.empty());
  }

  Check(dnsprov::namecheap::ReadGetHostsAnswer(body));
  Check(dnsprov::namecheap::ReadSetHostsAnswer(body));
  if (auto reply = dnsprov::namesilo::ReadReply(body)) {
    for (const auto& record : reply->records) (void)record.id.size();
  } else {
    CheckFailureText(reply.error());
  }
  CheckFailureText(cloud::aliyun::OssRefusal("PutBucketCname", 403, body, "request-1"));
  return 0;
}
