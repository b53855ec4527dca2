// A small reader of the metrics text format (the one node exporters' textfile collectors read):
// HELP and TYPE lines, and samples `name{label="value",...} number`, each line ending in a line
// feed. Anything else, a half-written last line included, throws.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillon::testing {

// One sample line, with escapes in the label values already resolved. Labels are kept sorted by
// name, so their order in the text does not matter.
struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

// The parsed text: HELP and TYPE entries keyed by metric name, samples in the order of their
// lines.
struct MetricsText {
  std::map<std::string, std::string> help;
  std::map<std::string, std::string> type;
  std::vector<MetricSample> samples;

  // The samples of `name` whose labels include all of `labels`.
  std::vector<MetricSample> Find(const std::string& name,
                                 const std::map<std::string, std::string>& labels = {}) const {
    std::vector<MetricSample> found;
    for (const auto& s : samples) {
      // Labels beyond the wanted ones do not prevent a match, and an empty set of wanted labels
      // matches each sample of that name.
      bool match = s.name == name;
      for (const auto& [k, v] : labels) {
        const auto it = s.labels.find(k);
        match = match && it != s.labels.end() && it->second == v;
      }
      if (match) found.push_back(s);
    }
    return found;
  }
  // The value of the one sample of `name` with these labels; nullopt when there is none.
  std::optional<double> Value(const std::string& name,
                              const std::map<std::string, std::string>& labels) const {
    // Labels match as a subset here too, so a set that fits two samples throws instead of quietly
    // picking one.
    const auto found = Find(name, labels);
    if (found.size() > 1) throw std::runtime_error("several samples of " + name);
    if (found.empty()) return std::nullopt;
    return found.front().value;
  }
};

// Takes the text line by line and throws at the first line that breaks a rule, with the reason and
// the line in the message; no partial result is returned.
inline MetricsText ParseMetricsText(std::string_view text) {
  // Does not return. The code after each check relies on that, for instance when it reads the
  // first character of a view just found not to be empty.
  const auto fail = [](const std::string& why, std::string_view line) {
    throw std::runtime_error(why + ": " + std::string(line));
  };
  const auto is_name_char = [](char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (!first && c >= '0' && c <= '9');
  };
  // Cuts the longest name off the front of the caller's view, which then starts right behind it.
  // Metric and label names share this rule.
  const auto read_name = [&](std::string_view& rest, std::string_view line) {
    std::size_t n = 0;
    while (n < rest.size() && is_name_char(rest[n], n == 0)) ++n;
    if (n == 0) fail("no name", line);
    std::string name(rest.substr(0, n));
    rest.remove_prefix(n);
    return name;
  };

  MetricsText out;
  std::map<std::string, bool> series;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) fail("line without its line feed", text);
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      // Both prefixes are seven characters long, and the character at index 2, H or T, tells them
      // apart.
      std::string_view rest = line.substr(7);
      const std::string name = read_name(rest, line);
      if (!rest.starts_with(' ')) fail("no text after the name", line);
      // The lookup creates an empty entry for a new name; text already in it means the line came
      // before.
      auto& slot = line[2] == 'H' ? out.help[name] : out.type[name];
      if (!slot.empty()) fail("second HELP or TYPE", line);
      slot = std::string(rest.substr(1));
      if (line[2] == 'T' && slot != "gauge" && slot != "counter") fail("unknown type", line);
      continue;
    }
    if (line.empty() || line[0] == '#') fail("unexpected line", line);
    std::string_view rest = line;
    MetricSample sample;
    sample.name = read_name(rest, line);
    // A TYPE line is required ahead of the samples, a HELP line is not.
    if (!out.type.contains(sample.name)) fail("sample before its TYPE line", line);
    if (rest.starts_with('{')) {
      rest.remove_prefix(1);
      while (!rest.starts_with('}')) {
        const std::string label = read_name(rest, line);
        if (!rest.starts_with("=\"")) fail("label without =\"", line);
        rest.remove_prefix(2);
        std::string value;
        // Reads up to the closing quote. An escaped quote is consumed together with its backslash,
        // so it does not end the value.
        while (true) {
          if (rest.empty()) fail("unterminated label value", line);
          const char c = rest[0];
          rest.remove_prefix(1);
          if (c == '"') break;
          if (c != '\\') {
            value += c;
            continue;
          }
          if (rest.empty()) fail("escape at the end", line);
          const char e = rest[0];
          rest.remove_prefix(1);
          if (e == '\\' || e == '"') {
            value += e;
          } else if (e == 'n') {
            value += '\n';
          } else {
            fail("unknown escape", line);
          }
        }
        if (!sample.labels.emplace(label, value).second) fail("label twice", line);
        if (rest.starts_with(',')) rest.remove_prefix(1);
      }
      rest.remove_prefix(1);
    }
    if (!rest.starts_with(' ')) fail("no value", line);
    rest.remove_prefix(1);
    const std::string number(rest);
    char* stop = nullptr;
    sample.value = std::strtod(number.c_str(), &stop);
    // An empty number needs its own check, because strtod then stops at the terminator as after a
    // good one. For "12x" it stops at the x.
    if (number.empty() || *stop != '\0') fail("value is not a number", line);
    // The key is built from the sorted labels, so a{x="1",y="2"} and a{y="2",x="1"} count as the
    // same series.
    std::string key = sample.name;
    for (const auto& [k, v] : sample.labels) key += "\x1f" + k + "=" + v;
    if (!series.emplace(key, true).second) fail("series twice", line);
    out.samples.push_back(std::move(sample));
  }
  return out;
}

}  // namespace quillon::testing
