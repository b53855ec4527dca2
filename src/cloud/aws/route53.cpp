/*
 * Builds Route 53 requests and turns the XML answers into plain structs. A method encodes any ID
 * into a path segment, passes the request to the client and hands the body to a reader. The
 * readers go through Root, which parses the body and checks the root element, and then insist on
 * the element that carries the result, so a 2xx answer with an unexpected body is an error rather
 * than an empty result. They need no client, and the strings they return are copies that outlive
 * the parsed document.
 */
#include "cloud/aws/route53.h"

#include <pugixml.hpp>
#include <sstream>

#include "core/format.h"
#include "core/secret_values.h"

namespace quillon::cloud::aws {
namespace {

constexpr char kApi[] = "/2013-04-01";
constexpr char kNamespace[] = "https://route53.amazonaws.com/doc/2013-04-01/";

// A path segment made of an ID: empty is refused, anything but the unreserved characters is
// encoded, so that an ID never reaches another path.
core::Result<std::string> Segment(std::string_view what, std::string_view id) {
  // An empty ID would leave a path such as "/hostedzone//rrset", which names no zone.
  if (id.empty()) return core::Fail(core::Sprintf("empty %s", what));
  return PercentEncode(id);
}

// Route 53 writes characters outside a-z 0-9 - _ . as "\NNN" (octal) in the names it returns.
std::string DecodeName(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto octal = [&](std::size_t at) { return name[at] >= '0' && name[at] <= '7'; };
    // "\052.example.com." becomes "*.example.com.": 0 * 64 + 5 * 8 + 2 = 42, the code of "*". A
    // backslash without three octal digits after it is kept as it is, and the length test comes
    // first so that octal() stays inside the name.
    if (name[i] == '\\' && i + 3 < name.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((name[i + 1] - '0') * 64 + (name[i + 2] - '0') * 8 +
                               (name[i + 3] - '0'));
      // Skips the three digits; the loop's own step then passes the backslash.
      i += 3;
    } else {
      out += name[i];
    }
  }
  return out;
}

// The answer parsed into `doc`; its root element, checked by name.
core::Result<pugi::xml_node> Root(pugi::xml_document& doc, std::string_view body,
                                  std::string_view operation, std::string_view root_name) {
  // The caller owns the document because the returned node is only a handle into it: it must stay
  // alive for as long as the node is read.
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) {
    return core::Fail(core::Sprintf("%s: invalid response: %s", operation, parsed.description()));
  }
  const pugi::xml_node root = doc.document_element();
  // Well-formed XML of another kind, such as the answer to a different call, is stopped here. The
  // name is cut to an excerpt because it comes from the answer.
  if (std::string_view(root.name()) != root_name) {
    return core::Fail(core::Sprintf("%s: invalid response: root element %q", operation,
                                    core::AnswerExcerpt(root.name(), 64)));
  }
  return root;
}

// Proof of a change: its ChangeInfo with Id and Status.
core::Result<ChangeInfo> ReadChangeInfo(pugi::xml_node root, std::string_view operation) {
  const pugi::xml_node info = root.child("ChangeInfo");
  ChangeInfo change{ShortId(info.child_value("Id")), info.child_value("Status")};
  // A missing element reads as an empty string in pugixml, so this one test covers an absent
  // ChangeInfo as well as an absent or empty Id or Status.
  if (change.id.empty() || change.status.empty()) {
    return core::Fail(
        core::Sprintf("%s: invalid response: no ChangeInfo with Id and Status", operation));
  }
  return change;
}

}  // namespace

std::string ShortId(std::string_view id) {
  // At most one prefix is removed, and only from the start.
  for (std::string_view prefix : {"/hostedzone/", "/change/"}) {
    if (id.starts_with(prefix)) return std::string(id.substr(prefix.size()));
  }
  return std::string(id);
}

core::Result<std::vector<HostedZone>> Route53::ListHostedZonesByName(
    std::string_view dns_name) const {
  constexpr char kOp[] = "ListHostedZonesByName";
  auto body = client_.Call({.operation = kOp,
                            .path = std::string(kApi) + "/hostedzonesbyname",
                            .query = {{"dnsname", std::string(dns_name)}}});
  // Call has already put the operation's name in front of the error, so it is passed on as it is.
  // Errors from Segment lack the name, which is why the other methods add it there.
  if (!body) return core::Fail(body.error());
  return ReadHostedZonesByName(*body);
}

core::Result<std::vector<HostedZone>> ReadHostedZonesByName(std::string_view body) {
  constexpr char kOp[] = "ListHostedZonesByName";
  pugi::xml_document doc;
  auto root = Root(doc, body, kOp, "ListHostedZonesByNameResponse");
  if (!root) return core::Fail(root.error());
  // Proof of the listing: the HostedZones element (empty when no zone matches).
  const pugi::xml_node listed = root->child("HostedZones");
  if (!listed) return core::Fail(core::Sprintf("%s: invalid response: no HostedZones", kOp));
  std::vector<HostedZone> zones;
  for (const pugi::xml_node zone : listed.children("HostedZone")) {
    // Only the exact text "true" marks a private zone; a missing Config or PrivateZone reads as
    // public.
    zones.push_back({ShortId(zone.child_value("Id")), DecodeName(zone.child_value("Name")),
                     std::string_view(zone.child("Config").child_value("PrivateZone")) == "true"});
  }
  return zones;
}

core::Result<std::vector<ResourceRecordSet>> Route53::ListResourceRecordSets(
    std::string_view zone_id, std::string_view start_name, std::string_view start_type) const {
  constexpr char kOp[] = "ListResourceRecordSets";
  // Takes the bare ID, as HostedZone holds it. A "/hostedzone/" prefix is not removed here: its
  // slashes would be encoded and the ID would match no zone.
  auto zone = Segment("hosted zone ID", zone_id);
  if (!zone) return core::Fail(core::Errorf("%s: %w", kOp, zone.error()));
  Params query;
  // An empty start name or type is left out of the query rather than sent as an empty parameter.
  // The values go in decoded, since the client encodes them.
  if (!start_name.empty()) query.emplace_back("name", std::string(start_name));
  if (!start_type.empty()) query.emplace_back("type", std::string(start_type));
  auto body = client_.Call({.operation = kOp,
                            .path = std::string(kApi) + "/hostedzone/" + *zone + "/rrset",
                            .query = query});
  if (!body) return core::Fail(body.error());
  return ReadResourceRecordSets(*body);
}

core::Result<std::vector<ResourceRecordSet>> ReadResourceRecordSets(std::string_view body) {
  constexpr char kOp[] = "ListResourceRecordSets";
  pugi::xml_document doc;
  auto root = Root(doc, body, kOp, "ListResourceRecordSetsResponse");
  if (!root) return core::Fail(root.error());
  // Proof of the listing: the ResourceRecordSets element. Without it the values at the name are
  // unknown, and an UPSERT of ours alone would drop the others.
  const pugi::xml_node listed = root->child("ResourceRecordSets");
  if (!listed) {
    return core::Fail(core::Sprintf("%s: invalid response: no ResourceRecordSets", kOp));
  }
  std::vector<ResourceRecordSet> sets;
  for (const pugi::xml_node node : listed.children("ResourceRecordSet")) {
    // A missing or non-numeric TTL reads as 0. Alias record sets have no TTL, so 0 does not prove
    // that a TTL of zero was set.
    ResourceRecordSet set{DecodeName(node.child_value("Name")),
                          node.child_value("Type"),
                          node.child("TTL").text().as_llong(0),
                          {}};
    // Without a ResourceRecords element the loop runs zero times and the set is kept with no
    // values, as happens for an alias.
    for (const pugi::xml_node record : node.child("ResourceRecords").children("ResourceRecord")) {
      set.values.emplace_back(record.child_value("Value"));
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

core::Result<ChangeInfo> Route53::ChangeResourceRecordSets(std::string_view zone_id,
                                                           std::string_view comment,
                                                           std::string_view action,
                                                           const ResourceRecordSet& set) const {
  constexpr char kOp[] = "ChangeResourceRecordSets";
  auto zone = Segment("hosted zone ID", zone_id);
  if (!zone) return core::Fail(core::Errorf("%s: %w", kOp, zone.error()));

  // Built as a document rather than by joining strings, so that pugixml escapes the text on
  // saving: a value "a&b" is written as "a&amp;b".
  pugi::xml_document request;
  pugi::xml_node declaration = request.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = request.append_child("ChangeResourceRecordSetsRequest");
  root.append_attribute("xmlns") = kNamespace;
  pugi::xml_node batch = root.append_child("ChangeBatch");
  // The string copy supplies the terminating null that a string_view may lack. It lives until the
  // end of the statement, by which time pugixml has taken its own copy.
  if (!comment.empty()) batch.append_child("Comment").text() = std::string(comment).c_str();
  pugi::xml_node change = batch.append_child("Changes").append_child("Change");
  change.append_child("Action").text() = std::string(action).c_str();
  pugi::xml_node record_set = change.append_child("ResourceRecordSet");
  record_set.append_child("Name").text() = set.name.c_str();
  record_set.append_child("Type").text() = set.type.c_str();
  record_set.append_child("TTL").text() = static_cast<long long>(set.ttl);
  pugi::xml_node records = record_set.append_child("ResourceRecords");
  // An UPSERT replaces the whole record set, so the values must include those already at the name
  // that are to stay. A DELETE must match the existing set, its TTL and values included.
  for (const std::string& value : set.values) {
    records.append_child("ResourceRecord").append_child("Value").text() = value.c_str();
  }
  std::ostringstream xml;
  // Raw format adds no indentation or line breaks. The saved text is the body that the client
  // hashes and sends.
  request.save(xml, "", pugi::format_raw);

  auto body = client_.Call({.operation = kOp,
                            .method = "POST",
                            .path = std::string(kApi) + "/hostedzone/" + *zone + "/rrset/",
                            .body = xml.str(),
                            .content_type = "application/xml"});
  if (!body) return core::Fail(body.error());
  // Success means that the change was accepted, not that it is live: the status is usually
  // "PENDING" at first, and GetChange with the returned ID tells when it is "INSYNC".
  return ReadChange(kOp, *body);
}

core::Result<ChangeInfo> Route53::GetChange(std::string_view change_id) const {
  constexpr char kOp[] = "GetChange";
  // Shortened before encoding, so "/change/C1" and "C1" both give the segment "C1"; the other
  // order would encode the slashes and hide the prefix. "/change/" alone shortens to nothing and
  // is refused as empty.
  auto id = Segment("change ID", ShortId(change_id));
  if (!id) return core::Fail(core::Errorf("%s: %w", kOp, id.error()));
  auto body = client_.Call({.operation = kOp, .path = std::string(kApi) + "/change/" + *id});
  if (!body) return core::Fail(body.error());
  return ReadChange(kOp, *body);
}

core::Result<ChangeInfo> ReadChange(std::string_view operation, std::string_view body) {
  pugi::xml_document doc;
  // The operation doubles as the start of the expected root name: "GetChange" requires
  // "GetChangeResponse". A misspelt operation therefore makes a good answer fail.
  auto root = Root(doc, body, operation, std::string(operation) + "Response");
  if (!root) return core::Fail(root.error());
  return ReadChangeInfo(*root, operation);
}

}  // namespace quillon::cloud::aws
