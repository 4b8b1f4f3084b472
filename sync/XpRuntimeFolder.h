// Folders for the files that named objects and instance sockets live in.
//
// Per user:   $XP_RUNTIME_DIR, else $XDG_RUNTIME_DIR, else /tmp/orvo-<uid>.
// Machine:    $XP_RUNTIME_DIR/machine, else /run/lock/orvo, else /tmp/orvo
//             (when /run/lock is missing).
//
// XP_RUNTIME_DIR moves both, so tests and sandboxes never touch the real
// ones. The variables are read on every call (nothing is cached).
//
// Folders are created when missing. A per-user folder we create is 0700; the
// /tmp fallback must be a real directory (not a link) owned by us with no
// group or other access, or it is refused, since anyone can create it first.
// The machine-wide folder is created sticky and world-writable (1777, like
// /tmp) so every user can add lock files while nobody can remove another
// user's; it is accepted when it is a real directory that is either owned by
// root or by us, or sticky and world-writable.
//
// Failures are XpErrSync (folder cannot be created or is not acceptable).
#pragma once

#include "sync/XpResult.h"

#include <string>

// The per-user runtime folder, without a trailing "/".
[[nodiscard]] XpResult XpGetUserRuntimeFolder(std::string* folder) noexcept;

// The machine-wide runtime folder, without a trailing "/". With `create`
// false a missing folder is not created (the result is still 0 and `folder`
// names where it would be).
[[nodiscard]] XpResult XpGetMachineRuntimeFolder(std::string* folder, bool create = true) noexcept;

// `parent` + "/" + `name`, created with `mode` when missing (mode is applied
// exactly, whatever the umask) and checked like the folders above: a real
// directory, and when `mode` gives others no access, owned by us without
// group or other access. 0 or XpErrSync.
[[nodiscard]] XpResult XpEnsureRuntimeSubfolder(const std::string& parent, const char* name,
                                                unsigned mode, std::string* folder) noexcept;
