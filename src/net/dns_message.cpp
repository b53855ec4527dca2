/*
 * Converts between DNS wire data and plain DnsMessage values with the help of ldns.
 * ParseDnsMessage first refuses messages with several TSIG records, then lets ldns decode the
 * packet and copies header, questions and sections out, so no ldns object outlives the call.
 * NewDnsQuery builds and encodes a packet, then passes the bytes through the same parser, which
 * gives queries and responses the same form. Small owners release what ldns allocates on each
 * return path.
 */
#include "net/dns_message.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

#include "core/format.h"
#include "net/ldns_cxx.h"

namespace quillon::net {
namespace {

struct PktFree {
  void operator()(ldns_pkt* p) const { ldns_pkt_free(p); }
};
using PktPtr = std::unique_ptr<ldns_pkt, PktFree>;

// ldns allocates its strings and wire buffers with malloc, so they need free rather than delete.
struct MallocFree {
  void operator()(void* p) const { std::free(p); }
};

// Takes ownership of a string allocated by ldns.
std::string TakeString(char* text) {
  if (text == nullptr) return {};
  std::unique_ptr<char, MallocFree> owned(text);
  std::string out(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Character strings bypass ldns_rdf2str, which would add quotes and escapes; JoinedTxt depends on
// getting the raw bytes.
std::string RdfText(const ldns_rdf* rdf) {
  if (rdf == nullptr) return {};
  if (ldns_rdf_get_type(rdf) == LDNS_RDF_TYPE_STR) {
    // A character string: length byte, then the bytes as they are.
    const uint8_t* data = ldns_rdf_data(rdf);
    const size_t size = ldns_rdf_size(rdf);
    if (size == 0) return {};
    // The length byte is capped by the bytes that follow it, so the copy stays inside the field:
    // with size 4 and a length byte of 9, three bytes are taken.
    const size_t length = std::min<size_t>(data[0], size - 1);
    return std::string(reinterpret_cast<const char*>(data + 1), length);
  }
  return TakeString(ldns_rdf2str(rdf));
}

DnsRecord DecodeRecord(const ldns_rr* rr) {
  DnsRecord record;
  record.name = RdfText(ldns_rr_owner(rr));
  record.type = static_cast<uint16_t>(ldns_rr_get_type(rr));
  record.rr_class = static_cast<uint16_t>(ldns_rr_get_class(rr));
  record.ttl = ldns_rr_ttl(rr);
  for (size_t i = 0; i < ldns_rr_rd_count(rr); ++i) {
    record.fields.push_back(RdfText(ldns_rr_rdf(rr, i)));
  }
  record.text = TakeString(ldns_rr2str(rr));
  return record;
}

std::vector<DnsRecord> DecodeSection(const ldns_rr_list* list) {
  std::vector<DnsRecord> out;
  if (list == nullptr) return out;
  for (size_t i = 0; i < ldns_rr_list_rr_count(list); ++i) {
    out.push_back(DecodeRecord(ldns_rr_list_rr(list, i)));
  }
  return out;
}

// True when ldns, reading `wire`, would meet more than one TSIG record in the additional section.
// ldns_wire2pkt keeps only the last TSIG record of a message and loses the others (they leak);
// the DNS never sends two, as a TSIG record must be a message's last. The records are walked with
// ldns's own record reader, the way ldns_wire2pkt walks them, so both agree on where each begins.
bool HasSeveralTsigRecords(std::span<const uint8_t> wire) {
  // Anything shorter than the header is left for ldns_wire2pkt to refuse. The check also keeps
  // count() below, which reads up to byte 11, inside the data.
  if (wire.size() < LDNS_HEADER_SIZE) return false;
  const auto count = [&](std::size_t at) {
    // The counts are big-endian: bytes 0x01 0x02 give 258.
    return static_cast<std::size_t>(wire[at] << 8 | wire[at + 1]);
  };
  const struct {
    ldns_pkt_section section;
    std::size_t records;
  } sections[] = {{LDNS_SECTION_QUESTION, count(4)},
                  {LDNS_SECTION_ANSWER, count(6)},
                  {LDNS_SECTION_AUTHORITY, count(8)},
                  {LDNS_SECTION_ADDITIONAL, count(10)}};
  std::size_t pos = LDNS_HEADER_SIZE;
  int tsig_records = 0;
  for (auto [section, records] : sections) {
    for (std::size_t i = 0; i < records; ++i) {
      ldns_rr* rr = nullptr;
      // ldns_wire2rr moves pos past the record it read, so the sections follow one another without
      // further arithmetic. An unreadable record ends the walk, and the full parse then reports
      // it.
      if (ldns_wire2rr(&rr, wire.data(), wire.size(), &pos, section) != LDNS_STATUS_OK) {
        return tsig_records > 1;
      }
      const bool tsig =
          section == LDNS_SECTION_ADDITIONAL && ldns_rr_get_type(rr) == LDNS_RR_TYPE_TSIG;
      ldns_rr_free(rr);
      if (tsig) {
        if (++tsig_records > 1) return true;
        // Lowering the bound shortens the walk as in ldns: with a count of 3 and a TSIG record
        // first, the bound becomes 2 and one more record is read.
        --records;  // ldns counts a TSIG record out of the section, as here
      }
    }
  }
  return false;
}

uint16_t RandomId() {
  static std::mutex mutex;
  static std::mt19937 engine{std::random_device{}()};
  // The engine is shared by all callers and changes with each draw, so draws are serialised.
  std::lock_guard lock(mutex);
  return static_cast<uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xffff)(engine));
}

}  // namespace

std::string DnsRecord::Target() const { return fields.empty() ? std::string() : fields.front(); }

std::string DnsRecord::JoinedTxt() const {
  std::string out;
  for (const auto& part : fields) out += part;
  return out;
}

core::Result<DnsMessage> ParseDnsMessage(std::span<const uint8_t> wire) {
  if (HasSeveralTsigRecords(wire)) {
    return core::Fail("malformed DNS message: more than one TSIG record");
  }
  ldns_pkt* raw = nullptr;
  const ldns_status status = ldns_wire2pkt(&raw, wire.data(), wire.size());
  if (status != LDNS_STATUS_OK || raw == nullptr) {
    return core::Fail(core::Sprintf("malformed DNS message: %s", ldns_get_errorstr_by_id(status)));
  }
  PktPtr pkt(raw);
  DnsMessage msg;
  msg.id = ldns_pkt_id(pkt.get());
  msg.rcode = static_cast<int>(ldns_pkt_get_rcode(pkt.get()));
  if (ldns_pkt_edns(pkt.get())) {
    // EDNS supplies the bits above the header's four. Header value 7 with extended value 1 gives
    // 16 | 7 = 23, which DnsRcodeName calls BADCOOKIE.
    msg.rcode |= static_cast<int>(ldns_pkt_edns_extended_rcode(pkt.get())) << 4;
    msg.edns_udp_size = ldns_pkt_edns_udp_size(pkt.get());
  }
  msg.response = ldns_pkt_qr(pkt.get());
  msg.truncated = ldns_pkt_tc(pkt.get());
  msg.authoritative = ldns_pkt_aa(pkt.get());
  msg.recursion_desired = ldns_pkt_rd(pkt.get());
  // Questions carry neither TTL nor rdata, so they are copied here instead of going through
  // DecodeRecord.
  if (const ldns_rr_list* questions = ldns_pkt_question(pkt.get())) {
    for (size_t i = 0; i < ldns_rr_list_rr_count(questions); ++i) {
      const ldns_rr* rr = ldns_rr_list_rr(questions, i);
      msg.question.push_back({.name = RdfText(ldns_rr_owner(rr)),
                              .type = static_cast<uint16_t>(ldns_rr_get_type(rr)),
                              .qclass = static_cast<uint16_t>(ldns_rr_get_class(rr)),
                              .text = TakeString(ldns_rr2str(rr))});
    }
  }
  msg.answer = DecodeSection(ldns_pkt_answer(pkt.get()));
  msg.authority = DecodeSection(ldns_pkt_authority(pkt.get()));
  msg.additional = DecodeSection(ldns_pkt_additional(pkt.get()));
  // The bytes are copied because the span belongs to the caller, who may reuse or free the buffer.
  msg.wire.assign(wire.begin(), wire.end());
  return msg;
}

core::Result<DnsMessage> NewDnsQuery(std::string_view name, uint16_t type, bool recursive) {
  std::string fqdn(name);
  // An empty name becomes ".", the root.
  if (fqdn.empty() || fqdn.back() != '.') fqdn += '.';
  ldns_rdf* owner = ldns_dname_new_frm_str(fqdn.c_str());
  if (owner == nullptr) return core::Fail(core::Sprintf("invalid domain name %q", name));
  // ldns_pkt_query_new takes ownership of the name.
  PktPtr pkt(ldns_pkt_query_new(owner, static_cast<ldns_rr_type>(type), LDNS_RR_CLASS_IN,
                                recursive ? LDNS_RD : 0));
  if (pkt == nullptr) return core::Fail(core::Sprintf("cannot build a DNS query for %q", name));
  ldns_pkt_set_id(pkt.get(), RandomId());
  // A non-zero UDP size is what makes ldns write an OPT record into the message.
  ldns_pkt_set_edns_udp_size(pkt.get(), 4096);
  uint8_t* wire = nullptr;
  size_t size = 0;
  const ldns_status status = ldns_pkt2wire(&wire, pkt.get(), &size);
  // Taken over before the status is looked at, so the buffer is released on success and failure
  // alike.
  std::unique_ptr<uint8_t, MallocFree> owned(wire);
  if (status != LDNS_STATUS_OK) {
    return core::Fail(core::Sprintf("cannot encode a DNS query for %q: %s", name,
                                    ldns_get_errorstr_by_id(status)));
  }
  // Reading the encoded bytes back fills the fields and `wire` from one source. The parser copies
  // them before `owned` frees the buffer.
  return ParseDnsMessage(std::span<const uint8_t>(wire, size));
}

std::string DnsRcodeName(int rcode) {
  static constexpr const char* kNames[] = {
      "NOERROR",  "FORMERR", "SERVFAIL", "NXDOMAIN", "NOTIMP",  "REFUSED",
      "YXDOMAIN", "YXRRSET", "NXRRSET",  "NOTAUTH",  "NOTZONE",
  };
  // Codes 0 to 10 index the table, so 3 gives NXDOMAIN. Codes 11 to 15 are in neither the table
  // nor the switch and come out as digits.
  if (rcode >= 0 && rcode < static_cast<int>(std::size(kNames))) return kNames[rcode];
  switch (rcode) {
    case 16:
      return "BADSIG";
    case 17:
      return "BADKEY";
    case 18:
      return "BADTIME";
    case 19:
      return "BADMODE";
    case 20:
      return "BADNAME";
    case 21:
      return "BADALG";
    case 22:
      return "BADTRUNC";
    case 23:
      return "BADCOOKIE";
    default:
      return std::to_string(rcode);
  }
}

std::string DnsTypeName(uint16_t type) {
  return TakeString(ldns_rr_type2str(static_cast<ldns_rr_type>(type)));
}

}  // namespace quillon::net
