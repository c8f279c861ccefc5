/*
 * Turns file bytes into text and a pair of texts into a unified diff, with libgit2 deciding which
 * lines differ. Without whitespace options, the line contents held by the patch are printed. With
 * them, normalised copies are compared, and the patch supplies just hunk positions and line
 * origins, by which lines are picked from the unmodified texts. This rests on normalising keeping
 * every '\n', so that a line number means the same line in both forms.
 */
#include "revision/file/diff_text.h"

#include <git2.h>

#include <vector>

#include <fmt/format.h>

#include "base/utf8.h"
#include "revision/infer/content_type.h"
#include "revision/state/state.h"
#include "revision/text/decode.h"
#include "revision/text/libgit2_setup.h"

namespace vesk::revision {
namespace {

bool has_utf16_mark(std::string_view bytes) {
  return bytes.size() >= 2 && (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"));
}

// "start,count" of a hunk side, the count left out when it is 1.
std::string hunk_range(int start, int count) {
  // One line at 7 gives "7", three lines give "7,3"; a side without lines keeps its count, as in
  // "0,0".
  if (count == 1) return fmt::format("{}", start);
  return fmt::format("{},{}", start, count);
}

void append_line(std::string& out, const git_diff_line& line) {
  switch (line.origin) {
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      // libgit2 delivers the missing-newline note as a line of its own after the line it belongs
      // to, so it gets no origin character.
      out += "\\ No newline at end of file\n";
      return;
    default:
      break;
  }
  out += line.origin == GIT_DIFF_LINE_ADDITION ? '+' : line.origin == GIT_DIFF_LINE_DELETION ? '-' : ' ';
  out.append(line.content, line.content_len);
  // A last line without '\n' is ended here, so that the marker following it starts on a line of
  // its own.
  if (line.content_len == 0 || line.content[line.content_len - 1] != '\n') out += '\n';
}

// Appends each hunk's header of `patch` to `out`, then hands the hunk and each of its lines to
// `print(hunk, line)`.
template <class Print>
void append_each_hunk(std::string& out, git_patch* patch, Print print) {
  const size_t hunks = git_patch_num_hunks(patch);
  for (size_t h = 0; h < hunks; ++h) {
    // The hunk belongs to the patch and keeps one address for all its lines, which lets a printer
    // notice a new hunk by comparing addresses.
    const git_diff_hunk* hunk = nullptr;
    size_t lines = 0;
    if (git_patch_get_hunk(&hunk, &lines, patch, h) != 0) continue;
    out += fmt::format("@@ -{} +{} @@\n", hunk_range(hunk->old_start, hunk->old_lines),
                       hunk_range(hunk->new_start, hunk->new_lines));
    for (size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch, h, l) == 0) print(*hunk, *line);
    }
  }
}

void append_hunks(std::string& out, git_patch* patch) {
  append_each_hunk(out, patch, [&](const git_diff_hunk&, const git_diff_line& line) { append_line(out, line); });
}

// The characters both whitespace options act on; a line feed ends a line and is never one of them.
bool is_diff_whitespace(char c) { return c == '\t' || c == '\r' || c == ' '; }

// The lines of `text`, each keeping its '\n'; a text ending in '\n' has no empty last line.
std::vector<std::string_view> split_diff_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The '\n' counts towards the line's length: "a\nb" splits into "a\n" and "b", and empty text
    // gives no lines.
    const size_t length = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return lines;
}

std::string normalized_text(std::string_view text, const DiffTextOptions& options) {
  std::string out;
  out.reserve(text.size());
  for (std::string_view line : split_diff_lines(text)) {
    out += normalize_diff_line(line, options.ignore_whitespace_eol, options.ignore_whitespace_inline);
  }
  return out;
}

// One printed line of the texts' own content; a line without its '\n' gets the missing-newline marker.
void append_own_line(std::string& out, char origin, std::string_view line) {
  out += origin;
  out += line;
  if (!line.ends_with('\n')) out += "\n\\ No newline at end of file\n";
}

std::string_view line_at(const std::vector<std::string_view>& lines, size_t index) {
  // The index is derived from patch positions, so one past the end yields an empty line instead of
  // an out-of-range read.
  return index < lines.size() ? lines[index] : std::string_view();
}

// The hunks of a diff of normalised texts, printed from the texts' own lines: the diff decides
// which lines changed, the caller sees them as they stand in the files.
void append_own_line_hunks(std::string& out, git_patch* patch, const std::vector<std::string_view>& old_lines,
                           const std::vector<std::string_view>& new_lines) {
  const git_diff_hunk* current = nullptr;
  size_t old_next = 0;
  size_t new_next = 0;
  append_each_hunk(out, patch, [&](const git_diff_hunk& hunk, const git_diff_line& line) {
    if (&hunk != current) {
      current = &hunk;
      // Hunk starts count from 1, so a start of 5 becomes index 4. A start of 0 stands for an
      // empty side and must not be decremented, since -1 as size_t would be a huge index.
      old_next = hunk.old_start > 0 ? size_t(hunk.old_start - 1) : 0;
      new_next = hunk.new_start > 0 ? size_t(hunk.new_start - 1) : 0;
    }
    // Origins not handled below, such as libgit2's missing-newline notes, are passed over: the
    // marker is decided by the file's own line instead.
    if (line.origin == GIT_DIFF_LINE_CONTEXT) {
      // Context lines are equal only after normalising, so the two files may differ here; the old
      // file's form is printed, and both positions advance to stay in step.
      append_own_line(out, ' ', line_at(old_lines, old_next++));
      ++new_next;
    } else if (line.origin == GIT_DIFF_LINE_DELETION) {
      append_own_line(out, '-', line_at(old_lines, old_next++));
    } else if (line.origin == GIT_DIFF_LINE_ADDITION) {
      append_own_line(out, '+', line_at(new_lines, new_next++));
    }
  });
}

}  // namespace

std::optional<std::string> decode_diff_text(std::string_view bytes) {
  // The UTF-16 mark is tested first, so such content bypasses the content test and the UTF-8 check
  // below.
  if (has_utf16_mark(bytes)) return decode_text_with_bom(bytes);
  if (!bytes.empty() && !is_text_content(bytes)) return std::nullopt;
  // Dropping the mark makes files that differ in nothing but a UTF-8 mark decode to the same text.
  std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  if (!base::is_valid_utf8(body)) return std::nullopt;
  return std::string(body);
}

std::string diff_side_label(std::string_view path, const State* state) {
  if (state == nullptr) return std::string(path);
  return fmt::format("{}@{}", path, state_revision_number(*state));
}

std::string normalize_diff_line(std::string_view line, bool ignore_whitespace_eol, bool ignore_whitespace_inline) {
  // The '\n' is set aside so that end trimming reaches the characters before it: with the
  // end-of-line option "a \r\n" becomes "a\n".
  const bool ends_line = line.ends_with('\n');
  if (ends_line) line.remove_suffix(1);
  std::string out;
  out.reserve(line.size() + 1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (!ignore_whitespace_inline || !is_diff_whitespace(line[i])) {
      out += line[i];
      continue;
    }
    // A run at the line's end also shrinks to one space, so with the inline option alone "a  "
    // equals "a " but still differs from "a".
    out += ' ';
    while (i + 1 < line.size() && is_diff_whitespace(line[i + 1])) ++i;
  }
  if (ignore_whitespace_eol) {
    while (!out.empty() && is_diff_whitespace(out.back())) out.pop_back();
  }
  if (ends_line) out += '\n';
  return out;
}

std::expected<std::string, std::string> build_unified_diff(std::string_view old_text, std::string_view new_text,
                                                            std::string_view old_label, std::string_view new_label,
                                                            const DiffTextOptions& options) {
  auto ready = set_up_libgit2();
  if (!ready) return std::unexpected(std::move(ready.error()));
  git_diff_options diff_options = GIT_DIFF_OPTIONS_INIT;
  diff_options.context_lines = options.context_lines;
  diff_options.interhunk_lines = 0;
  // Decoded text can still hold characters, such as NUL, that make libgit2 judge a buffer binary
  // and produce no hunks; this flag turns that judgement off.
  diff_options.flags = GIT_DIFF_FORCE_TEXT;
  const bool normalised = options.ignore_whitespace_eol || options.ignore_whitespace_inline;
  // Both strings are declared outside the branch because the views handed to libgit2 point into
  // them until printing is done.
  std::string old_compared;
  std::string new_compared;
  if (normalised) {
    old_compared = normalized_text(old_text, options);
    new_compared = normalized_text(new_text, options);
  }
  const std::string_view old_side = normalised ? std::string_view(old_compared) : old_text;
  const std::string_view new_side = normalised ? std::string_view(new_compared) : new_text;
  git_patch* patch = nullptr;
  if (git_patch_from_buffers(&patch, old_side.data(), old_side.size(), nullptr, new_side.data(), new_side.size(),
                             nullptr, &diff_options) != 0) {
    return std::unexpected(std::string("text diff failed"));
  }
  std::string out;
  // Equal texts have no hunks, and then the label lines are left out too, so an empty result means
  // no difference.
  if (git_patch_num_hunks(patch) > 0) {
    out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
    if (normalised) {
      append_own_line_hunks(out, patch, split_diff_lines(old_text), split_diff_lines(new_text));
    } else {
      append_hunks(out, patch);
    }
  }
  // The patch is released after printing, since the hunks and lines read above belong to it.
  git_patch_free(patch);
  return out;
}

}  // namespace vesk::revision
