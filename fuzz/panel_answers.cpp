// What a panel or WAF answers (BT panel, BT WAF, 1Panel, SafeLine, LeCDN) and a binding answer of
// Qiniu: each reader that decides success, run on the same JSON object.
#include "check.h"
#include "core/json.h"
#include "deploy/btpanel.h"
#include "deploy/btwaf.h"
#include "deploy/lecdn.h"
#include "deploy/onepanel.h"
#include "deploy/qiniu.h"
#include "deploy/safeline.h"

namespace {

// Texts quote at most an excerpt of the answer, whatever its size.
constexpr size_t kMaxErrorText = 1024;

template <typename Result>
void CheckErrorText(const Result& result) {
  if (!result) FUZZ_CHECK(result.error().Message().size() <= kMaxErrorText);
}

bool NumberIs(const quillon::core::Json& answer, const char* key, double value) {
  const auto it = answer.find(key);
  return it != answer.end() && it->is_number() && it->template get<double>() == value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillon;
  using namespace quillon::deploy;
  auto parsed = core::ParseJson(fuzz::AsText(data, size));
  if (!parsed || !parsed->is_object()) return 0;
  const core::Json& answer = *parsed;

  const auto bt = btpanel::ProvenByStatus(answer);
  CheckErrorText(bt);
  if (bt) FUZZ_CHECK(answer.at("status") == true);
  CheckErrorText(btpanel::CheckRefusal(answer));
  const auto hash = btpanel::ReadSslHash(answer);
  if (hash) FUZZ_CHECK(!hash->empty() && answer.at("ssl_hash") == *hash);
  const auto site = btpanel::FindSiteId(answer, "a.example.test");
  CheckErrorText(site);

  const auto waf = btwaf::CheckAnswer(answer);
  CheckErrorText(waf);
  if (waf) FUZZ_CHECK(NumberIs(answer, "code", 0));
  for (const auto& entry : btwaf::SiteList(answer)) (void)entry.is_object();

  const auto panel = onepanel::CheckAnswer(answer);
  CheckErrorText(panel);
  if (panel) FUZZ_CHECK(NumberIs(answer, "code", 200));
  const auto https = onepanel::ReadSiteHttps(answer);
  if (https) FUZZ_CHECK(https->protocols.is_array());

  const auto safeline = safeline::CheckAnswer(answer);
  CheckErrorText(safeline);
  if (safeline) FUZZ_CHECK(answer.contains("msg"));
  const auto cert_id = safeline::ReadCertId(answer);
  CheckErrorText(cert_id);
  if (cert_id) FUZZ_CHECK(*cert_id != 0);
  CheckErrorText(safeline::SiteList(answer));

  const auto lecdn = lecdn::CheckCode(answer);
  CheckErrorText(lecdn);
  if (lecdn) FUZZ_CHECK(NumberIs(answer, "code", 200));
  CheckErrorText(qiniu::CheckBinding(answer));
  return 0;
}
