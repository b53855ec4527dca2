/*
 * Authenticates ACS3-signed requests and routes them by the x-acs-action header to handlers that a
 * product server registers. A request passes the version check, then CheckSignature, then is
 * logged in calls_, and is answered by a queued answer if one applies or else by its handler.
 * Handlers return either JSON members or a Refusal, and Start's lambdas turn both into a response
 * with a RequestId. On must be called for the actions before Start, as it changes the action table
 * without locking.
 */
#include "fakes/aliyun_rpc.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/ascii.h"
#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Refusal = AliyunRpcServer::Refusal;

// The sum starts at twelve digits, which fills the last group of the UUID-like form; the counter
// makes each id differ.
std::string RequestId() {
  static std::atomic<int> counter{0};
  return "5D1B5F0C-0000-4000-8000-" + std::to_string(100000000000 + counter++);
}

// The V3 checks; nullopt when the request is properly signed by the known key.
std::optional<Refusal> CheckSignature(const httplib::Request& req,
                                      const AliyunRpcServer::Options& o,
                                      std::vector<std::string>& nonces) {
  const std::string auth = req.get_header_value("Authorization");
  const std::string algorithm = "ACS3-HMAC-SHA256 ";
  if (!auth.starts_with(algorithm)) {
    return Refusal{400, "MissingAuthorization", "Authorization is mandatory for this action."};
  }
  // "Credential=<id>,SignedHeaders=<a;b>,Signature=<hex>"
  std::map<std::string, std::string> parts;
  for (const std::string& item : Split(std::string_view(auth).substr(algorithm.size()), ',')) {
    const auto eq = item.find('=');
    if (eq != std::string::npos) parts[item.substr(0, eq)] = item.substr(eq + 1);
  }
  // Indexing the map gives an empty string for an item the header lacks, so incomplete headers
  // fall through to the ordinary refusals.
  if (parts["Credential"] != o.access_key_id) {
    return Refusal{404, "InvalidAccessKeyId.NotFound", "Specified access key is not found."};
  }
  const std::string body_hash = req.get_header_value("x-acs-content-sha256");
  // The hash is checked against the body here and goes into the canonical request below, so the
  // signature covers the body through it.
  if (body_hash != Sha256Hex(req.body)) {
    return Refusal{400, "IncompleteSignature", "The request body hash does not match."};
  }
  const int64_t date = ParseUtc(req.get_header_value("x-acs-date"), "%Y-%m-%dT%H:%M:%SZ");
  if (date < 0 || std::llabs(date - NowSeconds()) > 15 * 60) {
    return Refusal{400, "InvalidTimeStamp.Expired",
                   "Specified time stamp or date value is expired."};
  }
  const std::string nonce = req.get_header_value("x-acs-signature-nonce");
  if (nonce.empty() || std::find(nonces.begin(), nonces.end(), nonce) != nonces.end()) {
    return Refusal{400, "SignatureNonceUsed", "Specified signature nonce was used already."};
  }
  // The nonce counts as used from here on, even if the signature is refused below, so a retry
  // needs a fresh one. Requests refused earlier do not use theirs up.
  nonces.push_back(nonce);

  // host and every x-acs-* header must be signed; content-type too when there is a body.
  const std::vector<std::string> signed_names = Split(parts["SignedHeaders"], ';');
  const auto is_signed = [&](const std::string& name) {
    return std::find(signed_names.begin(), signed_names.end(), name) != signed_names.end();
  };
  // Names are compared in lower case, so the client has to list them that way in SignedHeaders.
  bool complete = is_signed("host") && (req.body.empty() || is_signed("content-type"));
  for (const auto& [name, value] : req.headers) {
    const std::string lower = core::AsciiLower(name);
    if (lower.starts_with("x-acs-") && !is_signed(lower)) complete = false;
  }
  if (!complete) {
    return Refusal{400, "IncompleteSignature",
                   "The request signature does not conform to standards."};
  }

  std::string header_lines;
  // The lines follow the client's own order in SignedHeaders. A listed header that was not sent
  // contributes an empty value.
  for (const std::string& name : signed_names) {
    header_lines += name + ":" + req.get_header_value(name.c_str()) + "\n";
  }
  // header_lines already ends in a newline, so the one added after it makes the blank line that
  // separates the headers from the SignedHeaders list.
  const std::string canonical = req.method + "\n" + std::string(PathOf(req.target)) + "\n" +
                                CanonicalQueryOf(req.target) + "\n" + header_lines + "\n" +
                                parts["SignedHeaders"] + "\n" + body_hash;
  const std::string expected =
      HmacSha256Hex(o.access_key_secret, "ACS3-HMAC-SHA256\n" + Sha256Hex(canonical));
  if (parts["Signature"] != expected) {
    return Refusal{400, "SignatureDoesNotMatch",
                   "Specified signature does not match our calculation."};
  }
  return std::nullopt;
}

}  // namespace

AliyunRpcServer::AliyunRpcServer(Options options) : options_(std::move(options)) {}

AliyunRpcServer::~AliyunRpcServer() { server_.Stop(); }

void AliyunRpcServer::On(const std::string& action, Action handler) {
  actions_[action] = std::move(handler);
}

AliyunRpcServer::Refusal AliyunRpcServer::Missing(const std::string& name) {
  return {400, "MissingParameter." + name,
          "The input parameter \"" + name + "\" that is mandatory is missing."};
}

void AliyunRpcServer::Start() {
  const auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    const auto answer = [&](int status, Json body) {
      // The body has to be a JSON object (or null, which becomes one), as indexing by name throws
      // on other kinds.
      body["RequestId"] = RequestId();
      res.status = status;
      res.set_content(body.dump(), "application/json;charset=utf-8");
    };
    const auto refuse = [&](const Refusal& refusal) {
      answer(refusal.status,
             {{"Code", refusal.code},
              {"Message", refusal.message},
              {"HostId", options_.host_id},
              {"Recommend", "https://api.aliyun.com/troubleshoot?q=" + refusal.code}});
    };
    // Requests refused here or by CheckSignature return before the log entry is made, so Calls
    // does not show them.
    if (req.get_header_value("x-acs-version") != options_.version) {
      return refuse({400, "InvalidVersion", "Specified parameter Version is not valid."});
    }
    if (auto refusal = CheckSignature(req, options_, nonces_)) return refuse(*refusal);

    Params params;
    Params query;
    for (auto& [name, value] : ParsePairs(QueryOf(req.target), false)) {
      params[name] = value;
      query[name] = value;
    }
    if (req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
      // The form is read after the query, so its value wins when a name occurs in both; the query
      // map keeps what the URL carried.
      for (auto& [name, value] : ParsePairs(req.body, true)) params[name] = value;
    }
    const std::string action = req.get_header_value("x-acs-action");
    calls_.push_back({action, params, "", query});
    std::optional<Answer> result;
    // A queued answer for another action stays queued until that action arrives. One that matches
    // is taken out, so it serves once, and it works even for an action with no handler.
    if (answer_next_ && (answer_next_->first.empty() || answer_next_->first == action)) {
      result = std::exchange(answer_next_, std::nullopt)->second;
    }
    const auto it = actions_.find(action);
    if (!result && it == actions_.end()) {
      calls_.back().error_code = "InvalidAction.NotFound";
      return refuse({404, "InvalidAction.NotFound",
                     "Specified api is not found, please check your url and method."});
    }
    // The handler runs with mutex_ held, so it must not call Calls or AnswerNext on this server,
    // which would lock it again.
    if (!result) result = it->second(params);
    if (const auto* refusal = std::get_if<Refusal>(&*result)) {
      calls_.back().error_code = refusal->code;
      return refuse(*refusal);
    }
    answer(200, std::get<Json>(*result));
  };
  server_.server().Post(".*", handle);
  server_.server().Get(".*", handle);
  server_.Start();
}

std::string AliyunRpcServer::Url() const { return server_.Url(""); }

void AliyunRpcServer::AnswerNext(const std::string& action, Answer answer) {
  std::lock_guard lock(mutex_);
  // Only one answer can be queued; a second call before it is used replaces the first.
  answer_next_.emplace(action, std::move(answer));
}

std::vector<AliyunRpcServer::Call> AliyunRpcServer::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace quillon::fakes
