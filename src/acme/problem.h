// ACME problem documents (RFC 7807) and the typed problems callers test for.
#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::acme {

// An ACME identifier: type "dns" or "ip", and its value.
struct Identifier {
  std::string type{};
  std::string value{};

  bool operator==(const Identifier&) const = default;
};

inline constexpr char kProblemBadNonce[] = "urn:ietf:params:acme:error:badNonce";
inline constexpr char kProblemAlreadyReplaced[] = "urn:ietf:params:acme:error:alreadyReplaced";
inline constexpr char kProblemRateLimited[] = "urn:ietf:params:acme:error:rateLimited";

struct SubProblem {
  std::string type{};
  std::string detail{};
  Identifier identifier{};
};

// Found in an error chain with Error::Find<ProblemDetails>(); the three typed problems below
// derive from it, so a search for ProblemDetails finds them too.
struct ProblemDetails : core::ErrorDetail {
  std::string type{};
  std::string detail{};
  int status = 0;
  std::string instance{};
  std::vector<SubProblem> sub_problems{};
  // Always taken from the request that failed.
  std::string method{};
  std::string url{};

  // "acme: error: 400 :: POST :: https://... :: urn:...:badNonce :: detail, problem: ..."
  std::string Text() const;
};

struct NonceError : ProblemDetails {};
struct AlreadyReplacedError : ProblemDetails {};
struct RateLimitedError : ProblemDetails {
  std::string retry_after{};  // the response's Retry-After header, as sent
};

// An error whose text is the problem's text and whose payload is the problem (or the typed
// problem its status and type call for: see ClassifyProblem).
core::Error ProblemError(const ProblemDetails& problem);

// The typed error for a decoded problem: badNonce with status 400, alreadyReplaced with 409,
// rateLimited with 429 (carrying `retry_after`), else the problem itself.
core::Error ClassifyProblem(const ProblemDetails& problem, const std::string& retry_after);

void to_json(core::Json& j, const Identifier& v);
void from_json(const core::Json& j, Identifier& v);
void to_json(core::Json& j, const SubProblem& v);
void from_json(const core::Json& j, SubProblem& v);
void to_json(core::Json& j, const ProblemDetails& v);
void from_json(const core::Json& j, ProblemDetails& v);

}  // namespace quillon::acme
