// The exports of the storage operations.
#include "api/exports/operation_exports.h"
#include "api/storage/storage_bodies.h"

VESK_OPERATIONS_STORAGE(VESK_DEFINE_OPERATION_EXPORTS)
