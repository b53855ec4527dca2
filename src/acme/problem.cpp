/*
 * Turns ACME problem documents into errors and back into JSON. Decoding fills a ProblemDetails
 * field by field, with the status taking a range-checked route of its own. ClassifyProblem then
 * picks the payload type from the status and type together, and Text supplies the message in each
 * case, so a typed error reads the same as a plain one.
 */
#include "acme/problem.h"

#include <cstdint>
#include <limits>
#include <stdexcept>

#include "acme/json_read.h"
#include "core/format.h"

namespace quillon::acme {

using detail::ReadMember;

namespace {

// The server's status as an int. A number outside int's range is refused: converting it would be
// undefined for a float and would wrap an integer into another status (4294967696 into 400).
void ReadStatus(const core::Json& j, int& out) {
  // A missing or null status leaves `out` as it was, so the default 0 survives and ResponseError
  // can put the HTTP status there.
  if (!j.is_object()) return;
  const auto it = j.find("status");
  if (it == j.end() || it->is_null()) return;
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  bool fits = true;
  // Unsigned has to be tested first, because is_number_integer is also true for unsigned values:
  // 18446744073709551615 read as int64_t would become -1 and pass the range check.
  if (it->is_number_unsigned()) {
    fits = it->get<uint64_t>() <= static_cast<uint64_t>(kMax);
  } else if (it->is_number_integer()) {
    const int64_t value = it->get<int64_t>();
    fits = value >= kMin && value <= kMax;
  } else if (it->is_number_float()) {
    // Truncation toward zero must land inside the range.
    const double value = it->get<double>();
    // The bounds are exclusive and one step outside int: 2147483647.9 passes and truncates to
    // 2147483647, while 2147483648.0 is refused.
    fits = value > static_cast<double>(kMin) - 1.0 && value < static_cast<double>(kMax) + 1.0;
  }
  if (!fits) {
    throw std::out_of_range("json: cannot unmarshal number " + it->dump() +
                            " into field ProblemDetails.status of type int");
  }
  // A string or array also arrives here with `fits` still true; get_to then throws its own type
  // error.
  it->get_to(out);
}

}  // namespace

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

// Both status and type must match. A badNonce sent with status 403, for example, stays a plain
// ProblemDetails, and code looking for NonceError will not find it.
core::Error ClassifyProblem(const ProblemDetails& problem, const std::string& retry_after) {
  if (problem.status == 400 && problem.type == kProblemBadNonce) {
    NonceError typed;
    // Assigns the base part only; the payload handed to Typed keeps the derived type.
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
  // Written even when empty, unlike the two members above.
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
  // Zero stands for "no status" and is left out.
  if (v.status != 0) j["status"] = v.status;
  if (!v.instance.empty()) j["instance"] = v.instance;
  if (!v.sub_problems.empty()) j["subproblems"] = v.sub_problems;
  if (!v.method.empty()) j["method"] = v.method;
  if (!v.url.empty()) j["url"] = v.url;
}

void from_json(const core::Json& j, ProblemDetails& v) {
  ReadMember(j, "type", v.type);
  ReadMember(j, "detail", v.detail);
  ReadStatus(j, v.status);
  ReadMember(j, "instance", v.instance);
  ReadMember(j, "subproblems", v.sub_problems);
  // ResponseError overwrites these two after decoding, so values in a server's body do not survive
  // there.
  ReadMember(j, "method", v.method);
  ReadMember(j, "url", v.url);
}

}  // namespace quillon::acme
