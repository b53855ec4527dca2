// What a challenge provider does for the solvers: publish the proof and take it away again.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "core/time.h"

namespace quillon::acme {

class ChallengeProvider {
 public:
  virtual ~ChallengeProvider() = default;
  virtual core::Status Present(const std::string& domain, const std::string& token,
                               const std::string& key_auth) = 0;
  virtual core::Status CleanUp(const std::string& domain, const std::string& token,
                               const std::string& key_auth) = 0;
};

struct PropagationTiming {
  core::Duration timeout;
  core::Duration interval;
};

class DnsProvider : public ChallengeProvider {
 public:
  // None: the DNS-01 solver waits 60 s, polling every 2 s.
  virtual std::optional<PropagationTiming> Timeout() const { return std::nullopt; }
  // Set: the provider's domains are solved one after the other with this pause in between.
  virtual std::optional<core::Duration> SequentialInterval() const { return std::nullopt; }
};

}  // namespace quillon::acme
