/*
 * Shapes a challenge's value and names for a service: quoting by form, dropping a final dot, or
 * cutting a name down to its part inside a zone.
 */
#include "dnsprov/record_value.h"

#include "acme/dns01_lookup.h"
#include "acme/idna.h"
#include "core/format.h"

namespace quillon::dnsprov {

std::string RecordValue(const acme::ChallengeInfo& record, ValueForm form) {
  if (record.type == "CNAME") return record.value;
  switch (form) {
    case ValueForm::kDoubleQuoted:
      // A value a"b becomes "a"b" here but "a\"b" in the escaping form.
      return "\"" + record.value + "\"";
    case ValueForm::kQuotedWithEscapes:
      return core::Quote(record.value);
    case ValueForm::kAsIs:
      break;
  }
  return record.value;
}

std::string UnFqdn(std::string_view name) {
  // Removes one dot at most; the empty check comes first because back() on an empty view is
  // undefined.
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return std::string(name);
}

core::Result<std::string> RecordNameInZone(std::string_view fqdn, std::string_view zone) {
  auto ascii_zone = acme::ToAsciiDomain(zone);
  if (!ascii_zone) {
    return core::Fail(core::Errorf("fail to convert punycode: %w", ascii_zone.error()));
  }
  return acme::ExtractSubDomain(fqdn, *ascii_zone);
}

}  // namespace quillon::dnsprov
