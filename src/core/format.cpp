/*
 * Formats text from a pattern with % verbs and typed arguments, and builds errors the same way.
 * FormatImpl walks the pattern, parses each directive into a Spec and hands it with the next
 * argument to Render, which picks the text by verb and type and passes it through Pad. Mistakes in
 * a pattern do not fail the call: they show up in the output as "%!..." markers. FormatImpl also
 * notes the error given to %w, which ErrorfImpl turns into the cause of the new error.
 */
#include "core/format.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "core/utf8.h"

namespace quillon::core {
namespace {

// One parsed directive: "%-8.3f" sets minus, width 8, precision 3 and verb 'f'. Width and
// precision are optional because an absent precision differs from 0.
struct Spec {
  bool minus = false;
  bool plus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  std::optional<std::size_t> width;
  std::optional<std::size_t> precision;
  char verb = 'v';
};

// Merges several lambdas into one callable, so that std::visit picks the one matching the type an
// argument holds.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The type names shown by %T and in the "%!..." markers; a record brings its own.
std::string TypeName(const FormatArg& arg) {
  return std::visit(Overloaded{
                        [](const std::string&) -> std::string { return "string"; },
                        [](int64_t) -> std::string { return "int"; },
                        [](uint64_t) -> std::string { return "uint"; },
                        [](double) -> std::string { return "float64"; },
                        [](bool) -> std::string { return "bool"; },
                        [](const Error&) -> std::string { return "error"; },
                        [](const Time&) -> std::string { return "time.Time"; },
                        [](Duration) -> std::string { return "time.Duration"; },
                        [](const RecordFields& r) { return r.type_name; },
                        [](std::nullptr_t) -> std::string { return "<nil>"; },
                    },
                    arg.value());
}

std::string FloatText(double v) {
  char buf[64];
  // Without a precision to_chars writes the shortest digits that read back as the same double, so
  // 0.1 stays "0.1". Such a text fits easily into 64 bytes, which is why the result's error code
  // is not consulted.
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
  return std::string(buf, res.ptr);
}

// The field values are already text. With names a record reads "{ID:1 Name:x}", without them "{1
// x}".
std::string RecordText(const RecordFields& r, bool with_names) {
  std::string out = "{";
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    if (i > 0) out += ' ';
    if (with_names) out += r.fields[i].first + ":";
    out += r.fields[i].second;
  }
  return out + "}";
}

// The plain form of a value, on which most verbs build. `with_names` matters to records only.
std::string DefaultText(const FormatArg& arg, bool with_names) {
  return std::visit(Overloaded{
                        [](const std::string& v) { return v; },
                        [](int64_t v) { return std::to_string(v); },
                        [](uint64_t v) { return std::to_string(v); },
                        [](double v) { return FloatText(v); },
                        [](bool v) -> std::string { return v ? "true" : "false"; },
                        [](const Error& v) { return v.Message(); },
                        [](const Time& v) { return v.String(); },
                        [](Duration v) { return FormatDuration(v); },
                        [&](const RecordFields& r) { return RecordText(r, with_names); },
                        [](std::nullptr_t) -> std::string { return "<nil>"; },
                    },
                    arg.value());
}

// Widens the text to the width but does not cut a longer one. The width counts code points, not
// bytes, so "é" fills one place.
std::string Pad(std::string text, const Spec& spec, bool numeric) {
  if (!spec.width) return text;
  const std::size_t len = RuneCount(text);
  if (len >= *spec.width) return text;
  const std::size_t fill = *spec.width - len;
  // Decided before zero filling, as zeros to the right of a number would change its value.
  if (spec.minus) return text + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // The zeros go behind the sign: -5 with "%04d" becomes "-005", not "00-5".
    const std::size_t sign = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    return text.insert(sign, std::string(fill, '0'));
  }
  return std::string(fill, ' ') + text;
}

// The marker for a verb that does not suit its argument: the string hi under %d gives
// "%!d(string=hi)".
std::string BadVerb(const Spec& spec, const FormatArg& arg) {
  return fmt::format("%!{}({}={})", spec.verb, TypeName(arg), DefaultText(arg, false));
}

std::string Hex(std::string_view bytes, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* digits = upper ? kUpper : kLower;
  std::string out;
  out.reserve(bytes.size() * 2);
  // The bytes are read as unsigned, since a negative char would index outside the digit table.
  // 0xAF gives 10 and 15, hence "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The text that %q and %x work on; nullopt sends the caller on to the number cases.
std::optional<std::string> TextOf(const FormatArg& arg) {
  if (const auto* s = std::get_if<std::string>(&arg.value())) return *s;
  if (const auto* e = std::get_if<Error>(&arg.value())) return e->Message();
  return std::nullopt;
}

std::string Render(const Spec& spec, const FormatArg& arg) {
  const auto& value = arg.value();
  const bool is_int =
      std::holds_alternative<int64_t>(value) || std::holds_alternative<uint64_t>(value);
  switch (spec.verb) {
    case 'v':
    case 's':
    case 'w': {
      // Numbers and booleans are refused by %s but accepted by %v; times, durations and records
      // pass with both.
      if (spec.verb == 's' && (is_int || std::holds_alternative<double>(value) ||
                               std::holds_alternative<bool>(value))) {
        return BadVerb(spec, arg);
      }
      std::string text = DefaultText(arg, spec.plus);
      // Cuts by code points, so no character is split: "%.3s" of "abcdef" gives "abc". Integers
      // are left whole, because dropping digits would change the number.
      if (spec.precision && !is_int) text = std::string(FirstRunes(text, *spec.precision));
      if (spec.plus && is_int && spec.verb == 'v' && text[0] != '-') text = "+" + text;
      return Pad(std::move(text), spec, is_int);
    }
    case 'd': {
      if (!is_int) return BadVerb(spec, arg);
      std::string text = DefaultText(arg, false);
      if (spec.plus && text[0] != '-') text = "+" + text;
      return Pad(std::move(text), spec, true);
    }
    case 'q': {
      if (const auto text = TextOf(arg)) return Pad(Quote(*text), spec, false);
      if (is_int) {
        std::string rune;
        // An integer under %q is taken as a code point: 65 gives 'A' in single quotes.
        AppendRune(rune, static_cast<char32_t>(std::get_if<int64_t>(&value) != nullptr
                                                   ? std::get<int64_t>(value)
                                                   : std::get<uint64_t>(value)));
        return Pad("'" + rune + "'", spec, false);
      }
      return BadVerb(spec, arg);
    }
    case 'x':
    case 'X': {
      const bool upper = spec.verb == 'X';
      if (const auto text = TextOf(arg)) return Pad(Hex(*text, upper), spec, false);
      if (const auto* i = std::get_if<int64_t>(&value)) {
        // Negated as unsigned, because negating the smallest int64_t would overflow. The sign is
        // put back in front, so -255 gives "-ff".
        const uint64_t magnitude = *i < 0 ? uint64_t(0) - static_cast<uint64_t>(*i) : uint64_t(*i);
        std::string text = upper ? fmt::format("{:X}", magnitude) : fmt::format("{:x}", magnitude);
        return Pad((*i < 0 ? "-" : "") + text, spec, true);
      }
      if (const auto* u = std::get_if<uint64_t>(&value)) {
        return Pad(upper ? fmt::format("{:X}", *u) : fmt::format("{:x}", *u), spec, true);
      }
      return BadVerb(spec, arg);
    }
    case 't':
      if (!std::holds_alternative<bool>(value)) return BadVerb(spec, arg);
      return Pad(DefaultText(arg, false), spec, false);
    case 'f':
    case 'g':
    case 'e': {
      const auto* d = std::get_if<double>(&value);
      if (d == nullptr) return BadVerb(spec, arg);
      // Six decimals unless the pattern says otherwise: 1.5 gives "1.500000" with %f.
      const int precision = spec.precision ? static_cast<int>(*spec.precision) : 6;
      std::string text = spec.verb == 'f'   ? fmt::format("{:.{}f}", *d, precision)
                         : spec.verb == 'e' ? fmt::format("{:.{}e}", *d, precision)
                                            : FloatText(*d);
      return Pad(std::move(text), spec, true);
    }
    case 'T':
      return Pad(TypeName(arg), spec, false);
    default:
      return BadVerb(spec, arg);
  }
}

// `wrapped` points into the argument list of the call and is valid only while that list lives.
struct Formatted {
  std::string text;
  const Error* wrapped = nullptr;
};

// Arguments are used strictly in order, one for each verb except "%%", even when the verb turns
// out not to suit the argument.
Formatted FormatImpl(std::string_view pattern, std::initializer_list<FormatArg> args) {
  Formatted result;
  std::string& out = result.text;
  out.reserve(pattern.size() + 16 * args.size());
  auto next = args.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    const std::size_t pct = pattern.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(pattern.substr(i));
      break;
    }
    out.append(pattern.substr(i, pct - i));
    i = pct + 1;
    Spec spec;
    // Flags may come in any order and repeat. Zeros are consumed here, so in "%08.3f" the 0 is a
    // flag and the width read next is 8.
    for (; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == '-') {
        spec.minus = true;
      } else if (c == '+') {
        spec.plus = true;
      } else if (c == '#') {
        spec.sharp = true;
      } else if (c == ' ') {
        spec.space = true;
      } else if (c == '0') {
        spec.zero = !spec.minus;
      } else {
        break;
      }
    }
    // Moves `i` past the digits it reads, so the width must be read before the precision. Nullopt
    // means that no digit stood there.
    const auto read_number = [&]() -> std::optional<std::size_t> {
      std::size_t n = 0;
      bool any = false;
      while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') {
        n = n * 10 + static_cast<std::size_t>(pattern[i++] - '0');
        any = true;
      }
      return any ? std::optional(n) : std::nullopt;
    };
    spec.width = read_number();
    if (i < pattern.size() && pattern[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so "%.f" prints no decimals.
      spec.precision = read_number().value_or(0);
    }
    // The pattern ended inside a directive: "100%" becomes "100%!(NOVERB)".
    if (i >= pattern.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = pattern[i++];
    if (spec.verb == '%') {
      out += '%';
      continue;
    }
    // The rest of the pattern is still processed, so one missing argument costs only its own place
    // in the text.
    if (next == args.end()) {
      out += fmt::format("%!{}(MISSING)", spec.verb);
      continue;
    }
    // The first %w that holds an Error supplies the cause. One given another type leaves the
    // pointer null, so a later %w can still set it.
    if (spec.verb == 'w' && result.wrapped == nullptr) {
      result.wrapped = std::get_if<Error>(&next->value());
    }
    out += Render(spec, *next++);
  }
  // Arguments left over are listed with their types, as in "%!(EXTRA int=3, string=x)", so that no
  // value is lost silently.
  if (next != args.end()) {
    out += "%!(EXTRA ";
    for (bool first = true; next != args.end(); ++next, first = false) {
      if (!first) out += ", ";
      out += TypeName(*next) + "=" + DefaultText(*next, false);
    }
    out += ")";
  }
  return result;
}

}  // namespace

std::string Format(std::string_view pattern, std::initializer_list<FormatArg> args) {
  return FormatImpl(pattern, args).text;
}

std::string ToText(const FormatArg& arg) { return DefaultText(arg, false); }

Error ErrorfImpl(std::string_view pattern, std::initializer_list<FormatArg> args) {
  Formatted f = FormatImpl(pattern, args);
  // Wrap takes the cause by value, so the new error holds its own copy and does not depend on the
  // argument list.
  if (f.wrapped != nullptr) return Error::Wrap(std::move(f.text), *f.wrapped);
  return Error(std::move(f.text));
}

// Puts the text in double quotes and escapes whatever would end the quoting, break the line or
// stay invisible.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune d = DecodeRune(text, pos);
    // An invalid byte is shown by its value, such as \xff, and only that byte is skipped, so
    // decoding resumes at the next one.
    if (!d.valid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[pos]));
      pos += 1;
      continue;
    }
    // Advanced before the switch, because its cases continue the loop directly.
    pos += d.size;
    const char32_t r = d.rune;
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    // Control characters without a short escape, such as ESC, which becomes "\x1b" and so cannot
    // start a terminal sequence.
    if (r < 0x20 || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if ((r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF ||
               (r >= 0x200B && r <= 0x200F)) {
      // Controls and invisible format characters are shown by their code.
      out += r > 0xFFFF ? fmt::format("\\U{:08x}", static_cast<unsigned>(r))
                        : fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      AppendRune(out, r);
    }
  }
  return out + "\"";
}

}  // namespace quillon::core
