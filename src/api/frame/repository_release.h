// The last look at a call's repository handle when the operation has finished: a handle that
// something still holds strongly is reported as a warning (the call's result is not changed), then
// the call's weak reference is dropped. Safe from any task; the handle itself is not touched.
#pragma once

#include <memory>

namespace vesk::api {

// Writes "Repository has strong reference remaining after completion" (warning, target vesk::call).
void warn_repository_still_held();

template <class Repository>
void release_repository_after_call(std::weak_ptr<Repository>& repository) {
  if (repository.use_count() > 0) warn_repository_still_held();
  repository.reset();
}

}  // namespace vesk::api
