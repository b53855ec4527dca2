/*
 * Decides whether a typed configuration line fits a provider catalogue. The line and the example
 * of the provider it names go through the same decoder, and the example's keys then serve as the
 * list of required fields. Decoder errors pass through DecoderMessage before they reach the
 * console.
 */
#include "app/provider_line.h"

#include "core/console.h"
#include "core/format.h"
#include "core/json.h"

namespace quillon::app {
namespace {

using core::PrintRed;

// A JSON object whose values are all texts (null reads as the empty text).
core::Result<ProviderConfig> DecodeTexts(std::string_view text) {
  auto decoded = core::ParseJson(text);
  if (!decoded) return core::Fail(DecoderMessage(decoded.error()));
  if (!decoded->is_object()) {
    return core::Fail(core::Sprintf("配置必须是JSON对象, 不能是 %s", decoded->type_name()));
  }
  ProviderConfig config;
  for (const auto& [key, value] : decoded->items()) {
    if (value.is_string()) {
      config[key] = value.get<std::string>();
    } else if (value.is_null()) {
      config[key] = "";
    } else {
      // Names the key and the type but not the value, which may be a secret.
      return core::Fail(core::Sprintf("字段 %s 的值必须是文本, 不能是 %s", key, value.type_name()));
    }
  }
  return config;
}

}  // namespace

std::string DecoderMessage(const core::Error& error) {
  const std::string& message = error.Message();
  // Without the marker, find gives npos and substr keeps the whole message.
  return message.substr(0, message.find("; last read:"));
}

std::optional<ProviderConfig> CheckProviderLine(const std::string& line,
                                                const core::ProviderList& catalogue) {
  auto config = DecodeTexts(line);
  if (!config) {
    PrintRed("解析配置失败: " + config.error().Message());
    return std::nullopt;
  }
  const auto provider = config->find("provider");
  // A null provider was decoded to the empty text, so it is reported as missing too.
  if (provider == config->end() || provider->second.empty()) {
    PrintRed("缺少字段: provider");
    return std::nullopt;
  }
  const auto usage = catalogue.find(provider->second);
  if (usage == catalogue.end()) {
    PrintRed("不支持 provider " + provider->second);
    return std::nullopt;
  }
  auto example = DecodeTexts(usage->second.example);
  if (!example) {
    PrintRed("解析配置失败: " + example.error().Message());
    return std::nullopt;
  }
  bool complete = true;
  // Only the presence of a key counts: empty values pass and extra keys are kept. The loop goes on
  // after a miss so that one attempt shows all the missing fields.
  for (const auto& [key, value] : *example) {
    if (!config->contains(key)) {
      PrintRed("缺少字段: " + key);
      complete = false;
    }
  }
  if (!complete) return std::nullopt;
  return std::move(*config);
}

}  // namespace quillon::app
