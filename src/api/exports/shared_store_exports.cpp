// The exports of the shared store operations.
#include "api/exports/operation_exports.h"

VESK_OPERATIONS_SHARED_STORE(VESK_DEFINE_OPERATION_EXPORTS)
