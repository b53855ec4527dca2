// Helpers of the orchestration tests: certificates put straight into a record, the lines a user
// reads around the tables, and the run log.
#pragma once

#include <algorithm>
#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cert_factory.h"
#include "crypto/certificate.h"
#include "e2e/program.h"

namespace quillon::testing {

struct KeyAndCert {
  std::string key;
  std::string cert;
};

// A self-signed certificate that ends `days_left` days from now and lives at least 90 days, as
// the certificates of the orders do: its renewal margin is 30 days.
inline KeyAndCert MakeStoredCert(double days_left) {
  auto key = MakeRsaKey();
  CertOptions options;
  options.not_after = std::chrono::system_clock::now() +
                      std::chrono::seconds(static_cast<int64_t>(days_left * 86400));
  options.not_before =
      std::min(options.not_before, options.not_after - std::chrono::hours(24 * 90));
  return {KeyPem(key.get(), KeyForm::kPkcs8), MakeCertificatePem(key.get(), options)};
}

// Sets text columns of the record with `token`; the values hold no single quote.
inline void SetColumns(const InstalledProgram& program, const std::string& token,
                       const std::vector<std::pair<std::string, std::string>>& columns) {
  std::string sql = "UPDATE cert SET ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += (i ? ", " : "") + columns[i].first + "='" + columns[i].second + "'";
  }
  const auto run = program.Sql(sql + " WHERE token='" + token + "'");
  if (run.exit_status != 0) throw std::runtime_error("sqlite3: " + run.err);
}

// A deployment configuration of one localhost target that writes key.pem and cert.pem into `dir`.
inline std::string LocalFileTarget(const std::string& dir) {
  return R"([{"provider":"localhost","keyPath":")" + dir + R"(/key.pem","certPath":")" + dir +
         R"(/cert.pem","beforeCmd":"","afterCmd":""}])";
}

inline std::string Column(const InstalledProgram& program, const std::string& token,
                          const std::string& column) {
  std::string out = program.Sql("SELECT " + column + " FROM cert WHERE token='" + token + "'").out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The DNS names of the leaf certificate stored for `token`, sorted; empty when none parses.
inline std::vector<std::string> IssuedNames(const InstalledProgram& program,
                                            const std::string& token) {
  auto bundle = crypto::ParsePemBundle(Column(program, token, "cert"));
  if (!bundle || bundle->empty()) return {};
  auto names = bundle->front().DnsNames();
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string AccessRows(const InstalledProgram& program) {
  return program.Sql("SELECT count(*) FROM access").out;
}

// The output without the lines of tables (frames and rows).
inline std::vector<std::string> TextLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line[0] == '+' || line[0] == '|')) continue;
    lines.push_back(line);
  }
  return lines;
}

// The messages of the run-log lines of one level, checking each line's form on the way.
inline std::vector<std::string> LogMessages(const InstalledProgram& program,
                                            const std::string& level) {
  static const std::regex line_form(
      R"(\[(DEBUG|INFO|ERROR)\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d - (.*))");
  std::vector<std::string> messages;
  std::istringstream in(program.RunLog());
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (std::regex_match(line, match, line_form) && match[1] == level) {
      messages.push_back(match[2]);
    }
  }
  return messages;
}

}  // namespace quillon::testing
