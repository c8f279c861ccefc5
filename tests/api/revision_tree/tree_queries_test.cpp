// The queries of an open revision tree through the exports: revision information, node information,
// node paths and path resolution, each with its one event before the result, on success and on
// every kind of bad input; and the unknown-handle answer every query shares.
#include <gtest/gtest.h>

#include <functional>

#include "api/revision_tree/tree_fixture.h"

namespace vesk::api::testing {
namespace {

using revision::kNoNode;
using revision::NodeId;

// Repository 1: docs/guide.txt, docs/empty/, and ext, a link to the root of repository 2, which
// holds lib/core.c.
class TreeQueries : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    StateBuilder linked = builder(repository_id(2));
    const NodeId lib = linked.add(directory_node("lib"), "lib");
    linked_core_ = linked.add(file_node("core.c", 40), "core.c", lib);
    linked_revision_ = linked.store();

    StateBuilder tree = builder(repository_id(1));
    docs_ = tree.add(directory_node("docs"), "docs");
    guide_ = tree.add(file_node("guide.txt", 7, 0755), "guide.txt", docs_);
    tree.add(directory_node("empty"), "empty", docs_);
    ext_ = tree.add(link_node("ext", repository_id(2), linked_revision_, 0), "ext");
    parent_.bytes.fill(0x11);
    merge_parent_.bytes.fill(0x22);
    revision::set_state_parent(tree.state(), parent_);
    revision::set_state_merge_parent(tree.state(), merge_parent_);
    revision::MetadataBlob blob = revision::new_metadata_buffer();
    revision::metadata_blob_set_u64(blob, "timestamp", 1712345678901ull);
    revision::metadata_blob_set_string(blob, "created-by", "ann@example.com");
    revision::metadata_blob_set_string(blob, "message", "first");
    tree.set_metadata(blob);
    revision_ = tree.store();
    tree_ = load(repository_id(1), revision_);
    ASSERT_NE(tree_, 0u);
  }

  void TearDown() override {
    if (tree_ != 0) close(tree_);
    TreeTest::TearDown();
  }

  template <class Args, class Fn>
  int32_t call(Fn export_fn, Args args, Host& host) {
    VeskCommonArgs common{};
    return export_fn(&common, &args, &host, &Host::callback);
  }

  int32_t node_info(NodeId node, Host& host) {
    return call(vesk_revision_tree_node_info, VeskRevisionTreeNodeInfoArgs{9, VeskRevisionTree{tree_}, node, {}}, host);
  }
  int32_t node_path(NodeId node, Host& host) {
    return call(vesk_revision_tree_node_path, VeskRevisionTreeNodePathArgs{9, VeskRevisionTree{tree_}, node, {}}, host);
  }
  int32_t resolve(const std::string& path, Host& host) {
    return call(vesk_revision_tree_resolve_path,
                VeskRevisionTreeResolvePathArgs{9, VeskRevisionTree{tree_}, {path.data(), path.size()}}, host);
  }

  base::Address linked_revision_, revision_, parent_, merge_parent_;
  NodeId linked_core_ = 0, docs_ = 0, guide_ = 0, ext_ = 0;
  uint64_t tree_ = 0;
};

TEST_F(TreeQueries, InfoReportsTheRevisionAndItsMetadata) {
  Host host;
  ASSERT_EQ(call(vesk_revision_tree_info, VeskRevisionTreeInfoArgs{31, VeskRevisionTree{tree_}}, host), 0);
  EXPECT_EQ(host.types(),
            (std::vector<uint32_t>{VESK_EVENT_REVISION_TREE_INFO, VESK_EVENT_RESULT, VESK_EVENT_END}));
  auto info = host.data_of<VeskRevisionTreeInfoEventData>(VESK_EVENT_REVISION_TREE_INFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].id, 31u);
  EXPECT_EQ(id_of(info[0].repository), repository_id(1));
  EXPECT_EQ(address_of(info[0].revision), revision_);
  EXPECT_EQ(address_of(info[0].parent), parent_);
  EXPECT_EQ(address_of(info[0].merge_parent), merge_parent_);
  EXPECT_EQ(info[0].timestamp, 1712345678901ull);
  EXPECT_EQ(host.texts_of(VESK_EVENT_REVISION_TREE_INFO), std::vector<std::string>{"ann@example.com"});
  EXPECT_EQ(info[0].created_by_length, 15u);
  EXPECT_EQ(info[0].metadata_key_count, 3u);
  EXPECT_EQ(info[0].status, 0u);
  EXPECT_TRUE(host.logged("Executing command: vesk::revision_tree::info::info"));
  EXPECT_TRUE(host.logged("Finished command: vesk::revision_tree::info::info"));
}

TEST_F(TreeQueries, InfoOfARevisionWithoutMetadataIsEmptyNotAFailure) {
  const uint64_t bare = load(repository_id(2), linked_revision_);
  ASSERT_NE(bare, 0u);
  Host host;
  ASSERT_EQ(call(vesk_revision_tree_info, VeskRevisionTreeInfoArgs{1, VeskRevisionTree{bare}}, host), 0);
  auto info = host.data_of<VeskRevisionTreeInfoEventData>(VESK_EVENT_REVISION_TREE_INFO);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].timestamp, 0u);
  EXPECT_EQ(info[0].created_by, nullptr);
  EXPECT_EQ(info[0].created_by_length, 0u);
  EXPECT_EQ(info[0].metadata_key_count, 0u);
  EXPECT_EQ(info[0].status, 0u);
  EXPECT_EQ(address_of(info[0].parent), base::Address{});
  EXPECT_EQ(close(bare), 0);
}

TEST_F(TreeQueries, NodeInfoOfTheRootAFileAndALink) {
  struct Case {
    NodeId node;
    std::string name;
    uint32_t parent;
    uint32_t kind;
  };
  const std::vector<Case> cases = {
      {0, "", 0, VESK_REVISION_TREE_NODE_DIRECTORY},
      {docs_, "docs", 0, VESK_REVISION_TREE_NODE_DIRECTORY},
      {guide_, "guide.txt", docs_, VESK_REVISION_TREE_NODE_FILE},
      {ext_, "ext", 0, VESK_REVISION_TREE_NODE_LINK},
  };
  for (const auto& c : cases) {
    Host host;
    ASSERT_EQ(node_info(c.node, host), 0) << c.name << ": " << host.result_text();
    auto info = host.data_of<VeskRevisionTreeNodeInfoEventData>(VESK_EVENT_REVISION_TREE_NODE_INFO);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].id, 9u);
    EXPECT_EQ(info[0].node_id, c.node);
    EXPECT_EQ(host.texts_of(VESK_EVENT_REVISION_TREE_NODE_INFO), std::vector<std::string>{c.name});
    EXPECT_EQ(info[0].name_length, c.name.size());
    EXPECT_EQ(info[0].parent_node_id, c.parent) << c.name;
    EXPECT_EQ(info[0].kind, c.kind) << c.name;
    EXPECT_EQ(id_of(info[0].repository), repository_id(1));
    EXPECT_EQ(address_of(info[0].revision), revision_);
    EXPECT_EQ(info[0].status, 0u);
    EXPECT_EQ(std::memcmp(&info[0].file_id, &info[0].address.id, sizeof(VeskId)), 0);
  }
  Host host;
  ASSERT_EQ(node_info(guide_, host), 0);
  auto guide = host.data_of<VeskRevisionTreeNodeInfoEventData>(VESK_EVENT_REVISION_TREE_NODE_INFO)[0];
  const revision::Node expected = file_node("guide.txt", 7, 0755);
  EXPECT_EQ(guide.mode, 0755);
  EXPECT_EQ(guide.size, 7u);
  EXPECT_EQ(address_of(guide.address.address), expected.address.address);
  EXPECT_EQ(id_of(guide.file_id), expected.address.id);
}

// A node id for each bad-input answer of node info and node path.
struct BadNode {
  const char* name;
  NodeId node;
  const char* text;
};

std::vector<BadNode> bad_nodes() {
  return {
      {"no node", kNoNode, "invalid arguments: node id is invalid"},
      {"beyond the state", 512 * 4000 + 3, "invalid arguments: node id is unknown"},
      {"a slot never used", 400, "invalid arguments: node id does not resolve to a named node"},
  };
}

TEST_F(TreeQueries, NodeInfoAndNodePathRefuseBadNodeIds) {
  for (const auto& c : bad_nodes()) {
    Host info_host;
    EXPECT_EQ(node_info(c.node, info_host), 1) << c.name;
    EXPECT_EQ(info_host.result_text(), c.text) << c.name;
    auto info = info_host.data_of<VeskRevisionTreeNodeInfoEventData>(VESK_EVENT_REVISION_TREE_NODE_INFO);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].id, 9u);
    EXPECT_EQ(info[0].status, 1u);
    EXPECT_EQ(info[0].node_id, kNoNode);
    EXPECT_EQ(info[0].parent_node_id, kNoNode);
    EXPECT_EQ(info[0].name, nullptr);

    Host path_host;
    EXPECT_EQ(node_path(c.node, path_host), 1) << c.name;
    EXPECT_EQ(path_host.result_text(), c.text) << c.name;
    auto path = path_host.data_of<VeskRevisionTreeNodePathEventData>(VESK_EVENT_REVISION_TREE_NODE_PATH);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].status, 1u);
    EXPECT_EQ(path[0].path, nullptr);
  }
}

TEST_F(TreeQueries, NodePathJoinsTheNamesBelowTheRoot) {
  struct Case {
    NodeId node;
    std::string path;
  };
  for (const Case& c : {Case{0, ""}, Case{docs_, "docs"}, Case{guide_, "docs/guide.txt"}, Case{ext_, "ext"}}) {
    Host host;
    ASSERT_EQ(node_path(c.node, host), 0) << c.path;
    EXPECT_EQ(host.texts_of(VESK_EVENT_REVISION_TREE_NODE_PATH), std::vector<std::string>{c.path});
    auto path = host.data_of<VeskRevisionTreeNodePathEventData>(VESK_EVENT_REVISION_TREE_NODE_PATH);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].path_length, c.path.size());
    EXPECT_EQ(address_of(path[0].revision), revision_);
    EXPECT_EQ(path[0].status, 0u);
  }
}

TEST_F(TreeQueries, ResolvePathFindsNodesAlsoInsideLinkedRevisions) {
  struct Case {
    std::string path;
    NodeId node;
    base::Id16 repository;
    base::Address revision;
  };
  const std::vector<Case> cases = {
      {"", 0, repository_id(1), revision_},
      {"docs/guide.txt", guide_, repository_id(1), revision_},
      {"DOCS/Guide.TXT", guide_, repository_id(1), revision_},
      {"ext", ext_, repository_id(1), revision_},
      {"ext/lib/core.c", linked_core_, repository_id(2), linked_revision_},
  };
  for (const auto& c : cases) {
    Host host;
    ASSERT_EQ(resolve(c.path, host), 0) << c.path << ": " << host.result_text();
    auto found = host.data_of<VeskRevisionTreeResolvePathEventData>(VESK_EVENT_REVISION_TREE_RESOLVE_PATH);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, 9u);
    EXPECT_EQ(found[0].node_id, c.node) << c.path;
    EXPECT_EQ(id_of(found[0].repository), c.repository) << c.path;
    EXPECT_EQ(address_of(found[0].revision), c.revision) << c.path;
    EXPECT_EQ(found[0].status, 0u);
  }
}

TEST_F(TreeQueries, ResolvePathRefusesPathsThatLeadNowhere) {
  struct Case {
    std::string path;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"docs/missing.txt", "invalid arguments: path does not resolve to a node"},
      {"nothing", "invalid arguments: path does not resolve to a node"},
      {std::string("docs/\xff\xfe"), "invalid arguments: path is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    Host host;
    EXPECT_EQ(resolve(c.path, host), 1) << c.path;
    EXPECT_EQ(host.result_text(), c.text);
    auto found = host.data_of<VeskRevisionTreeResolvePathEventData>(VESK_EVENT_REVISION_TREE_RESOLVE_PATH);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, 1u);
    EXPECT_EQ(found[0].node_id, kNoNode);
    EXPECT_EQ(id_of(found[0].repository), base::Id16{});
  }
}

// Every query on a handle that is not open: its own event with the id echoed and status 1, code 1,
// and no command record.
TEST_F(TreeQueries, QueriesOnAHandleThatIsNotOpenAnswerUnknown) {
  const uint64_t closed = load(repository_id(1), revision_);
  ASSERT_EQ(close(closed), 0);
  const std::string path = "docs";
  struct Query {
    const char* name;
    uint32_t event;
    std::function<int32_t(uint64_t, Host&)> run;
  };
  const std::vector<Query> queries = {
      {"info", VESK_EVENT_REVISION_TREE_INFO,
       [&](uint64_t h, Host& host) { return call(vesk_revision_tree_info, VeskRevisionTreeInfoArgs{9, {h}}, host); }},
      {"node info", VESK_EVENT_REVISION_TREE_NODE_INFO,
       [&](uint64_t h, Host& host) {
         return call(vesk_revision_tree_node_info, VeskRevisionTreeNodeInfoArgs{9, {h}, 0, {}}, host);
       }},
      {"node path", VESK_EVENT_REVISION_TREE_NODE_PATH,
       [&](uint64_t h, Host& host) {
         return call(vesk_revision_tree_node_path, VeskRevisionTreeNodePathArgs{9, {h}, 0, {}}, host);
       }},
      {"resolve path", VESK_EVENT_REVISION_TREE_RESOLVE_PATH,
       [&](uint64_t h, Host& host) {
         return call(vesk_revision_tree_resolve_path,
                     VeskRevisionTreeResolvePathArgs{9, {h}, {path.data(), path.size()}}, host);
       }},
      {"list children", VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN,
       [&](uint64_t h, Host& host) {
         return call(vesk_revision_tree_list_children, VeskRevisionTreeListChildrenArgs{9, {h}, 0, {}}, host);
       }},
  };
  for (const auto& query : queries) {
    for (uint64_t handle : {uint64_t{0}, closed, closed + 100000}) {
      Host host;
      EXPECT_EQ(query.run(handle, host), 1) << query.name << " " << handle;
      EXPECT_EQ(host.types(), (std::vector<uint32_t>{query.event, VESK_EVENT_RESULT, VESK_EVENT_END}))
          << query.name;
      EXPECT_EQ(host.result_text(), "invalid arguments: revision tree handle is unknown or has been closed");
      EXPECT_FALSE(host.logged("command")) << query.name;
      const auto events = host.events();
      uint64_t id = 0;
      uint32_t status = 0;
      for (const auto& seen : events) {
        if (seen.event.type != query.event) continue;
        std::memcpy(&id, seen.event.data.bytes, sizeof id);
        switch (query.event) {
          case VESK_EVENT_REVISION_TREE_INFO:
            status = reinterpret_cast<const VeskRevisionTreeInfoEventData*>(seen.event.data.bytes)->status;
            break;
          case VESK_EVENT_REVISION_TREE_NODE_INFO:
            status = reinterpret_cast<const VeskRevisionTreeNodeInfoEventData*>(seen.event.data.bytes)->status;
            break;
          case VESK_EVENT_REVISION_TREE_NODE_PATH:
            status = reinterpret_cast<const VeskRevisionTreeNodePathEventData*>(seen.event.data.bytes)->status;
            break;
          case VESK_EVENT_REVISION_TREE_RESOLVE_PATH:
            status = reinterpret_cast<const VeskRevisionTreeResolvePathEventData*>(seen.event.data.bytes)->status;
            break;
          default:
            status = reinterpret_cast<const VeskRevisionTreeListChildrenEventData*>(seen.event.data.bytes)->status;
        }
      }
      EXPECT_EQ(id, 9u) << query.name;
      EXPECT_EQ(status, 1u) << query.name;
    }
  }
}

}  // namespace
}  // namespace vesk::api::testing
