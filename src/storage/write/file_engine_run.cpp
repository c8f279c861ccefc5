#include "storage/write/file_engine_run.h"

#include <fmt/format.h>

#include "storage/concurrency/retry_backoff.h"
#include "storage/write/load_file.h"

namespace vesk::storage {

Task<StorageResult<StoredFragmentResult>> run_fragment_engine_on_file(std::string path, ContentToStore input,
                                                                      WholeFileRun small_file) {
  RetryBackoff backoff = file_retry_backoff();
  for (;;) {
    auto load = co_await FileLoad::open(path);
    std::error_code failure = load ? std::error_code() : load.error();
    if (load && load->size() == 0) co_return StoredFragmentResult{AddressWithId{Address{}, input.id}, Fragment{}, false};
    if (load && small_file && load->size() <= FRAGMENT_SIZE_THRESHOLD) {
      const ContentReader reader = load->reader();
      auto content = co_await read_all(reader);
      if (content) co_return co_await small_file(std::move(*content));
      failure = content.error();
    } else if (load) {
      auto failed = std::make_shared<std::error_code>();
      ContentToStore run = input;
      run.content = SharedBytes();
      run.reader = load->reader(failed);
      auto result = co_await run_fragment_engine(std::move(run));
      if (result || !*failed) co_return result;
      failure = *failed;
    }
    auto may_retry = co_await backoff_wait(backoff);
    if (!may_retry) {
      co_return std::unexpected(storage_internal_with_context(failure.message(), fmt::format("open file: {}", path)));
    }
  }
}

}  // namespace vesk::storage
