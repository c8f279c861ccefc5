// The exports of the shared store operations.
#include "api/exports/operation_exports.h"
#include "api/shared_store/shared_store_bodies.h"

VESK_OPERATIONS_SHARED_STORE(VESK_DEFINE_OPERATION_EXPORTS)
