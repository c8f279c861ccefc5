// The exports of the file dependency operations.
#include "api/exports/operation_exports.h"
#include "api/dependency/dependency_bodies.h"

VESK_OPERATIONS_FILE_DEPENDENCY(VESK_DEFINE_OPERATION_EXPORTS)
