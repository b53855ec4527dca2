/*
 * Turns the JSON that plugins print into Response and PluginMetadata records. DecodeResponse opens
 * the envelope and leaves its result raw; that result then goes to DecodeStrict, or to
 * DecodeLenient when a strict type check fails. The strict path descends from metadata to actions
 * to their params through DecodeList, stopping at the first error. The decoders share no mutable
 * state, and a failed one returns an error instead of a partly filled record.
 */
#include "deploy/plugin_decode.h"

#include <utility>

#include "core/format.h"
#include "deploy/conventions.h"

namespace quillon::deploy::plugin {
namespace {

using core::Json;

// For a config given as an object this reads "json: cannot unmarshal object into field
// PluginMetadata.config of type []ConfigParam".
core::Error TypeError(const Json& value, std::string_view field, std::string_view type) {
  return core::Error(core::Sprintf("json: cannot unmarshal %s into field %s of type %s",
                                   value.type_name(), field, type));
}

// Strict decoding into the records: a member of the wrong type fails the whole decoding, null
// and absent members keep the zero value.
core::Status DecodeText(const Json& object, std::string_view key, std::string_view field,
                        std::string& out) {
  const Json* value = FoldMember(object, key);
  // Returning success without touching out leaves the caller's default in place, so absence has to
  // be checked by whoever needs the value.
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_string()) return core::Fail(TypeError(*value, field, "string"));
  out = value->get<std::string>();
  return {};
}

// Appends one record per array element, using decode for the objects. On failure out keeps the
// elements before the bad one, so callers must drop the whole record, as DecodeStrict does.
template <typename T, typename Decode>
core::Status DecodeList(const Json& object, std::string_view key, std::string_view field,
                        std::string_view type, Decode decode, std::vector<T>& out) {
  const Json* value = FoldMember(object, key);
  if (value == nullptr || value->is_null()) return {};
  if (!value->is_array()) return core::Fail(TypeError(*value, field, type));
  for (const Json& element : *value) {
    T item{};
    // A null element still takes its place as a default record: [null, {"name":"a"}] gives two
    // items, the first with an empty name.
    if (!element.is_null()) {
      if (!element.is_object()) return core::Fail(TypeError(element, field, type));
      if (auto st = decode(element, item); !st) return st;
    }
    out.push_back(std::move(item));
  }
  return {};
}

// Serves both the plugin-wide config and the params of each action, so error texts name the field
// by its record, not by where it sits in the answer.
core::Status DecodeConfigParam(const Json& object, ConfigParam& out) {
  // The first pair spells out its type because the element type of the braced list is deduced from
  // it; the others convert to it.
  for (const auto& [key, target] : {std::pair<const char*, std::string*>{"name", &out.name},
                                    {"type", &out.type},
                                    {"description", &out.description}}) {
    if (auto st = DecodeText(object, key, std::string("ConfigParam.") + key, *target); !st) {
      return st;
    }
  }
  if (const Json* required = FoldMember(object, "required"); required && !required->is_null()) {
    if (!required->is_boolean())
      return core::Fail(TypeError(*required, "ConfigParam.required", "bool"));
    out.required = required->get<bool>();
  }
  if (const Json* options = FoldMember(object, "options"); options && !options->is_null()) {
    if (!options->is_array())
      return core::Fail(TypeError(*options, "ConfigParam.options", "[]object"));
    for (const Json& option : *options) {
      // Options stay raw JSON. Null elements are accepted and kept as null, so readers of options
      // must expect them beside objects.
      if (!option.is_null() && !option.is_object()) {
        return core::Fail(TypeError(option, "ConfigParam.options", "[]object"));
      }
      out.options.push_back(option);
    }
  }
  return {};
}

core::Status DecodeActionInfo(const Json& object, ActionInfo& out) {
  if (auto st = DecodeText(object, "name", "ActionInfo.name", out.name); !st) return st;
  if (auto st = DecodeText(object, "description", "ActionInfo.description", out.description); !st) {
    return st;
  }
  return DecodeList(object, "params", "ActionInfo.params", "[]ConfigParam", DecodeConfigParam,
                    out.params);
}

// Treats an empty text like a missing one, which makes the lenient form stricter here:
// DecodeStrict accepts an empty description, DecodeLenient does not.
std::optional<std::string> NonEmptyText(const Json& object, std::string_view key) {
  auto text = TextMember(object, key);
  if (!text || text->empty()) return std::nullopt;
  return text;
}

// One ConfigParam per entry of {name: description}. A description that is not text is kept as
// its JSON text rather than refusing the plugin.
std::vector<ConfigParam> DescribedParams(const Json& object) {
  std::vector<ConfigParam> params;
  for (const auto& [key, value] : object.items()) {
    // {"token":"API token"} becomes a required parameter "token" of type "string". This form
    // carries no type or required flag, so both are fixed; a description of 5 is kept as "5".
    params.push_back(
        {.name = key,
         .type = "string",
         .description = value.is_string() ? value.get<std::string>() : core::ToJson(value),
         .required = true,
         .options = {}});
  }
  return params;
}

}  // namespace

core::Result<PluginMetadata> DecodeStrict(const Json& result) {
  PluginMetadata metadata;
  // A null result succeeds with empty metadata; GetMetadata then refuses it for its empty name.
  if (result.is_null()) return metadata;
  if (!result.is_object())
    return core::Fail(TypeError(result, "Response.result", "PluginMetadata"));
  for (const auto& [key, target] : {std::pair<const char*, std::string*>{"name", &metadata.name},
                                    {"description", &metadata.description},
                                    {"version", &metadata.version},
                                    {"author", &metadata.author}}) {
    if (auto st = DecodeText(result, key, std::string("PluginMetadata.") + key, *target); !st) {
      return core::Fail(st.error());
    }
  }
  if (auto st = DecodeList(result, "actions", "PluginMetadata.actions", "[]ActionInfo",
                           DecodeActionInfo, metadata.actions);
      !st) {
    return core::Fail(st.error());
  }
  if (auto st = DecodeList(result, "config", "PluginMetadata.config", "[]ConfigParam",
                           DecodeConfigParam, metadata.config);
      !st) {
    return core::Fail(st.error());
  }
  return metadata;
}

// The hand-written form: config and params as objects of descriptions; only the first action.
core::Result<PluginMetadata> DecodeLenient(const Json& result) {
  static const Json kEmpty = Json::object();
  // Anything but an object is read as an empty one, so it fails in the loop below with name as the
  // missing field.
  const Json& object = result.is_object() ? result : kEmpty;
  PluginMetadata metadata;
  // All four texts are needed and the first gap ends the decoding: with name and description
  // present but version "", the error names version.
  for (const auto& [key, target] : {std::pair<const char*, std::string*>{"name", &metadata.name},
                                    {"description", &metadata.description},
                                    {"version", &metadata.version},
                                    {"author", &metadata.author}}) {
    auto text = NonEmptyText(object, key);
    if (!text) return core::Fail(std::string("元数据缺失字段: ") + key);
    *target = std::move(*text);
  }
  const auto config = object.find("config");
  // config must be present as an object but may be {}, which means a plugin without settings.
  if (config == object.end() || !config->is_object()) return core::Fail("元数据缺失字段: config");
  metadata.config = DescribedParams(*config);

  const auto actions = object.find("actions");
  if (actions == object.end() || !actions->is_array() || actions->empty()) {
    return core::Fail("元数据缺失字段: actions");
  }
  // Further actions in the array are dropped and so never registered; calling one ends in the
  // error for an unsupported action, even after the rescan.
  const Json& first = actions->front();
  if (!first.is_object()) return core::Fail("元数据 actions 格式错误");
  ActionInfo action;
  auto name = NonEmptyText(first, "name");
  if (!name) return core::Fail("元数据缺失字段: action.name");
  auto description = NonEmptyText(first, "description");
  if (!description) return core::Fail("元数据缺失字段: action.description");
  action.name = std::move(*name);
  action.description = std::move(*description);
  // Unlike config, params is optional here: if absent or not an object, the action is kept with an
  // empty parameter list.
  if (const auto params = first.find("params"); params != first.end() && params->is_object()) {
    action.params = DescribedParams(*params);
  }
  metadata.actions.push_back(std::move(action));
  return metadata;
}

core::Result<Response> DecodeResponse(std::string_view text) {
  auto decoded = core::ParseJson(text);
  if (!decoded) return core::Fail(decoded.error());
  Response response;
  // The empty status of this response is not "success", so callers treat a printed null as a
  // failed call.
  if (decoded->is_null()) return response;
  if (!decoded->is_object()) {
    return core::Fail(core::Sprintf("json: cannot unmarshal %s into value of type Response",
                                    decoded->type_name()));
  }
  if (auto st = DecodeText(*decoded, "status", "Response.status", response.status); !st) {
    return core::Fail(st.error());
  }
  if (auto st = DecodeText(*decoded, "message", "Response.message", response.message); !st) {
    return core::Fail(st.error());
  }
  // The result is taken over without a type check, since its shape depends on the action; for
  // metadata DecodeStrict checks it later.
  if (const Json* result = FoldMember(*decoded, "result")) response.result = *result;
  return response;
}

// A JSON text decoded as an object; null reads as an empty object.
core::Result<Json> DecodeObject(std::string_view text) {
  auto decoded = core::ParseJson(text);
  if (!decoded) return core::Fail(decoded.error());
  // This lets a target or record state "null" where it has nothing to set. Other non-objects are
  // refused: "[]" gives "json: cannot unmarshal array into an object".
  if (decoded->is_null()) return Json::object();
  if (!decoded->is_object()) {
    return core::Fail(
        core::Sprintf("json: cannot unmarshal %s into an object", decoded->type_name()));
  }
  return decoded;
}

}  // namespace quillon::deploy::plugin
