// The 320-byte header and the 288-byte tree of a stored revision state (the input holds the header
// first, then the tree): each decodes whatever its bytes, and encoding what was decoded gives the
// same bytes back, reserved ones included, so a state read and stored again is unchanged.
#include <algorithm>

#include "fuzz_input.h"
#include "revision/state/state_header.h"
#include "revision/state/state_tree.h"

using namespace vesk::revision;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const auto header_bytes = input.take(kStateHeaderSize);
  if (header_bytes.size() == kStateHeaderSize) {
    const StateHeader header = decode_state_header(header_bytes.first<kStateHeaderSize>());
    VESK_FUZZ_CHECK(std::ranges::equal(encode_state_header(header), header_bytes));
    (void)is_zero_address(header.tree);
  }
  const auto tree_bytes = input.take(kStateTreeSize);
  if (tree_bytes.size() == kStateTreeSize) {
    const StateTree tree = decode_state_tree(tree_bytes.first<kStateTreeSize>());
    VESK_FUZZ_CHECK(std::ranges::equal(encode_state_tree(tree), tree_bytes));
  }
  return 0;
}
