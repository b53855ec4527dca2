/*
 * Runs one handler for GET, POST, PUT, PATCH and DELETE on a loopback server and logs what passes
 * through. Start() wraps the handler: the request is copied into a Call, the handler fills the
 * response, and its status is read back before the Call joins the log, all under mutex_. The
 * static helpers take paths and queries apart for such handlers, while Publish() and Unpublish()
 * mirror accepted records into knot.
 */
#include "fakes/rest_stand_in.h"

#include <algorithm>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {

std::string RestStandIn::Call::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::EqualFold(key, name)) return value;
  }
  return "";
}

bool RestStandIn::Call::HasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return core::EqualFold(header.first, name); });
}

std::string RestStandIn::Url() const { return server_.Url(""); }

std::vector<RestStandIn::Call> RestStandIn::Calls() const {
  // A handler already holds this mutex, which is not recursive, so calling Calls() or CallsOf()
  // from inside one would deadlock.
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<RestStandIn::Call> RestStandIn::CallsOf(std::string_view method) const {
  std::vector<Call> calls;
  // Calls() returns a copy, so moving out of its elements leaves the log whole.
  for (Call& call : Calls()) {
    if (call.method == method) calls.push_back(std::move(call));
  }
  return calls;
}

void RestStandIn::Start(Handler handle) {
  const auto serve = [this, handle = std::move(handle)](const httplib::Request& req,
                                                        httplib::Response& res) {
    std::lock_guard lock(mutex_);
    Call call{req.method, req.target, req.body, {}, 0};
    for (const auto& [name, value] : req.headers) call.headers.emplace_back(name, value);
    handle(req, res);
    call.status = res.status;
    calls_.push_back(std::move(call));
  };
  server_.server().Get(".*", serve);
  server_.server().Post(".*", serve);
  server_.server().Put(".*", serve);
  server_.server().Patch(".*", serve);
  server_.server().Delete(".*", serve);
  server_.Start();
}

void RestStandIn::Stop() { server_.Stop(); }

void RestStandIn::Reply(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  // A null body leaves the response without content or content type, as a 204 needs.
  if (!body.is_null()) res.set_content(body.dump(), "application/json");
}

std::vector<std::string> RestStandIn::Segments(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return {};
  std::vector<std::string> parts;
  for (std::string_view rest = path.substr(base.size()); !rest.empty();) {
    const auto slash = rest.find('/');
    // Dressing the segment up as the value of a pair lets ParsePairs do the decoding.
    const auto decoded = ParsePairs("x=" + std::string(rest.substr(0, slash)), false);
    parts.push_back(decoded.empty() ? "" : decoded.front().second);
    if (slash == std::string_view::npos) break;
    // After "a/" nothing is left and the loop ends, so a trailing slash adds no empty segment,
    // while "a//b" gives "a", "", "b".
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

std::string RestStandIn::QueryValue(std::string_view target, std::string_view name) {
  for (const auto& [key, value] : ParsePairs(QueryOf(target), true)) {
    if (key == name) return value;
  }
  return "";
}

void RestStandIn::Publish(std::string_view owner, std::string_view type, int ttl,
                          std::string_view value) {
  if (knot_ == nullptr) return;
  std::string rdata(value);
  if (type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
  knot_->AddRecord(owner, type, static_cast<uint32_t>(ttl), rdata);
}

void RestStandIn::Unpublish(std::string_view owner, std::string_view type, std::string_view value) {
  if (knot_ == nullptr) return;
  std::string rdata(value);
  if (type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
  knot_->RemoveRecord(owner, type, rdata);
}

}  // namespace quillon::fakes
