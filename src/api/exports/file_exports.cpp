// The exports of the file operations.
#include "api/exports/operation_exports.h"
#include "api/metadata/metadata_bodies.h"

VESK_OPERATIONS_FILE(VESK_DEFINE_OPERATION_EXPORTS)
