/*
 * Models one WAF instance with its domains, uploaded certificates and configuration changes. The
 * RPC front authenticates each request and passes the parameters to one of four State methods,
 * which check them and answer or refuse. CreateCerts issues the identifier that ModifyDomain later
 * demands for HTTPS ports, and DescribeDomainDetail shows what ModifyDomain stored. A test sets
 * the instance and its domains first, then reads back Certs, Modifications or Actions. State's
 * mutex guards all of this data and is taken by the registered lambda or the accessor, not by the
 * State methods.
 */
#include "fakes/aliyun_waf.h"

#include <mutex>
#include <optional>

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Params = AliyunRpcServer::Params;
using Refusal = AliyunRpcServer::Refusal;

// An absent parameter and an empty one look the same to callers, so Require reports both as
// missing.
std::string Param(const Params& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? "" : it->second;
}

// Reports the first missing name in the order given, so the order of the list decides the refusal
// when several are absent.
std::optional<Refusal> Require(const Params& params, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (Param(params, name).empty()) return AliyunRpcServer::Missing(name);
  }
  return std::nullopt;
}

Refusal Invalid(const std::string& name, const std::string& why) {
  return {400, "InvalidParameter." + name, "The parameter " + name + " is invalid: " + why};
}

bool IsTextList(const Json& list) {
  if (!list.is_array()) return false;
  for (const Json& item : list) {
    if (!item.is_string()) return false;
  }
  return true;
}

// The integer test comes first because get would throw on a string. The text "443" and the number
// 443.0 are refused, while an empty list passes.
bool IsPortList(const Json& list) {
  if (!list.is_array()) return false;
  for (const Json& port : list) {
    if (!port.is_number_integer() || port.get<int64_t>() < 1 || port.get<int64_t>() > 65535) {
      return false;
    }
  }
  return true;
}

}  // namespace

struct AliyunWafServer::State {
  Options options;
  mutable std::mutex mutex;
  std::string instance_id;
  std::map<std::string, Json> domains;  // description without Domain
  std::vector<Cert> certs;
  std::vector<Modification> modifications;
  int next_cert = 17000;

  // An empty instance_id means that no instance is set, so it is tested separately and no request
  // can match it.
  std::optional<Refusal> CheckInstance(const Params& params) const {
    if (Param(params, "RegionId") != options.region) {
      return Refusal{400, "InvalidRegionId", "The specified RegionId is not served here."};
    }
    if (instance_id.empty() || Param(params, "InstanceId") != instance_id) {
      return Refusal{404, "Waf.Instance.NotFound", "The specified instance does not exist."};
    }
    return std::nullopt;
  }

  AliyunRpcServer::Answer DescribeInstance(const Params& params) {
    if (auto missing = Require(params, {"RegionId"})) return *missing;
    // Having no instance in the region is a successful answer with no InstanceId, not a refusal,
    // so a client has to look for the member.
    if (Param(params, "RegionId") != options.region || instance_id.empty()) return Json::object();
    return Json{{"InstanceId", instance_id}, {"Edition", "Business"}, {"Status", 1}};
  }

  AliyunRpcServer::Answer DescribeDomainDetail(const Params& params) {
    if (auto missing = Require(params, {"InstanceId", "Domain", "RegionId"})) return *missing;
    if (auto refused = CheckInstance(params)) return *refused;
    const auto it = domains.find(Param(params, "Domain"));
    if (it == domains.end()) {
      return Refusal{400, "Waf.Domain.NotExist", "The specified domain does not exist."};
    }
    // Works on a copy, so that adding Domain leaves the stored description without it.
    Json answer = it->second;
    answer["Domain"] = it->first;
    return answer;
  }

  AliyunRpcServer::Answer CreateCerts(const Params& params) {
    if (auto missing = Require(params, {"InstanceId", "CertName", "CertContent", "CertKey"})) {
      return *missing;
    }
    // RegionId is not among this action's required parameters, so the instance is compared
    // directly instead of through CheckInstance, which would refuse a request without a region.
    if (instance_id.empty() || Param(params, "InstanceId") != instance_id) {
      return Refusal{404, "Waf.Instance.NotFound", "The specified instance does not exist."};
    }
    for (const Cert& cert : certs) {
      if (cert.name == Param(params, "CertName")) {
        return Refusal{400, "Waf.Cert.NameExist", "A certificate of this name exists."};
      }
    }
    // Only the PEM markers are looked at. The certificate must start with its marker, while the
    // key's may stand anywhere and carry a prefix, as in "RSA PRIVATE KEY-----".
    if (!Param(params, "CertContent").starts_with("-----BEGIN CERTIFICATE-----") ||
        Param(params, "CertKey").find("PRIVATE KEY-----") == std::string::npos) {
      return Refusal{400, "Waf.Cert.Invalid", "The certificate or its key is malformed."};
    }
    // With the region "cn-hangzhou" the first identifier is "17000-cn-hangzhou". This is the
    // string a later Listen must give as CertId.
    Cert cert{std::to_string(next_cert++) + "-" + options.region, Param(params, "CertName"),
              Param(params, "CertContent"), Param(params, "CertKey"), instance_id};
    certs.push_back(cert);
    return Json{{"CertIdentifier", cert.identifier}};
  }

  // All checks come before the first write, so a refused call leaves both the domain and the list
  // of modifications unchanged.
  AliyunRpcServer::Answer ModifyDomain(const Params& params) {
    if (auto missing =
            Require(params, {"InstanceId", "RegionId", "Domain", "Listen", "Redirect"})) {
      return *missing;
    }
    if (auto refused = CheckInstance(params)) return *refused;
    const auto domain = domains.find(Param(params, "Domain"));
    if (domain == domains.end()) {
      return Refusal{400, "Waf.Domain.NotExist", "The specified domain does not exist."};
    }
    // With exceptions turned off, malformed text parses to a discarded value, which is not an
    // object and so gets the refusal below.
    const Json listen = Json::parse(Param(params, "Listen"), nullptr, false);
    const Json redirect = Json::parse(Param(params, "Redirect"), nullptr, false);
    if (!listen.is_object()) return Invalid("Listen", "not a JSON object");
    if (!redirect.is_object()) return Invalid("Redirect", "not a JSON object");
    for (const char* ports : {"HttpPorts", "HttpsPorts"}) {
      // The contains test must come first: indexing a const JSON object with a key it lacks is
      // undefined behaviour.
      if (listen.contains(ports) && !IsPortList(listen[ports])) return Invalid(ports, "ports");
    }
    // A certificate is needed only when there are HTTPS ports; with the list absent or empty,
    // CertId is not looked at.
    if (!listen.value("HttpsPorts", Json::array()).empty()) {
      const std::string cert_id = listen.value("CertId", "");
      bool known = false;
      for (const Cert& cert : certs) known = known || cert.identifier == cert_id;
      if (!known) return Refusal{400, "Waf.Cert.NotExist", "The certificate does not exist."};
    }
    if (!redirect.contains("Loadbalance") || !redirect["Loadbalance"].is_string()) {
      return AliyunRpcServer::Missing("Redirect.Loadbalance");
    }
    for (const char* list : {"Backends", "BackupBackends"}) {
      if (redirect.contains(list) && !IsTextList(redirect[list])) {
        return Invalid(list, "a list of addresses is expected");
      }
    }
    // Recorded as the client sent it, with backends still plain strings, before the stored form is
    // built.
    modifications.push_back({domain->first, listen, redirect});
    // The whole configuration is replaced; backends read back as objects.
    Json stored_redirect = redirect;
    for (const char* list : {"Backends", "BackupBackends"}) {
      if (!redirect.contains(list)) continue;
      Json objects = Json::array();
      // ["origin-1"] is stored as [{"Backend": "origin-1"}]. A client that reads the configuration
      // and sends it back must turn the objects into strings again, because IsTextList refuses
      // objects.
      for (const Json& backend : redirect[list]) objects.push_back({{"Backend", backend}});
      stored_redirect[list] = objects;
    }
    // Listen and Redirect are replaced whole, so members the client left out are gone; other
    // members of the description stay.
    domain->second["Listen"] = listen;
    domain->second["Redirect"] = stored_redirect;
    return Json{{"DomainInfo", {{"Domain", domain->first}, {"Cname", "x.yundunwaf.com"}}}};
  }
};

AliyunWafServer::AliyunWafServer(Options options)
    : state_(std::make_unique<State>()),
      server_({.version = "2021-10-01",
               .host_id = "wafopenapi." + options.region + ".aliyuncs.com",
               .access_key_id = options.access_key_id,
               .access_key_secret = options.access_key_secret}) {
  // The move has to wait until here, because server_'s initializer still reads the region and keys
  // from options.
  state_->options = std::move(options);
  using Handler = AliyunRpcServer::Answer (State::*)(const Params&);
  for (const auto& [action, handler] : std::vector<std::pair<std::string, Handler>>{
           {"DescribeInstance", &State::DescribeInstance},
           {"DescribeDomainDetail", &State::DescribeDomainDetail},
           {"CreateCerts", &State::CreateCerts},
           {"ModifyDomain", &State::ModifyDomain}}) {
    server_.On(action, [this, handler](const Params& params) {
      // The RPC front already holds its own mutex here, so the order is that one first, then
      // State's. Code that holds State's mutex must not call into server_.
      std::lock_guard lock(state_->mutex);
      return (state_.get()->*handler)(params);
    });
  }
  server_.Start();
}

AliyunWafServer::~AliyunWafServer() = default;

std::string AliyunWafServer::Url() const { return server_.Url(); }

void AliyunWafServer::SetInstance(const std::string& instance_id) {
  std::lock_guard lock(state_->mutex);
  // An empty id takes the instance away again, since the checks treat empty as none.
  state_->instance_id = instance_id;
}

void AliyunWafServer::AddDomain(const std::string& domain, nlohmann::json description) {
  std::lock_guard lock(state_->mutex);
  state_->domains[domain] = std::move(description);
}

nlohmann::json AliyunWafServer::Description(const std::string& domain) const {
  std::lock_guard lock(state_->mutex);
  // Throws std::out_of_range for a domain that was not added.
  return state_->domains.at(domain);
}

std::vector<AliyunWafServer::Cert> AliyunWafServer::Certs() const {
  std::lock_guard lock(state_->mutex);
  return state_->certs;
}

std::vector<AliyunWafServer::Modification> AliyunWafServer::Modifications() const {
  std::lock_guard lock(state_->mutex);
  return state_->modifications;
}

std::vector<AliyunWafServer::Call> AliyunWafServer::Calls() const { return server_.Calls(); }

std::vector<std::string> AliyunWafServer::Actions() const {
  std::vector<std::string> actions;
  // Lists properly signed requests in order of arrival, including those that were refused or given
  // a queued answer.
  for (const Call& call : Calls()) actions.push_back(call.action);
  return actions;
}

void AliyunWafServer::AnswerNext(const std::string& action, AliyunRpcServer::Answer answer) {
  // The queued answer replaces the handler, so State does not change for that request.
  server_.AnswerNext(action, std::move(answer));
}

}  // namespace quillon::fakes
