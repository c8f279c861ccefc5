// Repository paths: a place below the working-tree root, names joined by "/", the empty path being
// the root. A `RepoPath` is an immutable view into a shared record holding the case-preserved path
// text and its lower-case form; copies share the record and may cross threads freely. A
// `RepoPathBuf` is the owned, single-owner builder that is frozen into a `RepoPath`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::revision {

// Owned builder: the path text and its lower-case form grow together, component by component.
struct RepoPathBuf {
  std::string text;
  std::string lower;
};

struct RepoPathRecord {
  std::string text;
  std::string lower;
};

class RepoPath {
 public:
  // The root. Prefer `empty_repo_path`, which says so at the call site.
  RepoPath();
  RepoPath(std::shared_ptr<RepoPathRecord> record, size_t text_start, size_t text_end,
           size_t lower_start, size_t lower_end);

  std::string_view text() const;
  std::string_view lower() const;
  bool is_root() const { return text_start_ == text_end_; }

  friend bool operator==(const RepoPath& a, const RepoPath& b) { return a.text() == b.text(); }

 private:
  friend RepoPathBuf repo_path_into_buffers(RepoPath&& path);
  friend void parent_view(RepoPath& path);
  friend std::string_view pop_first_component(RepoPath& path);

  std::shared_ptr<RepoPathRecord> record_;
  size_t text_start_ = 0;
  size_t text_end_ = 0;
  size_t lower_start_ = 0;
  size_t lower_end_ = 0;
};

// Making and freezing.
RepoPath empty_repo_path();
RepoPath repo_path_from_str(std::string_view text);
RepoPath repo_path_from_buffers(RepoPathBuf&& buffers);
RepoPathBuf repo_path_into_buffers(RepoPath&& path);
RepoPathBuf new_path_buffers();

// Growing a builder. The component is not examined: one holding "/" adds several components.
void push_path_component(RepoPathBuf& buffers, std::string_view component);
void pop_last_component(RepoPathBuf& buffers);

// Joining.
RepoPathBuf join_path(const RepoPath& path, std::string_view component);
RepoPath child_path(const RepoPath& path, std::string_view component);
RepoPathBuf append_to_path(const RepoPath& path, std::string_view suffix);
RepoPathBuf join_path_texts(std::string_view first, std::string_view second);
RepoPath repo_path_from_parts(std::string_view first, std::string_view second);
std::filesystem::path join_to_fs_path(const RepoPath& path, const std::filesystem::path& base);

// Reading a view. Returned texts point into the shared record: they stay valid while any path
// sharing that record lives.
inline std::string_view path_as_str(const RepoPath& path) { return path.text(); }
inline std::string_view lower_path_as_str(const RepoPath& path) { return path.lower(); }
std::string_view file_name_of_path(const RepoPath& path);
std::string_view lower_file_name_of_path(const RepoPath& path);
std::optional<std::string_view> parent_text_of_path(const RepoPath& path);
void parent_view(RepoPath& path);
std::string_view pop_first_component(RepoPath& path);
size_t path_depth(const RepoPath& path);

// Comparing. Paths order by the unsigned bytes of their case-preserved text, shorter first on a
// common prefix; a path therefore sorts before everything below it.
bool repo_path_less(const RepoPath& a, const RepoPath& b);
bool paths_overlap(std::string_view a, std::string_view b);
bool repo_paths_overlap(const RepoPath& a, const RepoPath& b);

// Collections. `minimize_paths` sorts the list (stably) and drops every path equal to or below an
// earlier kept one; a list naming the root gives none (the whole repository), an empty list an empty
// list. `reduce_to_top_paths` is the same with the root case an empty list as well.
std::optional<std::vector<RepoPath>> minimize_paths(std::vector<RepoPath> paths);
std::vector<RepoPath> reduce_to_top_paths(std::vector<RepoPath> paths);

// State of a walk over the prefixes of a sorted list of paths; stepped from the end of the list.
struct SortedPathWalk {
  std::vector<RepoPath> paths;
  RepoPathBuf prefix;
  RepoPathBuf last_yielded;
  RepoPath current;
  size_t taken = 0;
};

SortedPathWalk new_sorted_path_walk(std::vector<RepoPath> paths);

}  // namespace vesk::revision
