// A loopback stand-in for the certificate service: answers DescribeRenewToken for the orders it
// knows, and, like the real service, insists on the client's version header.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillon::fakes {

struct ServiceOrder {
  std::string domains;
  std::string acme_directory;
  std::string expire;  // "YYYY-MM-DD HH:MM:SS", China Standard Time
};

class CertService {
 public:
  CertService();  // listening on 127.0.0.1, a free port
  ~CertService();
  CertService(const CertService&) = delete;
  CertService& operator=(const CertService&) = delete;

  // The API root to configure, e.g. "http://127.0.0.1:PORT/api/ssl".
  std::string base_url() const;

  void AddOrder(const std::string& token, ServiceOrder order);
  // Answers this token with a fixed status and body instead of the order lookup.
  void SetRawAnswer(const std::string& token, int status, std::string body);

  struct Seen {
    std::string target;  // path and query as received
    std::string token;   // the decoded renewToken value
    std::string version_header;
  };
  std::vector<Seen> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon::fakes
