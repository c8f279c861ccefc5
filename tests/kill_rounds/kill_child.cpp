// The child of the kill rounds: works on a repository through the C exports until it is killed,
// writing one line to its report pipe before each change it tries and after each call that
// returned 0, so that the parent knows what was acknowledged.
//   vesk_kill_child commit ROOT VERSION SEED CARRY FD   stage and commit changed files in a loop
//   vesk_kill_child merge ROOT VERSION SEED CARRY FD    commit on "side", switch to "main", merge "side"
// VERSION is the first content version to use, CARRY a comma-separated list of file numbers the
// first commit must change (those of a change the previous child may have left staged), "-" for none.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kill_rounds/kill_host.h"

namespace {

using vesk_kill::Call;
using vesk_kill::Repository;

class Child {
 public:
  Child(Repository repository, uint64_t version, uint64_t seed, int fd)
      : repository_(std::move(repository)), version_(version), random_(seed), fd_(fd) {}

  void report(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::_Exit(3);
  }

  [[noreturn]] void fail(const std::string& what, const Call& call) {
    report("fail " + what + " " + std::to_string(call.code) + " " + call.message);
    std::_Exit(2);
  }

  // Writes new versions of `files` (or of 1 to 3 random ones of the first `limit` when empty),
  // stages and commits them; reports the try and the acknowledged revision on `branch`.
  void commit_files(std::vector<int> files, int limit, const std::string& branch) {
    if (files.empty()) {
      const int count = 1 + static_cast<int>(random_() % 3);
      for (int i = 0; i < count; ++i) files.push_back(static_cast<int>(random_() % limit));
    }
    std::string line = "try";
    std::vector<std::string> paths;
    for (int k : files) {
      const uint64_t version = version_++;
      line += " " + std::to_string(k) + ":" + std::to_string(version);
      vesk_kill::write_file(repository_.root() / vesk_kill::file_name(k), vesk_kill::file_content(k, version));
      paths.push_back(vesk_kill::file_name(k));
    }
    report(line);
    Call staged;
    if (repository_.stage(staged, paths) != 0) fail("stage", staged);
    Call committed;
    if (repository_.commit(committed, "change " + std::to_string(version_)) != 0) fail("commit", committed);
    report("ack " + branch + " " + committed.committed);
  }

  void switch_to(const std::string& branch) {
    report("switch " + branch);
    Call switched;
    if (repository_.switch_branch(switched, branch) != 0) fail("switch", switched);
    report("switched " + branch);
  }

  void merge_side() {
    Call merged;
    if (repository_.merge(merged, "side", "merge " + std::to_string(version_)) != 0) fail("merge", merged);
    report("ack main " + merged.committed);
  }

  [[noreturn]] void commit_loop(std::vector<int> carry) {
    commit_files(std::move(carry), vesk_kill::kFileCount, "main");
    for (;;) commit_files({}, vesk_kill::kFileCount, "main");
  }

  // Only the first half of the files changes on "side"; "main" gets them through its merges.
  [[noreturn]] void merge_loop(std::vector<int> carry) {
    for (;;) {
      switch_to("side");
      commit_files(std::move(carry), vesk_kill::kFileCount / 2, "side");
      carry.clear();
      switch_to("main");
      merge_side();
    }
  }

 private:
  Repository repository_;
  uint64_t version_;
  std::mt19937_64 random_;
  int fd_;
};

std::vector<int> parse_carry(const std::string& text) {
  std::vector<int> out;
  if (text == "-") return out;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::stoi(item));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s commit|merge ROOT VERSION SEED CARRY FD\n", argv[0]);
    return 1;
  }
  const std::string mode = argv[1];
  Child child(Repository(argv[2]), std::stoull(argv[3]), std::stoull(argv[4]), std::atoi(argv[6]));
  if (mode == "commit") child.commit_loop(parse_carry(argv[5]));
  if (mode == "merge") child.merge_loop(parse_carry(argv[5]));
  return 1;
}
