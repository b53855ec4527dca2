// Text conversion between UTF-8 and GBK (the Simplified Chinese encoding west.cn speaks), over
// the C library's iconv.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::dnsprov {

// A character GBK lacks, or input that is no UTF-8, is an error naming the offset.
core::Result<std::string> Utf8ToGbk(std::string_view utf8);
// Bytes that are no GBK text are an error naming the offset.
core::Result<std::string> GbkToUtf8(std::string_view gbk);

}  // namespace quillon::dnsprov
