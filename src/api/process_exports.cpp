// The process-wide exports that stand alone.
#include "base/user_dirs.h"
#include "base/version.h"
#include "vesk/process.h"

extern "C" {

const char* vesk_version(void) { return vesk::base::kVersionCString; }

const char* vesk_user_directory(void) { return vesk::base::user_directory_text(); }

uint32_t vesk_event_type(const VeskEvent* event) { return event == nullptr ? 0 : event->type; }

}
