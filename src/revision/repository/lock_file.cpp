/*
 * Unlocks and closes a held descriptor on destruction, skipping a negative one.
 */
#include "revision/repository/lock_file.h"

#include <sys/file.h>
#include <unistd.h>

namespace vesk::revision {

LockFile::~LockFile() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace vesk::revision
