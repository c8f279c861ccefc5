/*
 * Turns the value of a file-backed metadata entry into stored content in three separate steps:
 * find the path, read the file on the blocking pool, store the bytes. The caller runs them in that
 * order and passes each result on.
 */
#include "revision/metadata/metadata_payload.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "error_set/traced_text.h"
#include "revision/content/store_call_options.h"
#include "revision/path/resolve.h"

namespace vesk::revision {
namespace {

std::expected<std::vector<uint8_t>, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<uint8_t> content;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first because `close` may overwrite `errno`.
      const int error = errno;
      ::close(fd);
      return std::unexpected(std::error_code(error, std::system_category()));
    }
    if (got == 0) break;
    content.insert(content.end(), chunk, chunk + got);
  }
  ::close(fd);
  return content;
}

}  // namespace

MetadataResult<std::filesystem::path> metadata_payload_path(const RepositoryContext& repository,
                                                            std::span<const uint8_t> value,
                                                            std::string_view path_context) {
  const std::string text =
      base::utf8_lossy(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  // Returned before the working tree is looked up, so an absolute path works in a context that has
  // none.
  if (text.starts_with('/')) return std::filesystem::path(text);
  auto root = working_tree_path(repository);
  if (!root) {
    return std::unexpected(error_set::new_traced<error_set::MetadataError>(
        error_set::InvalidArguments{error_set::traced_to_string(root.error())}));
  }
  auto resolved = repo_path_from_fs_path(root->string(), text);
  VESK_TRY(path, forward<error_set::MetadataError>(std::move(resolved), path_context));
  return join_repo_path(*root, path);
}

asio::awaitable<std::expected<std::vector<uint8_t>, std::error_code>> read_metadata_payload(
    std::filesystem::path path) {
  // The path is moved into the job, which therefore owns what it reads on the other thread.
  auto reading = base::run_blocking([path = std::move(path)] { return read_whole_file(path); });
  co_return co_await std::move(reading);
}

asio::awaitable<ImmutableResult<StoredObject>> store_metadata_payload(RepositoryRef repository,
                                                                      std::vector<uint8_t> content) {
  // The vector moves into shared ownership and `bytes` views it together with its owner, so the
  // content stays alive during the write without being copied here.
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(content));
  auto bytes = storage::SharedBytes::with_owner(owned, std::span<const uint8_t>(*owned));
  // Must come before the next line, which moves `repository` away.
  auto options = store_write_options(repository);
  auto writing = write_immutable_content(options, std::move(repository), std::move(bytes), base::Id16{});
  co_return co_await std::move(writing);
}

}  // namespace vesk::revision
