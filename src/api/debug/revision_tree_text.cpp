// Debug text of the revision tree records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

// Also serves as the nested text of the tree records below, which reach it through record(); a
// change to its form shows up in all of them.
void append_debug_text(std::string& out, const VeskRevisionTree& r) {
  RecordWriter w(out, "VeskRevisionTree");
  w.number("handle_id", r.handle_id);
  w.finish();
}

// With id 3 and handle_id 5 the text is "VeskRevisionTreeCloseArgs { id: 3, handle:
// VeskRevisionTree { handle_id: 5 } }".
void append_debug_text(std::string& out, const VeskRevisionTreeCloseArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeCloseArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionTreeInfoArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeInfoArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionTreeListChildrenArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeListChildrenArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.number("parent_node_id", r.parent_node_id);
  w.finish();
}

// Nests a VeskStore, not a VeskRevisionTree as its neighbours do, so record() picks the overload
// for the store.
void append_debug_text(std::string& out, const VeskRevisionTreeLoadArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeLoadArgs");
  w.record("store", r.store);
  // id() prints the bytes of a VeskId as hex; the `id` field of the other records is a plain
  // number and uses number().
  w.id("repository", r.repository);
  w.address("revision_hash", r.revision_hash);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionTreeNodeInfoArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeNodeInfoArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.number("node_id", r.node_id);
  w.finish();
}

void append_debug_text(std::string& out, const VeskRevisionTreeNodePathArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeNodePathArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.number("node_id", r.node_id);
  w.finish();
}

// Takes the path as text where the node records take a numeric `node_id`.
void append_debug_text(std::string& out, const VeskRevisionTreeResolvePathArgs& r) {
  RecordWriter w(out, "VeskRevisionTreeResolvePathArgs");
  w.number("id", r.id);
  w.record("handle", r.handle);
  w.text("path", r.path);
  w.finish();
}

}  // namespace vesk::api
