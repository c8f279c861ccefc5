// Debug text of the revision records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskRevisionAmendArgs& r) {
  RecordWriter w(out, "VeskRevisionAmendArgs");
  w.text("message", r.message);
  w.finish();
}

// Link and layer paths and their messages are independent arrays. The text does not join a path to
// its message: two paths and one message print as [a, b] and [m], so the reader has to compare
// positions and lengths.
void append_debug_text(std::string& out, const VeskRevisionCommitArgs& r) {
  RecordWriter w(out, "VeskRevisionCommitArgs");
  w.text("message", r.message);
  w.text("link", r.link);
  w.text_list("link_paths", r.link_paths);
  w.text_list("link_messages", r.link_messages);
  w.text("layer", r.layer);
  w.text_list("layer_paths", r.layer_paths);
  w.text_list("layer_messages", r.layer_messages);
  w.number("stats", r.stats);
  w.finish();
}

// The two revisions differ only by field name in the text. Both arguments have the same type, so
// swapping them here would compile and give a misleading line.
void append_debug_text(std::string& out, const VeskRevisionDiffArgs& r) {
  RecordWriter w(out, "VeskRevisionDiffArgs");
  w.text("revision_source", r.revision_source);
  w.text("revision_target", r.revision_target);
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionFindArgs& r) {
  RecordWriter w(out, "VeskRevisionFindArgs");
  w.text("key", r.key);
  w.text("value", r.value);
  // The first argument is the printed label and the last the record's own field; both happen to
  // share the name of the writer's method.
  w.number("number", r.number);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionHistoryArgs& r) {
  RecordWriter w(out, "VeskRevisionHistoryArgs");
  w.text("revision", r.revision);
  w.text("branch", r.branch);
  // `date` prints as the raw integer, with no conversion to a calendar form.
  w.number("date", r.date);
  w.number("length", r.length);
  w.number("only_branch", r.only_branch);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionInfoArgs& r) {
  RecordWriter w(out, "VeskRevisionInfoArgs");
  w.text("revision", r.revision);
  w.number("delta", r.delta);
  // `metadata` is a number in this record, whereas the layer add record has a text field of the
  // same name.
  w.number("metadata", r.metadata);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionMetadataClearArgs&) { out += "VeskRevisionMetadataClearArgs"; }

// Key and revision are both printed even when empty, so a lookup without a revision shows the
// `revision` label with nothing after it.
void append_debug_text(std::string& out, const VeskRevisionMetadataGetArgs& r) {
  RecordWriter w(out, "VeskRevisionMetadataGetArgs");
  w.text("key", r.key);
  w.text("revision", r.revision);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionMetadataListArgs& r) {
  RecordWriter w(out, "VeskRevisionMetadataListArgs");
  w.text("revision", r.revision);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionMetadataSetArgs& r) {
  RecordWriter w(out, "VeskRevisionMetadataSetArgs");
  w.text_list("keys", r.keys);
  // Values are copied byte for byte whatever their entry in `formats` says; a format does not
  // change how its value is written.
  w.text_list("values", r.values);
  // Formats 1 and 2 print as [Numeric, String]. A value of 3 or more keeps its number, as in
  // MetadataFormat(3), so an unnamed value is still visible.
  w.format_list("formats", r.formats);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRestoreArgs& r) {
  RecordWriter w(out, "VeskRevisionRestoreArgs");
  w.text("message", r.message);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRevertAbortArgs&) { out += "VeskRevisionRevertAbortArgs"; }

// `no_commit` keeps its negative sense: 1 in the text means the switch is set, not that a commit
// is made.
void append_debug_text(std::string& out, const VeskRevisionRevertArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertArgs");
  w.text("revision", r.revision);
  w.text("message", r.message);
  w.number("no_commit", r.no_commit);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRevertResolveArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertResolveArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

// This record and its neighbours for resolve, theirs, restart and unresolve all hold just `paths`,
// so the record name is the only thing that tells their texts apart. It must match the parameter
// type.
void append_debug_text(std::string& out, const VeskRevisionRevertResolveMineArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertResolveMineArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRevertResolveTheirsArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertResolveTheirsArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRevertRestartArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertRestartArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionRevertUnresolveArgs& r) {
  RecordWriter w(out, "VeskRevisionRevertUnresolveArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

// `revision` may be empty and is then shown without a value. The dependency fields print in the
// same order as in the clone record, and the depth limit appears whether or not
// `dependency_recursive` is set.
void append_debug_text(std::string& out, const VeskRevisionSyncArgs& r) {
  RecordWriter w(out, "VeskRevisionSyncArgs");
  w.text("revision", r.revision);
  w.number("forward_changes", r.forward_changes);
  w.number("reset", r.reset);
  w.text_list("root_files", r.root_files);
  w.text_list("dependency_tags", r.dependency_tags);
  w.number("dependency_recursive", r.dependency_recursive);
  w.number("dependency_depth_limit", r.dependency_depth_limit);
  w.finish();
}

}  // namespace vesk::api
