/*
 * Builds, narrows, joins and compares repository paths, each carried as two parallel texts: the
 * case-preserved one and its lower-case form. Text grows in a `RepoPathBuf`,
 * `repo_path_from_buffers` moves it into a shared record, and a `RepoPath` is then two offset
 * ranges over that record. Narrowing a path moves its offsets and leaves the record alone, so
 * other copies keep their view. Both texts must get the same cuts and joins, or the lower-case
 * form stops matching the path.
 */
#include "revision/path/repo_path.h"

#include <algorithm>
#include <utility>

#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

// Starting capacity only; a longer path makes the strings grow as usual.
constexpr size_t kBuilderReserve = 256;

// Offset of the last "/" in `text`, if any.
std::optional<size_t> last_slash(std::string_view text) {
  size_t at = text.rfind('/');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

// Adds "/" only between components: nothing goes before the first one, and a text already ending
// in "/" gets no second slash.
void append_component(std::string& out, std::string_view component) {
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(component);
}

std::string_view after_last_slash(std::string_view text) {
  auto at = last_slash(text);
  return at ? text.substr(*at + 1) : text;
}

}  // namespace

RepoPath::RepoPath() = default;

RepoPath::RepoPath(std::shared_ptr<RepoPathRecord> record, size_t text_start, size_t text_end,
                   size_t lower_start, size_t lower_end)
    : record_(std::move(record)),
      text_start_(text_start),
      text_end_(text_end),
      lower_start_(lower_start),
      lower_end_(lower_end) {}

std::string_view RepoPath::text() const {
  // A default-constructed path has no record and reads as the empty text, so it equals
  // `empty_repo_path()`, which does have one.
  if (!record_) return {};
  return std::string_view(record_->text).substr(text_start_, text_end_ - text_start_);
}

std::string_view RepoPath::lower() const {
  if (!record_) return {};
  return std::string_view(record_->lower).substr(lower_start_, lower_end_ - lower_start_);
}

RepoPath empty_repo_path() { return repo_path_from_buffers(RepoPathBuf{}); }

RepoPath repo_path_from_str(std::string_view text) {
  return repo_path_from_buffers(RepoPathBuf{std::string(text), to_lower_case(text)});
}

RepoPath repo_path_from_buffers(RepoPathBuf&& buffers) {
  // Both sizes are read before the strings are moved into the record, because moved-from strings
  // no longer hold them.
  size_t text_size = buffers.text.size();
  size_t lower_size = buffers.lower.size();
  auto record = std::make_shared<RepoPathRecord>(
      RepoPathRecord{std::move(buffers.text), std::move(buffers.lower)});
  return RepoPath(std::move(record), 0, text_size, 0, lower_size);
}

RepoPathBuf repo_path_into_buffers(RepoPath&& path) {
  // Moving, not copying, keeps the use count unchanged, so a count of one below means that no
  // other path shares the record.
  RepoPath taken = std::move(path);
  if (!taken.record_) return RepoPathBuf{};
  // No weak references are ever handed out, so a use count of one cannot grow behind our back.
  if (taken.record_.use_count() == 1) {
    RepoPathRecord& record = *taken.record_;
    // The strings can be given away only when the view spans all of both. After `parent_view` on
    // "a/b" the view is "a" while the record still holds "a/b", so that case copies just the
    // visible range.
    bool whole = taken.text_start_ == 0 && taken.text_end_ == record.text.size() &&
                 taken.lower_start_ == 0 && taken.lower_end_ == record.lower.size();
    if (whole) return RepoPathBuf{std::move(record.text), std::move(record.lower)};
  }
  return RepoPathBuf{std::string(taken.text()), std::string(taken.lower())};
}

RepoPathBuf new_path_buffers() {
  RepoPathBuf buffers;
  buffers.text.reserve(kBuilderReserve);
  buffers.lower.reserve(kBuilderReserve);
  return buffers;
}

void push_path_component(RepoPathBuf& buffers, std::string_view component) {
  if (component.empty()) return;
  append_component(buffers.text, component);
  // The lower-case text gets its separator by the same rule as `append_component`, and the
  // component is then lower-cased straight into it.
  if (!buffers.lower.empty() && buffers.lower.back() != '/') buffers.lower.push_back('/');
  append_lower_case(buffers.lower, component);
}

// "a/b/c" becomes "a/b"; a single component leaves both texts empty, which is the root. Each text
// is cut at its own last slash, so nothing depends on the two having equal byte lengths.
void pop_last_component(RepoPathBuf& buffers) {
  auto text_at = last_slash(buffers.text);
  if (!text_at) {
    buffers.text.clear();
    buffers.lower.clear();
    return;
  }
  buffers.text.resize(*text_at);
  if (auto lower_at = last_slash(buffers.lower)) buffers.lower.resize(*lower_at);
}

RepoPathBuf join_path(const RepoPath& path, std::string_view component) {
  std::string_view text = path.text();
  std::string_view lower = path.lower();
  // An empty component returns a plain copy, so no trailing slash appears.
  if (component.empty()) return RepoPathBuf{std::string(text), std::string(lower)};
  // Also counted as 0 or 1 in the reservations below. The root takes no separator, so joining "a"
  // to it gives "a", not "/a".
  bool separate = !text.empty();
  std::string lower_component = to_lower_case(component);
  RepoPathBuf out;
  out.text.reserve(text.size() + separate + component.size());
  out.text.append(text);
  if (separate) out.text.push_back('/');
  out.text.append(component);
  out.lower.reserve(lower.size() + separate + lower_component.size());
  out.lower.append(lower);
  if (separate) out.lower.push_back('/');
  out.lower.append(lower_component);
  return out;
}

RepoPath child_path(const RepoPath& path, std::string_view component) {
  return repo_path_from_buffers(join_path(path, component));
}

// Adds no separator: "a/b" with the suffix ".tmp" gives "a/b.tmp", still the same number of
// components.
RepoPathBuf append_to_path(const RepoPath& path, std::string_view suffix) {
  RepoPathBuf out{std::string(path.text()), std::string(path.lower())};
  out.text.append(suffix);
  append_lower_case(out.lower, suffix);
  return out;
}

RepoPathBuf join_path_texts(std::string_view first, std::string_view second) {
  // At most one slash is dropped on each side of the seam, so "a/" and "/b" give "a/b". A side
  // left empty is skipped by `push_path_component`.
  if (!first.empty() && first.back() == '/') first.remove_suffix(1);
  if (!second.empty() && second.front() == '/') second.remove_prefix(1);
  RepoPathBuf out = new_path_buffers();
  push_path_component(out, first);
  push_path_component(out, second);
  return out;
}

RepoPath repo_path_from_parts(std::string_view first, std::string_view second) {
  return repo_path_from_buffers(join_path_texts(first, second));
}

std::filesystem::path join_to_fs_path(const RepoPath& path, const std::filesystem::path& base) {
  // Plain concatenation: unlike the path "/" operator it can never let the view replace the base.
  std::string joined = base.native();
  // The root path therefore gives the base with a trailing slash.
  if (joined.empty() || joined.back() != '/') joined.push_back('/');
  joined.append(path.text());
  return std::filesystem::path(std::move(joined));
}

std::string_view file_name_of_path(const RepoPath& path) { return after_last_slash(path.text()); }

std::string_view lower_file_name_of_path(const RepoPath& path) {
  return after_last_slash(path.lower());
}

// A top-level name gives none, as the root does, not an empty text.
std::optional<std::string_view> parent_text_of_path(const RepoPath& path) {
  std::string_view text = path.text();
  auto at = last_slash(text);
  if (!at) return std::nullopt;
  return text.substr(0, *at);
}

void parent_view(RepoPath& path) {
  auto text_at = last_slash(path.text());
  if (!text_at) {
    path.text_end_ = path.text_start_;
    path.lower_end_ = path.lower_start_;
    return;
  }
  // The slash offset is relative to the view, so the view's start is added to get an offset into
  // the record.
  path.text_end_ = path.text_start_ + *text_at;
  if (auto lower_at = last_slash(path.lower())) path.lower_end_ = path.lower_start_ + *lower_at;
}

// Returns the first component and moves the start of `path` past it and its slash. The returned
// text stays readable because `path` still holds the record.
std::string_view pop_first_component(RepoPath& path) {
  std::string_view text = path.text();
  size_t cut = std::min(text.find('/'), text.size());
  std::string_view first = text.substr(0, cut);
  // Covers no slash at all ("a") and a slash at the very end ("a/"). The view collapses to empty,
  // which `is_root` reports, and that is how a walk sees that this path is used up.
  if (cut + 1 >= text.size()) {
    path.text_start_ = path.text_end_;
    path.lower_start_ = path.lower_end_;
    return first;
  }
  // For "a/b" the cut is 1, so the start moves by 2 and leaves "b".
  path.text_start_ += cut + 1;
  size_t lower_cut = path.lower().find('/');
  if (lower_cut != std::string_view::npos) path.lower_start_ += lower_cut + 1;
  return first;
}

// Counts slashes plus one: "a/b/c" gives 3, and the root gives 1, the same as a top-level name.
size_t path_depth(const RepoPath& path) {
  std::string_view text = path.text();
  return static_cast<size_t>(std::count(text.begin(), text.end(), '/')) + 1;
}

bool repo_path_less(const RepoPath& a, const RepoPath& b) {
  // char_traits<char> compares as unsigned char, shorter first on a common prefix.
  return a.text() < b.text();
}

bool paths_overlap(std::string_view a, std::string_view b) {
  // The empty text is the root, which overlaps everything.
  if (a.empty() || b.empty()) return true;
  std::string_view shorter = a.size() <= b.size() ? a : b;
  std::string_view longer = a.size() <= b.size() ? b : a;
  if (!longer.starts_with(shorter)) return false;
  // The prefix must end at a component boundary: "a/b" overlaps "a/b/c" but not "a/bc", where the
  // byte at offset 3 is "c".
  return longer.size() == shorter.size() || longer[shorter.size()] == '/';
}

bool repo_paths_overlap(const RepoPath& a, const RepoPath& b) {
  return paths_overlap(a.text(), b.text());
}

namespace {

// One-directional, unlike `paths_overlap`: a candidate above `kept` does not count.
bool is_same_or_below(std::string_view kept, std::string_view candidate) {
  if (!candidate.starts_with(kept)) return false;
  return candidate.size() == kept.size() || candidate[kept.size()] == '/';
}

}  // namespace

std::optional<std::vector<RepoPath>> minimize_paths(std::vector<RepoPath> paths) {
  bool has_root = std::any_of(paths.begin(), paths.end(),
                              [](const RepoPath& p) { return p.is_root(); });
  if (has_root) return std::nullopt;
  // Puts each path ahead of everything below it, so one forward pass is enough and a kept path
  // never has to be removed later.
  std::stable_sort(paths.begin(), paths.end(), repo_path_less);
  std::vector<RepoPath> kept;
  for (RepoPath& path : paths) {
    // The whole kept list is searched, because an ancestor need not be the last one kept: "a",
    // "a-b", "a/c" sort in this order, since "-" is a smaller byte than "/", and "a/c" is covered
    // by "a".
    bool covered = std::any_of(kept.begin(), kept.end(), [&](const RepoPath& k) {
      return is_same_or_below(k.text(), path.text());
    });
    if (!covered) kept.push_back(std::move(path));
  }
  return kept;
}

std::vector<RepoPath> reduce_to_top_paths(std::vector<RepoPath> paths) {
  return minimize_paths(std::move(paths)).value_or(std::vector<RepoPath>{});
}

SortedPathWalk new_sorted_path_walk(std::vector<RepoPath> paths) {
  std::stable_sort(paths.begin(), paths.end(), repo_path_less);
  // The current path starts as the root, that is, used up, so the first step loads a path from the
  // list. The empty last-yielded text is shorter than any real prefix and so hides none.
  return SortedPathWalk{std::move(paths), new_path_buffers(), new_path_buffers(),
                        empty_repo_path(), 0};
}

}  // namespace vesk::revision
