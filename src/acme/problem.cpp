#include "acme/problem.h"

#include "acme/json_read.h"
#include "core/format.h"

namespace quillon::acme {

using detail::ReadMember;

std::string ProblemDetails::Text() const {
  std::string text = core::Sprintf("acme: error: %d", status);
  if (!method.empty() || !url.empty()) text += core::Sprintf(" :: %s :: %s", method, url);
  text += core::Sprintf(" :: %s :: %s", type, detail);
  for (const SubProblem& sub : sub_problems) {
    text += core::Sprintf(", problem: %q :: %s", sub.type, sub.detail);
  }
  if (!instance.empty()) text += ", url: " + instance;
  return text;
}

core::Error ProblemError(const ProblemDetails& problem) {
  return core::Error::Typed(problem.Text(), problem);
}

core::Error ClassifyProblem(const ProblemDetails& problem, const std::string& retry_after) {
  if (problem.status == 400 && problem.type == kProblemBadNonce) {
    NonceError typed;
    static_cast<ProblemDetails&>(typed) = problem;
    return core::Error::Typed(problem.Text(), typed);
  }
  if (problem.status == 409 && problem.type == kProblemAlreadyReplaced) {
    AlreadyReplacedError typed;
    static_cast<ProblemDetails&>(typed) = problem;
    return core::Error::Typed(problem.Text(), typed);
  }
  if (problem.status == 429 && problem.type == kProblemRateLimited) {
    RateLimitedError typed;
    static_cast<ProblemDetails&>(typed) = problem;
    typed.retry_after = retry_after;
    return core::Error::Typed(problem.Text(), typed);
  }
  return ProblemError(problem);
}

void to_json(core::Json& j, const Identifier& v) {
  j = core::Json{{"type", v.type}, {"value", v.value}};
}

void from_json(const core::Json& j, Identifier& v) {
  ReadMember(j, "type", v.type);
  ReadMember(j, "value", v.value);
}

void to_json(core::Json& j, const SubProblem& v) {
  j = core::Json::object();
  if (!v.type.empty()) j["type"] = v.type;
  if (!v.detail.empty()) j["detail"] = v.detail;
  j["identifier"] = v.identifier;
}

void from_json(const core::Json& j, SubProblem& v) {
  ReadMember(j, "type", v.type);
  ReadMember(j, "detail", v.detail);
  ReadMember(j, "identifier", v.identifier);
}

void to_json(core::Json& j, const ProblemDetails& v) {
  j = core::Json::object();
  if (!v.type.empty()) j["type"] = v.type;
  if (!v.detail.empty()) j["detail"] = v.detail;
  if (v.status != 0) j["status"] = v.status;
  if (!v.instance.empty()) j["instance"] = v.instance;
  if (!v.sub_problems.empty()) j["subproblems"] = v.sub_problems;
  if (!v.method.empty()) j["method"] = v.method;
  if (!v.url.empty()) j["url"] = v.url;
}

void from_json(const core::Json& j, ProblemDetails& v) {
  ReadMember(j, "type", v.type);
  ReadMember(j, "detail", v.detail);
  ReadMember(j, "status", v.status);
  ReadMember(j, "instance", v.instance);
  ReadMember(j, "subproblems", v.sub_problems);
  ReadMember(j, "method", v.method);
  ReadMember(j, "url", v.url);
}

}  // namespace quillon::acme
