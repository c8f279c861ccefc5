// The texts of a file diff: how a file's bytes become text (or are taken as binary), the label of
// each side, and the unified diff of two texts with the caller's context and whitespace options.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>


namespace vesk::revision {

class State;

struct DiffTextOptions {
  uint32_t context_lines = 3;
  bool ignore_whitespace_eol = false;
  bool ignore_whitespace_inline = false;
};

enum class DiffFileKind : uint32_t { Modified = 0, Added = 1, Deleted = 2, Moved = 3 };

// The label of a side that does not exist.
inline constexpr std::string_view kMissingSideLabel = "/dev/null";

// The text of a file's bytes: UTF-16 by its byte-order mark, else UTF-8 (a UTF-8 mark skipped);
// none for binary content and for content that is not valid UTF-8. Empty content is text.
std::optional<std::string> decode_diff_text(std::string_view bytes);

// "path@number" for a side read from `state`, the path alone for the working tree (no state).
std::string diff_side_label(std::string_view path, const State* state);

// The form in which a line (possibly ending in '\n') is compared when whitespace is ignored: with
// `ignore_whitespace_inline` every run of TAB, CR and SPACE becomes one space; with
// `ignore_whitespace_eol` those characters are removed from the line's end. The '\n' is kept.
std::string normalize_diff_line(std::string_view line, bool ignore_whitespace_eol, bool ignore_whitespace_inline);

// The unified diff of `old_text` to `new_text` headed by "--- old_label" and "+++ new_label";
// empty when the texts do not differ (after whitespace normalisation when asked). With a whitespace
// option the normalised texts are compared but the printed lines are the texts' own. The reason
// when the diff engine could not run (or its library could not be loaded).
std::expected<std::string, std::string> build_unified_diff(std::string_view old_text, std::string_view new_text,
                                                            std::string_view old_label, std::string_view new_label,
                                                            const DiffTextOptions& options);

}  // namespace vesk::revision
