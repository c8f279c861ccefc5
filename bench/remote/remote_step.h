// The library's side of the remote benchmark: one remote export called the way a host calls it, in
// a process of its own. Steps: "create-remote" (a repository registered on the server at the URL),
// "push" (the current branch), "clone" (the URL into the directory) and "sync" (the current branch
// to its latest revision on the server).
#pragma once

namespace vesk::bench {

// Runs the remote step `name` on the working tree `root` (`url` for create-remote and clone);
// returns the process's exit code (0 on success), or -1 when `name` is no remote step.
int run_remote_step(const char* name, const char* root, const char* url);

}  // namespace vesk::bench
