/* Process-wide exports: version, per-user directory, event type and the process-wide settings. */
#ifndef VESK_PROCESS_H
#define VESK_PROCESS_H

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The library's version, "0.8.5+312". The same static NUL-terminated text on every call; never free it. */
VESK_EXPORT const char* vesk_version(void);

/** The library's per-user configuration directory as a NUL-terminated UTF-8 path, computed at the
 *  first call and the same pointer for the life of the process; never free it. Empty when the platform
 *  gives no home directory or the path contains a NUL byte. The directory is not created. */
VESK_EXPORT const char* vesk_user_directory(void);

/** The type of an event (the u32 at its offset 0); 0 for a null event. */
VESK_EXPORT uint32_t vesk_event_type(const VeskEvent* event);

#ifdef __cplusplus
}
#endif

#endif /* VESK_PROCESS_H */
