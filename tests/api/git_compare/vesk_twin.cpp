/*
 * Runs vesk's exported calls on one working tree and turns the events and return code of each into
 * a CallAnswer. Most methods of VeskTwin fill one argument record and hand it to call_export,
 * which adds the common arguments and passes a new Collector as the callback's context. The
 * argument records only borrow their texts, so the strings behind them must live until the call
 * returns. tree_of builds on this to read back the files of a revision: it dumps the nodes, then
 * fetches each file's bytes through content_at, which keeps them by address for later calls.
 */
#include "api/git_compare/vesk_twin.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "vesk/vesk.h"

namespace vesk::git_compare {
namespace {

// The view borrows the text's memory and dangles once the string is changed or destroyed, so
// callers keep the string in a variable, parameter or member throughout the call.
VeskStringView view_of(const std::string& text) { return VeskStringView{text.data(), text.size()}; }

// The length decides, so the text needs no closing zero byte. A null pointer becomes an empty
// string.
std::string text_of(const VeskCString& text) { return text.ptr == nullptr ? std::string() : std::string(text.ptr, text.len); }

// Each byte gives two digits, high half first: 0x0a becomes "0a", and 32 bytes become 64
// characters.
std::string hex_of(const uint8_t* bytes, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

template <class Data>
Data data_of(const VeskEvent& event) {
  // Copying avoids any demand on the alignment of the event's bytes. Nothing checks that Data
  // belongs to the event's type; the case in `take` has to choose it rightly. Pointers inside the
  // copy still lead to the sender's memory, which is why `take` copies the texts at once.
  Data data;
  std::memcpy(&data, event.data.bytes, sizeof data);
  return data;
}

// Which of the numbers that mean different things in different calls a call's events are read as.
enum class EndEvents { Plain, MergeOrRevert, Restore };

// The last event of a successful restore: the new head.
constexpr uint32_t kRestoreFinished = 172;

// Copies what the events of one call carry into its answer.
class Collector {
 public:
  explicit Collector(EndEvents end_events = EndEvents::Plain) : end_events_(end_events) {}

  // A static function, as a member function cannot be passed as a plain callback. The context must
  // be the Collector that call_export hands over.
  static void callback(const VeskEvent* event, void* context) { static_cast<Collector*>(context)->take(*event); }

  // The copy is made while the lock is held, so an event taken on another thread cannot change it
  // halfway.
  CallAnswer answer(int32_t code) {
    std::lock_guard guard(mutex_);
    answer_.code = code;
    return answer_;
  }

 private:
  // Changes and nodes are appended in the order they arrive. The other fields hold one value, so a
  // later event of the same type replaces it.
  void take(const VeskEvent& event) {
    std::lock_guard guard(mutex_);
    switch (event.type) {
      case VESK_EVENT_RESULT:
        answer_.message = text_of(data_of<VeskResultEventData>(event).result.message);
        break;
      case VESK_EVENT_REPOSITORY_STATUS_REVISION: {
        const auto data = data_of<VeskRepositoryStatusRevisionEventData>(event);
        answer_.current_revision = hex_of(data.revision.bytes, sizeof data.revision.bytes);
        break;
      }
      case VESK_EVENT_REPOSITORY_STATUS_CHANGES: {
        const auto data = data_of<VeskRepositoryStatusChangeEventData>(event);
        answer_.changes.push_back(StatusChange{text_of(data.path), text_of(data.from_path), data.action, data.kind,
                                               data.staged != 0, data.merge != 0, data.conflict != 0,
                                               data.unresolved != 0, data.dirty != 0});
        break;
      }
      case VESK_EVENT_STATE_DUMP_NODE: {
        const auto data = data_of<VeskRepositoryStateDumpEventData>(event);
        answer_.nodes.push_back(DumpedNode{text_of(data.path), data.mode, data.size, (data.flags & 0x1) != 0,
                                           text_of(data.detail), (data.flags & 0x10) != 0});
        break;
      }
      case VESK_EVENT_REVISION_COMMITTED: {
        const auto data = data_of<VeskRevisionCommitEventData>(event);
        answer_.revision = hex_of(data.revision.bytes, sizeof data.revision.bytes);
        break;
      }
      case VESK_EVENT_FILE_WRITE:
        answer_.written_path = text_of(data_of<VeskFileWriteEventData>(event).path);
        break;
      case VESK_EVENT_BRANCH_MERGE_START_END:
      case VESK_EVENT_REVISION_REVERT_APPLIED:
        // Both events are read through the merge record, and only for calls that asked for it. In
        // other calls the event is passed over and `conflicts` keeps its initial value.
        if (end_events_ == EndEvents::MergeOrRevert) {
          answer_.conflicts = data_of<VeskBranchMergeStartEndEventData>(event).conflicts != 0;
        }
        break;
      case kRestoreFinished:
        // The head is taken as the first 32 bytes of the event's data and goes into the same field
        // that a commit fills.
        if (end_events_ == EndEvents::Restore) answer_.revision = hex_of(event.data.bytes, 32);
        break;
      default:
        break;
    }
  }

  EndEvents end_events_;
  std::mutex mutex_;
  CallAnswer answer_;
};

// Owned views of a list of texts, for the argument records.
struct ViewList {
  // Two levels are borrowed: the views point into `texts`, and array() points into `views`. Both
  // the list of strings and this object must outlive the call that uses the array.
  explicit ViewList(const std::vector<std::string>& texts) {
    for (const auto& text : texts) views.push_back(view_of(text));
  }
  VeskStringViewArray array() const { return VeskStringViewArray{views.data(), views.size()}; }
  std::vector<VeskStringView> views;
};

}  // namespace

std::string CallAnswer::text() const { return "code " + std::to_string(code) + (message.empty() ? "" : ": " + message); }

// The text is made from the member, since the parameter has been moved from. Members are
// initialized in the order of their declaration, so root_ has to be declared before root_text_.
VeskTwin::VeskTwin(std::filesystem::path root) : root_(std::move(root)), root_text_(root_.string()) {
  std::filesystem::create_directories(root_);
}

// An empty path means the root itself; joining it with "/" would leave a slash at the end.
std::string VeskTwin::absolute(const std::string& path) const {
  return path.empty() ? root_text_ : (root_ / path).string();
}

// Runs one export on the working tree, offline, with stores of the repository's own.
template <class Args, class Export>
CallAnswer call_export(const std::string& root, Export function, const Args* args, EndEvents end_events = EndEvents::Plain) {
  // The braces set every field not named below to zero or null.
  VeskCommonArgs common{};
  common.repository_path = view_of(root);
  common.offline = 1;
  common.private_stores = 1;
  Collector collector(end_events);
  // The export runs first, as its return code is the argument of answer(); the events it sends
  // during the call are therefore in the copy. The collector is new for each call, so nothing
  // carries over from an earlier one.
  return collector.answer(function(&common, args, &collector, &Collector::callback));
}

CallAnswer VeskTwin::create() {
  const std::string name = "compare";
  VeskRepositoryCreateArgs args{};
  args.repository_url = view_of(name);
  return call_export(root_text_, &vesk_repository_create, &args);
}

CallAnswer VeskTwin::status(bool scan, bool check_dirty) {
  VeskRepositoryStatusArgs args{};
  args.staged = 1;
  args.scan = scan ? 1 : 0;
  args.check_dirty = check_dirty ? 1 : 0;
  return call_export(root_text_, &vesk_repository_status, &args);
}

CallAnswer VeskTwin::stage(const std::vector<std::string>& paths, bool scan) {
  // The list must be complete before the views are made, because a growing vector moves its
  // strings and would leave views dangling.
  std::vector<std::string> absolute_paths;
  for (const auto& path : paths) absolute_paths.push_back(absolute(path));
  ViewList views(absolute_paths);
  VeskFileStageArgs args{};
  args.paths = views.array();
  args.case_change = VESK_CASE_CHANGE_RENAME;
  args.scan = scan ? 1 : 0;
  return call_export(root_text_, &vesk_file_stage, &args);
}

CallAnswer VeskTwin::commit(const std::string& message) {
  VeskRevisionCommitArgs args{};
  args.message = view_of(message);
  return call_export(root_text_, &vesk_revision_commit, &args);
}

// An empty revision is passed on as an empty view; tree_of names that case the staged state in its
// errors.
CallAnswer VeskTwin::dump(const std::string& revision) {
  VeskRepositoryDumpArgs args{};
  args.revision = view_of(revision);
  return call_export(root_text_, &vesk_repository_dump, &args);
}

CallAnswer VeskTwin::branch_create(const std::string& name) {
  VeskBranchCreateArgs args{};
  args.branch = view_of(name);
  return call_export(root_text_, &vesk_branch_create, &args);
}

CallAnswer VeskTwin::branch_switch(const std::string& name, bool reset) {
  VeskBranchSwitchArgs args{};
  args.branch = view_of(name);
  args.reset = reset ? 1 : 0;
  return call_export(root_text_, &vesk_branch_switch, &args);
}

CallAnswer VeskTwin::merge(const std::string& branch, const std::string& message) {
  VeskBranchMergeStartArgs args{};
  args.branch = view_of(branch);
  args.message = view_of(message);
  // Without MergeOrRevert the collector would ignore the event that tells of conflicts.
  return call_export(root_text_, &vesk_branch_merge_start, &args, EndEvents::MergeOrRevert);
}

CallAnswer VeskTwin::merge_resolve(const std::vector<std::string>& paths) {
  // Kept in a local for the same reason as in `stage`: the views point into these strings until
  // the call returns.
  std::vector<std::string> absolute_paths;
  for (const auto& path : paths) absolute_paths.push_back(absolute(path));
  ViewList views(absolute_paths);
  VeskBranchMergeResolveArgs args{};
  args.paths = views.array();
  return call_export(root_text_, &vesk_branch_merge_resolve, &args);
}

CallAnswer VeskTwin::merge_abort() {
  VeskBranchMergeAbortArgs args{};
  return call_export(root_text_, &vesk_branch_merge_abort, &args);
}

CallAnswer VeskTwin::branch_reset(const std::string& revision) {
  VeskBranchResetArgs args{};
  args.revision = view_of(revision);
  return call_export(root_text_, &vesk_branch_reset, &args);
}

CallAnswer VeskTwin::revert(const std::string& revision, const std::string& message) {
  VeskRevisionRevertArgs args{};
  args.revision = view_of(revision);
  args.message = view_of(message);
  // Conflicts of a revert are reported through the same answer field as those of a merge.
  return call_export(root_text_, &vesk_revision_revert, &args, EndEvents::MergeOrRevert);
}

CallAnswer VeskTwin::revert_resolve(const std::vector<std::string>& paths) {
  std::vector<std::string> absolute_paths;
  for (const auto& path : paths) absolute_paths.push_back(absolute(path));
  ViewList views(absolute_paths);
  VeskRevisionRevertResolveArgs args{};
  args.paths = views.array();
  return call_export(root_text_, &vesk_revision_revert_resolve, &args);
}

CallAnswer VeskTwin::revert_abort() {
  // The export gets no argument record. The cast gives the null pointer a type, since the template
  // cannot deduce Args from a bare nullptr.
  return call_export(root_text_, &vesk_revision_revert_abort, static_cast<const VeskRevisionRevertAbortArgs*>(nullptr));
}

CallAnswer VeskTwin::sync(const std::string& revision) {
  VeskRevisionSyncArgs args{};
  args.revision = view_of(revision);
  return call_export(root_text_, &vesk_revision_sync, &args);
}

CallAnswer VeskTwin::restore(const std::string& message) {
  VeskRevisionRestoreArgs args{};
  args.message = view_of(message);
  // Restore mode makes the collector take the new head from the closing event into `revision`.
  return call_export(root_text_, &vesk_revision_restore, &args, EndEvents::Restore);
}

CallAnswer VeskTwin::release() {
  return call_export(root_text_, &vesk_repository_release, static_cast<const VeskRepositoryReleaseArgs*>(nullptr));
}

// `error` must be empty on entry: it is not cleared here, and the test after each file would stop
// at the first one. On failure the files gathered so far are returned, so the caller has to look
// at `error` before using the map.
FileMap VeskTwin::tree_of(const std::string& revision, std::string& error) {
  FileMap files;
  CallAnswer dumped = dump(revision);
  if (dumped.code != 0) {
    error = "dump of " + (revision.empty() ? std::string("the staged state") : revision) + ": " + dumped.text();
    return files;
  }
  for (const auto& node : dumped.nodes) {
    if (!node.file) continue;
    std::string path = node.path;
    // One leading slash is dropped so that the keys match those of list_tree: "/a/b.txt" becomes
    // "a/b.txt".
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    // The prefix with its space is five characters long: "addr 1f" gives "1f". A detail without it
    // is taken whole as the address.
    const std::string address = node.detail.rfind("addr ", 0) == 0 ? node.detail.substr(5) : node.detail;
    // An empty file needs no call; its bytes are known from the size alone.
    std::string bytes = node.size == 0 ? std::string() : content_at(address, error);
    if (!error.empty()) return files;
    files[path] = FileEntry{std::move(bytes), (node.mode & 0x1) != 0};
  }
  return files;
}

// Bytes are kept under their address, so content shared by several files or revisions is fetched
// once. A failed fetch is not kept and is tried again the next time.
std::string VeskTwin::content_at(const std::string& address, std::string& error) {
  auto known = contents_.find(address);
  if (known != contents_.end()) return known->second;
  // The output goes beside the root, not into it, where it would show up as a file of the working
  // tree. The name is fixed, so fetches under the same parent directory must not overlap.
  const std::filesystem::path output = root_.parent_path() / "vesk-content.out";
  const std::string output_text = output.string();
  VeskFileWriteArgs args{};
  args.address = view_of(address);
  args.output = view_of(output_text);
  const CallAnswer written = call_export(root_text_, &vesk_file_write, &args);
  if (written.code != 0) {
    error = "file write of " + address + ": " + written.text();
    return {};
  }
  std::ifstream in(output, std::ios::binary);
  // The parentheses around the first iterator matter: without them the line would declare a
  // function instead of a string.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(output);
  contents_[address] = bytes;
  return bytes;
}

}  // namespace vesk::git_compare
