/*
 * Turns path text from outside into repository paths. `resolve_fs_path` makes the root and the
 * path absolute, normalises both through `normalize_path_text`, compares them component by
 * component and keeps what follows the root. `repo_path_buf_from_relative` takes text that is
 * already relative to the root and does not ask for the current directory. Both end in
 * `safe_components`, which refuses what may not enter a repository path, and `builder_of`.
 */
#include "revision/path/resolve.h"

#include <expected>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "error_set/boundary/engine_errors.h"
#include "error_set/error_log.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

// One pass from left to right that does not rescan its own output: replacing "//" by "/" turns
// "a///b" into "a//b". `from` must not be empty, or the search position would never advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (true) {
    size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

// Keeps empty pieces: "a//b" gives "a", "", "b", and "a/" gives "a", "". The pieces are views into
// `text`, which must outlive them.
std::vector<std::string_view> split_components(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('/', start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_components(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

// g++ 12 at -O3 falsely reports the copies inside std::string's operator+ below as writing past the
// largest object (-Wstringop-overflow) and, with that off, as a copy between overlapping objects
// (-Wrestrict): the range it derives for the copied length includes lengths no string can have. The
// code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
std::string fold_parent_references(const std::string& text) {
  // Holds the components kept so far; ".." removes the name before it, so "a/b/../c" becomes
  // "a/c".
  std::vector<std::string_view> stack;
  for (std::string_view piece : split_components(text)) {
    if (piece.empty()) continue;
    // A ".." with no name to cancel is kept, so "../../a" stays as it is instead of its two parent
    // steps cancelling each other.
    if (piece == ".." && !stack.empty() && stack.back() != "..") {
      stack.pop_back();
    } else {
      stack.push_back(piece);
    }
  }
  std::string joined = join_components(stack);
  // Splitting dropped the leading slash. An absolute text gets it back below, after the parent
  // steps that would climb above "/" are removed: "/../a" becomes "/a".
  if (!text.starts_with('/')) return joined;
  std::string_view rest = joined;
  while (rest.starts_with("../")) rest.remove_prefix(3);
  return "/" + std::string(rest);
}
#pragma GCC diagnostic pop

// The first byte is not examined, so "a:b" counts as well as "C:".
bool has_drive_prefix(std::string_view component) {
  return component.size() >= 2 && component[1] == ':';
}

// Components of a relative text that may become a repository path: empty and "." components are
// dropped; ".." components, drive-like components and NUL bytes refuse the whole text.
std::optional<std::vector<std::string_view>> safe_components(std::string_view text) {
  // Text that is not valid UTF-8 is refused as well.
  if (text.find('\0') != std::string_view::npos || !base::is_valid_utf8(text)) return std::nullopt;
  std::vector<std::string_view> kept;
  for (std::string_view part : split_components(text)) {
    if (part.empty() || part == ".") continue;
    // Refused, not folded: "a/../b" gives no result here even though it would stay inside.
    if (part == ".." || has_drive_prefix(part)) return std::nullopt;
    kept.push_back(part);
  }
  return kept;
}

// No components give an empty builder, the root, because pushing an empty text does nothing.
RepoPathBuf builder_of(const std::vector<std::string_view>& components) {
  RepoPathBuf out = new_path_buffers();
  push_path_component(out, join_components(components));
  return out;
}

// `text` as an absolute path, or the system's reason why it cannot be one.
std::expected<std::filesystem::path, error_set::SharedError> absolute_path_of(std::string_view text) {
  if (text.empty()) return std::unexpected(error_set::new_string_error("cannot make an empty path absolute"));
  if (text.starts_with('/')) return std::filesystem::path(text);
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(text), error);
  if (error) return std::unexpected(error_set::make_shared_error<error_set::IoError>(error));
  return absolute;
}

// `text` made absolute against the current directory (no link or ".." resolution) and normalised.
PathResult<std::string> absolute_normalized(std::string_view text) {
  VESK_TRY(absolute, error_set::log_and_return_error(absolute_path_of(text), [] {
             return internal_path_error("failed to resolve absolute path");
           }));
  return normalize_path_text(absolute.native());
}

std::expected<std::filesystem::path, std::error_code> current_directory() {
  std::error_code error;
  std::filesystem::path cwd = std::filesystem::current_path(error);
  if (error) return std::unexpected(error);
  return cwd;
}

// Unlike `safe_components` this refuses nothing and keeps ".."; it only prepares texts for
// comparison.
std::vector<std::string_view> lexical_components(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view part : split_components(text)) {
    if (!part.empty() && part != ".") kept.push_back(part);
  }
  return kept;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  return a == b || to_lower_case(a) == to_lower_case(b);
}

}  // namespace

std::string normalize_path_text(std::string text) {
  // The device prefixes are spelled with backslashes, so they must go before backslashes become
  // slashes. With the prefix "\\?\", the text "\\?\C:\a\.\b" ends as "C:/a/b".
  text = replace_all(text, "\\\\?\\", "");
  text = replace_all(text, "\\\\.\\", "");
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  text = replace_all(text, "//", "/");
  text = replace_all(text, "/./", "/");
  if (text.size() >= 2) {
    while (text.starts_with("./")) text.erase(0, 2);
  }
  if (text.size() >= 2) {
    while (text.ends_with("/.")) text.resize(text.size() - 2);
  }
  // Only a quick test: a name such as "a..b" passes it too, but folding acts on whole ".."
  // components.
  if (text.find("..") != std::string::npos) text = fold_parent_references(text);
  return text;
}

PathResult<std::filesystem::path> normalize_repository_path(std::string_view text) {
  std::string normalized = normalize_path_text(std::string(text));
  if (normalized.starts_with('/')) return std::filesystem::path(std::move(normalized));
  // Only a relative text needs the current directory, so an absolute one cannot fail here.
  VESK_TRY(cwd, error_set::log_and_return_error(current_directory(), [] { return error_set::new_cwd_unavailable_error(); }));
  return cwd / normalized;
}

// With root "/w/Repo", the path "/w/repo/Src/a.c" splits into four components, the first two match
// the root ignoring case, and the result is "Src/a.c" in the case the caller wrote. A relative
// path is taken from the current directory, not from `root`.
PathResult<RepoPathBuf> resolve_fs_path(std::string_view root, std::string_view path) {
  // Both spellings mean the repository root, whatever the current directory is.
  if (path.empty() || path == ".") return new_path_buffers();
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected(invalid_path_error(base::utf8_lossy(path)));
  }
  VESK_TRY(absolute_path, absolute_normalized(path));
  VESK_TRY(absolute_root, absolute_normalized(root));
  // These are views into the two absolute strings, which must stay alive and unchanged until the
  // result is built.
  std::vector<std::string_view> root_parts = lexical_components(absolute_root);
  std::vector<std::string_view> path_parts = lexical_components(absolute_path);
  // Comparing whole components keeps "/w/repo2" outside "/w/repo", which a plain text prefix test
  // would let in.
  bool inside = path_parts.size() >= root_parts.size();
  for (size_t i = 0; inside && i < root_parts.size(); ++i) {
    inside = same_ignoring_case(path_parts[i], root_parts[i]);
  }
  if (!inside) return std::unexpected(invalid_path_error(base::utf8_lossy(absolute_path)));
  std::vector<std::string_view> rest(path_parts.begin() + root_parts.size(), path_parts.end());
  std::string remainder = join_components(rest);
  auto safe = safe_components(remainder);
  if (!safe) return std::unexpected(invalid_path_error(base::utf8_lossy(absolute_path)));
  return builder_of(*safe);
}

PathResult<RepoPath> repo_path_from_fs_path(std::string_view root, std::string_view path) {
  VESK_TRY(buffers, resolve_fs_path(root, path));
  return repo_path_from_buffers(std::move(buffers));
}

// Only a refused path counts as outside. When resolving fails for another reason, such as an
// unavailable current directory, the answer is true.
bool fs_path_in_repository(std::string_view root, std::string_view path) {
  auto resolved = resolve_fs_path(root, path);
  return resolved || !is_invalid_path(resolved.error());
}

PathResult<RepoPathBuf> repo_path_buf_from_relative(std::string_view text) {
  // Tests the start of the raw text; a ".." or drive-like component further in is caught by
  // `safe_components`. The length check makes reading the second byte valid.
  if (text.size() >= 2 && (text.starts_with("..") || text[1] == ':')) {
    return std::unexpected(invalid_path_error(base::utf8_lossy(text)));
  }
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '\\') c = '/';
  }
  // Empty components are dropped, so "/a" is read as "a" below the root, and "src\lib" as
  // "src/lib".
  auto components = safe_components(slashed);
  if (!components) return std::unexpected(invalid_path_error(base::utf8_lossy(text)));
  return builder_of(*components);
}

PathResult<RepoPath> repo_path_from_relative(std::string_view text) {
  VESK_TRY(buffers, repo_path_buf_from_relative(text));
  return repo_path_from_buffers(std::move(buffers));
}

}  // namespace vesk::revision
