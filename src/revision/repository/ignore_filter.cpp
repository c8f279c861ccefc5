#include "revision/repository/ignore_filter.h"

#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include "base/runtime/blocking.h"

namespace vesk::revision {
namespace {

// True when an entry of any kind is at `path` and its metadata can be read.
bool entry_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::status(path, error));
}

// ".veskignore" wins whenever it is there, even when it is no readable file; ".zubignore" is read
// only in its absence.
std::filesystem::path ignore_file_path(const std::filesystem::path& root) {
  std::filesystem::path preferred = root / ".veskignore";
  if (entry_exists(preferred)) return preferred;
  std::filesystem::path alternative = root / ".zubignore";
  if (entry_exists(alternative)) return alternative;
  return preferred;
}

std::filesystem::path view_file_path(const std::filesystem::path& root) {
  return root / (uses_default_repository_dir(root) ? ".vesk" : ".zub") / "view";
}

}  // namespace

std::optional<FilterPairRef> load_ignore_filter_blocking(const std::filesystem::path& root) {
  const std::filesystem::path view_path = view_file_path(root);
  auto ignore = load_filter_file(ignore_file_path(root));
  if (!ignore) return std::nullopt;
  // Both repository directory names are excluded whichever one this repository uses.
  add_builtin_exclusions(*ignore);
  auto view = load_filter_file(view_path);
  if (!view) return std::nullopt;
  return std::make_shared<const FilterPair>(FilterPair{std::move(*ignore), std::move(*view)});
}

asio::awaitable<std::optional<FilterPairRef>> load_ignore_filter(std::filesystem::path root) {
  // A failure to allocate is one more error that leaves the caller without rules.
  try {
    co_return co_await base::run_blocking([&root] { return load_ignore_filter_blocking(root); });
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

}  // namespace vesk::revision
