#include "revision/file/diff_text.h"

#include <git2.h>

#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"
#include "revision/infer/content_type.h"
#include "revision/state/state.h"
#include "revision/text/decode.h"

namespace vesk::revision {
namespace {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

bool has_utf16_mark(std::string_view bytes) {
  return bytes.size() >= 2 && (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"));
}

// "start,count" of a hunk side, the count left out when it is 1.
std::string hunk_range(int start, int count) {
  if (count == 1) return fmt::format("{}", start);
  return fmt::format("{},{}", start, count);
}

void append_line(std::string& out, const git_diff_line& line) {
  switch (line.origin) {
    case GIT_DIFF_LINE_CONTEXT_EOFNL:
    case GIT_DIFF_LINE_ADD_EOFNL:
    case GIT_DIFF_LINE_DEL_EOFNL:
      out += "\\ No newline at end of file\n";
      return;
    default:
      break;
  }
  out += line.origin == GIT_DIFF_LINE_ADDITION ? '+' : line.origin == GIT_DIFF_LINE_DELETION ? '-' : ' ';
  out.append(line.content, line.content_len);
  if (line.content_len == 0 || line.content[line.content_len - 1] != '\n') out += '\n';
}

void append_hunks(std::string& out, git_patch* patch) {
  const size_t hunks = git_patch_num_hunks(patch);
  for (size_t h = 0; h < hunks; ++h) {
    const git_diff_hunk* hunk = nullptr;
    size_t lines = 0;
    if (git_patch_get_hunk(&hunk, &lines, patch, h) != 0) continue;
    out += fmt::format("@@ -{} +{} @@\n", hunk_range(hunk->old_start, hunk->old_lines),
                       hunk_range(hunk->new_start, hunk->new_lines));
    for (size_t l = 0; l < lines; ++l) {
      const git_diff_line* line = nullptr;
      if (git_patch_get_line_in_hunk(&line, patch, h, l) == 0) append_line(out, *line);
    }
  }
}

}  // namespace

std::optional<std::string> decode_diff_text(std::string_view bytes) {
  if (has_utf16_mark(bytes)) return decode_text_with_bom(bytes);
  if (!bytes.empty() && !is_text_content(bytes)) return std::nullopt;
  std::string_view body = bytes.starts_with("\xEF\xBB\xBF") ? bytes.substr(3) : bytes;
  if (!base::is_valid_utf8(body)) return std::nullopt;
  return std::string(body);
}

std::string diff_side_label(std::string_view path, const State* state) {
  if (state == nullptr) return std::string(path);
  return fmt::format("{}@{}", path, state_revision_number(*state));
}

std::optional<std::string> build_unified_diff(std::string_view old_text, std::string_view new_text,
                                              std::string_view old_label, std::string_view new_label,
                                              const DiffTextOptions& options) {
  ensure_libgit2();
  git_diff_options diff_options = GIT_DIFF_OPTIONS_INIT;
  diff_options.context_lines = options.context_lines;
  diff_options.interhunk_lines = 0;
  diff_options.flags = GIT_DIFF_FORCE_TEXT;
  if (options.ignore_whitespace_inline) diff_options.flags |= GIT_DIFF_IGNORE_WHITESPACE_CHANGE;
  if (options.ignore_whitespace_eol) diff_options.flags |= GIT_DIFF_IGNORE_WHITESPACE_EOL;
  git_patch* patch = nullptr;
  if (git_patch_from_buffers(&patch, old_text.data(), old_text.size(), nullptr, new_text.data(), new_text.size(),
                             nullptr, &diff_options) != 0) {
    return std::nullopt;
  }
  std::string out;
  if (git_patch_num_hunks(patch) > 0) {
    out = fmt::format("--- {}\n+++ {}\n", old_label, new_label);
    append_hunks(out, patch);
  }
  git_patch_free(patch);
  return out;
}

}  // namespace vesk::revision
