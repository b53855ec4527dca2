/*
 * Renders a DNS failure as one line of text and carries the structured error inside a core::Error.
 * ToError attaches a copy as payload, and FindDnsError gets it back from the chain.
 */
#include "net/dns_error.h"

#include <algorithm>
#include <vector>

namespace quillon::net {

std::string DnsError::Text() const {
  std::string out = message.empty() ? "DNS error" : message;
  if (cause) out += ": " + cause->Message();

  std::vector<std::string> details;
  if (!ns.empty()) details.push_back("ns=" + ns);
  const DnsMessage* with_question = nullptr;
  // A query without questions falls through to the response, so one source at most is quoted.
  if (query && !query->question.empty()) {
    with_question = &*query;
  } else if (response && !response->question.empty()) {
    with_question = &*response;
  }
  if (with_question != nullptr) {
    std::string questions;
    for (const auto& q : with_question->question) {
      if (!questions.empty()) questions += ';';
      std::string text = q.text;
      // A leading ';' is dropped because ';' separates the questions here.
      if (!text.empty() && text.front() == ';') text.erase(0, 1);
      std::replace(text.begin(), text.end(), '\t', ' ');
      questions += text;
    }
    details.push_back("question='" + questions + "'");
  }
  if (response) details.push_back("code=" + DnsRcodeName(response->rcode));

  if (!details.empty()) {
    out += " [";
    for (size_t i = 0; i < details.size(); ++i) {
      if (i > 0) out += ", ";
      out += details[i];
    }
    out += "]";
  }
  return out;
}

core::Error DnsError::ToError() const {
  // Wrapping keeps the cause in the chain, so its own payload can still be found.
  core::Error error = cause ? core::Error::Wrap(Text(), *cause) : core::Error(Text());
  return error.With(DnsErrorDetail(*this));
}

const DnsError* FindDnsError(const core::Error& error) {
  const auto* detail = error.Find<DnsErrorDetail>();
  return detail != nullptr ? &detail->error : nullptr;
}

}  // namespace quillon::net
