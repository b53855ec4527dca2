#include "deploy/webhook.h"

#include <map>
#include <string>

#include "core/format.h"
#include "core/redact.h"
#include "core/secret_values.h"
#include "net/ignore_ssl.h"
#include "net/webhook.h"

namespace quillon::deploy::webhook {
namespace {

// A certificate text that must be present and not empty.
core::Result<std::string> RequiredText(const core::Json& certificate, const char* key) {
  auto text = TextMember(certificate, key);
  if (!text || text->empty()) {
    return core::Fail(core::Sprintf("%s is required and must be a string", key));
  }
  return std::move(*text);
}

// The values of headers that carry credentials (Authorization, X-Token, X-Api-Key, ...) are masked
// wherever an echo of the request is shown. Headers that cannot be parsed are the sender's error.
void RegisterHeaderSecrets(const net::WebhookConfig& webhook) {
  if (webhook.headers.empty()) return;
  auto headers = webhook.ParseHeaders(webhook.headers);
  if (!headers) return;
  for (const auto& [name, values] : *headers) {
    if (!core::IsSecretName(name, core::kShownSecrets)) continue;
    for (const std::string& value : values) core::RegisterSecret(value);
  }
}

}  // namespace

core::Status Deploy(TargetConfig& target) {
  const auto certificate = target.find("certificate");
  if (certificate == target.end() || !certificate->is_object()) {
    return core::Fail(kErrCertificateMissing);
  }
  const auto id = ReadProviderId(target);
  if (!id) return core::Fail(id.error());
  auto access_text = ReadAccessText(*id);
  if (!access_text) return core::Fail(access_text.error());
  auto access = core::ParseJson(*access_text);
  if (!access) return core::Fail(access.error());
  if (!access->is_object()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into an object", access->type_name()));
  }

  net::WebhookConfig webhook{.url = core::JsonText(*access, "url"),
                             .data = core::JsonText(*access, "data"),
                             .method = core::JsonText(*access, "method"),
                             .headers = core::JsonText(*access, "headers"),
                             .ignore_ssl = net::IgnoreSslMember(*access)};

  auto cert = RequiredText(*certificate, "cert");
  if (!cert) return core::Fail(cert.error());
  auto key = RequiredText(*certificate, "key");
  if (!key) return core::Fail(key.error());

  auto data = net::ReplaceJSONPlaceholders(webhook.data, {{"key", *key}, {"cert", *cert}});
  if (!data) return core::Fail(core::Errorf("替换JSON占位符失败: %w", data.error()));
  webhook.data = std::move(*data);
  RegisterHeaderSecrets(webhook);
  // Proof: a status below 400, the only thing a webhook's answer is held to. An endpoint that
  // echoes the request puts the key (registered by the dispatcher) into the sender's error: it is
  // shown masked; the sender's error stays the cause.
  auto sent = webhook.Send();
  if (!sent) {
    const std::string shown = core::MaskSecretValues(sent.error().Message());
    if (shown != sent.error().Message()) return core::Fail(core::Error::Wrap(shown, sent.error()));
  }
  return sent;
}

}  // namespace quillon::deploy::webhook
