// The fragment engine run over a working-tree file as it is read, rather than over a copy of the
// whole file in memory: large files are cut, addressed and stored segment by segment. A failed open
// or read is retried, the file opened again, as often as the file retry policy allows. Safe from
// any task.
#pragma once

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "storage/write/fragment_engine.h"

namespace vesk::storage {

// What a caller does with a file of at most one fragment's size, read whole, instead of running the
// engine over it.
using WholeFileRun = std::function<Task<StorageResult<StoredFragmentResult>>(SharedBytes content)>;

// `input` gives everything but the content. An empty file gives the zero address. When the retries
// are spent, the last failure is reported with the context "open file: {path}". With `after_read`,
// a file read whole by one job has the file's metadata, taken by that job after the read, put there
// (left empty for other files).
Task<StorageResult<StoredFragmentResult>> run_fragment_engine_on_file(std::string path, ContentToStore input,
                                                                      WholeFileRun small_file,
                                                                      std::optional<struct stat>* after_read = nullptr);

}  // namespace vesk::storage
