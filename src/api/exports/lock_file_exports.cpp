// The exports of the lock file operations.
#include "api/exports/operation_exports.h"
#include "api/lock_file/lock_file_bodies.h"

VESK_OPERATIONS_LOCK_FILE(VESK_DEFINE_OPERATION_EXPORTS)
