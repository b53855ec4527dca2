/*
 * Splits PEM text into private key lines and all remaining lines. A single pass over the lines
 * uses one flag to remember whether it is inside a key block, and appends each line to one of two
 * texts. Several key blocks end up together in the key text.
 */
#include "crypto/key_split.h"

namespace quillon::crypto {
namespace {

void TrimNewlines(std::string& s) {
  const std::size_t first = s.find_first_not_of('\n');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  // Some other character exists at this point, so the search succeeds.
  s.erase(s.find_last_not_of('\n') + 1);
  s.erase(0, first);
}

// `started` tells an empty first line from no line yet, which testing group.empty() could not.
void AppendLine(std::string& group, bool& started, std::string_view line) {
  if (started) group += '\n';
  group += line;
  started = true;
}

}  // namespace

std::pair<std::string, std::string> SplitKeyAndCertificate(std::string_view content) {
  std::string text;
  text.reserve(content.size());
  for (const char c : content) {
    if (c != '\r') text += c;
  }
  // This shortcut returns the text with its outer newlines still in place.
  if (text.find("PRIVATE") == std::string::npos) return {std::string(), std::move(text)};

  std::string key;
  std::string cert;
  bool key_started = false;
  bool cert_started = false;
  bool in_key = false;
  const std::string_view view(text);
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = view.find('\n', start);
    const std::string_view line =
        view.substr(start, nl == std::string_view::npos ? nl : nl - start);
    const bool is_private = line.find("PRIVATE") != std::string_view::npos;
    if (is_private && line.find("BEGIN") != std::string_view::npos) {
      AppendLine(key, key_started, line);
      in_key = true;
    } else if (is_private && line.find("END") != std::string_view::npos) {
      AppendLine(key, key_started, line);
      in_key = false;
    } else if (in_key) {
      AppendLine(key, key_started, line);
    } else {
      AppendLine(cert, cert_started, line);
    }
    // Text ending in a newline yields one last empty line before this stops the loop.
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  TrimNewlines(key);
  TrimNewlines(cert);
  return {std::move(key), std::move(cert)};
}

}  // namespace quillon::crypto
