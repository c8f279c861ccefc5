// Debug text of the branch records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskBranchArchiveArgs& r) {
  RecordWriter w(out, "VeskBranchArchiveArgs");
  w.text("branch", r.branch);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchCreateArgs& r) {
  RecordWriter w(out, "VeskBranchCreateArgs");
  w.text("branch", r.branch);
  w.text("category", r.category);
  w.text("id", r.id);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchDiffArgs& r) {
  RecordWriter w(out, "VeskBranchDiffArgs");
  w.text("source", r.source);
  w.text("target", r.target);
  w.text("path", r.path);
  w.number("auto_resolve", r.auto_resolve);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchInfoArgs& r) {
  RecordWriter w(out, "VeskBranchInfoArgs");
  w.text("branch", r.branch);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchListArgs& r) {
  RecordWriter w(out, "VeskBranchListArgs");
  w.number("archived", r.archived);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeAbortArgs& r) {
  RecordWriter w(out, "VeskBranchMergeAbortArgs");
  w.text("link", r.link);
  w.number("ignore_links", r.ignore_links);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeIntoArgs& r) {
  RecordWriter w(out, "VeskBranchMergeIntoArgs");
  w.text("branch", r.branch);
  w.id("branch_id", r.branch_id);
  w.text("message", r.message);
  w.text("link", r.link);
  w.number("ignore_links", r.ignore_links);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeResolveArgs& r) {
  RecordWriter w(out, "VeskBranchMergeResolveArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeResolveMineArgs& r) {
  RecordWriter w(out, "VeskBranchMergeResolveMineArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeResolveTheirsArgs& r) {
  RecordWriter w(out, "VeskBranchMergeResolveTheirsArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeRestartArgs& r) {
  RecordWriter w(out, "VeskBranchMergeRestartArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeStartArgs& r) {
  RecordWriter w(out, "VeskBranchMergeStartArgs");
  w.text("branch", r.branch);
  w.text("message", r.message);
  w.number("no_commit", r.no_commit);
  w.text("link", r.link);
  w.number("ignore_links", r.ignore_links);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMergeUnresolveArgs& r) {
  RecordWriter w(out, "VeskBranchMergeUnresolveArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMetadataClearArgs& r) {
  RecordWriter w(out, "VeskBranchMetadataClearArgs");
  w.text("branch", r.branch);
  w.text_list("keys", r.keys);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMetadataGetArgs& r) {
  RecordWriter w(out, "VeskBranchMetadataGetArgs");
  w.text("branch", r.branch);
  w.text("key", r.key);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchMetadataSetArgs& r) {
  RecordWriter w(out, "VeskBranchMetadataSetArgs");
  w.text("branch", r.branch);
  w.text_list("keys", r.keys);
  w.text_list("values", r.values);
  w.format_list("formats", r.formats);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchProtectArgs& r) {
  RecordWriter w(out, "VeskBranchProtectArgs");
  w.text("branch", r.branch);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchPushArgs& r) {
  RecordWriter w(out, "VeskBranchPushArgs");
  w.text("branch", r.branch);
  w.number("fast_forward_merge", r.fast_forward_merge);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchResetArgs& r) {
  RecordWriter w(out, "VeskBranchResetArgs");
  w.text("revision", r.revision);
  w.text("branch", r.branch);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchSwitchArgs& r) {
  RecordWriter w(out, "VeskBranchSwitchArgs");
  w.text("branch", r.branch);
  w.text("revision", r.revision);
  w.number("reset", r.reset);
  w.number("bare", r.bare);
  w.finish();
}

void append_debug_text(std::string& out, const VeskBranchUnprotectArgs& r) {
  RecordWriter w(out, "VeskBranchUnprotectArgs");
  w.text("branch", r.branch);
  w.finish();
}

}  // namespace vesk::api
