// The exports of the service operations.
#include "api/exports/operation_exports.h"
#include "api/frame/service_body.h"

VESK_OPERATIONS_SERVICE(VESK_DEFINE_OPERATION_EXPORTS)
