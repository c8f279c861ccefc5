// Debug text of the file records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskFileDiffArgs& r) {
  RecordWriter w(out, "VeskFileDiffArgs");
  w.text_list("paths", r.paths);
  w.text("source_revision", r.source_revision);
  w.text("target_revision", r.target_revision);
  w.number("diff3", r.diff3);
  w.number("context_lines", r.context_lines);
  w.number("ignore_whitespace_eol", r.ignore_whitespace_eol);
  w.number("ignore_whitespace_inline", r.ignore_whitespace_inline);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDirtyArgs& r) {
  RecordWriter w(out, "VeskFileDirtyArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDirtyCopyArgs& r) {
  RecordWriter w(out, "VeskFileDirtyCopyArgs");
  w.text("from_path", r.from_path);
  w.text("to_path", r.to_path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDirtyMoveArgs& r) {
  RecordWriter w(out, "VeskFileDirtyMoveArgs");
  w.text("from_path", r.from_path);
  w.text("to_path", r.to_path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileDumpArgs& r) {
  RecordWriter w(out, "VeskFileDumpArgs");
  w.text("address", r.address);
  w.text("path", r.path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileHashArgs& r) {
  RecordWriter w(out, "VeskFileHashArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileHistoryArgs& r) {
  RecordWriter w(out, "VeskFileHistoryArgs");
  w.text("path", r.path);
  w.text("revision", r.revision);
  w.text("branch", r.branch);
  w.number("length", r.length);
  w.number("depth", r.depth);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileInfoArgs& r) {
  RecordWriter w(out, "VeskFileInfoArgs");
  w.text_list("paths", r.paths);
  w.text("revision", r.revision);
  w.number("local", r.local);
  w.number("filtered", r.filtered);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileMetadataClearArgs& r) {
  RecordWriter w(out, "VeskFileMetadataClearArgs");
  w.text("path", r.path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileMetadataGetArgs& r) {
  RecordWriter w(out, "VeskFileMetadataGetArgs");
  w.text("revision", r.revision);
  w.text("path", r.path);
  w.text("key", r.key);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileMetadataListArgs& r) {
  RecordWriter w(out, "VeskFileMetadataListArgs");
  w.text("path", r.path);
  w.text("revision", r.revision);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileMetadataSetArgs& r) {
  RecordWriter w(out, "VeskFileMetadataSetArgs");
  w.text_list("paths", r.paths);
  w.text_list("keys", r.keys);
  w.text_list("values", r.values);
  w.format_list("formats", r.formats);
  w.u32_list("entries", r.entries);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileObliterateArgs& r) {
  RecordWriter w(out, "VeskFileObliterateArgs");
  w.text("address", r.address);
  w.text("path", r.path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileResetArgs& r) {
  RecordWriter w(out, "VeskFileResetArgs");
  w.text_list("paths", r.paths);
  w.text("revision", r.revision);
  w.number("purge", r.purge);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileResetToLastMergedArgs& r) {
  RecordWriter w(out, "VeskFileResetToLastMergedArgs");
  w.text_list("paths", r.paths);
  w.text("branch", r.branch);
  w.number("purge", r.purge);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileStageArgs& r) {
  RecordWriter w(out, "VeskFileStageArgs");
  w.text_list("paths", r.paths);
  w.number("case_change", r.case_change);
  w.number("scan", r.scan);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileStageMergeArgs& r) {
  RecordWriter w(out, "VeskFileStageMergeArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileStageMoveArgs& r) {
  RecordWriter w(out, "VeskFileStageMoveArgs");
  w.text("from_path", r.from_path);
  w.text("to_path", r.to_path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileUnstageArgs& r) {
  RecordWriter w(out, "VeskFileUnstageArgs");
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskFileWriteArgs& r) {
  RecordWriter w(out, "VeskFileWriteArgs");
  w.text("address", r.address);
  w.text("path", r.path);
  w.text("revision", r.revision);
  w.text("output", r.output);
  w.finish();
}

}  // namespace vesk::api
