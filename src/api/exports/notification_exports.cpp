// The exports of the notification operations.
#include "api/exports/operation_exports.h"
#include "api/notification/notification_bodies.h"

VESK_OPERATIONS_NOTIFICATION(VESK_DEFINE_OPERATION_EXPORTS)
