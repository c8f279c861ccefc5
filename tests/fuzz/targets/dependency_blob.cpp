// A file's stored dependency list: a blob that parses gives entries whose tags fit their 16-bit
// fields, writing them gives a blob of the announced size that parses back to the same entries,
// and the list operations keep working on what was read.
#include "fuzz_input.h"
#include "revision/dependency/dependency_blob.h"

using namespace vesk::revision;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto list = parse_dependency_blob(std::span(data, size));
  if (!list) return 0;
  VESK_FUZZ_CHECK(check_dependency_fields(*list).has_value());
  const ByteBuffer written = serialize_dependency_blob(*list);
  VESK_FUZZ_CHECK(written.size() == dependency_blob_size(*list));
  auto again = parse_dependency_blob(written);
  VESK_FUZZ_CHECK(again && *again == *list);
  if (list->empty()) return 0;
  const NodeId node = list->front().node;
  (void)has_dependency_entry(*list, node);
  add_dependency_entry(*list, node, {"added"});
  (void)remove_dependency_entry(*list, node, {"added"});
  return 0;
}
