// Debug text of the repository records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

// Fields print whatever the other fields hold: `shared_store_path` appears even when
// `use_shared_store` is 0, and `dependency_depth_limit` even when `dependency_recursive` is 0.
// Read each value together with its switch.
void append_debug_text(std::string& out, const VeskRepositoryCloneArgs& r) {
  RecordWriter w(out, "VeskRepositoryCloneArgs");
  w.url("repository_url", r.repository_url);
  w.text("revision", r.revision);
  w.text("view", r.view);
  w.number("bare", r.bare);
  w.number("virtually", r.virtually);
  w.number("direct_file_write", r.direct_file_write);
  w.number("direct_file_io", r.direct_file_io);
  w.text("layer", r.layer);
  w.text("layer_metadata", r.layer_metadata);
  w.text("prefetch", r.prefetch);
  w.number("use_shared_store", r.use_shared_store);
  w.text("shared_store_path", r.shared_store_path);
  w.number("no_tracking", r.no_tracking);
  // Both lists keep their array order and print [] when empty, which differs from an empty text
  // field, where nothing follows the name.
  w.text_list("root_files", r.root_files);
  w.text_list("dependency_tags", r.dependency_tags);
  w.number("dependency_recursive", r.dependency_recursive);
  w.number("dependency_depth_limit", r.dependency_depth_limit);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryConfigGetArgs& r) {
  RecordWriter w(out, "VeskRepositoryConfigGetArgs");
  w.text("key", r.key);
  w.finish();
}

// The URL is redacted in the same way as in the clone record, so both must keep the url() call.
void append_debug_text(std::string& out, const VeskRepositoryCreateArgs& r) {
  RecordWriter w(out, "VeskRepositoryCreateArgs");
  w.url("repository_url", r.repository_url);
  w.text("description", r.description);
  // This `id` is a string view supplied as text, so it prints as given; the writer's id() takes a
  // VeskId and prints hex.
  w.text("id", r.id);
  w.number("use_shared_store", r.use_shared_store);
  w.text("shared_store_path", r.shared_store_path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryDumpArgs& r) {
  RecordWriter w(out, "VeskRepositoryDumpArgs");
  w.text("revision", r.revision);
  w.text("path", r.path);
  w.number("max_depth", r.max_depth);
  w.finish();
}

// Nothing is read from the record, so its parameter has no name and no writer is needed; the type
// name is the whole text.
void append_debug_text(std::string& out, const VeskRepositoryFlushArgs&) { out += "VeskRepositoryFlushArgs"; }

void append_debug_text(std::string& out, const VeskRepositoryGcArgs&) { out += "VeskRepositoryGcArgs"; }

void append_debug_text(std::string& out, const VeskRepositoryInfoArgs& r) {
  RecordWriter w(out, "VeskRepositoryInfoArgs");
  w.url("repository_url", r.repository_url);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryInstanceListArgs&) { out += "VeskRepositoryInstanceListArgs"; }

void append_debug_text(std::string& out, const VeskRepositoryInstancePruneArgs&) { out += "VeskRepositoryInstancePruneArgs"; }

void append_debug_text(std::string& out, const VeskRepositoryListArgs& r) {
  RecordWriter w(out, "VeskRepositoryListArgs");
  // The field is named `url` here, not `repository_url`; the method, not the field name, is what
  // brings the redaction.
  w.url("url", r.url);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryMetadataClearArgs& r) {
  RecordWriter w(out, "VeskRepositoryMetadataClearArgs");
  w.text_list("keys", r.keys);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryMetadataGetArgs& r) {
  RecordWriter w(out, "VeskRepositoryMetadataGetArgs");
  w.text("key", r.key);
  w.finish();
}

// Keys, values and formats are three separate arrays, each printed to its own length. Nothing here
// compares the lengths or pairs the entries, so three keys with two values print as lists of three
// and two.
void append_debug_text(std::string& out, const VeskRepositoryMetadataSetArgs& r) {
  RecordWriter w(out, "VeskRepositoryMetadataSetArgs");
  w.text_list("keys", r.keys);
  w.text_list("values", r.values);
  // Formats print by name, or with their number when the table has none: 0, 2 and 3 give [Binary,
  // String, MetadataFormat(3)].
  w.format_list("formats", r.formats);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryReleaseArgs&) { out += "VeskRepositoryReleaseArgs"; }

// The switches go through number() like `count`, so they reach the record as integers; only
// `paths` is a list.
void append_debug_text(std::string& out, const VeskRepositoryStatusArgs& r) {
  RecordWriter w(out, "VeskRepositoryStatusArgs");
  w.number("staged", r.staged);
  w.number("scan", r.scan);
  w.number("check_dirty", r.check_dirty);
  w.number("reset", r.reset);
  w.number("sync_point", r.sync_point);
  w.number("revision_only", r.revision_only);
  w.number("count", r.count);
  w.text_list("paths", r.paths);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryStoreImmutableQueryArgs& r) {
  RecordWriter w(out, "VeskRepositoryStoreImmutableQueryArgs");
  // `address` is a string view here and prints as given, unlike the binary addresses of the
  // storage records, which print as hex.
  w.text("address", r.address);
  w.number("recurse", r.recurse);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRepositoryUpdatePathArgs&) { out += "VeskRepositoryUpdatePathArgs"; }

void append_debug_text(std::string& out, const VeskRepositoryVerifyStateArgs& r) {
  RecordWriter w(out, "VeskRepositoryVerifyStateArgs");
  w.text("path", r.path);
  w.number("heal", r.heal);
  w.finish();
}

}  // namespace vesk::api
