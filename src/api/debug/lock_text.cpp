// Debug text of the lock records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskLockFileAcquireArgs& r) {
  RecordWriter w(out, "VeskLockFileAcquireArgs");
  // Paths print in array order without quotes, so "a" and "b" give [a, b]; a null array gives [].
  w.text_list("paths", r.paths);
  w.text("branch", r.branch);
  w.finish();
}

// `path` is a single view here, so it prints without the brackets used for `paths` in the other
// lock records.
void append_debug_text(std::string& out, const VeskLockFileQueryArgs& r) {
  RecordWriter w(out, "VeskLockFileQueryArgs");
  w.text("branch", r.branch);
  w.text("owner", r.owner);
  w.text("path", r.path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskLockFileReleaseArgs& r) {
  RecordWriter w(out, "VeskLockFileReleaseArgs");
  w.text_list("paths", r.paths);
  w.text("branch", r.branch);
  // `owner` and `owner_id` are both string views, printed as they are; neither goes through the
  // hex form of id().
  w.text("owner", r.owner);
  w.text("owner_id", r.owner_id);
  w.finish();
}

void append_debug_text(std::string& out, const VeskLockFileStatusArgs& r) {
  RecordWriter w(out, "VeskLockFileStatusArgs");
  w.text_list("paths", r.paths);
  w.text("branch", r.branch);
  w.finish();
}

}  // namespace vesk::api
