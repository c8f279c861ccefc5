#include "revision/util/join_failure.h"

namespace vesk::revision {

JoinFailure join_failure_of(base::JoinError error) {
  return JoinFailure(0, error == base::JoinError::Aborted ? JoinFailure::Kind::Cancelled
                                                          : JoinFailure::Kind::Panicked);
}

}  // namespace vesk::revision
