// Debug text of the C argument records: the general single-line form, every field kind, records of
// each family, and the redaction of secrets.
#include "api/debug/args_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vesk::api {
namespace {

VeskStringView sv(std::string_view text) { return VeskStringView{text.data(), text.size()}; }

template <size_t N>
VeskStringViewArray list(const VeskStringView (&views)[N]) {
  return VeskStringViewArray{views, N};
}

VeskId counting_id(uint8_t first) {
  VeskId id{};
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(first + i);
  return id;
}

VeskAddress filled_address(uint8_t byte) {
  VeskAddress address{};
  for (auto& b : address.bytes) b = byte;
  return address;
}

const std::string kIdText = "000102030405060708090a0b0c0d0e0f";
const std::string kAddressText(64, 'a');

struct Case {
  std::string name;
  std::string actual;
  std::string expected;
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class DebugTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(DebugTextTest, PrintsTheSingleLineForm) { EXPECT_EQ(GetParam().actual, GetParam().expected); }

std::string case_name(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// The general form: record names, fields in order, empty texts, switches as numbers, records without
// fields, lists with a null pointer.
std::vector<Case> general_form_cases() {
  static const VeskStringView paths[] = {sv("src/a.txt"), sv("docs")};
  return {
      {"RecordWithoutFieldsPrintsItsName", debug_text(VeskLayerListArgs{}), "VeskLayerListArgs"},
      {"OtherRecordWithoutFields", debug_text(VeskRepositoryGcArgs{}), "VeskRepositoryGcArgs"},
      {"EmptyTextPrintsNothing", debug_text(VeskBranchInfoArgs{.branch = sv("")}), "VeskBranchInfoArgs { branch:  }"},
      {"EmptyTextIgnoresItsPointer", debug_text(VeskBranchInfoArgs{.branch = VeskStringView{"main", 0}}),
       "VeskBranchInfoArgs { branch:  }"},
      {"SwitchesPrintTheirNumber",
       debug_text(VeskBranchSwitchArgs{.branch = sv("main"), .revision = sv(""), .reset = 2, .bare = 1, .padding0 = {}}),
       "VeskBranchSwitchArgs { branch: main, revision: , reset: 2, bare: 1 }"},
      {"TextListPrintsItsElementsVerbatim",
       debug_text(VeskFileDirtyArgs{.paths = list(paths)}), "VeskFileDirtyArgs { paths: [src/a.txt, docs] }"},
      {"NullListPrintsEmptyWhateverItsLength",
       debug_text(VeskFileHashArgs{.paths = VeskStringViewArray{nullptr, 5}}), "VeskFileHashArgs { paths: [] }"},
      {"CaseChangePrintsAsPlainNumber",
       debug_text(VeskFileStageArgs{.paths = {}, .case_change = 7, .scan = 1, .padding0 = {}}),
       "VeskFileStageArgs { paths: [], case_change: 7, scan: 1 }"},
      {"StatusPrintsSwitchesBeforePaths",
       debug_text(VeskRepositoryStatusArgs{.staged = 1, .scan = 0, .check_dirty = 1, .reset = 0, .sync_point = 1,
                                           .revision_only = 0, .count = 1, .padding0 = {}, .paths = list(paths)}),
       "VeskRepositoryStatusArgs { staged: 1, scan: 0, check_dirty: 1, reset: 0, sync_point: 1, revision_only: 0, "
       "count: 1, paths: [src/a.txt, docs] }"},
      {"TextKeepsQuotesAndLineBreaks", debug_text(VeskBranchArchiveArgs{.branch = sv("a\"b\nc")}),
       "VeskBranchArchiveArgs { branch: a\"b\nc }"},
      {"TextKeepsBytesThatAreNotUtf8", debug_text(VeskBranchArchiveArgs{.branch = sv("x\xff")}),
       "VeskBranchArchiveArgs { branch: x\xff }"},
  };
}

// Numbers, ids, addresses, handles and lists of numbers and formats.
std::vector<Case> field_kind_cases() {
  static const uint32_t counts[] = {2, 0, 1};
  static const VeskMetadataFormat formats[] = {VESK_METADATA_FORMAT_BINARY, VESK_METADATA_FORMAT_NUMERIC,
                                               VESK_METADATA_FORMAT_STRING, 9};
  static const VeskStringView keys[] = {sv("k")};
  VeskBranchMergeIntoArgs merge_into{};
  merge_into.branch = sv("dev");
  merge_into.branch_id = counting_id(0);
  merge_into.message = sv("m");
  merge_into.ignore_links = 1;
  VeskRevisionTreeLoadArgs load{};
  load.store = VeskStore{12};
  load.repository = counting_id(0);
  load.revision_hash = filled_address(0xaa);
  return {
      {"IdPrintsAs32HexDigits", debug_text(merge_into),
       "VeskBranchMergeIntoArgs { branch: dev, branch_id: " + kIdText + ", message: m, link: , ignore_links: 1 }"},
      {"IdTextPrintsAsGiven", debug_text(VeskBranchCreateArgs{.branch = sv("b"), .category = sv("c"), .id = sv("XYZ")}),
       "VeskBranchCreateArgs { branch: b, category: c, id: XYZ }"},
      {"HandlesAndHashes", debug_text(load),
       "VeskRevisionTreeLoadArgs { store: VeskStore { handle_id: 12 }, repository: " + kIdText +
           ", revision_hash: " + kAddressText + " }"},
      {"TreeHandleAndNodeId",
       debug_text(VeskRevisionTreeNodeInfoArgs{.id = 9, .handle = VeskRevisionTree{3}, .node_id = 4294967295u, .padding0 = {}}),
       "VeskRevisionTreeNodeInfoArgs { id: 9, handle: VeskRevisionTree { handle_id: 3 }, node_id: 4294967295 }"},
      {"U64PrintsInFull", debug_text(VeskRepositoryDumpArgs{.revision = sv("@3"), .path = sv("a"), .max_depth = UINT64_MAX}),
       "VeskRepositoryDumpArgs { revision: @3, path: a, max_depth: 18446744073709551615 }"},
      {"CountsAndFormats",
       debug_text(VeskFileMetadataSetArgs{.paths = {}, .keys = list(keys), .values = {},
                                          .formats = VeskMetadataFormatArray{formats, 4},
                                          .entries = VeskU32Array{counts, 3}}),
       "VeskFileMetadataSetArgs { paths: [], keys: [k], values: [], formats: [Binary, Numeric, String, "
       "MetadataFormat(9)], entries: [2, 0, 1] }"},
      {"NullCountListIsEmpty",
       debug_text(VeskFileDependencyRemoveArgs{.paths = {}, .dependencies = {}, .tags = {}, .dep_counts = VeskU32Array{nullptr, 3}, .tag_counts = {}}),
       "VeskFileDependencyRemoveArgs { paths: [], dependencies: [], tags: [], dep_counts: [], tag_counts: [] }"},
  };
}

std::vector<Case> storage_cases() {
  static const VeskStorageMutableListItem list_items[] = {
      {.id = 1, .partition = VeskId{{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                     0xdd, 0xee, 0xff}},
       .key_type = VESK_KEY_TYPE_BRANCH_ID, .padding0 = {}}};
  static const uint8_t bytes[] = {1, 2, 3};
  static const VeskStoragePutItem put_items[] = {
      {.id = 5, .partition = {}, .context = {}, .data = bytes, .data_len = 3, .remote_write = 1, .write_flag = 1,
       .padding0 = {}, .fixed_size_chunk = 4096}};
  static const VeskStorageGetFileItem get_file_items[] = {
      {.id = 2, .partition = {}, .address = {}, .path = sv("dir/\"x\"\n.bin"), .local_cache = 1, .padding0 = {}}};
  static const VeskStorageGetItem get_items[] = {
      {.id = 3, .partition = {}, .address = {}, .streaming = 1, .local_cache = 0, .padding0 = {}},
      {.id = 4, .partition = {}, .address = {}, .streaming = 0, .local_cache = 1, .padding0 = {}}};
  VeskStorageMutableCompareAndSwapItem swap{};
  swap.id = 8;
  swap.partition = counting_id(0);
  swap.key = filled_address(0xaa);
  swap.expected = filled_address(0xaa);
  swap.value = filled_address(0xaa);
  swap.key_type = VESK_KEY_TYPE_INSTANCE;
  VeskStorageObliterateItem obliterate{};
  obliterate.id = 1;
  obliterate.partition = counting_id(0);
  obliterate.address = VeskAddressWithId{filled_address(0xaa), counting_id(0)};
  return {
      {"MutableListArgs",
       debug_text(VeskStorageMutableListArgs{.handle = VeskStore{4}, .items = {list_items, 1}}),
       "VeskStorageMutableListArgs { handle: VeskStore { handle_id: 4 }, items: [VeskStorageMutableListItem { id: 1, "
       "partition: 00112233445566778899aabbccddeeff, key_type: BranchId }] }"},
      {"PutItemNeverPrintsTheData", debug_text(put_items[0]),
       "VeskStoragePutItem { id: 5, data_len: 3, remote_write: 1, fixed_size_chunk: 4096 }"},
      {"GetFileItemQuotesItsPath",
       debug_text(VeskStorageGetFileArgs{.handle = VeskStore{1}, .items = {get_file_items, 1}}),
       "VeskStorageGetFileArgs { handle: VeskStore { handle_id: 1 }, items: [VeskStorageGetFileItem { id: 2, path: "
       "\"dir/\\\"x\\\"\\n.bin\" }] }"},
      {"GetItemsPrintTheirSwitches", debug_text(VeskStorageGetArgs{.handle = VeskStore{0}, .items = {get_items, 2}}),
       "VeskStorageGetArgs { handle: VeskStore { handle_id: 0 }, items: [VeskStorageGetItem { id: 3, streaming: 1, "
       "local_cache: 0 }, VeskStorageGetItem { id: 4, streaming: 0, local_cache: 1 }] }"},
      {"NullItemListIsEmpty", debug_text(VeskStorageUploadArgs{.handle = VeskStore{7}, .items = {nullptr, 3}}),
       "VeskStorageUploadArgs { handle: VeskStore { handle_id: 7 }, items: [] }"},
      {"CompareAndSwapEndsInKeyType", debug_text(swap),
       "VeskStorageMutableCompareAndSwapItem { id: 8, partition: " + kIdText + ", key: " + kAddressText +
           ", expected: " + kAddressText + ", value: " + kAddressText + ", key_type: Instance }"},
      {"UnnamedKeyTypeUsesTupleForm",
       debug_text(VeskStorageMutableListItem{.id = 0, .partition = {}, .key_type = 7, .padding0 = {}}),
       "VeskStorageMutableListItem { id: 0, partition: 00000000000000000000000000000000, key_type: VeskKeyType(7) }"},
      {"AddressWithIdJoinsByHyphen", debug_text(obliterate),
       "VeskStorageObliterateItem { id: 1, partition: " + kIdText + ", address: " + kAddressText + "-" + kIdText +
           " }"},
      {"OpenPrintsRemoteConfigInline",
       debug_text(VeskStorageOpenArgs{.repository_path = sv(""), .in_memory = 1, .padding0 = {},
                                      .remote_config = {sv("vesks://host:41337/r")}, .has_remote_config = 1,
                                      .padding1 = {}, .cache_target_bytes = 1024, .cache_target_fragments = 10}),
       "VeskStorageOpenArgs { repository_path: , in_memory: 1, remote_config: VeskStorageRemoteConfig { remote_url: "
       "vesks://host:41337/r }, has_remote_config: 1, cache_target_bytes: 1024, cache_target_fragments: 10 }"},
  };
}

// One or two records of each of the other families.
std::vector<Case> family_cases() {
  static const VeskStringView files[] = {sv("a.c"), sv("b.c")};
  static const VeskStringView deps[] = {sv("lib.h")};
  static const VeskStringView tags[] = {sv("build"), sv("test")};
  static const uint32_t one[] = {1};
  static const uint32_t two[] = {2};
  static const VeskStringView link_paths[] = {sv("ext/lib")};
  static const VeskStringView link_messages[] = {sv("bump lib")};
  return {
      {"RepositoryClone",
       debug_text(VeskRepositoryCloneArgs{.repository_url = sv("vesk://host/repo"), .revision = sv("main"),
                                          .view = sv(""), .bare = 0, .virtually = 0, .direct_file_write = 1,
                                          .direct_file_io = 0, .padding0 = {}, .layer = sv(""), .layer_metadata = sv(""),
                                          .prefetch = sv("all"), .use_shared_store = 1, .padding1 = {},
                                          .shared_store_path = sv("/s"), .no_tracking = 0, .padding2 = {},
                                          .root_files = list(files), .dependency_tags = list(tags),
                                          .dependency_recursive = 1, .padding3 = {},
                                          .dependency_depth_limit = 3}),
       "VeskRepositoryCloneArgs { repository_url: vesk://host/repo, revision: main, view: , bare: 0, virtually: 0, "
       "direct_file_write: 1, direct_file_io: 0, layer: , layer_metadata: , prefetch: all, use_shared_store: 1, "
       "shared_store_path: /s, no_tracking: 0, root_files: [a.c, b.c], dependency_tags: [build, test], "
       "dependency_recursive: 1, dependency_depth_limit: 3 }"},
      {"SharedStoreSetUseAutomatically", debug_text(VeskSharedStoreSetUseAutomaticallyArgs{.enabled = 1, .padding0 = {}}),
       "VeskSharedStoreSetUseAutomaticallyArgs { enabled: 1 }"},
      {"AuthUserInfo", debug_text(VeskAuthUserInfoArgs{.user_ids = list(files)}),
       "VeskAuthUserInfoArgs { user_ids: [a.c, b.c] }"},
      {"BranchMergeStart",
       debug_text(VeskBranchMergeStartArgs{.branch = sv("feature"), .message = sv("merge it"), .no_commit = 1,
                                           .padding0 = {}, .link = sv("ext"), .ignore_links = 0, .padding1 = {}}),
       "VeskBranchMergeStartArgs { branch: feature, message: merge it, no_commit: 1, link: ext, ignore_links: 0 }"},
      {"BranchList", debug_text(VeskBranchListArgs{.archived = 1}), "VeskBranchListArgs { archived: 1 }"},
      {"FileDiff",
       debug_text(VeskFileDiffArgs{.paths = list(files), .source_revision = sv("@1"), .target_revision = sv("@2"),
                                   .diff3 = 0, .padding0 = {}, .context_lines = 3,
                                   .ignore_whitespace_eol = 1, .ignore_whitespace_inline = 0, .padding1 = {}}),
       "VeskFileDiffArgs { paths: [a.c, b.c], source_revision: @1, target_revision: @2, diff3: 0, context_lines: 3, "
       "ignore_whitespace_eol: 1, ignore_whitespace_inline: 0 }"},
      {"FileDependencyAdd",
       debug_text(VeskFileDependencyAddArgs{.paths = {files, 1}, .dependencies = list(deps), .tags = list(tags),
                                            .dep_counts = {one, 1}, .tag_counts = {two, 1}, .force = 1,
                                            .padding0 = {}}),
       "VeskFileDependencyAddArgs { paths: [a.c], dependencies: [lib.h], tags: [build, test], dep_counts: [1], "
       "tag_counts: [2], force: 1 }"},
      {"FileDependencyList",
       debug_text(VeskFileDependencyListArgs{.paths = list(files), .revision = sv(""), .recursive = 1, .reverse = 0,
                                             .padding0 = {}, .tags = {tags, 1}, .depth_limit = 0, .padding1 = {}}),
       "VeskFileDependencyListArgs { paths: [a.c, b.c], revision: , recursive: 1, reverse: 0, tags: [build], "
       "depth_limit: 0 }"},
      {"LinkAdd",
       debug_text(VeskLinkAddArgs{.link = sv("vesk://host/lib"), .link_path = sv("ext/lib"), .source_path = sv(""),
                                  .pin = sv("@7"), .disable_branching = 255, .padding0 = {}}),
       "VeskLinkAddArgs { link: vesk://host/lib, link_path: ext/lib, source_path: , pin: @7, disable_branching: 255 }"},
      {"LayerRemove",
       debug_text(VeskLayerRemoveArgs{.target_path = sv("art"), .source_repository = sv("assets"), .purge = 1,
                                      .padding0 = {}}),
       "VeskLayerRemoveArgs { target_path: art, source_repository: assets, purge: 1 }"},
      {"LockFileRelease",
       debug_text(VeskLockFileReleaseArgs{.paths = list(files), .branch = sv("main"), .owner = sv("ann"),
                                          .owner_id = sv("u-1")}),
       "VeskLockFileReleaseArgs { paths: [a.c, b.c], branch: main, owner: ann, owner_id: u-1 }"},
      {"RevisionCommit",
       debug_text(VeskRevisionCommitArgs{.message = sv("fix"), .link = sv(""), .link_paths = list(link_paths),
                                         .link_messages = list(link_messages), .layer = sv(""), .layer_paths = {},
                                         .layer_messages = {}, .stats = 1, .padding0 = {}}),
       "VeskRevisionCommitArgs { message: fix, link: , link_paths: [ext/lib], link_messages: [bump lib], layer: , "
       "layer_paths: [], layer_messages: [], stats: 1 }"},
      {"RevisionHistory",
       debug_text(VeskRevisionHistoryArgs{.revision = sv(""), .branch = sv("main"), .date = 1700000000,
                                          .length = 10, .only_branch = 1, .padding0 = {}}),
       "VeskRevisionHistoryArgs { revision: , branch: main, date: 1700000000, length: 10, only_branch: 1 }"},
      {"RevisionTreeResolvePath",
       debug_text(VeskRevisionTreeResolvePathArgs{.id = 1, .handle = {2}, .path = sv("src/main.c")}),
       "VeskRevisionTreeResolvePathArgs { id: 1, handle: VeskRevisionTree { handle_id: 2 }, path: src/main.c }"},
      {"NotificationSubscribe", debug_text(VeskNotificationSubscribeArgs{}), "VeskNotificationSubscribeArgs"},
  };
}

// Secrets never reach the text: token fields print a mark, URLs lose their user info.
std::vector<Case> redaction_cases() {
  return {
      {"TokenIsRedacted",
       debug_text(VeskAuthLoginWithTokenArgs{.remote_url = sv("vesks://host"), .auth_url = sv(""),
                                             .token = sv("eyJhbGciOi.secret.sig"), .token_kind = sv("vesk")}),
       "VeskAuthLoginWithTokenArgs { remote_url: vesks://host, auth_url: , token: <redacted>, token_kind: vesk }"},
      {"EmptyTokenPrintsNothing",
       debug_text(VeskAuthLoginWithTokenArgs{.remote_url = sv(""), .auth_url = sv(""), .token = sv(""),
                                             .token_kind = sv("")}),
       "VeskAuthLoginWithTokenArgs { remote_url: , auth_url: , token: , token_kind:  }"},
      {"UrlUserInfoIsRedacted",
       debug_text(VeskRepositoryCreateArgs{.repository_url = sv("vesks://ann:pa55@host:41337/repo?x=1"),
                                           .description = sv("d"), .id = sv(""), .use_shared_store = 0,
                                           .padding0 = {}, .shared_store_path = sv("")}),
       "VeskRepositoryCreateArgs { repository_url: vesks://<redacted>@host:41337/repo?x=1, description: d, id: , "
       "use_shared_store: 0, shared_store_path:  }"},
      {"UserInfoWithoutPasswordIsRedacted", debug_text(VeskRepositoryInfoArgs{.repository_url = sv("https://ann@h/r")}),
       "VeskRepositoryInfoArgs { repository_url: https://<redacted>@h/r }"},
      {"LastAtSignEndsTheUserInfo", debug_text(VeskRepositoryListArgs{.url = sv("grpcs://a@b:c@host")}),
       "VeskRepositoryListArgs { url: grpcs://<redacted>@host }"},
      {"AtSignInPathIsKept", debug_text(VeskRepositoryListArgs{.url = sv("https://host/team@home")}),
       "VeskRepositoryListArgs { url: https://host/team@home }"},
      {"SchemeRelativeUrl", debug_text(VeskRepositoryListArgs{.url = sv("//ann:pw@host")}),
       "VeskRepositoryListArgs { url: //<redacted>@host }"},
      // A remote without a scheme is used with the default one: its user info is a secret too.
      {"UrlWithoutScheme", debug_text(VeskRepositoryInfoArgs{.repository_url = sv("ann:pw@host/team/game")}),
       "VeskRepositoryInfoArgs { repository_url: <redacted>@host/team/game }"},
      {"TextWithoutUserInfoIsKept", debug_text(VeskRepositoryListArgs{.url = sv("team/game@v2")}),
       "VeskRepositoryListArgs { url: team/game@v2 }"},
      {"SharedStoreRemote",
       debug_text(VeskSharedStoreCreateArgs{.remote_url = sv("zubs://ann:pw@h"), .path = sv("/s"), .make_default = 0,
                                            .padding0 = {}}),
       "VeskSharedStoreCreateArgs { remote_url: zubs://<redacted>@h, path: /s, make_default: 0 }"},
      {"StorageRemoteConfig", debug_text(VeskStorageRemoteConfig{sv("vesk://t0k3n@h/r")}),
       "VeskStorageRemoteConfig { remote_url: vesk://<redacted>@h/r }"},
      {"LoginRemote", debug_text(VeskAuthLoginInteractiveArgs{.remote_url = sv("https://u:p@h"), .no_browser = 1,
                                                                  .padding0 = {}}),
       "VeskAuthLoginInteractiveArgs { remote_url: https://<redacted>@h, no_browser: 1 }"},
      {"ExplicitAuthUrl",
       debug_text(VeskAuthLoginWithTokenArgs{.remote_url = sv(""), .auth_url = sv("https://u:p@auth/x"),
                                             .token = sv(""), .token_kind = sv("")}),
       "VeskAuthLoginWithTokenArgs { remote_url: , auth_url: https://<redacted>@auth/x, token: , token_kind:  }"},
  };
}

INSTANTIATE_TEST_SUITE_P(GeneralForm, DebugTextTest, ::testing::ValuesIn(general_form_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(FieldKinds, DebugTextTest, ::testing::ValuesIn(field_kind_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Storage, DebugTextTest, ::testing::ValuesIn(storage_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Families, DebugTextTest, ::testing::ValuesIn(family_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Redaction, DebugTextTest, ::testing::ValuesIn(redaction_cases()), case_name);

// The quoted form of item paths: escapes for quotes, backslashes, control and invisible characters.
struct QuotedCase {
  std::string name;
  std::string path;
  std::string quoted;
};

std::ostream& operator<<(std::ostream& os, const QuotedCase& c) { return os << c.name; }

class QuotedPathTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedPathTest, EscapesLikeEngineText) {
  const VeskStorageGetFileItem item{
      .id = 1, .partition = {}, .address = {}, .path = sv(GetParam().path), .local_cache = 0, .padding0 = {}};
  EXPECT_EQ(debug_text(item), "VeskStorageGetFileItem { id: 1, path: " + GetParam().quoted + " }");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QuotedPathTest,
    ::testing::Values(QuotedCase{"Plain", "a/b.txt", "\"a/b.txt\""}, QuotedCase{"Empty", "", "\"\""},
                    QuotedCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    QuotedCase{"SingleQuoteIsItself", "it's", "\"it's\""},
                    QuotedCase{"NamedControls", std::string("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
                    QuotedCase{"OtherControls", "\x01\x7f", "\"\\u{1}\\u{7f}\""},
                    QuotedCase{"CombiningMark", "e\xcc\x81", "\"e\\u{301}\""},
                    QuotedCase{"NoBreakSpace", "a\xc2\xa0" "b", "\"a\\u{a0}b\""},
                    QuotedCase{"ZeroWidthJoiner", "\xe2\x80\x8d", "\"\\u{200d}\""},
                    QuotedCase{"PrintableNonAscii", "caf\xc3\xa9 \xe6\x97\xa5", "\"caf\xc3\xa9 \xe6\x97\xa5\""},
                    QuotedCase{"InvalidUtf8BecomesReplacement", "a\xff" "b", "\"a\xef\xbf\xbd" "b\""}),
    [](const ::testing::TestParamInfo<QuotedCase>& info) { return info.param.name; });

TEST(DebugTextTest, AppendsAfterExistingText) {
  std::string line = "Command arguments: ";
  append_debug_text(line, VeskLinkRemoveArgs{.link_path = sv("ext")});
  EXPECT_EQ(line, "Command arguments: VeskLinkRemoveArgs { link_path: ext }");
}

}  // namespace
}  // namespace vesk::api
