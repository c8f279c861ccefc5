// The exports of the layer operations.
#include "api/exports/operation_exports.h"
#include "api/layer/layer_bodies.h"

VESK_OPERATIONS_LAYER(VESK_DEFINE_OPERATION_EXPORTS)
