#include "core/secret_values.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/ascii.h"
#include "core/redact.h"

namespace quillon::core {
namespace {

struct Registry {
  std::mutex mutex;
  // Longest first, so a value that contains another registered value is masked whole.
  std::set<std::string, bool (*)(const std::string&, const std::string&)> values{
      [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
      }};
  // Every value in the order it was first registered, for SecretScope.
  std::vector<std::string> added;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// RFC 3986 unreserved characters stay; `space_as_plus` gives the form encoding.
std::string PercentEncoded(std::string_view value, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    }
  }
  return out;
}

std::string JsonEscaped(std::string_view value) {
  const std::string quoted = nlohmann::json(std::string(value))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

void Add(std::string form, Registry& registry) {
  if (registry.values.insert(form).second) registry.added.push_back(std::move(form));
}

void AddForms(std::string_view value, Registry& registry) {
  if (value.size() < kMinSecretLength) return;
  Add(std::string(value), registry);
  const std::string json = JsonEscaped(value);
  Add(json, registry);
  // PHP's encoder (panels) also escapes "/".
  std::string php_json;
  for (const char c : json) php_json += c == '/' ? std::string("\\/") : std::string(1, c);
  Add(std::move(php_json), registry);
  Add(PercentEncoded(value, false), registry);
  Add(PercentEncoded(value, true), registry);
}

}  // namespace

void RegisterSecret(std::string_view value) {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  AddForms(value, registry);
  if (value.find("-----BEGIN") == std::string_view::npos) return;
  // Each line of a PEM block on its own: an echo may rewrap, escape or cut the block.
  std::size_t start = 0;
  while (start < value.size()) {
    std::size_t end = value.find('\n', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view line = value.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("-----")) AddForms(line, registry);
    start = end + 1;
  }
}

std::string MaskSecretValues(std::string_view text) {
  std::string out(text);
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  for (const std::string& value : registry.values) {
    for (std::size_t at = out.find(value); at != std::string::npos;
         at = out.find(value, at + kSecretMask.size())) {
      out.replace(at, value.size(), kSecretMask);
    }
  }
  return out;
}

std::string AnswerExcerpt(std::string_view body, std::size_t limit) {
  std::size_t longest = 0;
  {
    Registry& registry = TheRegistry();
    const std::lock_guard lock(registry.mutex);
    if (!registry.values.empty()) longest = registry.values.begin()->size();
  }
  // Only a prefix that can reach the excerpt is masked, so a huge answer is not copied whole. A
  // value cut off at the prefix's end began at most `longest` bytes before it and, masking only
  // shrinking the text, stands no earlier than masked.size() - longest: beyond the excerpt once
  // the masked prefix is at least limit + longest long. Otherwise the prefix grows.
  std::size_t window = limit + longest;
  std::string masked;
  for (;;) {
    masked = MaskSecretValues(body.substr(0, window));
    if (window >= body.size() || masked.size() >= limit + longest) break;
    window *= 2;
  }
  const bool cut = window < body.size() || masked.size() > limit;
  if (!cut) return masked;
  std::size_t at = std::min(limit, masked.size());
  // Back off continuation bytes so no character is split.
  while (at > 0 && at < masked.size() && (static_cast<unsigned char>(masked[at]) & 0xC0) == 0x80) {
    --at;
  }
  masked.resize(at);
  return masked + "…";
}

bool IsCredentialName(std::string_view name) {
  const std::string key = AsciiLower(name);
  return key.find("secret") != std::string::npos || key.find("password") != std::string::npos ||
         key.find("token") != std::string::npos || key.ends_with("key");
}

namespace {

std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string PercentDecoded(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() &&
               std::isxdigit(static_cast<unsigned char>(raw[i + 1])) != 0 &&
               std::isxdigit(static_cast<unsigned char>(raw[i + 2])) != 0) {
      out += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// "Name: value" lines, as webhook and notification headers are written.
void RegisterHeaderLines(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      RegisterHeaderSecret(TrimBlanks(line.substr(0, colon)), TrimBlanks(line.substr(colon + 1)));
    }
    start = end + 1;
  }
}

void RegisterConfigValue(std::string_view key, const Json& value) {
  if (value.is_structured()) {
    for (const auto& [name, member] : value.items()) {
      RegisterConfigValue(value.is_object() ? std::string_view(name) : key, member);
    }
    return;
  }
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  if (IsCredentialName(key)) {
    RegisterSecret(text);
  } else if (key == "headers") {
    RegisterHeaderLines(text);
  } else if (key == "data") {
    // A webhook's data template: its credentials are named inside the JSON text.
    const Json decoded = Json::parse(text, nullptr, false);
    if (!decoded.is_discarded() && decoded.is_structured()) RegisterConfigValue("", decoded);
  }
  if (text.find("://") != std::string::npos) RegisterUrlSecrets(text);
}

}  // namespace

void RegisterConfigSecrets(const Json& config) { RegisterConfigValue("", config); }

void RegisterHeaderSecret(std::string_view name, std::string_view value) {
  const std::string lower = AsciiLower(name);
  if (!IsSecretName(lower, kShownSecrets) && lower.find("cookie") == std::string::npos) return;
  RegisterSecret(value);
  // "Bearer <token>", "Basic <base64>", "sso-key <key>:<secret>".
  if (const auto blank = value.find(' '); blank != std::string_view::npos) {
    RegisterSecret(TrimBlanks(value.substr(blank + 1)));
  }
}

void RegisterUrlSecrets(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return;
  std::string_view rest = url.substr(scheme_end + 3);
  const std::string_view authority =
      rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_info = authority.substr(0, at);
    if (const auto colon = user_info.find(':'); colon != std::string_view::npos) {
      RegisterSecret(user_info.substr(colon + 1));
      RegisterSecret(PercentDecoded(user_info.substr(colon + 1)));
    }
  }
  const auto question = rest.find('?');
  if (question == std::string_view::npos) return;
  std::string_view query = rest.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    query.remove_prefix(std::min(pair.size() + 1, query.size()));
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    if (!IsSecretName(PercentDecoded(pair.substr(0, eq)), kShownSecrets)) continue;
    RegisterSecret(pair.substr(eq + 1));
    RegisterSecret(PercentDecoded(pair.substr(eq + 1)));
  }
}

SecretScope::SecretScope() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  mark_ = registry.added.size();
}

SecretScope::~SecretScope() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  while (registry.added.size() > mark_) {
    registry.values.erase(registry.added.back());
    registry.added.pop_back();
  }
}

void ClearSecretsForTest() {
  Registry& registry = TheRegistry();
  const std::lock_guard lock(registry.mutex);
  registry.values.clear();
  registry.added.clear();
}

}  // namespace quillon::core
