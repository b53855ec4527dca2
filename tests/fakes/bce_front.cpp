/*
 * Checks signed requests, logs them and hands them to registered routes. One handler serves GET,
 * POST, PUT and DELETE for every path: it records the call, verifies the signature, parses the
 * body as JSON, then runs the first route whose method and pattern match. A refusal from any of
 * these stages takes the same way out, which also notes its code in the logged call. One mutex is
 * held for the whole request, so routes run one after another and must not ask this server for its
 * calls, which would lock the mutex again.
 */
#include "fakes/bce_front.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Refusal = BceServer::Refusal;

// The texts of the service's common error table.
const Refusal kAccessDenied{403, "AccessDenied", "Access denied."};
const Refusal kBadAuthHeader{
    400, "InvalidHTTPAuthHeader",
    "The HTTP authorization header is invalid. Consult the service documentation for details."};
const Refusal kUnknownKey{403, "InvalidAccessKeyId",
                          "The Access Key ID you provided does not exist in our records."};
const Refusal kBadSignature{
    400, "SignatureDoesNotMatch",
    "The request signature we calculated does not match the signature you provided. Check your "
    "Secret Access Key and signing method. Consult the service documentation for details."};
// Guessed: the notes name no code for a body that does not match its declared digest; BOS's
// "BadDigest" is taken.
const Refusal kBadDigest{400, "BadDigest",
                         "The x-bce-content-sha256 you specified did not match what was received."};

std::string RequestId() {
  // Atomic because the counter is shared by all server instances, each with a mutex of its own.
  // Starting from 100000000000 keeps the last group at twelve digits.
  static std::atomic<int> counter{0};
  return "c0ffee00-0000-4000-8000-" + std::to_string(100000000000 + counter++);
}

// Expects a name already in lower case; the caller converts it.
bool InDefaultSet(const std::string& lower) {
  return lower == "host" || lower == "content-length" || lower == "content-type" ||
         lower == "content-md5" || lower.starts_with("x-bce-");
}

std::string Joined(std::vector<std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// The bce-auth-v1 checks; nullopt when the request is properly signed by the known key.
std::optional<Refusal> CheckSignature(const httplib::Request& req, const BceServer::Options& o) {
  if (!req.has_header("Authorization")) return kAccessDenied;
  // "bce-auth-v1/<ak>/<timestamp>/<expiration>/<signed headers>/<signature>"
  const std::vector<std::string> parts = Split(req.get_header_value("Authorization"), '/');
  if (parts.size() != 6 || parts[0] != "bce-auth-v1") return kBadAuthHeader;
  if (parts[1] != o.access_key_id) return kUnknownKey;
  const int64_t timestamp = ParseUtc(parts[2], "%Y-%m-%dT%H:%M:%SZ");
  const int64_t expiration = std::atoll(parts[3].c_str());
  // atoll gives 0 for text that isn't a number, so an unreadable expiration is refused here as
  // well.
  if (timestamp < 0 || expiration <= 0) return kBadAuthHeader;
  // Guessed: a signature from more than 15 minutes ahead counts as expired too.
  const int64_t now = NowSeconds();
  // With an expiration of 1800, a request stamped at second 10000 is accepted up to and including
  // second 11800.
  if (now > timestamp + expiration || timestamp > now + 15 * 60) {
    return Refusal{400, "RequestExpired", "Request has expired. Timestamp date is " + parts[2]};
  }
  const std::string digest = req.get_header_value("x-bce-content-sha256");
  // The canonical text below holds no body, so the body is tied to the request through this
  // digest; without the header no comparison is made.
  if (!digest.empty() && digest != Sha256Hex(req.body)) return kBadDigest;

  // The headers signed: those named, else the default set; the host always.
  std::vector<std::string> names = Split(parts[4], ';');
  if (names.empty()) {
    for (const auto& [name, value] : req.headers) {
      const std::string lower = core::AsciiLower(name);
      if (InDefaultSet(lower)) names.push_back(lower);
    }
  }
  // The comparison is exact, so a signed header list has to spell host in lower case.
  if (std::find(names.begin(), names.end(), "host") == names.end()) return kBadAuthHeader;
  std::vector<std::string> header_lines;
  for (const std::string& name : names) {
    const std::string value = Trimmed(req.get_header_value(name.c_str()));
    // Headers that are absent or blank are left out. Sorting the encoded lines afterwards makes
    // the order in which the client named them irrelevant.
    if (!value.empty()) header_lines.push_back(Rfc3986(name) + ":" + Rfc3986(value));
  }
  std::sort(header_lines.begin(), header_lines.end());

  std::vector<std::string> segments;
  // req.path is already decoded, so each segment is encoded again on its own, which keeps the
  // slashes between them as they are.
  for (const std::string& segment : Split(req.path, '/')) segments.push_back(Rfc3986(segment));

  const std::string canonical = req.method + "\n" + Joined(segments, "/") + "\n" +
                                CanonicalQueryOf(req.target, "authorization") + "\n" +
                                Joined(header_lines, "\n");
  const std::string prefix = parts[0] + "/" + parts[1] + "/" + parts[2] + "/" + parts[3];
  // The first four header fields go into the key, so changing the timestamp or expiration changes
  // the signature. The key for the second HMAC is the hex text of the first, not its raw bytes.
  const std::string signing_key = HmacSha256Hex(o.secret_access_key, prefix);
  if (parts[5] != HmacSha256Hex(signing_key, canonical)) return kBadSignature;
  return std::nullopt;
}

}  // namespace

BceServer::BceServer(Options options) : options_(std::move(options)) {}

// Stopped while the routes, the log and the mutex used by the handler still exist.
BceServer::~BceServer() { server_.Stop(); }

void BceServer::On(const std::string& method, const std::string& path, Route route) {
  routes_.push_back({method, std::regex(path), std::move(route)});
}

void BceServer::Start() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Logged before any check, so refused requests show up too. The reference stays good because
    // the held mutex keeps other requests from growing the vector.
    Call& call = calls_.emplace_back(Call{req.method, req.path, {}, nullptr, ""});
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) call.query[name] = value;
    const auto refuse = [&](const Refusal& refusal) {
      call.error_code = refusal.code;
      res.status = refusal.status;
      res.set_content(
          Json{{"requestId", RequestId()}, {"code", refusal.code}, {"message", refusal.message}}
              .dump(),
          "application/json;charset=UTF-8");
    };
    if (auto refusal = CheckSignature(req, options_)) return refuse(*refusal);
    if (!req.body.empty()) {
      call.body = Json::parse(req.body, nullptr, false);
      if (call.body.is_discarded()) {
        // Replaces the parser's discarded marker, so that the log holds null for a body that could
        // not be read.
        call.body = nullptr;
        return refuse({400, "MalformedJSON", "The JSON you provided was not well-formed."});
      }
    }
    for (const Entry& entry : routes_) {
      std::smatch match;
      if (entry.method != req.method || !std::regex_match(req.path, match, entry.path)) continue;
      Request request{{}, call.query, call.body};
      // Group 0 is the whole path and is skipped: for the DNS delete route,
      // /v1/dns/zone/example.com/record/5000 gives "example.com" and "5000".
      for (std::size_t i = 1; i < match.size(); ++i) request.captures.push_back(match[i].str());
      const Answer answer = entry.route(request);
      if (const auto* refusal = std::get_if<Refusal>(&answer)) return refuse(*refusal);
      res.status = 200;
      res.set_header("x-bce-request-id", RequestId());
      const Json& body = std::get<Json>(answer);
      // A null answer still gets status 200 and a request id, only no content.
      if (!body.is_null()) res.set_content(body.dump(), "application/json;charset=UTF-8");
      return;
    }
    refuse({404, "NotFound", "The requested resource was not found."});  // guessed wording
  };
  server_.server().Get(".*", handle);
  server_.server().Post(".*", handle);
  server_.server().Put(".*", handle);
  server_.server().Delete(".*", handle);
  server_.Start();
}

std::string BceServer::Url() const { return server_.Url(""); }

std::vector<BceServer::Call> BceServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quillon::fakes
