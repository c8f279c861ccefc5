// File hash: the content address of each file-system path the caller gives, in order. Small files
// are hashed whole; a file above one fragment goes through the fragment engine, which stores its
// fragments in the repository's content store on the way. The first failing path ends the call.
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/execution_context.h"
#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "base/io_error.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "error_set/file_hash_error.h"
#include "revision/content/storage_bridge.h"
#include "revision/content/store_call_options.h"
#include "storage/concurrency/permits.h"
#include "storage/write/write_content.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::FileHashError;
template <class T>
using HashResult = Result<T, FileHashError>;

// Content up to this size is hashed whole and not stored.
constexpr uint64_t kFragmentSizeThreshold = 0x40000;

struct FileMetadata {
  bool readable = false;
  bool regular = false;
  uint64_t size = 0;
  base::IoError error;
};

FileMetadata metadata_of(const std::string& path) {
  struct stat metadata {};
  if (::stat(path.c_str(), &metadata) != 0) return FileMetadata{false, false, 0, base::IoError::last_os_error()};
  return FileMetadata{true, S_ISREG(metadata.st_mode), uint64_t(metadata.st_size), {}};
}

base::IoResult<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::IoError::last_os_error());
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(base::IoError::last_os_error());
  return bytes;
}

error_set::Traced<FileHashError> invalid(std::string reason) {
  return error_set::new_traced<FileHashError>(error_set::InvalidArguments{std::move(reason)});
}

asio::awaitable<HashResult<base::Address>> hash_small(std::string path) {
  auto read = [path] { return read_file(path); };
  auto bytes = co_await base::run_blocking(std::move(read));
  if (!bytes) {
    co_return std::unexpected(error_set::trace_error_with_message<FileHashError>(
        error_set::new_string_error("read file: " + path), "hashing file"));
  }
  co_return base::hash_bytes_blake3(*bytes);
}

asio::awaitable<HashResult<base::Address>> hash_large(const revision::RepositoryRef& repository, std::string path) {
  auto storing = storage::write_file_content(path, revision::store_write_options(repository), base::Id16{},
                                             repository->immutable_store(),
                                             revision::to_partition(repository->repository_id()),
                                             storage::RemoteSource{}, storage::TrackerHandle{});
  auto stored = co_await std::move(storing);
  VESK_CO_TRY(content, forward<FileHashError>(std::move(stored), "hashing file"));
  co_return content.address.address;
}

// The address of the file's content as it is now: under a file permit its length is read again, so
// a file that grew past one fragment since the first look is hashed as large content. The fragment
// engine takes a permit of its own, so the large road gives this one back first.
asio::awaitable<HashResult<base::Address>> hash_content(const revision::RepositoryRef& repository,
                                                        const std::string& path) {
  std::optional<storage::FilePermit> permit = co_await storage::acquire_file_permit();
  auto query = [path] { return metadata_of(path); };
  const FileMetadata now = co_await base::run_blocking(std::move(query));
  if (!now.readable) {
    co_return std::unexpected(error_set::trace_error_with_message<FileHashError>(
        error_set::new_string_error("failed to query file metadata: " + path), "hashing file"));
  }
  if (now.size == 0) co_return base::Address{};
  if (now.size <= kFragmentSizeThreshold) co_return co_await hash_small(path);
  permit.reset();
  co_return co_await hash_large(repository, path);
}

void send_hash_event(std::string path, uint64_t size, const base::Address& address) {
  auto text = std::make_shared<const std::string>(std::move(path));
  VeskFileHashEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  data.size = size;
  std::memcpy(data.address.bytes, address.bytes.data(), sizeof data.address.bytes);
  send_record_event(VESK_EVENT_FILE_HASH, data, std::move(text));
}

asio::awaitable<HashResult<void>> hash_path(const revision::RepositoryRef& repository, std::string path) {
  auto query = [path] { return metadata_of(path); };
  const FileMetadata metadata = co_await base::run_blocking(std::move(query));
  if (!metadata.readable) {
    constexpr std::string_view kReason = "path does not exist or is not accessible";
    std::shared_ptr<ExecutionContext> context = try_current_execution_context();
    if (context == nullptr || !context->quiet()) {
      VESK_LOG_ERROR("vesk_revision::error", "{}: {} | IoError {{ code: {}, kind: {} }}", kReason,
                     metadata.error.text(), metadata.error.code.value(), metadata.error.code.message());
    }
    co_return std::unexpected(invalid(std::string(kReason)));
  }
  if (!metadata.regular) co_return std::unexpected(invalid("path is not a file"));
  auto hashed = co_await hash_content(repository, path);
  VESK_CO_TRY(address, std::move(hashed));
  send_hash_event(std::move(path), metadata.size, address);
  co_return HashResult<void>{};
}

asio::awaitable<CallOutcome> hash_in(revision::RepositoryRef repository, std::vector<std::string> paths) {
  for (std::string& path : paths) {
    auto hashed = co_await hash_path(repository, std::move(path));
    if (!hashed) co_return CallOutcome::from_error(hashed.error());
  }
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> file_hash(OperationCall& call, const VeskFileHashArgs& args) {
  RepositoryOperation operation = [paths = texts_of(args.paths)](revision::RepositoryRef repository) {
    return hash_in(std::move(repository), paths);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
