#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>

#include "core/ascii.h"
#include "core/env.h"
#include "core/format.h"
#include "core/redact.h"
#include "net/curl_library.h"
#include "net/system_roots.h"
#include "net/url.h"

namespace quillon::net {

namespace detail {

struct TrustedRoots {
  std::vector<X509*> certs;
  std::optional<core::Error> error;

  TrustedRoots() = default;
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;
  ~TrustedRoots() {
    for (X509* cert : certs) X509_free(cert);
  }
};

}  // namespace detail

namespace {

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// "GET" -> "Get": the operation as error texts name it.
std::string OpName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  for (std::size_t i = 1; i < op.size(); ++i) {
    op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  }
  return op;
}

// The URL with the password of its user information replaced, so error texts carry no secret.
std::string RedactPassword(std::string_view url) {
  static constexpr core::RedactRule kPasswordOnly{{}, "xxxxx"};
  return core::RedactUrl(url, kPasswordOnly);
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c) != 0) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool ValidToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

bool ValidFieldValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

struct CurlDeleter {
  const CurlLibrary* lib;
  void operator()(CURL* curl) const { lib->easy_cleanup(curl); }
};
struct SlistDeleter {
  const CurlLibrary* lib;
  void operator()(curl_slist* list) const { lib->slist_free_all(list); }
};

// What one transfer collects through libcurl's callbacks.
struct Transfer {
  std::size_t max_body = 0;
  bool too_large = false;
  bool out_of_memory = false;
  std::vector<Headers::Field> fields;  // of the response being received
  std::string body;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer->max_body != 0 && transfer->body.size() + length > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // anything but `length` aborts the transfer
  }
  try {
    transfer->body.append(data, length);
  } catch (...) {
    transfer->out_of_memory = true;
    return 0;
  }
  return length;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  try {
    if (line.starts_with("HTTP/")) {
      // A new response begins (after a redirect or a 1xx): only the last one's fields count.
      transfer->fields.clear();
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // Obsolete line folding: the line continues the previous field's value.
      if (!transfer->fields.empty()) {
        transfer->fields.back().second += " ";
        transfer->fields.back().second += TrimSpace(line);
      }
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      transfer->fields.emplace_back(line.substr(0, colon), TrimSpace(line.substr(colon + 1)));
    }
  } catch (...) {
    transfer->out_of_memory = true;
    return 0;
  }
  return length;
}

struct TlsSetup {
  const CurlLibrary* lib = nullptr;
  bool system_roots = false;  // false: only the extra roots are trusted
  const std::vector<X509*>* roots = nullptr;
  const std::string* server_name = nullptr;
  std::optional<std::string> failure;  // why the context could not be set up
};

// Runs on every new TLS context, whose store libcurl left empty: trusts the system roots (read
// once per process) and the extra roots, and points host name verification at the configured
// name.
CURLcode OnSslContext(CURL* handle, void* ssl_ctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
  auto* setup = static_cast<TlsSetup*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  if (setup->system_roots) {
    const SystemRoots& system_roots = GetSystemRoots(*setup->lib, handle);
    if (system_roots.error) {
      setup->failure = *system_roots.error;
      return CURLE_SSL_CACERT_BADFILE;
    }
    AddSystemRoots(system_roots, store);
  }
  for (X509* cert : *setup->roots) {
    X509_STORE_add_cert(store, cert);  // a certificate already present is fine
  }
  if (setup->server_name != nullptr && !setup->server_name->empty()) {
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
    const std::string& name = *setup->server_name;
    // An IP address is matched against the IP entries of the certificate, a name against DNS.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1 &&
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CERTPROBLEM;
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

std::shared_ptr<const detail::TrustedRoots> ParseRoots(const std::string& pem) {
  auto roots = std::make_shared<detail::TrustedRoots>();
  if (TrimSpace(pem).empty()) return roots;
  ERR_clear_error();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) {
    roots->error = core::Error("extra root certificates: out of memory");
    return roots;
  }
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    roots->certs.push_back(cert);
  }
  BIO_free(bio);
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (roots->certs.empty()) {
    roots->error = core::Error("extra root certificates: no PEM certificate found");
  } else if (!clean_end) {
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    roots->error = core::Error(core::Sprintf("extra root certificates: %s", text));
  }
  ERR_clear_error();
  return roots;
}

const std::string kNoBody;

// POST, PUT and PATCH always carry a body (perhaps of length 0); HEAD never does.
bool HasBody(std::string_view method, const std::string& body) {
  if (method == "HEAD") return false;
  return !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
}

std::string_view EffectivePort(const Url& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

// A redirect stays within the origin: the same host, with the same scheme and port, or from http
// to https on that host (to its default port or to the same port).
bool SameOrigin(const Url& from, const Url& to) {
  if (!core::EqualFold(from.host, to.host)) return false;
  if (to.scheme == from.scheme) return EffectivePort(to) == EffectivePort(from);
  return from.scheme == "http" && to.scheme == "https" &&
         (EffectivePort(to) == "443" || EffectivePort(to) == EffectivePort(from));
}

// "https://host:port" of a redirect's target: its path and query may carry secrets.
std::string OriginText(const Url& url) {
  std::string text = url.scheme + "://";
  text += url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  if (!url.port.empty()) text += ":" + url.port;
  return text;
}

// One transfer: the request as it goes to one URL, without following a redirect.
struct Hop {
  const std::string& method;
  const std::string& url;
  const std::vector<std::pair<std::string, std::string>>& headers;
  const std::string& body;
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds connect_timeout;
  std::size_t max_body;
};

struct HopAnswer {
  HttpResponse response{};
  std::string location{};                // the absolute redirect target, when there is one
  std::optional<std::string> failure{};  // why there is no response
  bool timeout = false;
  bool too_large = false;
};

HopAnswer Perform(const CurlLibrary& lib, const HttpClientOptions& options,
                  const detail::TrustedRoots& roots, const Hop& hop) {
  HopAnswer answer;
  const auto failed = [&](std::string reason) {
    answer.failure = std::move(reason);
    return std::move(answer);
  };

  std::unique_ptr<curl_slist, SlistDeleter> header_list(nullptr, SlistDeleter{&lib});
  const auto add_header = [&](const std::string& line) {
    curl_slist* next = lib.slist_append(header_list.get(), line.c_str());
    if (next == nullptr) return false;
    header_list.release();
    header_list.reset(next);
    return true;
  };
  bool has_content_type = false, has_expect = false, has_user_agent = false;
  for (const auto& [name, value] : hop.headers) {
    has_content_type = has_content_type || core::EqualFold(name, "Content-Type");
    has_expect = has_expect || core::EqualFold(name, "Expect");
    has_user_agent = has_user_agent || core::EqualFold(name, "User-Agent");
    // "Name;" is libcurl's way to send a field with an empty value ("Name:" would drop it).
    if (!add_header(value.empty() ? name + ";" : name + ": " + value)) {
      return failed("out of memory");
    }
  }

  const bool is_head = hop.method == "HEAD";
  const bool send_body = HasBody(hop.method, hop.body);
  // libcurl would otherwise add a form Content-Type to bodies and Expect: 100-continue to large
  // ones; neither was asked for.
  if (send_body && !has_content_type && !add_header("Content-Type:")) {
    return failed("out of memory");
  }
  if (!has_expect && !add_header("Expect:")) return failed("out of memory");

  // Declared before the handle: libcurl may use them until curl_easy_cleanup.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  transfer.max_body = hop.max_body;
  TlsSetup tls;

  std::unique_ptr<CURL, CurlDeleter> curl(lib.easy_init(), CurlDeleter{&lib});
  if (!curl) return failed("curl_easy_init failed");
  CURL* h = curl.get();

  CURLcode setup_error = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    const CURLcode rc = lib.easy_setopt(h, option, value);
    if (rc != CURLE_OK && setup_error == CURLE_OK) setup_error = rc;
  };

  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, hop.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_NOSIGNAL, 1L);  // timeouts must not use signals: several threads may be in here
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_HTTPHEADER, header_list.get());
  // Redirects are judged and followed by the caller, one transfer per hop.
  set(CURLOPT_FOLLOWLOCATION, 0L);

  if (is_head) {
    set(CURLOPT_NOBODY, 1L);
  } else if (send_body) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
    set(CURLOPT_POSTFIELDS, hop.body.data());
    if (hop.method != "POST") set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  if (!options.user_agent.empty() && !has_user_agent) {
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
  }

  set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<int64_t>(hop.timeout.count(), 1)));
  set(CURLOPT_CONNECTTIMEOUT_MS,
      static_cast<long>(std::max<int64_t>(hop.connect_timeout.count(), 1)));

  if (options.proxy) {
    // "" switches proxies off, environment included; a fixed proxy ignores no_proxy too.
    set(CURLOPT_PROXY, options.proxy->c_str());
    set(CURLOPT_NOPROXY, "");
  }

  if (options.verify_tls) {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    // With a configured name, OpenSSL checks it during the handshake instead of libcurl
    // checking the URL's host afterwards.
    set(CURLOPT_SSL_VERIFYHOST, options.tls_server_name.empty() ? 2L : 0L);
    // libcurl loads no roots itself: OnSslContext brings them.
    tls.lib = &lib;
    tls.system_roots = options.use_system_roots;
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    tls.roots = &roots.certs;
    tls.server_name = &options.tls_server_name;
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_SSL_CTX_DATA, &tls);
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 0L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 0L);
  }

  if (setup_error != CURLE_OK) {
    return failed(core::Sprintf("setting up the request: %s", lib.easy_strerror(setup_error)));
  }

  const CURLcode rc = lib.easy_perform(h);
  if (rc != CURLE_OK) {
    if (transfer.too_large) {
      answer.too_large = true;
      return failed("answer too large");
    }
    if (transfer.out_of_memory) return failed("out of memory");
    if (tls.failure) return failed(*tls.failure);
    std::string_view reason = TrimSpace(error_buffer);
    if (reason.empty()) reason = lib.easy_strerror(rc);
    answer.timeout = rc == CURLE_OPERATION_TIMEDOUT;
    return failed(std::string(reason));
  }

  lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answer.response.status);
  const char* location = nullptr;
  if (lib.easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    answer.location = location;
  }
  for (auto& [name, value] : transfer.fields) {
    answer.response.headers.Add(std::move(name), std::move(value));
  }
  answer.response.body = std::move(transfer.body);
  return answer;
}

}  // namespace

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (core::EqualFold(key, name)) return value;
  }
  return "";
}

std::vector<std::string> Headers::GetAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (core::EqualFold(key, name)) values.push_back(value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return core::EqualFold(field.first, name); });
}

namespace {

// A whole number of seconds from 1 to 86400 in the environment variable `name`, if it holds one.
std::optional<std::chrono::seconds> SecondsSetting(const char* name) {
  const std::string text = core::GetEnv(name);
  int64_t seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || seconds < 1 ||
      seconds > 86400) {
    return std::nullopt;
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::chrono::milliseconds DefaultTimeout() {
  return SecondsSetting("QUILLON_HTTP_TIMEOUT").value_or(kDefaultTimeout);
}

std::optional<std::chrono::milliseconds> TimeoutCap() {
  return SecondsSetting("QUILLON_HTTP_TIMEOUT_MAX");
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), roots_(ParseRoots(options_.extra_root_pem)) {}

core::Result<HttpResponse> HttpClient::Do(const HttpRequest& request) const {
  std::string method = request.method.empty() ? "GET" : request.method;
  const std::string op = OpName(method);
  const auto fail = [&](std::string_view url, std::string_view reason, bool timeout = false,
                        bool too_large = false, bool redirect_refused = false) {
    RequestError detail;
    detail.op = op;
    detail.url = RedactPassword(url);
    detail.timeout = timeout;
    detail.too_large = too_large;
    detail.redirect_refused = redirect_refused;
    std::string message = core::Sprintf("%s %q: %s", op, detail.url, reason);
    return core::Fail(core::Error::Typed(std::move(message), std::move(detail)));
  };

  if (roots_->error) return core::Fail(*roots_->error);
  const auto curl_library = LoadCurl();
  if (!curl_library) return fail(request.url, curl_library.error().Message());
  const CurlLibrary& lib = **curl_library;

  auto parsed = ParseUrl(request.url);
  if (!parsed) return fail(request.url, parsed.error().Message());
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return fail(request.url, core::Sprintf("unsupported protocol scheme %q", parsed->scheme));
  }
  if (!ValidToken(method)) {
    return fail(request.url, core::Sprintf("invalid method %q", method));
  }
  for (const auto& [name, value] : request.headers) {
    if (!ValidToken(name)) {
      return fail(request.url, core::Sprintf("invalid header field name %q", name));
    }
    if (!ValidFieldValue(value)) {
      // The value itself stays out of the text: it may be a credential.
      return fail(request.url, core::Sprintf("invalid header field value for %q", name));
    }
  }

  using Clock = std::chrono::steady_clock;
  std::chrono::milliseconds limit = request.timeout.value_or(options_.timeout);
  if (limit.count() <= 0) limit = DefaultTimeout();
  if (const auto cap = TimeoutCap()) limit = std::min(limit, *cap);
  const Clock::time_point deadline = Clock::now() + limit;
  const std::chrono::milliseconds connect_limit =
      options_.connect_timeout.count() > 0 ? options_.connect_timeout : kDefaultConnectTimeout;
  const std::size_t max_body =
      options_.max_response_bytes != 0 ? options_.max_response_bytes : kDefaultMaxResponseBytes;

  // Each hop of a redirect is a transfer of its own, so that every target is judged by the
  // policy before anything is sent to it.
  std::string url = request.url;
  const std::string* body = &request.body;
  std::vector<std::pair<std::string, std::string>> headers = request.headers;
  for (int redirects = 0;; ++redirects) {
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining.count() <= 0) {
      return fail(url, core::Sprintf("timed out after %d ms", limit.count()), true);
    }
    Hop hop{.method = method,
            .url = url,
            .headers = headers,
            .body = *body,
            .timeout = remaining,
            .connect_timeout = std::min(connect_limit, remaining),
            .max_body = max_body};
    auto answer = Perform(lib, options_, *roots_, hop);
    if (answer.failure) {
      if (answer.too_large) {
        return fail(url, core::Sprintf("answer larger than %d bytes", max_body), false, true);
      }
      return fail(url, *answer.failure, answer.timeout);
    }
    const bool redirect = answer.response.status == 301 || answer.response.status == 302 ||
                          answer.response.status == 303 || answer.response.status == 307 ||
                          answer.response.status == 308;
    if (!options_.follow_redirects || !redirect || answer.location.empty()) {
      answer.response.effective_url = std::move(url);
      return std::move(answer.response);
    }
    if (redirects >= std::max(options_.max_redirects, 0)) {
      return fail(url, core::Sprintf("Maximum (%d) redirects followed", redirects));
    }
    auto target = ParseUrl(answer.location);
    if (!target) {
      return fail(url, "redirect to an unreadable location refused", false, false, true);
    }
    if (target->scheme != "http" && target->scheme != "https") {
      return fail(url, core::Sprintf("redirect to a %s URL refused", target->scheme), false, false,
                  true);
    }
    const std::string shown = OriginText(*target);
    if (!SameOrigin(*parsed, *target)) {
      return fail(url,
                  core::Sprintf("redirect to %s refused: only the same host is followed", shown),
                  false, false, true);
    }
    if (HasBody(method, *body)) {
      if (answer.response.status != 303) {
        return fail(url,
                    core::Sprintf("redirect (%d) to %s refused: a request with a body follows "
                                  "only 303",
                                  answer.response.status, shown),
                    false, false, true);
      }
      method = "GET";
      body = &kNoBody;
      std::erase_if(headers, [](const auto& field) {
        return core::EqualFold(field.first, "Content-Type") ||
               core::EqualFold(field.first, "Content-Length");
      });
    } else if (answer.response.status == 303 && method != "HEAD") {
      method = "GET";
    }
    url = std::move(answer.location);
    parsed = std::move(target);
  }
}

}  // namespace quillon::net
