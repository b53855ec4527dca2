/*
 * Converts a domain name label by label, so that only labels with non-ASCII bytes go through
 * libidn2 and the dots between them are kept as they were.
 */
#include "acme/idna.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace quillon::acme {
namespace {

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

core::Result<std::string> ToAsciiDomain(std::string_view domain) {
  if (IsAscii(domain)) return std::string(domain);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    // A std::string copy, because libidn2 needs NUL-terminated text.
    const std::string label(
        domain.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (IsAscii(label)) {
      out += label;
    } else if (label.find('\0') != std::string::npos) {
      // libidn2 reads up to the first NUL: the rest of the label would pass unconverted.
      return core::Fail("idna: NUL in label");
    } else {
      char* converted = nullptr;
      // The input is normalised to NFC first. Nontransitional processing keeps "ß" as a letter of
      // its own: "straße" becomes "xn--strae-oqa", not "strasse".
      const int rc =
          idn2_to_ascii_8z(label.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
      // Takes ownership before rc is checked, so both paths free the buffer.
      std::unique_ptr<char, decltype(&idn2_free)> owned(converted, &idn2_free);
      if (rc != IDN2_OK) return core::Fail(std::string("idna: ") + idn2_strerror(rc));
      out += owned.get();
    }
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  return out;
}

}  // namespace quillon::acme
