/*
 * Starts the validation of an ACME challenge or reads its current state. Both calls return the
 * decoded challenge together with the Retry-After value and the authorization link from the
 * response headers.
 */
#include "acme/core.h"
#include "acme/link.h"
#include "acme/services.h"

namespace quillon::acme {
namespace {

ExtendedChallenge Extend(Challenge challenge, const net::HttpResponse& response) {
  ExtendedChallenge result;
  result.challenge = std::move(challenge);
  result.retry_after = response.headers.Get("Retry-After");
  const auto up = GetLinks(response.headers, "up");
  // Without an "up" link the authorization URL stays empty; with several, the first counts.
  if (!up.empty()) result.authorization_url = up.front();
  return result;
}

}  // namespace

core::Result<ExtendedChallenge> ChallengeService::New(const std::string& challenge_url) {
  if (challenge_url.empty()) return core::Fail("challenge[new]: empty URL");
  Challenge challenge;
  // The empty JSON object tells the server to begin validation; an empty payload would only read
  // the challenge, as Get does.
  auto response = core_.Post(challenge_url, core::Json::object(), challenge);
  if (!response) return core::Fail(response.error());
  return Extend(std::move(challenge), *response);
}

core::Result<ExtendedChallenge> ChallengeService::Get(const std::string& challenge_url) {
  if (challenge_url.empty()) return core::Fail("challenge[get]: empty URL");
  Challenge challenge;
  auto response = core_.PostAsGet(challenge_url, challenge);
  if (!response) return core::Fail(response.error());
  return Extend(std::move(challenge), *response);
}

}  // namespace quillon::acme
