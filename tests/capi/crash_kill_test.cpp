// A repository survives a kill at any moment: a child process commits (or commits on a side branch,
// switches and merges) in a loop through the C exports and is killed with SIGKILL after a random
// delay; the parent then opens the repository, verifies it, finds every acknowledged revision in the
// history and the content of the last one intact, and finishes an interrupted switch by repeating
// it. The next round's child goes on with the same repository, so that damage also shows as a later
// call failing. Fixed seed; VESK_KILL_ROUNDS sets the number of rounds of each test (25 by default,
// 50 between the two) and VESK_KILL_SEED the seed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capi/frame_host.h"
#include "kill_rounds/kill_host.h"

extern char** environ;

namespace {

// The child program is built beside this test executable.
std::string kill_child_path() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vesk_kill_child").string();
}

using vesk_kill::Call;
using vesk_kill::Repository;

uint64_t knob(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// What the child reported before it was killed.
struct ChildReport {
  std::map<std::string, std::string> acknowledged;  // branch -> last acknowledged revision
  std::map<int, uint64_t> committed;                // file versions of the acknowledged changes
  std::vector<std::pair<int, uint64_t>> tried;      // the change tried last, acknowledged or not
  bool tried_acknowledged = true;
  std::string switching;                            // the branch of the last switch begun
  std::vector<std::string> failures;
};

ChildReport read_report(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ChildReport report;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (lines.eof() && !text.ends_with('\n')) break;  // a line cut by the kill
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "try") {
      report.tried.clear();
      report.tried_acknowledged = false;
      for (std::string item; words >> item;) {
        const size_t colon = item.find(':');
        report.tried.emplace_back(std::stoi(item.substr(0, colon)), std::stoull(item.substr(colon + 1)));
      }
    } else if (kind == "ack") {
      std::string branch, revision;
      words >> branch >> revision;
      report.acknowledged[branch] = revision;
      report.tried_acknowledged = true;
      for (const auto& [k, version] : report.tried) report.committed[k] = version;
    } else if (kind == "switch") {
      words >> report.switching;
    } else if (kind == "fail") {
      report.failures.push_back(line);
    }
  }
  return report;
}

// Figures of a run of rounds.
struct Tally {
  int rounds = 0;
  int damaged = 0;
  int lost = 0;  // acknowledged revisions missing from the history afterwards
  std::vector<std::string> findings;

  void damage(int round, const std::string& what) {
    findings.push_back("round " + std::to_string(round) + ": " + what);
  }
};

class CrashKill : public ::testing::Test {
 protected:
  void SetUp() override {
    rounds_ = static_cast<int>(knob("VESK_KILL_ROUNDS", 25));
    random_.seed(knob("VESK_KILL_SEED", 20261219));
  }

  // Starts the child with its report pipe as descriptor 3; returns its pid and the read end.
  std::pair<pid_t, int> spawn_child(const std::string& mode, const Repository& repository, uint64_t version,
                                    const std::string& carry) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    const std::string seed = std::to_string(random_());
    const std::string version_text = std::to_string(version);
    const std::string root = repository.root().string();
    const std::string child = kill_child_path();
    std::vector<std::string> words = {child, mode, root, version_text, seed, carry, "3"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, child.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    return {pid, fds[0]};
  }

  // Runs one child for a random time, kills it and returns what it reported.
  ChildReport run_child(const std::string& mode, const Repository& repository, uint64_t version,
                        const std::string& carry) {
    auto [pid, fd] = spawn_child(mode, repository, version, carry);
    std::uniform_int_distribution<int> delay(5, 800);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random_)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ChildReport report = read_report(fd);
    ::close(fd);
    return report;
  }

  // The parent's own calls keep nothing open in this process once the check is done, so that the
  // next child finds the repository as it is on disk.
  static void let_go(Repository& repository) {
    vesk_test::Common common(repository.root().string());
    EXPECT_EQ(vesk_repository_flush(common.get(), nullptr, nullptr, nullptr), 0);
  }

  static void must(int32_t code, Call& call, const std::string& what) {
    ASSERT_EQ(code, 0) << what << ": " << call.message;
  }

  void make_repository(Repository& repository) {
    std::filesystem::create_directories(repository.root());
    Call created;
    must(repository.create(created), created, "create");
  }

  // Commits every file at the version it is given; the new revision.
  std::string commit_all(Repository& repository, std::map<int, uint64_t>& versions) {
    std::vector<std::string> paths;
    for (auto& [k, version] : versions) {
      vesk_kill::write_file(repository.root() / vesk_kill::file_name(k), vesk_kill::file_content(k, version));
      paths.push_back(vesk_kill::file_name(k));
    }
    Call staged;
    EXPECT_EQ(repository.stage(staged, paths), 0) << staged.message;
    Call committed;
    EXPECT_EQ(repository.commit(committed, "all files"), 0) << committed.message;
    return committed.committed;
  }

  // The history of `branch`, newest first; empty when it cannot be read.
  static std::vector<std::string> history_of(Repository& repository, const std::string& branch) {
    Call history;
    if (repository.history(history, branch) != 0) return {};
    return history.history;
  }

  // The files of `revision` that differ from `versions`, as text; empty when all match.
  std::string compare_revision(Repository& repository, const std::string& revision,
                               const std::map<int, uint64_t>& versions) {
    std::string out;
    const auto output = scratch_.path() / "out.bin";
    for (const auto& [k, version] : versions) {
      std::filesystem::remove(output);
      Call written;
      if (repository.write_out(written, revision, vesk_kill::file_name(k), output.string()) != 0) {
        out += " " + vesk_kill::file_name(k) + " unreadable (" + written.message + ")";
      } else if (vesk_kill::read_file(output) != vesk_kill::file_content(k, version)) {
        out += " " + vesk_kill::file_name(k) + " differs";
      }
    }
    return out;
  }

  // The tracked files of the working tree that differ from `revision`.
  std::string compare_tree(Repository& repository, const std::string& revision, int files) {
    std::string out;
    const auto output = scratch_.path() / "out.bin";
    for (int k = 0; k < files; ++k) {
      std::filesystem::remove(output);
      Call written;
      const std::string name = vesk_kill::file_name(k);
      if (repository.write_out(written, revision, name, output.string()) != 0) {
        out += " " + name + " unreadable (" + written.message + ")";
      } else if (vesk_kill::read_file(output) != vesk_kill::read_file(repository.root() / name)) {
        out += " " + name + " differs from the tree";
      }
    }
    return out;
  }

  // Checks that hold after every kill: verify is clean and each branch's history holds its last
  // acknowledged revision. False when the round is damaged.
  bool check_common(Repository& repository, const ChildReport& report, int round, Tally& tally) {
    bool sound = true;
    for (const auto& failure : report.failures) {
      tally.damage(round, "the child's call failed: " + failure);
      sound = false;
    }
    Call verified;
    if (repository.verify(verified) != 0) {
      tally.damage(round, "verify: " + verified.message);
      sound = false;
    }
    for (const auto& [branch, revision] : report.acknowledged) {
      const auto history = history_of(repository, branch);
      if (std::find(history.begin(), history.end(), revision) == history.end()) {
        tally.damage(round, "acknowledged revision " + revision + " of " + branch + " is not in the history");
        ++tally.lost;
        sound = false;
      }
    }
    return sound;
  }

  // The files a staged state may hold at a version nobody acknowledged: those of a change tried and
  // not acknowledged, until an acknowledged commit changes them again. The next child's first commit
  // changes them, so that what it commits is known. The list for the child, "-" for none.
  static std::string carry_after(std::set<int>& uncertain, const ChildReport& report) {
    for (const auto& [k, version] : report.committed) uncertain.erase(k);
    if (!report.tried_acknowledged) {
      for (const auto& [k, version] : report.tried) uncertain.insert(k);
    }
    std::string carry;
    for (int k : uncertain) carry += (carry.empty() ? "" : ",") + std::to_string(k);
    return carry.empty() ? "-" : carry;
  }

  void expect_clean(const Tally& tally) {
    std::string findings;
    for (const auto& finding : tally.findings) findings += finding + "\n";
    std::printf("kill rounds: %d, damaged: %d, lost acknowledged commits: %d\n", tally.rounds, tally.damaged,
                tally.lost);
    EXPECT_EQ(tally.damaged, 0) << findings;
    EXPECT_EQ(tally.lost, 0) << findings;
  }

  int rounds_ = 25;
  std::mt19937_64 random_;
  vesk_test::TempDir scratch_;
  vesk_test::ScopedEnv global_{"VESK_GLOBAL_PATH", (scratch_.path() / "global").native()};
  vesk_test::ScopedEnv local_mode_{"VESK_USE_SERVICE", std::nullopt};
};

TEST_F(CrashKill, CommitLoopKeepsEveryAcknowledgedCommit) {
  Repository repository(scratch_.path() / "commits");
  make_repository(repository);
  std::map<int, uint64_t> versions;
  for (int k = 0; k < vesk_kill::kFileCount; ++k) versions[k] = static_cast<uint64_t>(k);
  std::string head = commit_all(repository, versions);
  ASSERT_FALSE(head.empty());
  let_go(repository);

  Tally tally;
  std::set<int> uncertain;
  std::string carry = "-";
  for (int round = 1; round <= rounds_; ++round) {
    const ChildReport report = run_child("commit", repository, static_cast<uint64_t>(round) * 1000000, carry);
    ++tally.rounds;
    bool sound = check_common(repository, report, round, tally);
    const auto history = history_of(repository, "main");
    const std::string acknowledged = report.acknowledged.contains("main") ? report.acknowledged.at("main") : head;
    if (history.empty()) {
      tally.damage(round, "no history");
      sound = false;
    } else if (history.front() != acknowledged) {
      // Only the change tried after the last acknowledged one may have landed, on top of it.
      if (report.tried_acknowledged || history.size() < 2 || history[1] != acknowledged) {
        tally.damage(round, "the head is neither the acknowledged revision nor one past it");
        sound = false;
      }
    }
    for (const auto& [k, version] : report.committed) versions[k] = version;
    if (!report.tried_acknowledged && !history.empty() && history.front() != acknowledged) {
      for (const auto& [k, version] : report.tried) versions[k] = version;
    }
    if (!history.empty()) {
      const std::string differences = compare_revision(repository, history.front(), versions);
      if (!differences.empty()) {
        tally.damage(round, "the head's files:" + differences);
        sound = false;
      }
      head = history.front();
    }
    carry = carry_after(uncertain, report);
    if (!sound) ++tally.damaged;
    let_go(repository);
  }
  // Later commits still go on.
  versions[0] = 999999999;
  EXPECT_FALSE(commit_all(repository, versions).empty());
  let_go(repository);
  expect_clean(tally);
}

TEST_F(CrashKill, MergeAndSwitchLoopCanAlwaysBeFinished) {
  Repository repository(scratch_.path() / "merges");
  make_repository(repository);
  std::map<int, uint64_t> versions;
  for (int k = 0; k < vesk_kill::kFileCount; ++k) versions[k] = static_cast<uint64_t>(k);
  ASSERT_FALSE(commit_all(repository, versions).empty());
  Call created;
  must(repository.create_branch(created, "side"), created, "create side");
  Call switched;
  must(repository.switch_branch(switched, "main"), switched, "switch to main");
  let_go(repository);

  Tally tally;
  std::set<int> uncertain;
  std::string carry = "-";
  for (int round = 1; round <= rounds_; ++round) {
    const ChildReport report = run_child("merge", repository, static_cast<uint64_t>(round) * 1000000, carry);
    ++tally.rounds;
    bool sound = check_common(repository, report, round, tally);
    // An interrupted switch is finished by repeating it; the tree is then the branch's head.
    const std::string branch = report.switching.empty() ? "main" : report.switching;
    Call repeated;
    if (repository.switch_branch(repeated, branch) != 0) {
      tally.damage(round, "repeating the switch to " + branch + ": " + repeated.message);
      sound = false;
    } else {
      const auto history = history_of(repository, branch);
      const std::string differences =
          history.empty() ? " no history" : compare_tree(repository, history.front(), vesk_kill::kFileCount);
      if (!differences.empty()) {
        tally.damage(round, "the tree after switching to " + branch + ":" + differences);
        sound = false;
      }
    }
    carry = carry_after(uncertain, report);
    if (!sound) ++tally.damaged;
    let_go(repository);
  }
  expect_clean(tally);
}

}  // namespace
