/*
 * Each attempt opens the file afresh and ends in an empty result, the caller's small-file path or
 * an engine run. Failed opens and reads go to the backoff at the loop's end; other errors return
 * at once.
 */
#include "storage/write/file_engine_run.h"

#include <fmt/format.h>

#include "storage/concurrency/retry_backoff.h"
#include "storage/write/load_file.h"

namespace vesk::storage {

Task<StorageResult<StoredFragmentResult>> run_fragment_engine_on_file(std::string path, ContentToStore input,
                                                                      WholeFileRun small_file,
                                                                      std::optional<struct stat>* after_read) {
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    // A file of one fragment is opened and read by one blocking job.
    auto opened =
        co_await FileLoad::open_reading_whole(path, small_file ? FRAGMENT_SIZE_THRESHOLD : 0, after_read != nullptr);
    std::error_code failure = opened ? std::error_code() : opened.error();
    if (opened && opened->load.size() == 0) {
      co_return StoredFragmentResult{AddressWithId{Address{}, input.id}, Fragment{}, false};
    }
    // Without `small_file`, even a file of one fragment goes to the engine.
    if (opened && small_file && opened->load.size() <= FRAGMENT_SIZE_THRESHOLD) {
      if (opened->whole) {
        if (after_read != nullptr) *after_read = opened->after_read;
        co_return co_await small_file(std::move(*opened->whole));
      }
      failure = opened->read_failure;
    } else if (opened) {
      auto failed = std::make_shared<std::error_code>();
      // `input` is copied, not moved, because a later attempt needs it again.
      ContentToStore run = input;
      run.content = SharedBytes();
      run.reader = opened->load.reader(failed);
      auto result = co_await run_fragment_engine(std::move(run));
      // The engine replaces a read error with a general load failure, so `failed` carries the real
      // code; while it is unset, the engine's error is final and not retried.
      if (result || !*failed) co_return result;
      failure = *failed;
    }
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(storage_io_failure(failure, fmt::format("open file: {}", path)));
    }
  }
}

}  // namespace vesk::storage
