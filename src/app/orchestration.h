// Issue and deploy for one order: refresh the order, decide, run the set-up, issue or deploy.
#pragma once

#include <string>

#include "core/result.h"

namespace quillon::app {

struct ApplyOptions {
  bool reset = false;  // ask for the apply configuration again
  bool force = false;  // issue even though the stored certificate is still valid
  std::string proxy;   // HTTP proxy for issuance
};

// True when a new certificate was issued.
core::Result<bool> Apply(const std::string& token, const ApplyOptions& options);

core::Status Deploy(const std::string& token, bool reset);

}  // namespace quillon::app
