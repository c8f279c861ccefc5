// Debug text of the shared store records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskSharedStoreCreateArgs& r) {
  RecordWriter w(out, "VeskSharedStoreCreateArgs");
  // Goes through url() so that user info is replaced by the mark; `path` is copied as it is.
  w.url("remote_url", r.remote_url);
  w.text("path", r.path);
  w.number("make_default", r.make_default);
  w.finish();
}

void append_debug_text(std::string& out, const VeskSharedStoreInfoArgs&) { out += "VeskSharedStoreInfoArgs"; }

// Has one field, so it needs a writer and finish(), unlike the info record above, which prints
// only its name.
void append_debug_text(std::string& out, const VeskSharedStoreSetUseAutomaticallyArgs& r) {
  RecordWriter w(out, "VeskSharedStoreSetUseAutomaticallyArgs");
  w.number("enabled", r.enabled);
  w.finish();
}

}  // namespace vesk::api
