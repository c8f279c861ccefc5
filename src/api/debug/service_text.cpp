// Debug text of the service records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskServiceStartArgs&) { out += "VeskServiceStartArgs"; }

void append_debug_text(std::string& out, const VeskServiceStopArgs& r) {
  RecordWriter w(out, "VeskServiceStopArgs");
  w.number("stop_flag", r.stop_flag);
  w.finish();
}

}  // namespace vesk::api
