// The interactive set-up: the validation method of every domain and the list of deployment
// targets, entered as one JSON object per line and checked against the provider catalogues.
#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "cert/cert.h"
#include "core/json.h"
#include "core/result.h"

namespace quillon::app {

inline constexpr char kInputEnded[] = "输入已结束";
inline constexpr char kNoDeployTarget[] = "请添加至少一个证书部署设置";
inline constexpr int kMaxDeployTargets = 20;

// The domains of an order: its domain text split at every comma, without trimming.
std::vector<std::string> OrderDomains(const std::string& domains);

// Store a whole apply configuration (domain to provider configuration) or deployment
// configuration (array of targets) in the record's column and in `record`, written compact with
// sorted keys. Both set-ups and "quillon config" save through these.
core::Status SaveApplyConfig(cert::Cert& record, const core::Json& configs);
core::Status SaveDeployConfig(cert::Cert& record, const core::Json& targets);

// The two catalogues as tables, sorted by display name.
void PrintApplyProviders();
void PrintDeployProviders();

// Asks for one provider configuration per domain of `record` and saves the apply configuration
// (also into `record`). Fails with "输入已结束" when `in` ends before every domain has one.
// When `in` is standard input at a terminal, a line that is just a catalogue key or display name
// asks for that entry's fields one by one instead.
core::Status SetApplyProvider(cert::Cert& record, std::istream& in = std::cin);

// Asks for up to 20 deployment targets (an empty line ends the list) and saves the deployment
// configuration (also into `record`). Fails when no target was given.
core::Status SetDeployProvider(cert::Cert& record, std::istream& in = std::cin);

}  // namespace quillon::app
