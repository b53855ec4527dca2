/*
 * Flattens an HTTP request into plain lists of names and values, which the lookups then search
 * from the front.
 */
#include "fakes/param_call.h"

#include <algorithm>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

std::string ParamCall::Param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return "";
}

// Tells a parameter sent empty from one left out, which Param cannot.
bool ParamCall::HasParam(std::string_view name) const {
  return std::any_of(params.begin(), params.end(),
                     [&](const auto& param) { return param.first == name; });
}

std::string ParamCall::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::EqualFold(key, name)) return value;
  }
  return "";
}

ParamCall ToParamCall(const httplib::Request& req) {
  ParamCall call;
  call.method = req.method;
  call.target = req.target;
  call.body = req.body;
  call.remote_addr = req.remote_addr;
  for (const auto& header : req.headers) call.headers.push_back(header);
  // The query goes in first, so Param prefers its value when the form body repeats a name.
  call.params = ParsePairs(QueryOf(req.target), true);
  // A prefix test, so that a charset after the media type does not matter.
  if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    for (auto& field : ParsePairs(req.body, true)) call.params.push_back(std::move(field));
  }
  return call;
}

}  // namespace quillon::fakes
