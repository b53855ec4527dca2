/*
 * Accepts certificate settings for known domains over the RPC front and keeps the latest one per
 * domain for tests to inspect. The product option picks the API version, host and action name;
 * both products share one handler. Domains have to be added before a request names them, and the
 * handler and accessors share the state under one mutex.
 */
#include "fakes/aliyun_cdn.h"

#include <mutex>
#include <set>

#include "core/ascii.h"

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Params = AliyunRpcServer::Params;
using Refusal = AliyunRpcServer::Refusal;

// Absent and empty parameters look the same to callers, which is what the missing-parameter check
// relies on.
std::string Param(const Params& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

}  // namespace

struct AliyunCdnServer::State {
  Options options;
  mutable std::mutex mutex;
  std::set<std::string> domains;
  std::map<std::string, Https> certificates;

  // Runs with the mutex held by the caller. Nothing is stored until every check has passed, so a
  // refused request leaves the domain's earlier certificate in place.
  AliyunRpcServer::Answer SetCertificate(const Params& params) {
    for (const char* name : {"DomainName", "SSLProtocol"}) {
      if (Param(params, name).empty()) return AliyunRpcServer::Missing(name);
    }
    const std::string domain = Param(params, "DomainName");
    if (!domains.contains(domain)) {
      return Refusal{404, "InvalidDomain.NotFound", "The domain does not exist."};
    }
    Https https{Param(params, "SSLProtocol"), Param(params, "CertType"), Param(params, "SSLPub"),
                Param(params, "SSLPri")};
    if (https.protocol != "on" && https.protocol != "off") {
      return Refusal{400, "InvalidSSLProtocol.ValueNotSupported",
                     "The specified value of SSLProtocol is not supported."};
    }
    if (https.cert_type.empty()) https.cert_type = "upload";
    // PEM text is looked at only for uploads being switched on; "off" or another CertType passes
    // without it.
    if (https.protocol == "on" && https.cert_type == "upload") {
      // PEM readers skip white space around the blocks.
      if (!core::TrimSpace(https.pub).starts_with("-----BEGIN CERTIFICATE-----")) {
        return Refusal{400, "InvalidSSLPub", "The certificate is malformed."};
      }
      // Key labels vary, as in "BEGIN RSA PRIVATE KEY" and "BEGIN PRIVATE KEY", so the start and
      // the common ending are tested apart.
      if (!core::TrimSpace(https.pri).starts_with("-----BEGIN ") ||
          https.pri.find("PRIVATE KEY-----") == std::string::npos) {
        return Refusal{400, "InvalidSSLPri", "The private key is malformed."};
      }
    }
    // Replaces any earlier entry. Switching off is stored as an entry with protocol "off", not as
    // a removal.
    certificates[domain] = https;
    return Json::object();
  }
};

AliyunCdnServer::AliyunCdnServer(Options options)
    : state_(std::make_unique<State>()),
      server_(
          {.version = options.product == Product::kCdn ? "2018-05-10" : "2018-01-15",
           .host_id = options.product == Product::kCdn ? "cdn.aliyuncs.com" : "dcdn.aliyuncs.com",
           .access_key_id = options.access_key_id,
           .access_key_secret = options.access_key_secret}) {
  // The action is chosen before options is moved from, and the handler is registered before the
  // server starts.
  const std::string action = options.product == Product::kCdn ? "SetCdnDomainSSLCertificate"
                                                              : "SetDcdnDomainSSLCertificate";
  state_->options = std::move(options);
  server_.On(action, [this](const Params& params) {
    std::lock_guard lock(state_->mutex);
    return state_->SetCertificate(params);
  });
  server_.Start();
}

// State is complete here, as deleting it through unique_ptr requires.
AliyunCdnServer::~AliyunCdnServer() = default;

std::string AliyunCdnServer::Url() const { return server_.Url(); }

void AliyunCdnServer::AddDomain(const std::string& domain) {
  std::lock_guard lock(state_->mutex);
  state_->domains.insert(domain);
}

std::map<std::string, AliyunCdnServer::Https> AliyunCdnServer::Certificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->certificates;
}

std::vector<AliyunCdnServer::Call> AliyunCdnServer::Calls() const { return server_.Calls(); }

void AliyunCdnServer::RefuseNext(Refusal refusal) { server_.RefuseNext(std::move(refusal)); }

}  // namespace quillon::fakes
