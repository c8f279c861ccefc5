// Debug text of the node record and of the state's file-metadata and link records: exact field
// order and value forms, because log lines and error texts are compared across builds.
#include <gtest/gtest.h>

#include <string>

#include "error_set/debug_text.h"
#include "revision/node/node_debug.h"
#include "revision/state/state_records_debug.h"

namespace vesk::revision {
namespace {

// An address is 32 bytes and an id 16, at two hex digits per byte, hence 64 and 32 zeros.
const std::string kZeros64(64, '0');
const std::string kZeros32(32, '0');

// The pair is the hex form of one byte, so the count is a number of bytes: "ab" 32 times is a
// whole address.
std::string repeat(const char* pair, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += pair;
  return out;
}

base::Address address_of(uint8_t fill) {
  base::Address address;
  address.bytes.fill(fill);
  return address;
}

base::Id16 id_of(uint8_t fill) {
  base::Id16 id;
  id.bytes.fill(fill);
  return id;
}

// Also fixes that a new Node starts with zero in each field, and that address and id are joined by
// a dash.
TEST(NodeDebug, AllZeroNode) {
  EXPECT_EQ(node_debug_text(Node{}),
            "Node { flags: 0, mode: 0, _unused: 0, child: 0, parent: 0, sibling: 0, name_offset: 0, "
            "name_length: 0, reserved: 0, name_hash: 0, size: 0, address: " +
                kZeros64 + "-" + kZeros32 + " }");
}

TEST(NodeDebug, FlagsPrintAsANumberAndWideFieldsInFull) {
  Node node;
  // The expected text is in decimal: 0x31 is 49, octal 0755 is 493, and 1 shifted left by 40 is
  // 1099511627776. The small fields get different values, so two that were swapped would show.
  node.flags = 0x31;  // File | Staged | StagedModify, but a node prints the number
  node.mode = 0755;
  node._unused = 1;
  node.child = 2;
  node.parent = 3;
  node.sibling = 4;
  node.name_offset = 5;
  node.name_length = 6;
  node.reserved = 7;
  // The largest 64-bit value would print as -1 if it were treated as signed, and cut short if it
  // were narrowed.
  node.name_hash = 0xFFFFFFFFFFFFFFFFull;
  node.size = 1ull << 40;
  node.address.address = address_of(0xab);
  node.address.id = id_of(0x01);
  EXPECT_EQ(node_debug_text(node),
            "Node { flags: 49, mode: 493, _unused: 1, child: 2, parent: 3, sibling: 4, name_offset: 5, "
            "name_length: 6, reserved: 7, name_hash: 18446744073709551615, size: 1099511627776, address: " +
                repeat("ab", 32) + "-" + repeat("01", 16) + " }");
}

TEST(NodeDebug, AlternateFormPutsOneFieldOnEachLine) {
  // The pretty form is made from the one-line text, so it depends on that text's braces and
  // commas. Only the start and end are checked, including the comma after the last field.
  const std::string pretty = error_set::pretty_debug_text(node_debug_text(Node{}));
  EXPECT_TRUE(pretty.starts_with("Node {\n    flags: 0,\n    mode: 0,\n")) << pretty;
  EXPECT_TRUE(pretty.ends_with("-" + kZeros32 + ",\n}")) << pretty;
}

TEST(StateRecordsDebug, FileMetadataPrintsItsPairsAsSequences) {
  NodeFileMetadata record;
  record.metadata = address_of(0x11);
  record.repository = id_of(0x22);
  record.revision[0] = address_of(0x33);
  record.revision[1] = address_of(0x44);
  record.node[0] = 12;
  record.node[1] = 40;
  record.action[0] = 1;
  record.action[1] = 2;
  // 0x8000 has the top bit of a 16-bit value set and must print as 32768, not as a negative
  // number.
  record.flags[0] = 0x8000;
  record.flags[1] = 0;
  EXPECT_EQ(file_metadata_debug_text(record),
            "NodeFileMetadata { metadata: " + repeat("11", 32) + ", repository: " + repeat("22", 16) +
                ", revision: [" + repeat("33", 32) + ", " + repeat("44", 32) +
                "], node: [12, 40], action: [1, 2], flags: [32768, 0] }");
}

TEST(StateRecordsDebug, NodeLinkNamesTheLinkedRevision) {
  // The revision is left unset on purpose of the expected text: it must print as 64 zeros. The
  // field repository_id appears under the shorter label repository.
  NodeLink link;
  link.node = 7;
  link.repository_id = id_of(0xff);
  EXPECT_EQ(node_link_debug_text(link),
            "NodeLink { node: 7, repository: " + std::string(32, 'f') + ", revision: " + kZeros64 + " }");
}

}  // namespace
}  // namespace vesk::revision
