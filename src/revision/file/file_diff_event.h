// The file diff event (type 81) for the caller of the running call: a unified diff built from two
// texts, the binary marker, or a text given whole. Safe from any task of a call.
#pragma once

#include <string>
#include <string_view>

#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/file/diff_text.h"

namespace vesk::revision {

using FileInfoResult = Result<void, error_set::FileInfoError>;

inline constexpr std::string_view kBinaryFilesDiffer = "Binary files differ\n";

// Sends the whole `text` as the difference of `path`.
void send_diff_text_event(std::string_view path, std::string text, DiffFileKind kind);

void send_binary_diff_event(std::string_view path, DiffFileKind kind);

// Sends the unified diff of the two texts; nothing when they do not differ. `Internal` when the
// diff engine fails.
FileInfoResult send_file_diff_event(std::string_view old_text, std::string_view new_text,
                                    std::string_view old_label, std::string_view new_label,
                                    std::string_view path, DiffFileKind kind, const DiffTextOptions& options);

}  // namespace vesk::revision
