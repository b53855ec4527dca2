/*
 * Sends the client's HTTP requests and turns failing answers into errors. Get, Head and Post only
 * assemble a request; Do adds the User-Agent, sends it, hands the raw response to the caller and
 * then checks the status. For 400 and above ResponseError decodes the body as a problem document
 * and lets ClassifyProblem choose the error type, or quotes an excerpt when the body cannot be
 * decoded.
 */
#include "acme/sender.h"

#include "acme/problem.h"
#include "core/secret_values.h"

namespace quillon::acme {
namespace {

// The build's operating system and processor in the lower-case words of the User-Agent.
#if defined(_WIN32)
constexpr char kOs[] = "windows";
#elif defined(__APPLE__)
constexpr char kOs[] = "darwin";
#elif defined(__linux__)
constexpr char kOs[] = "linux";
#elif defined(__FreeBSD__)
constexpr char kOs[] = "freebsd";
#else
constexpr char kOs[] = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr char kArch[] = "amd64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr char kArch[] = "arm64";
#elif defined(__i386__) || defined(_M_IX86)
constexpr char kArch[] = "386";
#elif defined(__arm__)
constexpr char kArch[] = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
// A 32-bit RISC-V build fails the width test and reports "unknown".
constexpr char kArch[] = "riscv64";
#else
constexpr char kArch[] = "unknown";
#endif

// The result is a view into the argument's storage, so it must be copied before that storage goes
// away.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

namespace detail {
std::string JsonKindName(const core::Json& value) {
  switch (value.type()) {
    case core::Json::value_t::array:
      return "array";
    case core::Json::value_t::string:
      return "string";
    case core::Json::value_t::boolean:
      return "bool";
    case core::Json::value_t::number_integer:
    case core::Json::value_t::number_unsigned:
    case core::Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}
}  // namespace detail

std::string FormatUserAgent(std::string_view configured) {
  // With nothing configured the text starts with a blank, which Trim removes. The outer
  // std::string copies the view while the formatted temporary is still alive.
  return std::string(
      Trim(core::Sprintf("%s %s (%s; %s; %s)", configured, kProductToken, "release", kOs, kArch)));
}

core::Error ResponseError(const net::HttpResponse& response, std::string_view method,
                          std::string_view url) {
  const long status = response.status;
  auto parsed = core::ParseJson(response.body);
  std::optional<core::Error> cause;
  ProblemDetails problem;
  if (!parsed) {
    cause = parsed.error();
  } else if (!parsed->is_object() && !parsed->is_null()) {
    cause = core::Error("json: cannot unmarshal " + detail::JsonKindName(*parsed) +
                        " into value of type acme.ProblemDetails");
  } else {
    try {
      // A null body leaves the problem at its defaults, so the error carries just the HTTP status,
      // method and URL with empty type and detail.
      if (parsed->is_object()) from_json(*parsed, problem);
    } catch (const std::exception& e) {
      // A throw can leave `problem` half filled; once `cause` is set it is no longer used.
      cause = core::Error(e.what());
    }
  }
  if (cause) {
    // The answer is quoted only as a short masked excerpt: an echo of the request or a huge
    // page would otherwise land in the status and the run log.
    return core::Errorf("%d ::%s :: %s :: %w :: %s", status, method, url, *cause,
                        core::AnswerExcerpt(response.body));
  }
  problem.method = std::string(method);
  problem.url = std::string(url);
  // Must come before ClassifyProblem, which compares this field: a badNonce body without a status,
  // sent with HTTP 400, becomes a NonceError only because 400 is filled in here. A nonzero status
  // in the body wins over the HTTP one.
  if (problem.status == 0) problem.status = static_cast<int>(status);
  return ClassifyProblem(problem, response.headers.Get("Retry-After"));
}

// The client must not be null, since Get and Head dereference it unchecked. The header value is
// built once and reused for each request.
Doer::Doer(std::shared_ptr<const net::HttpClient> client, std::string user_agent)
    : client_(std::move(client)), user_agent_(FormatUserAgent(user_agent)) {}

core::Result<net::HttpResponse> Doer::Do(const net::HttpClient& client, net::HttpRequest request,
                                         net::HttpResponse* received) const {
  request.headers.emplace_back("User-Agent", user_agent_);
  // The request is not moved, because its method and URL are still needed for the error below.
  auto response = client.Do(request);
  // Without a response `received` keeps its previous content, so callers cannot take it as proof
  // that an answer arrived.
  if (!response) return response;
  // Copied ahead of the status check; after it, a 400 would return without handing over its
  // headers.
  if (received != nullptr) *received = *response;
  // Anything below 400, a 304 included, is returned as a success for the caller to interpret.
  if (response->status >= 400) {
    return core::Fail(ResponseError(*response, request.method, request.url));
  }
  return response;
}

core::Result<net::HttpResponse> Doer::Get(const std::string& url,
                                          net::HttpResponse* received) const {
  return Do(*client_, {.method = "GET", .url = url}, received);
}

core::Result<net::HttpResponse> Doer::Head(const std::string& url,
                                           net::HttpResponse* received) const {
  return Do(*client_, {.method = "HEAD", .url = url}, received);
}

core::Result<net::HttpResponse> Doer::Post(const std::string& url, std::string body,
                                           const std::string& content_type,
                                           net::HttpResponse* received,
                                           const net::HttpClient* client) const {
  // The Content-Type goes in first and Do appends the User-Agent to the same list.
  return Do(client != nullptr ? *client : *client_,
            {.method = "POST",
             .url = url,
             .headers = {{"Content-Type", content_type}},
             .body = std::move(body)},
            received);
}

}  // namespace quillon::acme
