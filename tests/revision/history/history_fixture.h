// Lines of revision history for the history tests: state headers made directly (a walk reads only
// the headers), kept in this repository's store or offered by the server's listing, over the branch
// tests' store pair and server.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../branch/branch_fixture.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/state/state_header.h"

namespace vesk::revision::testing {

// A revision as the server lists it, with a well-formed header.
inline RevisionItem revision_item(uint64_t number, const base::Address& parent,
                                  const base::Address& merge_parent = {}, const base::Address& metadata = {}) {
  StateHeader header;
  header.magic = kStateHeaderMagic;
  header.version = kStateHeaderVersion;
  header.revision_number = number;
  header.parent = parent;
  header.merge_parent = merge_parent;
  header.metadata = metadata;
  const auto bytes = encode_state_header(header);
  RevisionItem item;
  item.state.assign(bytes.begin(), bytes.end());
  item.number = number;
  item.signature = base::hash_bytes_blake3(bytes);
  item.metadata = metadata;
  return item;
}

// A line of history with these revision numbers, newest first; the last one is a first revision.
inline std::vector<RevisionItem> history_line(const std::vector<uint64_t>& numbers) {
  std::vector<RevisionItem> line(numbers.size());
  base::Address parent;
  for (size_t i = numbers.size(); i-- > 0;) {
    line[i] = revision_item(numbers[i], parent);
    parent = line[i].signature;
  }
  return line;
}

inline std::vector<base::Address> signatures(const std::vector<RevisionItem>& items) {
  std::vector<base::Address> out;
  for (const auto& item : items) out.push_back(item.signature);
  return out;
}

class HistoryTest : public BranchTest {
 protected:
  // Stores the header of each item in this repository's content store, as a commit would; through a
  // connected repository the server gets them too.
  void keep_locally(const std::vector<RevisionItem>& items, Remote remote = Remote::Connected) {
    auto repo = repository(true, remote);
    ContentObjectStore objects(state_content_access(repo));
    for (const auto& item : items) {
      auto content = std::make_shared<const ByteBuffer>(item.state.begin(), item.state.end());
      auto written = run(objects.write(std::move(content), StateWriteMarks{true, true}));
      ASSERT_TRUE(written.has_value());
      ASSERT_EQ(*written, item.signature);
    }
  }
  bool held(const base::Address& address) {
    return run(has_local_payload(repository(), base::address_with_zero_id(address)));
  }
  // The server lists `items` for a listing that starts at the first of them.
  void offer(const std::vector<RevisionItem>& items) {
    ASSERT_FALSE(items.empty());
    server->pages[items.front().signature] = RevisionListPage{items, {}, {}};
  }
  // The signatures of the server's listings so far, in order.
  std::vector<base::Address> listing_starts() const {
    std::vector<base::Address> starts;
    for (const auto& start : server->listings) {
      const auto* by_signature = std::get_if<RevisionListBySignature>(&start);
      starts.push_back(by_signature ? by_signature->signature : base::Address{});
    }
    return starts;
  }
};

}  // namespace vesk::revision::testing
