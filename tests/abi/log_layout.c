/* Layout of the log configuration record. */
#include <stddef.h>

#include "vesk/log.h"

/* Stops the build if the log configuration record changes its size or moves a checked field. */
_Static_assert(sizeof(VeskLogConfig) == 56, "VeskLogConfig size");
_Static_assert(offsetof(VeskLogConfig, enabled) == 0, "enabled");
_Static_assert(offsetof(VeskLogConfig, directory) == 8, "directory");
_Static_assert(offsetof(VeskLogConfig, file_prefix) == 24, "file_prefix");
/* Twelve bytes lie between here and max_files at 52. */
_Static_assert(offsetof(VeskLogConfig, reserved1) == 40, "reserved1");
_Static_assert(offsetof(VeskLogConfig, max_files) == 52, "max_files");
