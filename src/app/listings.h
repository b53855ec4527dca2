// The record tables of list, add and show.
#pragma once

#include <string>

#include "cert/cert.h"

namespace quillon::app {

void PrintList();
void PrintSelf(const cert::Cert& record);
void PrintDetail(const cert::Cert& record);

// A configuration text with its credentials shown as "******" (the whole text when it does not
// decode); the empty text stays empty.
std::string MaskConfig(const std::string& config);

}  // namespace quillon::app
