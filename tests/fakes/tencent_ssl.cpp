/*
 * Answers certificate uploads and deployments from lists held in memory. The base class checks a
 * request, then runs the matching State member under State::mutex; the methods a test calls take
 * the same mutex, so both sides see whole entries. Upload hands out the ids that Deploy looks up,
 * so a certificate must be uploaded before it can be deployed. A scripted answer, where one is
 * set, replaces an action's own logic and leaves the lists as they were.
 */
#include "fakes/tencent_ssl.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace quillon::fakes {
namespace {

using Json = nlohmann::json;
using Answer = TencentApiServer::Answer;
using Refusal = TencentApiServer::Refusal;
using Kind = TencentApiServer::Kind;
constexpr auto Text = &TencentApiServer::Text;

// The vendor notes list the parameters, not every refusal: these codes are our best reading of
// the service's error-code list.
const Refusal kCertificateInvalid{"FailedOperation.CertificateInvalid", "证书无效。"};
// Also the answer when the key does not parse at all, see CheckPair.
const Refusal kKeyMismatch{"FailedOperation.CertificateMismatch", "证书与私钥不对应。"};
const Refusal kNoSuchCertificate{"FailedOperation.CertificateNotFound", "证书不存在。"};
Refusal BadValue(const std::string& name) {
  return {"InvalidParameterValue",
          "参数取值错误。The value of parameter `" + name + "` is not valid."};
}

// The resource types DeployCertificateInstance takes.
const std::set<std::string> kResourceTypes = {
    "clb", "cdn", "waf", "live", "ddos", "teo",        "apigateway", "vod",
    "tke", "tcb", "tse", "cos",  "mqtt", "lighthouse", "gaap",       "scf"};

// These deleters let unique_ptr release the OpenSSL objects on each return path of CheckPair.
// unique_ptr does not call a deleter on null, so a failed parse needs no special case.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// What the service checks of an upload: the first certificate of the chain parses, and the key
// parses and belongs to it.
std::optional<Refusal> CheckPair(const std::string& cert_pem, const std::string& key_pem) {
  // The BIO reads straight from the string's memory without a copy, so cert_pem must outlive it.
  // The explicit length means no terminating NUL is relied on.
  std::unique_ptr<BIO, BioFree> cert_bio(BIO_new_mem_buf(cert_pem.data(), int(cert_pem.size())));
  // Reads one certificate and stops, so further certificates of the chain are not parsed. Null
  // means no readable PEM certificate was found.
  std::unique_ptr<X509, X509Free> cert(
      PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return kCertificateInvalid;
  std::unique_ptr<BIO, BioFree> key_bio(BIO_new_mem_buf(key_pem.data(), int(key_pem.size())));
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // The null test comes first so that the comparison runs only with a parsed key. OpenSSL returns
  // 1 for a match; other results count as a mismatch.
  if (!key || X509_check_private_key(cert.get(), key.get()) != 1) return kKeyMismatch;
  return std::nullopt;
}

}  // namespace

// The member handlers run with the mutex already held by the wrapper in On. They must not lock it
// again, because std::mutex is not recursive.
struct TencentSslServer::State {
  mutable std::mutex mutex;
  std::vector<Certificate> certificates;
  std::vector<Deployment> deployments;
  std::map<std::string, Answer> answers;
  // 0 means that no task is running and deployments are accepted.
  int64_t running_task = 0;
  // Shared by certificates and deployments: a first upload gets Ss000001 and a deployment after it
  // gets record id 2.
  int next_id = 1;

  // The pointer leads into the map, so it holds only while the mutex is held. The handlers copy
  // the answer before they return.
  const Answer* Scripted(const std::string& action) const {
    const auto it = answers.find(action);
    return it == answers.end() ? nullptr : &it->second;
  }

  Answer Upload(const Json& params) {
    if (const Answer* scripted = Scripted("UploadCertificate")) return *scripted;
    const std::string type = Text(params, "CertificateType");
    if (!type.empty() && type != "SVR" && type != "CA") return BadValue("CertificateType");
    const std::string cert = Text(params, "CertificatePublicKey");
    const std::string key = Text(params, "CertificatePrivateKey");
    // An empty type is handled like SVR and needs a matching key. For CA the key and the PEM parse
    // are both skipped, and the text is stored as received.
    if (type != "CA") {
      if (key.empty()) {
        return Refusal{"MissingParameter", "缺少参数错误。CertificatePrivateKey"};
      }
      if (auto refusal = CheckPair(cert, key)) return *refusal;
    }
    // Repeatable false: a certificate already held is not stored twice.
    const auto repeatable = params.find("Repeatable");
    // A missing Repeatable counts as true. get<bool> would throw on another type; the front has
    // checked the declared kBoolean before this runs. Certificates are compared as exact text, so
    // a different line ending makes a new one.
    if (repeatable != params.end() && !repeatable->get<bool>()) {
      for (const Certificate& held : certificates) {
        if (held.public_key == cert) {
          return Json{{"CertificateId", held.id}, {"RepeatCertId", held.id}};
        }
      }
    }
    char id[16];
    std::snprintf(id, sizeof id, "Ss%06d", next_id++);
    certificates.push_back({id, cert, key});
    // The empty RepeatCertId marks a new certificate; a repeated one carries the held id in both
    // members.
    return Json{{"CertificateId", id}, {"RepeatCertId", ""}};
  }

  // All validation comes before the running-task check, so a bad request is refused even while a
  // task is set. The record id stays 0 until the deployment is accepted.
  Answer Deploy(const Json& params) {
    if (const Answer* scripted = Scripted("DeployCertificateInstance")) return *scripted;
    Deployment deployment{0, Text(params, "CertificateId"), {}, Text(params, "ResourceType")};
    if (deployment.resource_type.empty()) deployment.resource_type = "clb";
    if (!kResourceTypes.contains(deployment.resource_type)) return BadValue("ResourceType");
    if (std::none_of(certificates.begin(), certificates.end(),
                     [&](const Certificate& c) { return c.id == deployment.certificate_id; })) {
      return kNoSuchCertificate;
    }
    // at and get throw on a missing or mistyped list; the action is registered with it as a
    // required string array.
    deployment.instance_ids = params.at("InstanceIdList").get<std::vector<std::string>>();
    if (deployment.instance_ids.empty()) return BadValue("InstanceIdList");
    for (const std::string& instance : deployment.instance_ids) {
      // For cos, "region|bucket|domain" has two bars and passes. "region||domain" also has two, so
      // the empty middle part needs its own test.
      const auto bars = std::count(instance.begin(), instance.end(), '|');
      const bool cos = deployment.resource_type == "cos";
      // cos: region|bucket|domain, each part present; elsewhere a name without blanks.
      if (instance.empty() || instance.find(' ') != std::string::npos ||
          (cos && (bars != 2 || instance.starts_with('|') || instance.ends_with('|') ||
                   instance.find("||") != std::string::npos))) {
        return BadValue("InstanceIdList");
      }
    }
    // A declined deployment is not stored and uses up no id.
    if (running_task != 0) return Json{{"DeployRecordId", running_task}, {"DeployStatus", 0}};
    deployment.record_id = next_id++;
    deployments.push_back(deployment);
    return Json{{"DeployRecordId", deployment.record_id}, {"DeployStatus", 1}};
  }
};

TencentSslServer::TencentSslServer() : TencentSslServer(Options{}) {}

TencentSslServer::TencentSslServer(Options options)
    : TencentApiServer({.service = "ssl",
                        .version = "2019-12-05",
                        .secret_id = options.secret_id,
                        .secret_key = options.secret_key}),
      state_(std::make_unique<State>()) {
  // The documented parameters of each action (types as the API declares them).
  On("UploadCertificate",
     {{"CertificatePublicKey", Kind::kString, true},
      {"CertificatePrivateKey"},
      {"CertificateType"},
      {"Alias"},
      {"ProjectId", Kind::kInteger},
      {"CertificateUse"},
      {"Tags", Kind::kAny},
      {"Repeatable", Kind::kBoolean},
      {"KeyPassword"}},
     state_.get(), &State::Upload);
  // Status and IsCache are listed so that requests carrying them are not refused as unknown;
  // Deploy does not read them.
  On("DeployCertificateInstance",
     {{"CertificateId", Kind::kString, true},
      {"InstanceIdList", Kind::kStringArray, true},
      {"ResourceType"},
      {"Status", Kind::kInteger},
      {"IsCache", Kind::kInteger}},
     state_.get(), &State::Deploy);
  Start();
}

// Members of this class are destroyed before the base class destructor runs, so serving has to end
// here, while state_ still exists.
TencentSslServer::~TencentSslServer() { Stop(); }

std::vector<TencentSslServer::Certificate> TencentSslServer::Certificates() const {
  std::lock_guard lock(state_->mutex);
  return state_->certificates;
}

std::vector<TencentSslServer::Deployment> TencentSslServer::Deployments() const {
  std::lock_guard lock(state_->mutex);
  return state_->deployments;
}

// Passing 0 lets deployments through again.
void TencentSslServer::SetRunningTask(int64_t record_id) {
  std::lock_guard lock(state_->mutex);
  state_->running_task = record_id;
}

// A second call for the same action replaces the first answer. The name must match the one the
// handler passes to Scripted.
void TencentSslServer::SetAnswer(const std::string& action, Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers[action] = std::move(answer);
}

}  // namespace quillon::fakes
