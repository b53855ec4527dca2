// The one formatter for the program's message texts, with printf-style placeholders:
// %v (default form), %+v (records with field names), %s, %d, %q (quoted), %x, %w (an error,
// kept as the cause by Errorf), %T, %%, flags "-+0 #", widths and precisions counted in
// characters (%-6s pads, %-5.5s also cuts).
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"
#include "core/time.h"

namespace quillon::core {

// A record printed by %v as "{a b}" and by %+v as "{Name:a Other:b}". Values are already in
// their default text form.
struct RecordFields {
  std::string type_name;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Types that print as records provide `RecordFields ToRecordFields(const T&)`.
template <typename T>
concept PrintableRecord = requires(const T& v) {
  { ToRecordFields(v) } -> std::same_as<RecordFields>;
};

class FormatArg {
 public:
  using Value = std::variant<std::string, int64_t, uint64_t, double, bool, Error, Time, Duration,
                             RecordFields, std::nullptr_t>;

  FormatArg(std::string_view v) : value_(std::string(v)) {}
  FormatArg(const std::string& v) : value_(v) {}
  FormatArg(const char* v) : value_(std::string(v)) {}
  FormatArg(char v) : value_(int64_t{v}) {}
  template <std::signed_integral I>
  FormatArg(I v) : value_(int64_t{v}) {}
  template <std::unsigned_integral U>
  requires(!std::same_as<U, bool>) FormatArg(U v) : value_(uint64_t{v}) {}
  FormatArg(double v) : value_(v) {}
  FormatArg(bool v) : value_(v) {}
  FormatArg(const Error& v) : value_(v) {}
  FormatArg(const Time& v) : value_(v) {}
  FormatArg(Duration v) : value_(v) {}
  FormatArg(std::nullptr_t) : value_(nullptr) {}
  template <PrintableRecord R>
  FormatArg(const R& v) : value_(ToRecordFields(v)) {}

  const Value& value() const { return value_; }

 private:
  Value value_;
};

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string Sprintf(std::string_view pattern, const Args&... args) {
  return Format(pattern, {FormatArg(args)...});
}

// A value's default text form (%v).
std::string ToText(const FormatArg& arg);

// Operands joined by single blanks, each in its default form (the run log's message form).
template <typename... Args>
std::string JoinOperands(const Args&... args) {
  std::string out;
  bool first = true;
  ((out += (first ? "" : " "), out += ToText(FormatArg(args)), first = false), ...);
  return out;
}

// Double-quoted with backslash escapes; printable Unicode stays as it is.
std::string Quote(std::string_view text);

// The text of Format; the first %w operand becomes the error's cause.
Error ErrorfImpl(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
Error Errorf(std::string_view pattern, const Args&... args) {
  return ErrorfImpl(pattern, {FormatArg(args)...});
}

}  // namespace quillon::core
