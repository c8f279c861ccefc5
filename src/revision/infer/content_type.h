// Recognising what file content is: its type from its leading bytes, and whether it is text.
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string_view>

namespace vesk::revision {

// The MIME type of the first signature that matches, if any.
std::optional<std::string_view> detect_content_type(std::string_view content);

// Text unless a binary type is detected: non-empty and valid UTF-8, allowing a character cut off
// by the end of a sample (one or two bytes dropped from the end).
bool is_text_content(std::string_view content);

}  // namespace vesk::revision
