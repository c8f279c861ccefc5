// The exports of the storage operations.
#include "api/exports/operation_exports.h"

VESK_OPERATIONS_STORAGE(VESK_DEFINE_OPERATION_EXPORTS)
