/*
 * Turns a user's textual description of a request into one HTTP call. Send parses the header
 * lines, uses the JSON data as a query string for GET or as a body for POST, registers credentials
 * for masking, and only then hands the request to a new HttpClient. The POST encoding follows the
 * Content-Type header, JSON being the default. Send uses the data as it stands, so
 * ReplaceJSONPlaceholders has to run on it beforehand.
 */
#include "net/webhook.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/format.h"
#include "core/secret_values.h"
#include "net/http_client.h"
#include "net/ignore_ssl.h"
#include "net/url.h"

namespace quillon::net {
namespace {

constexpr std::chrono::seconds kTimeout{30};
constexpr char kJson[] = "application/json";
constexpr char kMultipart[] = "multipart/form-data";
constexpr char kUrlEncoded[] = "application/x-www-form-urlencoded";

// The result is a view into the argument and must not outlive it; a text of nothing but whitespace
// gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n\v\f");
  return s.substr(first, last - first + 1);
}

// Plain ASCII ranges keep the locale out of it, and a byte of a multi-byte character ends a
// placeholder name.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The inside of a double-quoted string: Quote without its quotes, control characters as \xNN.
std::string EscapeForJsonString(std::string_view value) {
  std::string quoted = core::Quote(value);
  std::string inner = quoted.substr(1, quoted.size() - 2);
  static constexpr std::pair<std::string_view, std::string_view> kNamedControls[] = {
      {"\\a", "\\x07"}, {"\\b", "\\x08"}, {"\\f", "\\x0c"}, {"\\v", "\\x0b"}};
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // Escapes are consumed as pairs, so the second character never starts a new one. A value of
    // backslash and "a" is quoted as two backslashes and "a": the backslashes pass as one pair and
    // the "a" follows as plain text, not as a bell character.
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      const std::string_view pair(inner.data() + i, 2);
      const auto named = std::find_if(std::begin(kNamedControls), std::end(kNamedControls),
                                      [&](const auto& p) { return p.first == pair; });
      out += named != std::end(kNamedControls) ? named->second : pair;
      ++i;
      continue;
    }
    out += inner[i];
  }
  return out;
}

// Numbers are re-encoded the way a double-precision value prints: integral values without a
// fraction.
void NumbersAsDoubles(core::Json& value) {
  if (value.is_structured()) {
    for (auto& member : value) NumbersAsDoubles(member);
  } else if (value.is_number()) {
    const double d = value.get<double>();
    // The bound lies just under the int64_t limit of about 9.223e18, which keeps the cast defined.
    // 3.0 becomes 3, 1.5 stays a double, and so does 1e20. Integers beyond 2^53 are rounded by the
    // trip through double.
    if (std::trunc(d) == d && std::fabs(d) < 9.2e18) {
      value = static_cast<int64_t>(d);
    } else {
      value = d;
    }
  }
}

core::Result<std::vector<std::pair<std::string, std::string>>> TextObject(std::string_view data) {
  const auto fail = [](const core::Error& cause) {
    return core::Fail(core::Errorf("webhook数据解析失败err: %w", cause));
  };
  auto decoded = core::ParseJson(data);
  if (!decoded) return fail(decoded.error());
  if (!decoded->is_object()) {
    return fail(core::Error(
        core::Sprintf("json: cannot unmarshal %s into an object of texts", decoded->type_name())));
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [key, value] : decoded->items()) {
    // Nothing is converted: {"n": 1} fails, {"n": "1"} passes.
    if (!value.is_string()) {
      return fail(core::Error(core::Sprintf("json: cannot unmarshal %s into a text for key %q",
                                            value.type_name(), key)));
    }
    entries.emplace_back(key, value.get<std::string>());
  }
  return entries;  // ascending key order: the object's own order
}

void RegisterEntrySecrets(const std::vector<std::pair<std::string, std::string>>& entries) {
  for (const auto& [key, value] : entries) {
    if (core::IsCredentialName(key)) core::RegisterSecret(value);
  }
}

std::string MultipartBoundary() {
  unsigned char random[30];
  RAND_bytes(random, sizeof random);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  // Two hex digits per byte make 60 characters, within the 70 that multipart allows.
  for (unsigned char c : random) {
    boundary += kHex[c >> 4];
    boundary += kHex[c & 15];
  }
  return boundary;
}

std::string MultipartBody(const std::vector<std::pair<std::string, std::string>>& fields,
                          const std::string& boundary) {
  std::string body;
  // Each part ends with its own line break, so the next delimiter starts on a new line. Without
  // fields, only the closing delimiter is written.
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name + "\"\r\n\r\n";
    body += value + "\r\n";
  }
  return body + "--" + boundary + "--\r\n";
}

}  // namespace

std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  // True at the start and after each "-", where a letter is raised; elsewhere letters are lowered,
  // so "x-API-key" becomes "X-Api-Key".
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

core::Result<WebhookHeaders> WebhookConfig::ParseHeaders(std::string_view text) const {
  WebhookHeaders headers;
  std::size_t line_number = 0;
  std::size_t start = 0;
  // The last line needs no line break: a failed find is clamped to the text's size, and start then
  // moves past it, which ends the loop. Blank lines are skipped but counted, so the numbers in
  // errors match the user's text.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    ++line_number;
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A line that lost its colon may still hold a credential ("Authorization Bearer ..."):
      // the text quotes only its first word.
      const std::string_view first_word = line.substr(0, line.find_first_of(" \t"));
      return core::Fail(core::Sprintf("解析请求头错误 第%d行: %s%s", line_number, first_word,
                                      first_word.size() < line.size() ? " …" : ""));
    }
    const std::string_view name = Trim(line.substr(0, colon));
    const std::string_view value = Trim(line.substr(colon + 1));
    if (name.empty() || value.empty()) {
      return core::Fail(core::Sprintf("请求头Key第%d行为空", line_number));
    }
    // Names differing only in case share one entry, with the values kept in order of appearance.
    headers[CanonicalHeaderName(name)].emplace_back(value);
  }
  return headers;
}

core::Status WebhookConfig::Send() const {
  std::string verb = method;
  std::transform(verb.begin(), verb.end(), verb.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // Has to come before the verb is compared, or an empty method would be refused as unsupported.
  if (verb.empty()) verb = "POST";

  WebhookHeaders parsed;
  if (!headers.empty()) {
    auto result = ParseHeaders(headers);
    if (!result) return core::Fail(core::Errorf("解析请求头错误: %w", result.error()));
    parsed = std::move(*result);
  }

  HttpRequest request{.method = verb, .url = url};
  if (verb == "GET") {
    auto entries = TextObject(data);
    if (!entries) return core::Fail(entries.error());
    if (!entries->empty()) {
      const std::string query = BuildQuery(*entries);
      const auto fragment = request.url.find('#');
      const std::string tail = fragment == std::string::npos ? "" : request.url.substr(fragment);
      request.url = request.url.substr(0, fragment);
      request.url += (request.url.find('?') == std::string::npos ? "?" : "&") + query + tail;
    }
  } else if (verb == "POST") {
    // This lookup finds the user's header however it was written, because ParseHeaders stores
    // canonical names. If several were given, the first decides.
    const auto given = parsed.find("Content-Type");
    const std::string content_type =
        given != parsed.end() && !given->second.empty() ? given->second.front() : kJson;
    if (content_type == kJson) {
      auto decoded = core::ParseJson(data);
      if (!decoded) return core::Fail(core::Errorf("webhook数据解析失败err: %w", decoded.error()));
      core::RegisterConfigSecrets(*decoded);
      NumbersAsDoubles(*decoded);
      request.body = core::ToJson(*decoded);
      parsed["Content-Type"] = {kJson};
    } else if (content_type == kMultipart) {
      auto entries = TextObject(data);
      if (!entries) return core::Fail(entries.error());
      RegisterEntrySecrets(*entries);
      const std::string boundary = MultipartBoundary();
      request.body = MultipartBody(*entries, boundary);
      // The receiver splits the body by this boundary, so it must be the one the body was built
      // with. The assignment replaces every Content-Type value the user gave.
      parsed["Content-Type"] = {std::string(kMultipart) + "; boundary=" + boundary};
    } else if (content_type == kUrlEncoded) {
      auto entries = TextObject(data);
      if (!entries) return core::Fail(entries.error());
      RegisterEntrySecrets(*entries);
      request.body = BuildQuery(*entries);
      parsed["Content-Type"] = {kUrlEncoded};
    }
    // Any other content type: the headers go as they are, without a body.
  } else {
    return core::Fail(core::Sprintf("暂不支持的HTTP方法: %s", verb));
  }
  // The credentials this request carries are masked wherever an answer or error quotes them.
  core::RegisterUrlSecrets(request.url);
  // Fields go out sorted by name, the map's order; a name with several values is sent as several
  // fields.
  for (const auto& [name, values] : parsed) {
    for (const auto& value : values) {
      core::RegisterHeaderSecret(name, value);
      request.headers.emplace_back(name, value);
    }
  }

  // The 30 seconds cover the whole request, redirects included. The proxy is left unset, so the
  // environment's proxy variables apply.
  const HttpClient client(HttpClientOptions{.verify_tls = !ignore_ssl, .timeout = kTimeout});
  auto response = client.Do(request);
  if (!response) return core::Fail(core::Errorf("webhook请求失败: %w", response.error()));
  // Do reports any status as a response, so HTTP failures have to be recognised here.
  if (response->status >= 400) {
    // The answer may echo the request, certificate key included: a short masked excerpt only.
    return core::Fail(core::Sprintf("webhook返回错误状态码: %d, msg: %s", response->status,
                                    core::AnswerExcerpt(Trim(response->body))));
  }
  return {};
}

WebhookConfig WebhookConfigFromJson(const core::Json& object) {
  WebhookConfig config;
  config.url = core::JsonText(object, "url");
  config.data = core::JsonText(object, "data");
  config.method = core::JsonText(object, "method");
  config.headers = core::JsonText(object, "headers");
  config.ignore_ssl = IgnoreSslMember(object);
  return config;
}

core::Result<std::string> ReplaceJSONPlaceholders(std::string_view text,
                                                  const std::map<std::string, std::string>& vars) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "__") == 0) {
      // The run of word characters from here; the placeholder ends at its last "__".
      std::size_t run_end = i;
      while (run_end < text.size() && IsWordChar(text[run_end])) ++run_end;
      // Backs up from the end of the run to the last "__". In "__a__b" it moves from 6 to 5 and
      // finds the name "a", leaving "b" as text; "__a__b__" gives the name "a__b". Five characters
      // is the minimum, two underscores on each side and a name of one, so "____" stays as it is.
      std::size_t end = run_end;
      while (end >= i + 5 && text.compare(end - 2, 2, "__") != 0) --end;
      if (end >= i + 5) {
        const std::string name(text.substr(i + 2, end - i - 4));
        const auto var = vars.find(name);
        // An unknown placeholder is copied whole, without trying a shorter name inside it.
        // Inserted values go straight to the output and are not scanned for placeholders again.
        out += var != vars.end() ? EscapeForJsonString(var->second) : text.substr(i, end - i);
        i = end;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

}  // namespace quillon::net
