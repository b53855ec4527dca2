/*
 * Turns both halves of a DNS-01 challenge into one HTTP request that differs only in its action
 * word. The two public methods share one path, which fills the body template and hands the result
 * to the webhook. The filled body lives in the provider's own config, so calls on one object must
 * run one after another.
 */
#include "dnsprov/webhook.h"

#include "acme/dns01_record.h"
#include "core/format.h"

namespace quillon::dnsprov::webhook {

core::Status DNSProvider::Present(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  return Send("present", domain, token, key_auth);
}

core::Status DNSProvider::CleanUp(const std::string& domain, const std::string& token,
                                  const std::string& key_auth) {
  return Send("cleanup", domain, token, key_auth);
}

core::Status DNSProvider::Send(const std::string& action, const std::string& domain,
                               const std::string& token, const std::string& key_auth) {
  // The last call left its filled body here; without the reset a clean-up would repeat Present's
  // values, action included.
  config_.webhook.data = data_template_;
  // The standard record only: custom-record tokens are not honoured by this provider.
  const acme::ChallengeInfo info = acme::GetChallengeInfo(domain, key_auth);
  auto body = net::ReplaceJSONPlaceholders(config_.webhook.data, {{"domain", info.effective_fqdn},
                                                                  {"token", token},
                                                                  {"keyAuth", info.value},
                                                                  {"action", action}});
  if (!body) return core::Fail(core::Errorf("替换JSON占位符失败: %w", body.error()));
  config_.webhook.data = std::move(*body);
  return config_.webhook.Send();
}

}  // namespace quillon::dnsprov::webhook
