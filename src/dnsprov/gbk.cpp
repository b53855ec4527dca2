/*
 * Converts text between UTF-8 and GBK with a single iconv call over the whole input. Both public
 * functions only pick the encoding pair for Convert, which opens its own converter each time, so
 * calls share no state.
 */
#include "dnsprov/gbk.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

#include "core/format.h"

namespace quillon::dnsprov {
namespace {

core::Result<std::string> Convert(std::string_view text, const char* to, const char* from) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return core::Fail(core::Sprintf("no conversion from %s to %s on this system", from, to));
  }
  const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, &iconv_close);
  std::string out;
  // GBK takes at most 2 bytes per character, UTF-8 at most 3 for what GBK holds; 4 is ample.
  out.resize(text.size() * 4 + 4);
  char* in_ptr = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  if (iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) == static_cast<std::size_t>(-1)) {
    const std::size_t offset = text.size() - in_left;
    // EILSEQ is a sequence that cannot be converted, EINVAL a character cut off at the end of the
    // input.
    if (errno == EILSEQ || errno == EINVAL) {
      return core::Fail(core::Sprintf("%s text has no %s form at byte %d", from, to, offset));
    }
    return core::Fail(core::Sprintf("converting %s to %s failed at byte %d", from, to, offset));
  }
  // Drops the unused tail: a 3-byte UTF-8 character gets 3 * 4 + 4 = 16 bytes, GBK fills 2,
  // out_left is 14, so 2 remain.
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

core::Result<std::string> Utf8ToGbk(std::string_view utf8) { return Convert(utf8, "GBK", "UTF-8"); }

core::Result<std::string> GbkToUtf8(std::string_view gbk) { return Convert(gbk, "UTF-8", "GBK"); }

}  // namespace quillon::dnsprov
