// Runs a fuzz target without an engine, as the test suite does: every file named on the command line
// or found in a named directory is fed once to the target, then, with `--seconds N`, inputs derived
// from those files by the suite's mutation fixture until N seconds have passed. When a run ends in a
// sanitizer report or an abort, the input that caused it is written to "fuzz-failure.bin" in the
// working directory and its origin is printed, so that it can become a regression input.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/mutation_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

namespace {

// The input being run, for the failure report; set before every run.
const uint8_t* current_data = nullptr;
size_t current_size = 0;
std::string current_origin;

void write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written <= 0) return;
    bytes += written;
    size -= size_t(written);
  }
}

// Only async-signal-safe calls: it also runs from the abort signal. Reports once, as a sanitizer's
// report ends in its death callback and then, with abort_on_error, in the abort signal.
void report_failure() {
  static volatile std::sig_atomic_t reported = 0;
  if (reported) return;
  reported = 1;
  static const char kIntro[] = "\nfuzz input that failed (written to fuzz-failure.bin): ";
  write_all(2, kIntro, sizeof(kIntro) - 1);
  write_all(2, current_origin.data(), current_origin.size());
  write_all(2, "\n", 1);
  const int fd = ::open("fuzz-failure.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  write_all(fd, current_data, current_size);
  ::close(fd);
}

void on_abort(int signal) {
  report_failure();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void run_one(std::span<const uint8_t> bytes, std::string origin) {
  current_origin = std::move(origin);
  current_data = bytes.data();
  current_size = bytes.size();
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

void add_file(const std::filesystem::path& path, std::vector<std::pair<std::string, std::vector<uint8_t>>>& files) {
  std::ifstream in(path, std::ios::binary);
  files.emplace_back(path.string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
}

// Thrown by the visitor to end the fixture's stream once the time is up.
struct TimeIsUp {};

size_t run_mutations(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& files, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::vector<uint8_t>> seeds;
  for (const auto& [origin, bytes] : files) seeds.push_back(bytes);
  vesk::mutation::MutationPlan plan{.boundaries = {4, 8, 12, 16, 32, 64}, .random_count = size_t(1) << 40,
                                    .max_field_positions = 16};
  size_t count = 0;
  try {
    vesk::mutation::MutationCorpus(std::move(seeds), plan).for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
      if (std::chrono::steady_clock::now() >= deadline) throw TimeIsUp{};
      run_one(bytes, "mutation " + what + " of the corpus files in the order given");
      ++count;
    });
  } catch (const TimeIsUp&) {
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--seconds" && i + 1 < argc) {
      seconds = std::stod(argv[++i]);
      continue;
    }
    const std::filesystem::path path(argument);
    if (std::filesystem::is_directory(path)) {
      std::vector<std::filesystem::path> found;
      for (const auto& entry : std::filesystem::directory_iterator(path)) {
        if (entry.is_regular_file()) found.push_back(entry.path());
      }
      std::sort(found.begin(), found.end());
      for (const auto& file : found) add_file(file, files);
    } else if (std::filesystem::is_regular_file(path)) {
      add_file(path, files);
    } else {
      std::printf("%s: not present, skipped\n", argument.c_str());
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--seconds N] FILE|DIRECTORY... (no input file found)\n", argv[0]);
    return 2;
  }
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(report_failure);
  std::signal(SIGABRT, on_abort);
  for (const auto& [origin, bytes] : files) run_one(bytes, origin);
  const size_t mutations = seconds > 0 ? run_mutations(files, seconds) : 0;
  std::printf("%zu corpus files and %zu mutations of them ran clean\n", files.size(), mutations);
  return 0;
}
