// Debug text of the layer records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

// The text() calls append straight to `out`, so their order here is the field order of the output.
// A reader of the text sees `target_path` first.
void append_debug_text(std::string& out, const VeskLayerAddArgs& r) {
  RecordWriter w(out, "VeskLayerAddArgs");
  w.text("target_path", r.target_path);
  w.text("source_repository", r.source_repository);
  w.text("source_path", r.source_path);
  w.text("metadata", r.metadata);
  w.finish();
}

void append_debug_text(std::string& out, const VeskLayerListArgs&) { out += "VeskLayerListArgs"; }

void append_debug_text(std::string& out, const VeskLayerRemoveArgs& r) {
  RecordWriter w(out, "VeskLayerRemoveArgs");
  w.text("target_path", r.target_path);
  w.text("source_repository", r.source_repository);
  // number() takes a uint64_t, so `purge` is passed on as a number.
  w.number("purge", r.purge);
  w.finish();
}

}  // namespace vesk::api
