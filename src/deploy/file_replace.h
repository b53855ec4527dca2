// Replacing a key and its certificate as files, whole and together: each new content goes into a
// temporary file beside its target, and only when every one is written and flushed are they
// renamed into place. A reader never sees half a file, and a failure before the renames leaves
// every old file as it was.
#pragma once

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quillon::deploy {

// ".quillon-<random hex>", and ".<base>" followed by it: the temporary name of a file that will
// replace `base` in the same directory; hidden, and unlikely to meet anything there.
std::string TemporarySuffix();
std::string TemporaryName(std::string_view base);

struct FileReplacement {
  std::string path;  // as configured; a symbolic link is followed and stays a link
  std::string_view content;
  mode_t new_mode;           // of a file that does not exist yet (the umask applies)
  std::string_view failure;  // "写入证书失败: %w": the text a failure of this file is given
};

// Writes every file into a temporary file in its target's directory (an existing file's mode,
// owner and group are copied onto it), flushes them, then renames them into place from the last
// to the first. Any failure before the renames removes the temporary files and changes nothing.
// Should a rename fail after an earlier one succeeded, the files already replaced are put back.
core::Status ReplaceFilesTogether(std::span<const FileReplacement> files);

}  // namespace quillon::deploy
