// The 16-bit flag word of every node: its kind (file, link), the dirty mark of working-tree
// tracking and the staged mark with its action and merge-resolution bits. Plain constants.
#pragma once

#include <cstdint>

namespace vesk::revision {

using NodeFlags = uint16_t;

namespace node_flags {
inline constexpr NodeFlags NoFlags = 0x0;
inline constexpr NodeFlags File = 0x1;
inline constexpr NodeFlags Link = 0x2;
inline constexpr NodeFlags ExternalNameDeprecated = 0x4;
inline constexpr NodeFlags Dirty = 0x8;
inline constexpr NodeFlags Staged = 0x10;
inline constexpr NodeFlags StagedModify = 0x30;
inline constexpr NodeFlags StagedAdd = 0x50;
inline constexpr NodeFlags StagedDelete = 0x90;
inline constexpr NodeFlags StagedMove = 0x110;
inline constexpr NodeFlags StagedCopy = 0x210;
inline constexpr NodeFlags StagedMerge = 0x410;
inline constexpr NodeFlags StagedMergeConflict = 0xC10;
inline constexpr NodeFlags StagedMergeResolved = 0x1C10;
inline constexpr NodeFlags StagedMergeMine = 0x2410;
inline constexpr NodeFlags StagedMergeTheirs = 0x4410;
inline constexpr NodeFlags StagedBits = 0x7FF0;
inline constexpr NodeFlags StagedMergeBits = 0x7C10;
inline constexpr NodeFlags ActionBits = 0x3E0;
inline constexpr NodeFlags MergeBits = 0x7C00;
inline constexpr NodeFlags DirtyModify = 0x28;
inline constexpr NodeFlags DirtyAdd = 0x48;
inline constexpr NodeFlags DirtyDelete = 0x88;
inline constexpr NodeFlags DirtyMove = 0x108;
inline constexpr NodeFlags DirtyCopy = 0x208;
inline constexpr NodeFlags DirtyBits = 0x3E8;
inline constexpr NodeFlags Discarded = 0x8000;
}  // namespace node_flags

// The bits no mark owns: the node's kind (file, link), the deprecated external-name bit and the
// discarded bit.
inline constexpr NodeFlags kUnmarkedBits = 0x8007;

constexpr bool has_all(NodeFlags flags, NodeFlags wanted) { return (flags & wanted) == wanted; }

// The flag word after a dirty mark `requested`: its dirty and action bits replace the node's. On a
// staged node the action bits are the staged mark's (what the next commit records), so only `Dirty`
// is set there: a working-tree change never turns into a staged one, such as a directory holding a
// staged child read as staged for deletion once its files were removed.
constexpr NodeFlags with_dirty_mark(NodeFlags flags, NodeFlags requested) {
  if (flags & node_flags::Staged) return NodeFlags(flags | (requested & node_flags::Dirty));
  return NodeFlags((flags & ~node_flags::DirtyBits) | (requested & node_flags::DirtyBits));
}

// The flag word after a staged mark `requested`. An existing merge or merge-conflict mark
// survives; the resolved, mine and theirs bits survive only when requested.
constexpr NodeFlags with_staged_mark(NodeFlags flags, NodeFlags requested) {
  if (has_all(flags, node_flags::StagedMerge)) requested |= node_flags::StagedMerge;
  if (has_all(flags, node_flags::StagedMergeConflict)) requested |= node_flags::StagedMergeConflict;
  return NodeFlags((flags & ~node_flags::StagedBits) | (requested & 0x7FE0) | node_flags::Staged);
}

// Whether the node's mark, its staged one or else its dirty one, is an addition: the node is new
// since the revision its state derives from.
constexpr bool is_marked_addition(NodeFlags flags) {
  return (flags & (node_flags::Dirty | node_flags::Staged)) != 0 &&
         (flags & node_flags::ActionBits) == (node_flags::StagedAdd & node_flags::ActionBits);
}

// A node that only the working tree added: its mark is an addition, and it is neither staged nor a
// link, so no revision and no stage holds it.
constexpr bool is_unstaged_addition(NodeFlags flags) {
  return is_marked_addition(flags) && (flags & (node_flags::Staged | node_flags::Link)) == 0;
}

// Whether the node is marked deleted from the working tree and no staged mark holds it.
constexpr bool is_unstaged_dirty_delete(NodeFlags flags) {
  return (flags & node_flags::Staged) == 0 && has_all(flags, node_flags::DirtyDelete);
}

// A directory staged only for what lies below it and marked dirty: its action bits are those of a
// staged change, so a scan that finds something else in its place leaves it marked `Dirty` alone.
constexpr bool is_dirty_staged_only_below(NodeFlags flags) {
  return (flags & (node_flags::File | node_flags::Link)) == 0 && (flags & node_flags::Dirty) != 0 &&
         (flags & node_flags::Staged) != 0 && (flags & node_flags::ActionBits) == 0;
}

// A directory staged as a new directory. (A file staged in place of a directory replaces the
// directory's node, so a file standing where such a directory is staged is untracked.)
constexpr bool is_staged_directory_addition(NodeFlags flags) {
  return (flags & (node_flags::File | node_flags::Link)) == 0 && (flags & node_flags::Staged) != 0 &&
         (flags & node_flags::ActionBits) == (node_flags::StagedAdd & node_flags::ActionBits);
}

// A dirty directory whose staged mark leaves out what a scan found in its place: one staged only
// for what lies below it, or one staged as a new directory. Its dirty mark is `Dirty` alone, so
// it cannot tell that a file now stands at its path.
constexpr bool is_dirty_staged_directory(NodeFlags flags) {
  return is_dirty_staged_only_below(flags) ||
         ((flags & node_flags::Dirty) != 0 && is_staged_directory_addition(flags));
}

// The flag word once the dirty mark is taken away; a staged node keeps its action bits.
constexpr NodeFlags without_dirty_mark(NodeFlags flags) {
  if (flags & node_flags::Staged) return NodeFlags(flags & ~node_flags::Dirty);
  return NodeFlags(flags & 0xFC07);
}

}  // namespace vesk::revision
