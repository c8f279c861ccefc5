/* Logging of the library: where log lines go, and the type 4 events that carry log records to the
 * callback of the call that wrote them. Sizes and offsets are part of the interface. */
#ifndef VESK_LOG_H
#define VESK_LOG_H

#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** What vesk_log_configure reads (56 bytes). */
typedef struct VeskLogConfig {
  uint8_t enabled;            /**< not 0: also write log lines to a file */
  uint8_t reserved0;          /**< read, no effect */
  uint8_t padding0[6];
  VeskStringView directory;   /**< directory of the log files; empty: "logs" in the per-user data directory */
  VeskStringView file_prefix; /**< first part of the log file names; empty: "vesk" */
  uint32_t reserved1;         /**< read, no effect */
  uint32_t reserved2;         /**< read, no effect */
  uint32_t reserved3;         /**< read, no effect */
  uint32_t max_files;         /**< how many log files the rotation keeps; 0: 8 */
} VeskLogConfig;

/** Switches logging on: records of level 2 (debug) and above are written as lines to the log file
 *  (when `enabled`) and reach the callback of the call that wrote them as type 4 events. May be called
 *  again; only the first call that opens a log file chooses it. A null `config` installs the events
 *  only. Always returns 0. */
VESK_EXPORT int32_t vesk_log_configure(const VeskLogConfig* config);

#ifdef __cplusplus
}
#endif

#endif /* VESK_LOG_H */
