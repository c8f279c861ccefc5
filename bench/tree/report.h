// The printed rows of the tree benchmark: each step's medians of both tools beside each other, the
// ratio ours / git of the wall time and of the processor time, and whether each ratio meets its bar.
#pragma once

#include <string>

#include "tool_steps.h"

namespace vesk::bench {

// The largest ratio a row's wall time and processor time may reach (0: no bar).
struct RowBars {
  double wall = 0;
  double processor = 0;
};

// Prints " (bar <= b) met" or "MISSED" after a figure; nothing without a bar.
void print_bar(double value, double bar);

// The machine's load averages over 1, 5 and 15 minutes as the system gives them, "unknown" where it
// gives none: the figures of a case are read beside the load that the machine carried meanwhile.
std::string machine_load();

// One line: the load averages when the case began (`at_start`, from `machine_load`) and now.
void print_machine_load(const std::string& at_start);

// Two lines: the wall-time medians and both tools' peak memory, then the user and system medians.
void print_row(const char* label, const Samples& samples, const RowBars& bars = {});

}  // namespace vesk::bench
