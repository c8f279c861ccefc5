// The exports of the link operations.
#include "api/exports/operation_exports.h"
#include "api/link/link_bodies.h"

VESK_OPERATIONS_LINK(VESK_DEFINE_OPERATION_EXPORTS)
