#pragma once

// Lists every directory under `root` (but the repositories' own) and reads each entry's metadata on
// `threads` threads: what any status of the tree must ask the kernel for. 0 when every entry was
// read, 1 otherwise.
int walk_tree(const char* root, unsigned threads);
