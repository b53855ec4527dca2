// Decoding what a deployment plugin prints: the response envelope and the metadata of
// "get_metadata", in the strict form (typed members, as the plugin protocol defines them) and the
// hand-written form that many plugins print instead.
#pragma once

#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "deploy/plugin.h"

namespace quillon::deploy::plugin {

// One response: status, message and the raw result. Null reads as an empty response; members of
// the wrong type fail with the decoder's "json: cannot unmarshal ..." text.
core::Result<Response> DecodeResponse(std::string_view text);

// Metadata in the strict form: a member of the wrong type fails the whole decoding; null and
// absent members keep the zero value.
core::Result<PluginMetadata> DecodeStrict(const core::Json& result);

// Metadata in the hand-written form: config and params as objects of descriptions, only the first
// action; a missing member fails with "元数据缺失字段: <name>".
core::Result<PluginMetadata> DecodeLenient(const core::Json& result);

// A JSON text decoded as an object; null reads as an empty object.
core::Result<core::Json> DecodeObject(std::string_view text);

}  // namespace quillon::deploy::plugin
