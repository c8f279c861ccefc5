// Debug text of two records of a revision state: a node's file metadata ("NodeFileMetadata { ... }",
// its pairs as two-element sequences, flags and actions as numbers) and a node's link into another
// repository ("NodeLink { node: 7, repository: <32 hex>, revision: <64 hex> }"). Pure; any thread.
#pragma once

#include <string>

#include "revision/state/file_metadata_block.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {

void append_file_metadata_debug(std::string& out, const NodeFileMetadata& record);
std::string file_metadata_debug_text(const NodeFileMetadata& record);

void append_node_link_debug(std::string& out, const NodeLink& link);
std::string node_link_debug_text(const NodeLink& link);

}  // namespace vesk::revision
