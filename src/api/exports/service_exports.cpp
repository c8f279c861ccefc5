// The exports of the service operations.
#include "api/exports/operation_exports.h"

VESK_OPERATIONS_SERVICE(VESK_DEFINE_OPERATION_EXPORTS)
