/*
 * Each read here makes one storage-layer call, passing the repository's local store, the partition
 * derived from its repository id and a remote source made for that call alone. The calls differ in
 * where the content goes: a shared buffer, the caller's memory or a file. Storage errors come back
 * as immutable failures carrying one common context message, so callers cannot tell from that
 * message which form of read failed. The presence check stands apart: it makes no remote source
 * and reports a failed lookup as a plain false.
 */
#include "revision/content/immutable_read.h"

#include "error_set/messages/context.h"
#include "revision/content/content_file_write.h"
#include "revision/content/remote_session_source.h"
#include "storage/defragment/read_range_to_buffer.h"
#include "storage/read/read_content.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::immutable;

// Leaves the storage error unwrapped for the caller to put into context. The repository and
// address are references into the caller's coroutine frame, so they stay valid only because the
// caller awaits this task at once; running it detached would leave them dangling.
storage::Task<storage::StorageResult<storage::BufferRead>> read_content_range(ByteRange range,
                                                                             storage::StoreOptions options,
                                                                             const RepositoryRef& repository,
                                                                             const base::AddressWithId& address) {
  storage::RemoteSource remote = make_remote_session_source(repository);
  // Set on this call's own copy of the options, overriding the caller's choice, so the buffer
  // holds the content and not its compressed stored form.
  options.decompress = true;
  co_return co_await storage::read_range_to_buffer(options, repository->immutable_store(),
                                                   to_partition(repository->repository_id()),
                                                   address, range, std::move(remote));
}

}  // namespace

storage::Task<ImmutableResult<storage::SharedBytes>> read_immutable_content(ByteRange range,
                                                                            storage::StoreOptions options,
                                                                            RepositoryRef repository,
                                                                            base::AddressWithId address) {
  auto read = co_await read_content_range(range, options, repository, address);
  if (!read) co_return std::unexpected(immutable_failure(std::move(read.error()), msg::kReadingImmutableData));
  // The content is a member of the result, which co_return does not move by itself; without the
  // explicit move the buffer handle would be copied.
  co_return std::move(read->content);
}

// The stored form is fetched and its size checked against the destination before anything is
// decompressed or reassembled.
storage::Task<ImmutableResult<void>> read_immutable_content_into_buffer(ByteRange range,
                                                                        storage::StoreOptions options,
                                                                        RepositoryRef repository,
                                                                        std::span<uint8_t> destination,
                                                                        base::AddressWithId address) {
  storage::RemoteSource remote = make_remote_session_source(repository);
  // The options go through unchanged here, with decompress left as the caller set it. The span
  // does not own its memory, so the caller must keep the destination alive until this task has
  // finished.
  auto read = co_await storage::read_range_into_slice(options, repository->immutable_store(),
                                                      to_partition(repository->repository_id()), address, range,
                                                      destination, std::move(remote));
  if (!read) co_return std::unexpected(immutable_failure(std::move(read.error()), msg::kReadingImmutableData));
  co_return ImmutableResult<void>{};
}

storage::Task<ImmutableResult<void>> read_immutable_content_to_file(storage::StoreOptions options,
                                                                    RepositoryRef repository,
                                                                    std::string target,
                                                                    base::AddressWithId address) {
  storage::RemoteSource remote = make_remote_session_source(repository);
  // The target path is moved into the writer, so it is no longer available here for an error
  // message.
  auto written = co_await write_content_file(options, repository->immutable_store(),
                                             to_partition(repository->repository_id()),
                                             address, std::move(target), std::move(remote));
  if (!written) co_return std::unexpected(immutable_failure(std::move(written.error()), msg::kReadingImmutableData));
  co_return ImmutableResult<void>{};
}

storage::Task<ImmutableResult<FileStamp>> read_immutable_content_to_mode_file(storage::StoreOptions options,
                                                                          RepositoryRef repository,
                                                                          std::string target,
                                                                          base::AddressWithId address,
                                                                          bool executable) {
  storage::RemoteSource remote = make_remote_session_source(repository);
  auto written = co_await write_finished_content_file(options, repository->immutable_store(),
                                                      to_partition(repository->repository_id()), address,
                                                      std::move(target), std::move(remote),
                                                      ContentFileFinish{executable});
  if (!written) co_return std::unexpected(immutable_failure(std::move(written.error()), msg::kReadingImmutableData));
  // The stamp comes with the result of the write itself, so no second lookup by name is made here
  // that could see a file replaced in the meantime.
  co_return written->stamp;
}

storage::Task<bool> has_local_payload(RepositoryRef repository, base::AddressWithId address) {
  auto answer = co_await repository->immutable_store()->query(
      to_partition(repository->repository_id()), address, storage::QueryMatch::MatchHash);
  // The order matters: the answer may be read only once the lookup is known to have succeeded. An
  // entry that matches but lacks the local-payload flag gives false, so a known header alone does
  // not count as a held payload.
  co_return answer && answer->match != storage::QueryMatch::MatchNone &&
      answer->header.has(storage::kEntryPayloadLocal);
}

}  // namespace vesk::revision
