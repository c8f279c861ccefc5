// The exports of the auth operations.
#include "api/auth/auth_bodies.h"
#include "api/exports/operation_exports.h"

VESK_OPERATIONS_AUTH(VESK_DEFINE_OPERATION_EXPORTS)
