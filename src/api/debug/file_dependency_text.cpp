// Debug text of the file dependency records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskFileDependencyAddArgs& r) {
  RecordWriter w(out, "VeskFileDependencyAddArgs");
  w.text_list("paths", r.paths);
  w.text_list("dependencies", r.dependencies);
  w.text_list("tags", r.tags);
  w.u32_list("dep_counts", r.dep_counts);
  w.u32_list("tag_counts", r.tag_counts);
  w.number("force", r.force);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDependencyListArgs& r) {
  RecordWriter w(out, "VeskFileDependencyListArgs");
  w.text_list("paths", r.paths);
  w.text("revision", r.revision);
  w.number("recursive", r.recursive);
  w.number("reverse", r.reverse);
  w.text_list("tags", r.tags);
  w.number("depth_limit", r.depth_limit);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDependencyRemoveArgs& r) {
  RecordWriter w(out, "VeskFileDependencyRemoveArgs");
  w.text_list("paths", r.paths);
  w.text_list("dependencies", r.dependencies);
  w.text_list("tags", r.tags);
  w.u32_list("dep_counts", r.dep_counts);
  w.u32_list("tag_counts", r.tag_counts);
  w.finish();
}

}  // namespace vesk::api
