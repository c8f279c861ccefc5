// Debug text of the link records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

// An empty `link`, `link_path`, `source_path` or `pin` still prints its field name, with no value
// after it, so the reader can see that it was empty rather than left out.
void append_debug_text(std::string& out, const VeskLinkAddArgs& r) {
  RecordWriter w(out, "VeskLinkAddArgs");
  w.text("link", r.link);
  w.text("link_path", r.link_path);
  w.text("source_path", r.source_path);
  w.text("pin", r.pin);
  w.number("disable_branching", r.disable_branching);
  w.finish();
}

void append_debug_text(std::string& out, const VeskLinkListArgs&) { out += "VeskLinkListArgs"; }

void append_debug_text(std::string& out, const VeskLinkRemoveArgs& r) {
  RecordWriter w(out, "VeskLinkRemoveArgs");
  w.text("link_path", r.link_path);
  w.finish();
}

// Has the same `link_path` and `pin` fields as the add record; the record name tells them apart.
void append_debug_text(std::string& out, const VeskLinkUpdateArgs& r) {
  RecordWriter w(out, "VeskLinkUpdateArgs");
  w.text("link_path", r.link_path);
  w.text("pin", r.pin);
  w.finish();
}

}  // namespace vesk::api
