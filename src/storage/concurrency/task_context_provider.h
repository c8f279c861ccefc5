// The process-wide hook through which the content store's background tasks (compaction, eviction)
// find the context of the operation that started them. Set once; later calls change nothing.
// Thread-safe.
#pragma once

#include "base/runtime/task_context.h"

namespace vesk::storage {

using TaskContextProvider = base::TaskContext (*)();

// Stores `provider` when none is stored yet; true when this call stored it.
bool set_task_context_provider(TaskContextProvider provider);
// The context the provider gives, or none without a provider.
base::TaskContext provided_task_context();

}  // namespace vesk::storage
