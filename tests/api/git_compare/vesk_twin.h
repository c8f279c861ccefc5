// Our side of the comparison: a repository of the library in its own working tree, offline, driven
// only through the exports of the shared library. Every call is blocking and made from the test
// thread; what the events carried is copied out while the callback runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "api/git_compare/tree_files.h"

namespace vesk::git_compare {

// One changed path of a status.
struct StatusChange {
  std::string path;
  std::string from_path;  // empty when none
  uint32_t action = 0;    // 0 modify, 1 add, 2 delete, 3 move, 4 copy
  uint32_t kind = 0;      // 0 directory, 1 file, 2 link
  bool staged = false;
  bool merge = false;
  bool conflict = false;
  bool unresolved = false;
  bool dirty = false;
};

// One node of a dumped state.
struct DumpedNode {
  std::string path;    // a directory's ends with "/"
  uint16_t mode = 0;
  uint64_t size = 0;
  bool file = false;
  std::string detail;  // "addr {address}" for a file
  bool staged = false; // it carries a staged mark (in a dump of the staged state)
};

// What one call answered.
struct CallAnswer {
  int32_t code = -1;
  std::string message;
  std::string revision;              // the committed revision (64 hexadecimal digits), when one was made
  std::string current_revision;      // of a status: the current revision
  bool conflicts = false;            // of a merge or revert: conflicts remain
  std::vector<StatusChange> changes;
  std::vector<DumpedNode> nodes;
  std::string written_path;          // of a file write
  std::string text() const;          // "code N: message"
};

class VeskTwin {
 public:
  explicit VeskTwin(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  CallAnswer create();
  CallAnswer status(bool scan, bool check_dirty);
  // `paths` relative to the working-tree root; the root itself is "".
  CallAnswer stage(const std::vector<std::string>& paths, bool scan);
  CallAnswer commit(const std::string& message);
  CallAnswer dump(const std::string& revision);
  CallAnswer branch_create(const std::string& name);
  CallAnswer branch_switch(const std::string& name, bool reset);
  CallAnswer merge(const std::string& branch, const std::string& message);
  CallAnswer merge_resolve(const std::vector<std::string>& paths);
  CallAnswer merge_abort();
  CallAnswer branch_reset(const std::string& revision);
  CallAnswer revert(const std::string& revision, const std::string& message);
  CallAnswer revert_resolve(const std::vector<std::string>& paths);
  CallAnswer revert_abort();
  CallAnswer sync(const std::string& revision);
  CallAnswer restore(const std::string& message);
  // Drops the library's cached handle of the repository, before its directory goes.
  CallAnswer release();

  // The files of a revision ("" for the staged state), their bytes read back through the exports.
  // On a failed call `error` holds its answer.
  FileMap tree_of(const std::string& revision, std::string& error);

 private:
  std::string absolute(const std::string& path) const;
  std::string content_at(const std::string& address, std::string& error);

  std::filesystem::path root_;
  std::string root_text_;
  std::map<std::string, std::string> contents_;  // by address
};

}  // namespace vesk::git_compare
