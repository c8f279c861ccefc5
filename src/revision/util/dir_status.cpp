#include "revision/util/dir_status.h"

#include <dirent.h>

#include <memory>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "revision/util/hashing.h"

namespace vesk::revision {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

bool is_dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

FileStatus status_of(const struct stat& metadata, std::string_view raw_name) {
  std::string name = base::utf8_lossy(raw_name);
  uint64_t hash = hash_name_casefolded(name);
  return FileStatus{metadata, std::move(name), hash};
}

void list_directory(const std::filesystem::path& dir, base::Sender<FileStatus>& sender) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(dir.c_str()));
  if (!listing) return;
  while (dirent* entry = ::readdir(listing.get())) {
    if (is_dot_or_dot_dot(entry->d_name)) continue;
    auto metadata = entry_metadata_follow(dir, entry->d_name);
    if (!metadata) continue;
    // A receiver that has gone drops the record; the listing still runs to its end.
    sender.try_send(status_of(*metadata, entry->d_name));
  }
}

}  // namespace

std::optional<struct stat> entry_metadata_follow(const std::filesystem::path& dir, std::string_view name) {
  std::filesystem::path full = dir / name;
  struct stat metadata;
  if (::lstat(full.c_str(), &metadata) != 0) return std::nullopt;
  if (!S_ISLNK(metadata.st_mode)) return metadata;
  if (::stat(full.c_str(), &metadata) != 0) return std::nullopt;
  return metadata;
}

FileStatusStream spawn_fs_blocking(std::filesystem::path dir) {
  auto [sender, receiver] = base::unbounded_channel<FileStatus>();
  auto shared_sender = std::make_shared<base::Sender<FileStatus>>(std::move(sender));
  base::spawn_blocking([dir = std::move(dir), shared_sender]() mutable {
    list_directory(dir, *shared_sender);
    shared_sender.reset();
  });
  return std::move(receiver);
}

PathStatus stat_path(std::filesystem::path path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0) return MissingStatus{};
  if (S_ISREG(metadata.st_mode)) return status_of(metadata, path.filename().native());
  if (S_ISDIR(metadata.st_mode)) return DirectoryStatus{metadata, spawn_fs_blocking(std::move(path))};
  return MissingStatus{};
}

}  // namespace vesk::revision
