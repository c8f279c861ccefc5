/*
 * Tries the cheap answer first: a path or name that stat finds is returned as given, and
 * directories are read only otherwise. The path search walks down from the base, asking
 * find_case_variations_blocking about one component at a time. A single match extends both the
 * directory and the result; several matches hand the remaining components to resolve_by_forking,
 * which starts the path search again below each candidate. Names are validated before any
 * file-system call is made with them.
 */
#include "revision/util/case_variation.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>

#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "revision/path/node_name.h"
#include "revision/util/lower_case.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kTarget = "vesk_revision::util::fs";
constexpr std::string_view kNoMatch = "Matching file not found";

struct VariantDirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Any failing stat counts as absence, so a dangling link does not exist here.
bool exists_following_links(const std::filesystem::path& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

void log_variations(std::string_view name, const std::filesystem::path& dir,
                    const std::vector<std::string>& variations) {
  // Leaves before the message is put together, which would be wasted work with debug logging off.
  if (!base::log_level_passes(base::LogLevel::Debug)) return;
  if (variations.size() == 1) {
    VESK_LOG_DEBUG(kTarget, "Found case variations for file {} in path {}: {}", name, dir.native(),
                   variations.front());
    return;
  }
  std::string message =
      fmt::format("Found case variations for file {} in path {}:", name, dir.native());
  for (const std::string& variation : variations) message.append("\n  ").append(variation);
  VESK_LOG_DEBUG(kTarget, "{}", message);
}

// Tries every variation with the rest of the path; exactly one may lead to it.
IoResult<std::string> resolve_by_forking(const std::filesystem::path& dir, RepoPathBuf result,
                                         const std::vector<std::string>& variations,
                                         const RepoPath& rest, const RepoPath& whole,
                                         const std::filesystem::path& base) {
  // For "src/main.c" with "Src" and "SRC" on disk, `rest` is "main.c" and is searched for below
  // both. If only "SRC" leads to it, the result is "SRC/main.c"; if both do, the path is
  // ambiguous.
  bool found = false;
  for (const std::string& variation : variations) {
    std::filesystem::path sub = dir / variation;
    VESK_LOG_DEBUG(kTarget, "Fork case variation check for {} in {}", rest.text(), sub.native());
    // Calls back into the path search, which may fork again further down. `rest` has lost at least
    // one component by then, so the recursion ends.
    auto below = find_path_case_variation_blocking(sub, rest);
    if (!below) {
      VESK_LOG_DEBUG(kTarget, "Fork found NO case variation for {} in {}", rest.text(), sub.native());
      continue;
    }
    // The loop goes on after a first success just to detect a second one. This check must precede
    // the pushes below, or the second match would be appended to the first.
    if (found) {
      VESK_LOG_DEBUG(kTarget, "Found ambiguous path case variations for {}", whole.text());
      return std::unexpected(IoError::other(
          fmt::format("Ambiguous case variations found for path {}", whole.text())));
    }
    found = true;
    push_path_component(result, variation);
    push_path_component(result, *below);
    VESK_LOG_DEBUG(kTarget, "Fork found case variation {} for {} in {}", *below, rest.text(),
                   sub.native());
  }
  if (!found) return std::unexpected(IoError::not_found(std::string(kNoMatch)));
  VESK_LOG_DEBUG(kTarget, "Found full path case variation {} for path {} in path {}", result.text,
                 whole.text(), base.native());
  return std::move(result.text);
}

// Takes its own copy because popping consumes the path; the caller's stays whole. A root path has
// no components and passes.
bool has_only_valid_names(RepoPath rest) {
  while (!rest.is_root()) {
    if (!is_valid_node_name(pop_first_component(rest))) return false;
  }
  return true;
}

}  // namespace

IoResult<std::vector<std::string>> find_case_variations_blocking(const std::filesystem::path& dir,
                                                                 std::string_view name) {
  // A name that could step out of `dir` ("..", "a/b") is never looked up.
  if (!is_valid_node_name(name)) return std::unexpected(IoError::not_found(std::string(kNoMatch)));
  if (exists_following_links(dir / name)) return std::vector<std::string>{std::string(name)};
  std::string wanted = to_lower_case(name);
  std::unique_ptr<DIR, VariantDirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return std::unexpected(IoError::last_os_error());
  std::vector<std::string> variations;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(IoError::last_os_error());
      break;
    }
    std::string entry_name = base::utf8_lossy(entry->d_name);
    // Reached when stat failed but the entry is listed, as with a dangling link. The exact
    // spelling then wins over any variations already collected.
    if (entry_name == name) return std::vector<std::string>{std::move(entry_name)};
    // Asked for "README", the entries "Readme" and "readme" both become "readme" and both are
    // kept, in directory order.
    if (to_lower_case(entry_name) == wanted) variations.push_back(std::move(entry_name));
  }
  if (variations.empty()) {
    VESK_LOG_DEBUG(kTarget, "Found NO case variation for file {} in path {}", name, dir.native());
    return std::unexpected(IoError::not_found(std::string(kNoMatch)));
  }
  log_variations(name, dir, variations);
  return variations;
}

IoResult<std::string> find_path_case_variation_blocking(const std::filesystem::path& base,
                                                        const RepoPath& path) {
  // Checks the whole path up front, because the stat that follows joins it to `base` in one go and
  // would otherwise follow a "..".
  if (!has_only_valid_names(path)) return std::unexpected(IoError::not_found(std::string(kNoMatch)));
  if (exists_following_links(join_to_fs_path(path, base))) return std::string(path.text());
  std::filesystem::path dir = base;
  RepoPath rest = path;
  RepoPathBuf result = new_path_buffers();
  while (!rest.is_root()) {
    std::string component(pop_first_component(rest));
    auto variations = find_case_variations_blocking(dir, component);
    if (!variations) return std::unexpected(variations.error());
    // With "Src/main.c" on disk and "src/Main.c" asked for, the first round moves `dir` to "Src"
    // and the second appends "main.c", giving "Src/main.c".
    if (variations->size() == 1) {
      dir /= variations->front();
      push_path_component(result, variations->front());
      continue;
    }
    // At the last component nothing is left that could tell the candidates apart: "A.txt" and
    // "a.TXT" both match "a.txt", so the search fails instead of picking one.
    if (rest.is_root()) {
      VESK_LOG_DEBUG(kTarget, "Found ambiguous path case variations for {}", path.text());
      return std::unexpected(
          IoError::other(fmt::format("Ambiguous case variations for path {}", path.text())));
    }
    // `dir` is still the parent of the candidates here. The fork resolves everything that remains,
    // so the walk does not resume.
    return resolve_by_forking(dir, std::move(result), *variations, rest, path, base);
  }
  VESK_LOG_DEBUG(kTarget, "Found full path case variation {} for path {} in path {}", result.text,
                 path.text(), base.native());
  return std::move(result.text);
}

asio::awaitable<IoResult<std::vector<std::string>>> find_case_variations(std::filesystem::path dir,
                                                                         std::string name) {
  // The references reach parameters held by value in this coroutine's frame, which stays suspended
  // while the pool runs the call; reference parameters could outlive the caller's temporaries.
  co_return co_await base::run_blocking([&] { return find_case_variations_blocking(dir, name); });
}

asio::awaitable<IoResult<std::string>> find_path_case_variation(std::filesystem::path base,
                                                                RepoPath path) {
  co_return co_await base::run_blocking([&] { return find_path_case_variation_blocking(base, path); });
}

}  // namespace vesk::revision
