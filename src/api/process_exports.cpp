// The process-wide exports that stand alone or configure the library as a whole.
#include "api/log/log_sink.h"
#include "api/shutdown/library_shutdown.h"
#include "base/user_dirs.h"
#include "base/version.h"
#include "vesk/log.h"
#include "vesk/operations.h"
#include "vesk/process.h"

extern "C" {

const char* vesk_version(void) { return vesk::base::kVersionCString; }

const char* vesk_user_directory(void) { return vesk::base::user_directory_text(); }

uint32_t vesk_event_type(const VeskEvent* event) { return event == nullptr ? 0 : event->type; }

int32_t vesk_log_configure(const VeskLogConfig* config) {
  try {
    vesk::api::configure_logging(config);
  } catch (...) {
    // Logging never fails the host: whatever could not be set up stays off.
  }
  return 0;
}

int32_t vesk_shutdown(void) {
  try {
    vesk::api::shutdown_library();
  } catch (...) {
    // Nothing is reported: the library is as far shut down as it could get.
  }
  return 0;
}

}
