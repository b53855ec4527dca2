/*
 * Accepts certificate uploads over the signed HTTP front and keeps them in memory for a test to
 * read back. The constructor binds one PUT route to the shared state and then starts the server. A
 * request that passes the front's checks reaches that state, which validates it step by step and
 * stores it only when no step refuses it. The state's mutex guards the domains and uploads, since
 * requests and the test's own calls may come from different threads.
 */
#include "fakes/baidu_cdn.h"

#include <algorithm>
#include <mutex>
#include <regex>

#include "fakes/stand_in_kit.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = BceServer::Answer;
using Refusal = BceServer::Refusal;

// Guessed: the notes give no codes for these refusals; the shapes are the common ones.
const Refusal kNoSuchDomain{404, "NoSuchDomain", "The domain does not exist."};

Refusal InvalidArgument(const std::string& message) { return {400, "InvalidArgument", message}; }

// The pointer aims into object, so it is good only while that JSON lives; a missing key and a
// value that is not a string both give nullptr.
const Json* Text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

}  // namespace

struct BaiduCdnServer::State {
  mutable std::mutex mutex;
  std::vector<std::string> domains;
  std::vector<Upload> uploads;
  int next_id = 1;

  Answer PutCert(const BceServer::Request& request) {
    std::lock_guard lock(mutex);
    const std::string& domain = request.captures[0];
    if (std::find(domains.begin(), domains.end(), domain) == domains.end()) return kNoSuchDomain;
    const Json& body = request.body;
    if (!body.is_object()) return InvalidArgument("The request body is required.");
    const Json* https = Text(body, "httpsEnable");
    if (https == nullptr || (*https != "ON" && *https != "OFF")) {
      return InvalidArgument("httpsEnable must be ON or OFF.");
    }
    const auto cert = body.find("certificate");
    if (cert == body.end() || !cert->is_object()) {
      return InvalidArgument("certificate is required.");
    }
    const Json* name = Text(*cert, "certName");
    // One letter and up to 64 more characters, so 1 to 65 in all; regex_match needs the whole name
    // to fit.
    static const std::regex kName(R"([a-zA-Z][a-zA-Z0-9\-/_\.\*]{0,64})");
    if (name == nullptr || !std::regex_match(name->get<std::string>(), kName)) {
      return InvalidArgument("certName is invalid.");
    }
    const Json* server_data = Text(*cert, "certServerData");
    const Json* private_data = Text(*cert, "certPrivateData");
    if (server_data == nullptr || server_data->get<std::string>().empty() ||
        private_data == nullptr || private_data->get<std::string>().empty()) {
      return InvalidArgument("certServerData and certPrivateData are required.");
    }
    // The first upload gets ent-cdn1001; refused requests return earlier and use up no number.
    const std::string cert_id = "ent-cdn" + std::to_string(1000 + next_id++);
    uploads.push_back({domain, *https, *name, *server_data, *private_data, cert_id});
    return Json{{"certId", cert_id}};
  }
};

BaiduCdnServer::BaiduCdnServer(Options options)
    : state_(std::make_unique<State>()),
      server_({options.access_key_id, options.secret_access_key}) {
  State* state = state_.get();
  server_.On("PUT", "/v2/([^/]+)/certificates",
             [state](const BceServer::Request& request) { return state->PutCert(request); });
  server_.Start();
}

// server_ is declared after state_ and so is destroyed first, which stops the handlers before the
// State they point to goes away.
BaiduCdnServer::~BaiduCdnServer() = default;

std::string BaiduCdnServer::Url() const { return server_.Url(); }

void BaiduCdnServer::AddDomain(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->domains.push_back(name);
}

std::vector<BaiduCdnServer::Upload> BaiduCdnServer::Uploads() const {
  std::lock_guard lock(state_->mutex);
  return state_->uploads;
}

std::vector<BaiduCdnServer::Call> BaiduCdnServer::Calls() const { return server_.Calls(); }

}  // namespace quillon::fakes
