/*
 * Renders order records as text tables and hides the credentials in configurations. The printing
 * functions each fill a TextTable and pass it to PrintTable, which streams it to standard output.
 * MaskConfig parses a configuration, lets MaskSecrets change it in place and serialises the
 * result; members named "headers" branch off to MaskHeaders. The JSON listing uses MaskConfig too,
 * so a change to the masking shows in both outputs.
 */
#include "app/listings.h"

#include <algorithm>
#include <cstdio>

#include "app/text_table.h"
#include "core/ascii.h"
#include "core/console.h"
#include "core/json.h"
#include "core/redact.h"
#include "core/secret_values.h"

namespace quillon::app {
namespace {

constexpr char kMask[] = "******";

// Cells are matched to headings by position: the id, then kRecordColumns in the same order. Adding
// or moving a column means changing both lists and the row built in PrintSelf.
const std::vector<std::string> kRecordHeader = {"ID",         "Token",        "域名",
                                                "订单有效期", "订单状态",     "申请状态",
                                                "部署状态",   "证书开始时间", "证书结束时间"};
const std::vector<std::string> kRecordColumns = {"token",        "domains",      "order_expire",
                                                 "order_status", "apply_status", "deploy_status",
                                                 "start_time",   "end_time"};

// Used to leave an unset credential as it is, so that a reader can tell it from one that is set.
bool IsEmptyValue(const core::Json& v) {
  return v.is_null() || (v.is_string() && v.get_ref<const std::string&>().empty());
}

// "Name: value" lines with each value masked; a line without a colon is masked whole.
std::string MaskHeaderLines(std::string_view text) {
  std::string out;
  // The bound includes text.size(), so the empty piece after a final newline is visited too. It
  // adds nothing, and the line endings come out as they went in.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    const bool crlf = line.ends_with('\r');
    if (crlf) line.remove_suffix(1);
    // For "Authorization: Bearer x" the colon is at 13 and the value starts at 15, which gives
    // "Authorization: ******". For "X-Empty:" the search finds nothing and std::min limits the
    // result to the line's length, so no mask is added.
    const std::size_t colon = line.find(':');
    // The name, the colon and the blanks after it stay.
    const std::size_t value = colon == std::string_view::npos
                                  ? 0
                                  : std::min(line.find_first_not_of(" \t", colon + 1), line.size());
    out.append(line.substr(0, value));
    if (value < line.size()) out += kMask;
    if (crlf) out += '\r';
    if (end < text.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

// Header values carry credentials under any name ("Authorization: Bearer ..."): all are masked.
void MaskHeaders(core::Json& headers) {
  if (headers.is_string()) {
    headers = MaskHeaderLines(headers.get_ref<const std::string&>());
  } else if (headers.is_structured()) {
    for (auto& member : headers) MaskHeaders(member);
  } else if (!headers.is_null()) {
    // Numbers and booleans are masked as well; null stays, since it holds nothing to hide.
    headers = kMask;
  }
}

void MaskSecrets(core::Json& value) {
  if (value.is_string()) {
    // A string under an ordinary name may still contain a URL with a secret in it, so only that
    // part is redacted and the rest stays readable.
    value = core::RedactUrlsInText(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_array()) {
    for (auto& item : value) MaskSecrets(item);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [key, member] : value.items()) {
    // The name is tested first and the whole member replaced, nested objects and arrays included.
    // Only members that are not replaced here are searched further.
    if (core::IsCredentialName(key) && !IsEmptyValue(member)) {
      member = kMask;
    } else if (key == "headers") {
      MaskHeaders(member);
    } else {
      MaskSecrets(member);
    }
  }
}

// The table as one block and a newline, written as it is rendered.
void PrintTable(const TextTable& table) {
  table.Render([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  core::PrintLine("");
}

}  // namespace

std::string MaskConfig(const std::string& config) {
  if (config.empty()) return "";
  auto decoded = core::ParseJson(config);
  // Text that does not parse cannot be searched by key, so all of it is hidden.
  if (!decoded) return kMask;
  MaskSecrets(*decoded);
  return core::ToJson(*decoded);
}

void PrintList() {
  std::vector<std::string> columns = {"id"};
  columns.insert(columns.end(), kRecordColumns.begin(), kRecordColumns.end());
  TextTable table;
  table.SetHeader(kRecordHeader);
  // Each row's texts move into the table as the row is read: ten thousand rows are not held twice.
  auto listed = cert::VisitList(1, 10000, columns, [&](storage::Row& row) {
    std::vector<Cell> cells;
    cells.reserve(kRecordHeader.size());
    const auto id = row.find("id");
    if (id != row.end() && std::holds_alternative<int64_t>(id->second)) {
      cells.emplace_back(std::get<int64_t>(id->second));
    } else {
      cells.emplace_back(id != row.end() ? storage::ValueText(id->second) : "");
    }
    for (const auto& column : kRecordColumns) {
      auto it = row.find(column);
      if (it == row.end()) {
        // A missing column still gets an empty cell; without it the later values would move under
        // the wrong headings.
        cells.emplace_back(std::string());
      } else if (auto* text = std::get_if<std::string>(&it->second)) {
        cells.emplace_back(std::move(*text));
      } else {
        cells.emplace_back(storage::ValueText(it->second));
      }
    }
    table.AppendRow(std::move(cells));
  });
  if (!listed) {
    // The rows gathered so far are dropped: a failed read prints the error and no partial table.
    core::PrintRed("查询证书失败, " + listed.error().Message());
    return;
  }
  table.SortByColumn(0);
  PrintTable(table);
}

void PrintSelf(const cert::Cert& r) {
  TextTable table;
  table.SetHeader(kRecordHeader);
  table.AppendRow({r.id, r.token, r.domains, r.order_expire, r.order_status, r.apply_status,
                   r.deploy_status, r.start_time, r.end_time});
  PrintTable(table);
}

void PrintDetail(const cert::Cert& r) {
  TextTable table;
  table.SetHeader({"字段", "值"});
  table.SetColumnConfig(0, ColumnConfig{.max_width = 20});
  table.SetColumnConfig(1,
                        ColumnConfig{.max_width = 120, .align = Align::kLeft, .auto_merge = true});
  // Only the two configurations pass through MaskConfig; the other fields are shown as stored.
  const std::pair<const char*, Cell> rows[] = {
      {"ID", r.id},
      {"Token", r.token},
      {"域名", r.domains},
      {"订单有效期", r.order_expire},
      {"订单状态", r.order_status},
      {"申请配置", MaskConfig(r.apply_provider_config)},
      {"申请状态", r.apply_status},
      {"部署配置", MaskConfig(r.deploy_provider_config)},
      {"部署状态", r.deploy_status},
      {"证书开始时间", r.start_time},
      {"证书结束时间", r.end_time},
  };
  for (const auto& [name, value] : rows) table.AppendRow({std::string(name), value});
  PrintTable(table);
}

}  // namespace quillon::app
