// The library's side of the benchmark: one export called the way a host calls it, in a process of
// its own. Steps: "create" (an offline repository), "stage" (the path ".", with a scan), "commit" and "status"
// (with a scan; the changed paths are printed one per line on standard output).
#pragma once

namespace vesk::bench {

// Runs the step `name` on the working tree `root`; returns the process's exit code (0 on success).
int run_host_step(const char* name, const char* root);

}  // namespace vesk::bench
