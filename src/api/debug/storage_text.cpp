// Debug text of the storage records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

// This text is nested as `handle` or `store` in other records. It shows the numeric handle and
// nothing about the state of the store behind it.
void append_debug_text(std::string& out, const VeskStore& r) {
  RecordWriter w(out, "VeskStore");
  w.number("handle_id", r.handle_id);
  w.finish();
}

// Redaction happens here, so a record that nests this configuration through record() gets it
// without any step of its own.
void append_debug_text(std::string& out, const VeskStorageRemoteConfig& r) {
  RecordWriter w(out, "VeskStorageRemoteConfig");
  w.url("remote_url", r.remote_url);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageOpenArgs& r) {
  RecordWriter w(out, "VeskStorageOpenArgs");
  w.text("repository_path", r.repository_path);
  w.number("in_memory", r.in_memory);
  // Printed whether or not `has_remote_config` is set. When that field shows 0, the configuration
  // in the text should not be read as one in use.
  w.record("remote_config", r.remote_config);
  w.number("has_remote_config", r.has_remote_config);
  w.number("cache_target_bytes", r.cache_target_bytes);
  w.number("cache_target_fragments", r.cache_target_fragments);
  w.finish();
}

// A handle_id of 7 gives "VeskStorageCloseArgs { handle: VeskStore { handle_id: 7 } }". The inner
// record is finished before the outer one closes.
void append_debug_text(std::string& out, const VeskStorageCloseArgs& r) {
  RecordWriter w(out, "VeskStorageCloseArgs");
  w.record("handle", r.handle);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageFlushArgs& r) {
  RecordWriter w(out, "VeskStorageFlushArgs");
  w.record("handle", r.handle);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageGetItem& r) {
  RecordWriter w(out, "VeskStorageGetItem");
  w.number("id", r.id);
  w.number("streaming", r.streaming);
  w.number("local_cache", r.local_cache);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageGetFileItem& r) {
  RecordWriter w(out, "VeskStorageGetFileItem");
  w.number("id", r.id);
  // Quotes and escapes mark where the path begins and ends, even when it holds a comma, space or
  // brace. `repository_path` in the open record is printed raw instead.
  w.quoted("path", r.path);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageGetMetadataItem& r) {
  RecordWriter w(out, "VeskStorageGetMetadataItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  // Prints the address in hex, a '-', then the id in hex, so one field carries both parts;
  // `partition` is a single hex value.
  w.address_with_id("address", r.address);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStoragePutItem& r) {
  RecordWriter w(out, "VeskStoragePutItem");
  w.number("id", r.id);
  // Gives the length and no content, so the text does not grow with the size of the data.
  w.number("data_len", r.data_len);
  w.number("remote_write", r.remote_write);
  w.number("fixed_size_chunk", r.fixed_size_chunk);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStoragePutFileItem& r) {
  RecordWriter w(out, "VeskStoragePutFileItem");
  w.number("id", r.id);
  w.quoted("path", r.path);
  w.number("remote_write", r.remote_write);
  w.number("fixed_size_chunk", r.fixed_size_chunk);
  w.finish();
}

// Has the same fields and forms as the metadata and obliterate items, so only the record name
// separates the three in a log.
void append_debug_text(std::string& out, const VeskStorageUploadItem& r) {
  RecordWriter w(out, "VeskStorageUploadItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  w.address_with_id("address", r.address);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageObliterateItem& r) {
  RecordWriter w(out, "VeskStorageObliterateItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  w.address_with_id("address", r.address);
  w.finish();
}

// Source and target partitions are both VeskId, so the compiler would not notice a swap; label and
// value must be kept in step by hand.
void append_debug_text(std::string& out, const VeskStorageCopyItem& r) {
  RecordWriter w(out, "VeskStorageCopyItem");
  w.number("id", r.id);
  w.id("source_partition", r.source_partition);
  w.id("target_partition", r.target_partition);
  w.address_with_id("source_address", r.source_address);
  // A lone id in hex, without the '-' form that `source_address` has.
  w.id("target_context", r.target_context);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableListItem& r) {
  RecordWriter w(out, "VeskStorageMutableListItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  // Prints a name for values 0 to 6, such as "Untyped" for 0, and the tuple form for the rest,
  // such as "VeskKeyType(9)".
  w.key_type("key_type", r.key_type);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableLoadItem& r) {
  RecordWriter w(out, "VeskStorageMutableLoadItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  // `key` is a bare address, so it prints as one hex value with no id part.
  w.address("key", r.key);
  w.key_type("key_type", r.key_type);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableStoreItem& r) {
  RecordWriter w(out, "VeskStorageMutableStoreItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  w.address("key", r.key);
  w.address("value", r.value);
  w.key_type("key_type", r.key_type);
  w.finish();
}

// Key, expected and value share one type and one hex form. Only the label tells them apart, so
// each label must stay with its own field.
void append_debug_text(std::string& out, const VeskStorageMutableCompareAndSwapItem& r) {
  RecordWriter w(out, "VeskStorageMutableCompareAndSwapItem");
  w.number("id", r.id);
  w.id("partition", r.partition);
  w.address("key", r.key);
  w.address("expected", r.expected);
  w.address("value", r.value);
  w.key_type("key_type", r.key_type);
  w.finish();
}

// The handle comes first, then the items in array order. list() calls the overload for the item
// type, so each entry carries its own record name: [VeskStorageGetItem { ... }, VeskStorageGetItem
// { ... }].
void append_debug_text(std::string& out, const VeskStorageGetArgs& r) {
  RecordWriter w(out, "VeskStorageGetArgs");
  w.record("handle", r.handle);
  // The array is passed as pointer and length; `len` must not exceed the number of items that
  // `data` points at.
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageGetFileArgs& r) {
  RecordWriter w(out, "VeskStorageGetFileArgs");
  w.record("handle", r.handle);
  // Paths inside the items are quoted by the item overload, not here.
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageGetMetadataArgs& r) {
  RecordWriter w(out, "VeskStorageGetMetadataArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStoragePutArgs& r) {
  RecordWriter w(out, "VeskStoragePutArgs");
  w.record("handle", r.handle);
  // Every item is written out, so the length of the text grows with the number of items.
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStoragePutFileArgs& r) {
  RecordWriter w(out, "VeskStoragePutFileArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageUploadArgs& r) {
  RecordWriter w(out, "VeskStorageUploadArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageObliterateArgs& r) {
  RecordWriter w(out, "VeskStorageObliterateArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageCopyArgs& r) {
  RecordWriter w(out, "VeskStorageCopyArgs");
  w.record("handle", r.handle);
  // A change to the text of one copy item belongs in the item overload; this record adds only the
  // brackets and separators.
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableListArgs& r) {
  RecordWriter w(out, "VeskStorageMutableListArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableLoadArgs& r) {
  RecordWriter w(out, "VeskStorageMutableLoadArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableStoreArgs& r) {
  RecordWriter w(out, "VeskStorageMutableStoreArgs");
  w.record("handle", r.handle);
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

void append_debug_text(std::string& out, const VeskStorageMutableCompareAndSwapArgs& r) {
  RecordWriter w(out, "VeskStorageMutableCompareAndSwapArgs");
  w.record("handle", r.handle);
  // Each item prints its own key type and addresses, so entries of different key types can be told
  // apart within one list.
  w.list("items", r.items.data, r.items.len);
  w.finish();
}

}  // namespace vesk::api
