// The exports of the file operations.
#include "api/exports/operation_exports.h"
#include "api/file/file_stage_bodies.h"
#include "api/file/file_reset_bodies.h"

VESK_OPERATIONS_FILE(VESK_DEFINE_OPERATION_EXPORTS)
