/*
 * Decodes a configuration document and checks it against the catalogue of served providers, and
 * against the order's domains or the limit on targets. Both entry points decode the text, test the
 * outer type, then pass provider entries to CheckEntry, which judges their fields through
 * ShapeProblem. Problems are collected rather than stopping at the first. The returned config is
 * fit to store only when that list is empty, since rejected entries and placeholders may remain in
 * it.
 */
#include "app/config_document.h"

#include <algorithm>

#include "app/provider_line.h"
#include "app/setup.h"
#include "core/format.h"
#include "core/provider_catalogue.h"
#include "deploy/catalogue.h"
#include "issue/apply_catalogue.h"

namespace quillon::app {
namespace {

using core::Json;
using core::ValueShape;

// True only for text that itself parses to an object: "{}" passes, while "[1]", broken JSON and a
// real object value do not.
bool HoldsObject(const Json& value) {
  if (!value.is_string()) return false;
  auto decoded = core::ParseJson(value.get_ref<const std::string&>());
  return decoded && decoded->is_object();
}

// Why `value` does not have `shape`, or "" when it has it. Never quotes the value: it may be a
// credential.
std::string ShapeProblem(const Json& value, ValueShape shape) {
  // The returned text is the tail of a sentence that CheckEntry begins. For kNonEmptyText, an
  // empty field x in the first target is reported as "第1个部署设置: 字段 x 的值必须是非空文本".
  switch (shape) {
    case ValueShape::kText:
      if (value.is_string() || value.is_null()) return "";
      return core::Sprintf("的值必须是文本, 不能是 %s", value.type_name());
    case ValueShape::kNonEmptyText:
      if (value.is_string() && !value.get_ref<const std::string&>().empty()) return "";
      return "的值必须是非空文本";
    case ValueShape::kFlag:
      // Any text passes; its content is not examined. A null passes too and is stored as null,
      // unlike for kText.
      if (value.is_boolean() || value.is_number() || value.is_string() || value.is_null()) {
        return "";
      }
      return core::Sprintf("的值必须是布尔值、数字或文本, 不能是 %s", value.type_name());
    case ValueShape::kObjectText:
      return HoldsObject(value) ? "" : "的值必须是包含JSON对象的文本";
    case ValueShape::kObjectOrText:
      return value.is_object() || HoldsObject(value) ? ""
                                                     : "的值必须是JSON对象或包含JSON对象的文本";
  }
  return "";
}

// Checks one provider configuration against the row of its key in `served`; problems are added
// with `where` in front. Returns the entry as it is stored.
Json CheckEntry(const Json& entry, const core::ProviderList& served, const std::string& where,
                std::vector<std::string>& problems) {
  const auto problem = [&](const std::string& text) { problems.push_back(where + ": " + text); };
  if (!entry.is_object()) {
    problem(core::Sprintf("配置必须是JSON对象, 不能是 %s", entry.type_name()));
    return entry;
  }
  const auto provider = entry.find("provider");
  // Absent, null and "" all count as missing. The type test that follows must stay ahead of the
  // get_ref below it, which would fail on a value that is not a string.
  if (provider == entry.end() || provider->is_null() ||
      (provider->is_string() && provider->get_ref<const std::string&>().empty())) {
    problem("缺少字段: provider");
    return entry;
  }
  if (!provider->is_string()) {
    problem(core::Sprintf("字段 provider 的值必须是文本, 不能是 %s", provider->type_name()));
    return entry;
  }
  const std::string& key = provider->get_ref<const std::string&>();
  const auto usage = served.find(key);
  if (usage == served.end()) {
    problem("不支持 provider " + key);
    return entry;
  }

  Json stored = Json::object();
  // Every field is looked at, provider included, so one pass reports each wrong shape. A rejected
  // field is left out of the stored copy.
  for (const auto& [field, value] : entry.items()) {
    const ValueShape shape = usage->second.ShapeOf(field);
    if (const std::string why = ShapeProblem(value, shape); !why.empty()) {
      problem("字段 " + field + " " + why);
    } else if (shape == ValueShape::kText && value.is_null()) {
      stored[field] = "";  // as the set-up reads it
    } else {
      stored[field] = value;
    }
  }
  for (const std::string& field : usage->second.settings) {
    // Looks in entry, not in stored, so a field already reported for its shape is not reported as
    // missing as well.
    if (!entry.contains(field)) problem("缺少字段: " + field);
  }
  return stored;
}

// The decoded document, or nullopt after the problem was noted.
std::optional<Json> Decode(std::string_view text, std::vector<std::string>& problems) {
  auto decoded = core::ParseJson(text);
  if (!decoded) {
    problems.push_back("解析配置失败: " + DecoderMessage(decoded.error()));
    return std::nullopt;
  }
  return std::move(*decoded);
}

}  // namespace

CheckedDocument CheckApplyDocument(std::string_view text, const std::vector<std::string>& domains) {
  CheckedDocument checked{.config = Json::object(), .problems = {}};
  auto& problems = checked.problems;
  const auto document = Decode(text, problems);
  if (!document) return checked;
  if (!document->is_object()) {
    problems.push_back(core::Sprintf("申请配置必须是JSON对象, 不能是 %s", document->type_name()));
    return checked;
  }
  for (const std::string& domain : domains) {
    if (!document->contains(domain) && !checked.config.contains(domain)) {
      problems.push_back("域名 " + domain + ": 缺少配置");
      checked.config[domain] = nullptr;  // noted once for a domain the order names twice
    }
  }
  // For an order of a.example and b.example, a document with a.example and c.example gives at
  // least two problems: b.example lacks a configuration and c.example is not a domain of the
  // certificate.
  for (const auto& [domain, entry] : document->items()) {
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) {
      problems.push_back("域名 " + domain + ": 不是此证书的域名");
      continue;
    }
    checked.config[domain] =
        CheckEntry(entry, issue::ServedApplyProviders(), "域名 " + domain, problems);
  }
  return checked;
}

CheckedDocument CheckDeployDocument(std::string_view text) {
  CheckedDocument checked{.config = Json::array(), .problems = {}};
  auto& problems = checked.problems;
  const auto document = Decode(text, problems);
  if (!document) return checked;
  if (!document->is_array()) {
    problems.push_back(core::Sprintf("部署配置必须是JSON数组, 不能是 %s", document->type_name()));
    return checked;
  }
  if (document->empty()) problems.push_back(kNoDeployTarget);
  // Too many targets do not end the check; the entries are still examined below.
  if (document->size() > static_cast<std::size_t>(kMaxDeployTargets)) {
    problems.push_back(core::Sprintf("部署设置最多%d个, 文档中有 %d 个", kMaxDeployTargets,
                                     static_cast<int>(document->size())));
  }
  // Messages count from 1, so element 0 of the array is "第1个部署设置".
  int number = 1;
  for (const Json& entry : *document) {
    checked.config.push_back(CheckEntry(entry, deploy::ServedDeployTargets(),
                                        core::Sprintf("第%d个部署设置", number++), problems));
  }
  return checked;
}

}  // namespace quillon::app
