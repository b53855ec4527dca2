// ldns for C++ code. ldns/common.h defines bool, true and false as macros unless <stdbool.h>
// came first, which would break every C++ header included after it.
#pragma once

// clang-format off
#include <stdbool.h>
#include <ldns/ldns.h>
// clang-format on
