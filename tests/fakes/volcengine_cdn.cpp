/*
 * Runs two servers over one shared State, so a certificate added through the CDN port can be
 * deployed there or bound through the DCDN port. Each handler takes State::mutex itself, which
 * keeps requests on both ports and calls from the test apart. The domains must be registered by
 * the test beforehand, separately for each service, or the handlers treat them as unknown.
 */
#include "fakes/volcengine_cdn.h"

#include <algorithm>
#include <mutex>

#include "fakes/stand_in_kit.h"

// What the vendor's documents leave open and this stand-in guesses:
// - The duplicate refusal's status and message wording (the notes only say the existing id is in
//   the message); the codes of the other refusals.
// - A domain that BatchDeployCert cannot serve is reported in DeployResult with Status "failed"
//   and an ErrorMsg, not refused as a whole.
// - The certificate's names (SAN) are not compared with the domains: the test certificates are
//   placeholders.

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = VolcengineServer::Answer;
using Refusal = VolcengineServer::Refusal;

// For malformed or missing input; the message alone tells the cases apart.
Refusal Invalid(const std::string& message) { return {400, "InvalidParameter", message}; }

const Refusal kNoCert{404, "InvalidParameter.CertId", "The certificate does not exist."};

// A text member that must be present and not empty.
std::optional<std::string> Required(const Json& body, const char* key) {
  const auto it = body.find(key);
  // The type is tested before get, which would throw on a number or null. Missing, mistyped and
  // empty all give nullopt, so callers have one case to handle.
  if (it == body.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// An exact comparison: letter case counts and a wildcard entry matches only itself.
bool Has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Both servers' handlers point here, so it must outlive them.
struct VolcengineCdnServer::State {
  Options options;
  mutable std::mutex mutex;
  std::vector<std::string> cdn_domains;
  std::vector<std::string> dcdn_domains;
  std::vector<Certificate> certificates;
  std::vector<Deployment> deployments;
  // Same shape as a deployment but kept apart, so a test can tell which service took the
  // certificate.
  std::vector<Deployment> bindings;
  // Unset means that BatchDeployCert works out its own result.
  std::optional<Json> deploy_result;
  int next = 1;

  // The caller must hold the mutex; the pointer leads into the vector and does not survive an
  // added certificate.
  const Certificate* Find(const std::string& id) const {
    for (const Certificate& c : certificates) {
      if (c.id == id) return &c;
    }
    return nullptr;
  }

  Answer AddCertificate(const Json& body) {
    std::lock_guard lock(mutex);
    const auto certificate = Required(body, "Certificate");
    const auto key = Required(body, "PrivateKey");
    if (!certificate || !key) return Invalid("Certificate and PrivateKey are required.");
    // A missing Source counts as cdn_cert_hosting and is stored as such.
    const std::string source = body.value("Source", "cdn_cert_hosting");
    if (source != "volc_cert_center" && source != "cdn_cert_hosting") {
      return Invalid("Source is invalid.");
    }
    const auto repeatable = body.find("Repeatable");
    if (repeatable != body.end() && !repeatable->is_boolean()) {
      return Invalid("Repeatable must be a boolean.");
    }
    // A missing Repeatable counts as false, so only an explicit true lets a duplicate in. The
    // certificate text alone is compared: the same certificate with another key is still refused.
    if (repeatable == body.end() || !repeatable->get<bool>()) {
      for (const Certificate& c : certificates) {
        if (c.certificate == *certificate) {
          // With id cert-1 the message ends in "certificate center, certificate id: cert-1."; with
          // the option off it ends in "certificate center.".
          const std::string named = options.duplicate_names_id ? ", certificate id: " + c.id : "";
          return Refusal{400, "InvalidParameter.Certificate.Duplicated",
                         "The certificate already exists in the certificate center" + named + "."};
        }
      }
    }
    // The counter goes into the hashed text so that the same certificate, added twice with
    // Repeatable true, gets two different ids.
    const std::string id = "cert-" + Md5Hex(*certificate + std::to_string(next++));
    certificates.push_back({id, *certificate, *key, source});
    return Json{{"CertId", id}};
  }

  // Domain is a single text with names parted by commas, unlike the JSON array that CreateCertBind
  // takes.
  Answer BatchDeployCert(const Json& body) {
    std::lock_guard lock(mutex);
    const auto cert_id = Required(body, "CertId");
    const auto domains = Required(body, "Domain");
    if (!cert_id || !domains) return Invalid("CertId and Domain are required.");
    // This comes before the scripted result, so a test using AnswerDeployResult still needs a
    // certificate that was really added.
    if (Find(*cert_id) == nullptr) return kNoCert;
    const std::vector<std::string> names = Split(*domains, ',');
    // 50 names pass, 51 are refused before anything is deployed.
    if (names.size() > 50) return Invalid("Domain names at most 50 domains.");
    if (deploy_result) return Json{{"DeployResult", *deploy_result}};
    Json results = Json::array();
    for (const std::string& name : names) {
      // With a.example registered and b.example not, the answer has two results, success and
      // failed, and one deployment is stored.
      if (!Has(cdn_domains, name)) {
        results.push_back(
            {{"Domain", name}, {"Status", "failed"}, {"ErrorMsg", "domain not found"}});
        continue;
      }
      deployments.push_back({*cert_id, name});
      results.push_back({{"Domain", name}, {"Status", "success"}, {"ErrorMsg", ""}});
    }
    return Json{{"DeployResult", results}};
  }

  Answer CreateCertBind(const Json& body) {
    std::lock_guard lock(mutex);
    const auto cert_id = Required(body, "CertId");
    const auto names = body.find("DomainNames");
    if (!cert_id || names == body.end() || !names->is_array() || names->empty()) {
      return Invalid("CertId and DomainNames are required.");
    }
    if (Find(*cert_id) == nullptr) return kNoCert;
    // All names are checked before the first binding is stored, so one bad name leaves the
    // bindings unchanged. The check also ensures that get in the second loop meets only strings.
    for (const Json& name : *names) {
      if (!name.is_string() || !Has(dcdn_domains, name.get<std::string>())) {
        // dump also works for an element that is not text, such as 7; a string appears in the
        // message with its quotes.
        return Refusal{404, "InvalidDomain.NotFound",
                       "The domain " + name.dump() + " does not exist."};
      }
    }
    for (const Json& name : *names) bindings.push_back({*cert_id, name.get<std::string>()});
    return Json::object();
  }
};

VolcengineCdnServer::VolcengineCdnServer(Options options)
    : state_(std::make_unique<State>()),
      cdn_({"cdn", "2021-03-01", options.access_key_id, options.secret_access_key}),
      dcdn_({"dcdn", "2021-04-01", options.access_key_id, options.secret_access_key}) {
  state_->options = options;
  // The handlers capture the heap address, which stays the same for the life of this object.
  State* s = state_.get();
  cdn_.On("AddCertificate", [s](const Json& body) { return s->AddCertificate(body); });
  cdn_.On("BatchDeployCert", [s](const Json& body) { return s->BatchDeployCert(body); });
  dcdn_.On("CreateCertBind", [s](const Json& body) { return s->CreateCertBind(body); });
  // Serving starts only after the options are stored and the actions registered on both servers.
  cdn_.Start();
  dcdn_.Start();
}

// Members are destroyed in reverse order of declaration: both servers first, then the State their
// handlers use. Keep state_ declared before them. The destructor is defined here because State is
// incomplete in the header.
VolcengineCdnServer::~VolcengineCdnServer() = default;

std::string VolcengineCdnServer::CdnUrl() const { return "http://" + cdn_.Host(); }
std::string VolcengineCdnServer::DcdnUrl() const { return "http://" + dcdn_.Host(); }

// Known to BatchDeployCert only; a domain used with both services has to be added to each.
void VolcengineCdnServer::AddCdnDomain(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->cdn_domains.push_back(name);
}

void VolcengineCdnServer::AddDcdnDomain(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->dcdn_domains.push_back(name);
}

// Stays in force for all later calls; a further call replaces the result.
void VolcengineCdnServer::AnswerDeployResult(Json deploy_result) {
  std::lock_guard lock(state_->mutex);
  state_->deploy_result = std::move(deploy_result);
}

// Returns a copy made under the lock, so the test can read it while requests go on.
std::vector<VolcengineCdnServer::Certificate> VolcengineCdnServer::Certificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->certificates;
}

std::vector<VolcengineCdnServer::Deployment> VolcengineCdnServer::Deployments() const {
  std::lock_guard lock(state_->mutex);
  return state_->deployments;
}

std::vector<VolcengineCdnServer::Deployment> VolcengineCdnServer::Bindings() const {
  std::lock_guard lock(state_->mutex);
  return state_->bindings;
}

// Each server keeps its own call list, so these two readers do not touch State or its mutex.
std::vector<VolcengineCdnServer::Call> VolcengineCdnServer::CdnCalls() const {
  return cdn_.Calls();
}

std::vector<VolcengineCdnServer::Call> VolcengineCdnServer::DcdnCalls() const {
  return dcdn_.Calls();
}

}  // namespace quillon::fakes
