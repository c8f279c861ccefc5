/*
 * Prints the samples of both tools as rows of medians with the ratio ours / git. `print_row`
 * writes the wall-time line and hands the same samples on for the processor-time line; both leave
 * the verdict to `print_bar`, which adds to the open line, so the caller ends it. A missed bar is
 * only printed and does not make the run fail.
 */
#include "report.h"

#include <cstdio>
#include <fstream>

namespace vesk::bench {
namespace {

void print_processor_time(const Samples& samples, double bar) {
  const double ours_user = median(samples.ours_user), ours_system = median(samples.ours_system);
  const double git_user = median(samples.git_user), git_system = median(samples.git_system);
  // Divides sums of medians: user 0.3 s and system 0.1 s against 0.6 s and 0.2 s give 0.50.
  const double ratio = (ours_user + ours_system) / (git_user + git_system);
  std::printf("    processor time: vesk user %.3f s system %.3f s   git user %.3f s system %.3f s   ratio %6.2f",
              ours_user, ours_system, git_user, git_system, ratio);
  print_bar(ratio, bar);
  std::printf("\n");
}

}  // namespace

std::string machine_load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  if (!(in >> one >> five >> fifteen)) return "unknown";
  return one + " " + five + " " + fifteen;
}

void print_machine_load(const std::string& at_start) {
  std::printf("  machine load (1, 5, 15 minutes): %s at the start, %s at the end\n", at_start.c_str(),
              machine_load().c_str());
}

void print_bar(double value, double bar) {
  // Compares the unrounded value, so 1.004 against a bar of 1 prints as 1.00 and is still MISSED.
  if (bar > 0) std::printf("  (bar <= %.2f) %s", bar, value <= bar ? "met" : "MISSED");
}

void print_row(const char* label, const Samples& samples, const RowBars& bars) {
  const double ours = median(samples.ours), git = median(samples.git);
  std::printf("  %-40s vesk %8.3f s %6.0f MiB   git %8.3f s %6.0f MiB   ratio %6.2f", label, ours,
              samples.ours_peak, git, samples.git_peak, ours / git);
  print_bar(ours / git, bars.wall);
  std::printf("\n");
  print_processor_time(samples, bars.processor);
}

}  // namespace vesk::bench
