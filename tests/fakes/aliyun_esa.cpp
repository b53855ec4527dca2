/*
 * Accepts certificate uploads for registered sites and keeps them in memory. AliyunRpcServer
 * checks the signature and gathers the parameters, then calls the one handler registered here,
 * which validates them and appends to the site's list in State. A test adds sites with AddSite,
 * sends its client to Url and reads the outcome from Certificates and Calls. State has its own
 * mutex, because AddSite and Certificates do not take the one in the RPC front.
 */
#include "fakes/aliyun_esa.h"

#include <charconv>
#include <mutex>

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Params = AliyunRpcServer::Params;
using Refusal = AliyunRpcServer::Refusal;

std::string Param(const Params& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

}  // namespace

struct AliyunEsaServer::State {
  mutable std::mutex mutex;
  std::map<int64_t, std::vector<Certificate>> sites;
  int next_id = 30000;

  // The caller must hold the mutex. The order of the checks picks the refusal when several things
  // are wrong: an unknown site is reported before a missing Name.
  AliyunRpcServer::Answer SetCertificate(const Params& params) {
    for (const char* name : {"SiteId", "Type"}) {
      if (Param(params, name).empty()) return AliyunRpcServer::Missing(name);
    }
    const std::string text = Param(params, "SiteId");
    int64_t site_id = 0;
    // from_chars stops at the first character that is not part of the number, so "12x" parses as
    // 12 and only the end comparison refuses it; a value beyond int64_t sets the error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), site_id);
    if (error != std::errc() || end != text.data() + text.size()) {
      return Refusal{400, "InvalidParameter.SiteId", "The specified SiteId is invalid."};
    }
    const auto site = sites.find(site_id);
    if (site == sites.end()) {
      return Refusal{404, "Site.NotFound", "The specified site does not exist."};
    }
    if (Param(params, "Type") != "upload") {
      return Refusal{400, "InvalidParameter.Type", "Only uploaded certificates are served here."};
    }
    for (const char* name : {"Name", "Certificate", "PrivateKey"}) {
      if (Param(params, name).empty()) return AliyunRpcServer::Missing(name);
    }
    if (Param(params, "Name").size() > 128) {
      return Refusal{400, "InvalidParameter.Name", "The certificate name is too long."};
    }
    // Ids run across all sites, "30000" then "30001", and a refused call uses none up.
    Certificate certificate{std::to_string(next_id++), Param(params, "Name"),
                            Param(params, "Certificate"), Param(params, "PrivateKey")};
    site->second.push_back(certificate);
    return Json{{"Id", certificate.id}};
  }
};

AliyunEsaServer::AliyunEsaServer(Options options)
    : state_(std::make_unique<State>()),
      server_({.version = "2024-09-10",
               .host_id = "esa.ap-southeast-1.aliyuncs.com",
               .access_key_id = options.access_key_id,
               .access_key_secret = options.access_key_secret}) {
  server_.On("SetCertificate", [this](const Params& params) {
    std::lock_guard lock(state_->mutex);
    return state_->SetCertificate(params);
  });
  server_.Start();
}

AliyunEsaServer::~AliyunEsaServer() = default;

std::string AliyunEsaServer::Url() const { return server_.Url(); }

void AliyunEsaServer::AddSite(int64_t site_id) {
  std::lock_guard lock(state_->mutex);
  // Indexing creates an empty list for a new site and leaves an existing site's certificates
  // alone.
  state_->sites[site_id];
}

std::map<int64_t, std::vector<AliyunEsaServer::Certificate>> AliyunEsaServer::Certificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->sites;
}

std::vector<AliyunEsaServer::Call> AliyunEsaServer::Calls() const { return server_.Calls(); }

}  // namespace quillon::fakes
