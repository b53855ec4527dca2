/*
 * Computes digests, MACs, encodings and request-text parts with OpenSSL and plain string code,
 * without keeping state between calls. The public functions are thin layers over a few workers:
 * the hex digests go through DigestHex and Hex, and both PercentDecode and ParsePairs go through
 * Decode. CanonicalQueryOf chains QueryOf, ParsePairs and Rfc3986, so a query is decoded before it
 * is encoded again in one uniform spelling. OwnerName builds absolute DNS names, and PublishInKnot
 * passes an accepted record on to a Knot.
 */
#include "fakes/stand_in_kit.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/ascii.h"
#include "fakes/knot.h"

namespace quillon::fakes {
namespace {

// The high four bits come first, so the byte 0xAF becomes "af"; the digits are lower case, which
// matters where signatures are compared as text.
std::string Hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
  }
  return out;
}

std::string DigestHex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), out, &size, md, nullptr);
  return Hex(out, size);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" without two hex digits after it is copied alone and scanning goes on with the next
// character, so "%%41" gives "%A" and a final "%4" stays "%4".
std::string Decode(std::string_view text, bool plus_is_space) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+' && plus_is_space) {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      // For "%2F" this is 2 * 16 + 15 = 47, the character "/".
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return DigestHex(EVP_sha256(), data); }
std::string Md5Hex(std::string_view data) { return DigestHex(EVP_md5(), data); }

std::string HmacSha256Bytes(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  // The length is passed explicitly because a MAC may contain zero bytes, which would end a C
  // string early.
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string HmacSha256Hex(std::string_view key, std::string_view data) {
  const std::string bytes = HmacSha256Bytes(key, data);
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<unsigned int>(bytes.size()));
}

std::string HmacSha1Bytes(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &size);
  return std::string(reinterpret_cast<const char*>(out), size);
}

std::string HexOf(std::string_view bytes) {
  return Hex(reinterpret_cast<const unsigned char*>(bytes.data()),
             static_cast<unsigned int>(bytes.size()));
}

std::string Base64Encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a final NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  // "QQ==" decodes to 3 bytes including two for the padding, so 3 - 2 = 1 byte, "A", remains.
  out.resize(static_cast<std::size_t>(size) - padding);
  // Encoding again also rejects a text whose unused final bits are set: "QR==" decodes to "A" as
  // well, but "A" encodes to "QQ==".
  if (Base64Encode(out) != text) return std::nullopt;  // stray characters or blanks
  return out;
}

std::string PemFingerprint(std::string_view pem) {
  // The BIO reads the caller's memory without copying it, so `pem` has to stay valid until the
  // certificate is parsed.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  // With a null pointer i2d_X509 allocates the output buffer itself. That buffer is independent of
  // the certificate, which can be freed first, and must be released with OPENSSL_free.
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  X509_free(cert);
  if (size <= 0) return "";
  const std::string hex = Sha256Hex(std::string_view(reinterpret_cast<char*>(der), size));
  OPENSSL_free(der);
  return hex;
}

std::string Rfc3986(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, a byte such as 0xE4 would be negative and c >> 4 would index before
    // the digit table; as unsigned it gives "%E4".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0x0F];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) { return Decode(text, false); }

// The text is cut at "&" and at the first "=" before decoding, so an escaped "%26" or "%3D" stays
// inside its name or value. "a&&b=c=d" gives ("a", "") and ("b", "c=d"): empty parts are skipped
// and a missing "=" means an empty value.
std::vector<std::pair<std::string, std::string>> ParsePairs(std::string_view text,
                                                            bool plus_is_space) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view part = text.substr(0, amp);
    if (!part.empty()) {
      const auto eq = part.find('=');
      pairs.emplace_back(
          Decode(part.substr(0, eq), plus_is_space),
          eq == std::string_view::npos ? "" : Decode(part.substr(eq + 1), plus_is_space));
    }
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string CanonicalQueryOf(std::string_view target, std::string_view skip) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& [name, value] : ParsePairs(QueryOf(target), false)) {
    // The check for an empty `skip` keeps the default from matching a parameter that has an empty
    // name.
    if (!skip.empty() && core::EqualFold(name, skip)) continue;
    query.emplace_back(Rfc3986(name), Rfc3986(value));
  }
  // Sorting follows the encoding because the order can differ: ":" sorts after "0", but its
  // encoded form "%3A" sorts before it. Equal names are ordered by value.
  std::sort(query.begin(), query.end());
  std::string canonical;
  for (const auto& [name, value] : query) {
    if (!canonical.empty()) canonical += '&';
    canonical += name + "=" + value;
  }
  return canonical;
}

// Input is taken as raw text, so an existing "&amp;" becomes "&amp;amp;"; escape a value once.
std::string XmlEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"') {
      out += "&quot;";
    } else {
      out += c;
    }
  }
  return out;
}

// The name is written unescaped, so it must already be a valid element name.
std::string XmlElement(std::string_view name, std::string_view text) {
  return "<" + std::string(name) + ">" + XmlEscape(text) + "</" + std::string(name) + ">";
}

std::string Trimmed(std::string text) {
  // For a text of blanks the search gives npos and everything is erased; the next line then finds
  // npos again, and npos + 1 wraps to 0, which is valid on the empty string.
  text.erase(0, text.find_first_not_of(" \t"));
  text.erase(text.find_last_not_of(" \t") + 1);
  return text;
}

// The result is a view into `target` and must not outlive it. The cut is at the first "?", so a
// later one belongs to the query.
std::string_view QueryOf(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
}

std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

int64_t ParseUtc(const std::string& text, const char* format) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), format, &tm);
  // strptime stops where the format ends, so leftover text has to be rejected here.
  if (end == nullptr || *end != '\0') return -1;
  // timegm reads the fields as UTC, whereas mktime would apply the machine's time zone.
  return static_cast<int64_t>(timegm(&tm));
}

int64_t NowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Inner empty parts are kept but a trailing one is not: "a;;b" gives "a", "" and "b", while "a;"
// gives just "a".
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::string OwnerName(std::string_view name, std::string_view zone) {
  std::string owner;
  if (!name.empty() && name != "@") owner = std::string(name) + ".";
  owner += zone;
  if (!owner.ends_with('.')) owner += '.';
  return owner;
}

void PublishInKnot(Knot* knot, bool add, std::string_view owner, std::string_view type, int ttl,
                   std::string_view value) {
  if (knot == nullptr) return;
  std::string rdata(value);
  // The dot is added before the branch so that adding and removing pass the same rdata for the
  // same record.
  if (type == "CNAME" && !rdata.ends_with('.')) rdata += '.';
  if (add) {
    knot->AddRecord(owner, type, static_cast<uint32_t>(ttl), rdata);
  } else {
    knot->RemoveRecord(owner, type, rdata);
  }
}

::testing::AssertionResult OneAddedAndRemoved(long added, long deleted, std::size_t left) {
  // The three figures are judged together and all reported on failure, so a test shows whether the
  // add, the delete or the cleanup went wrong.
  if (added == 1 && deleted == 1 && left == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << added << " added, " << deleted << " deleted, " << left << " left";
}

}  // namespace quillon::fakes
