// Shell file operations: the trash, rename with retries, starting a program.
//
// Results are the platform result codes (sync/XpResult.h); 0 is success.
// Nothing here throws, asks the user anything or shows a window. All
// functions are reentrant.
//
// The trash is the freedesktop.org one, so desktop file managers show and
// restore what lands there: a file under the home trash's file system goes to
// $XDG_DATA_HOME/Trash (default ~/.local/share/Trash); a file on another file
// system goes to $topdir/.Trash-$uid at the top of its mount. Each entry is
// files/<name> plus info/<name>.trashinfo recording the original absolute
// path and the local deletion time. Nothing is ever copied across file
// systems: when no trash on the path's own file system can be used the
// result is XpErrFileDelete and the path stays where it was.
//
// The batch copy and move into folders live beside the per-file copy and
// move they loop over (XpFileOps.h).
#pragma once

#include "platform/XpFileOps.h"
#include "platform/XpMultiString.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"

// Moves one file, folder or symbolic link (not its target) to the trash.
// A relative path is taken from the current folder. XpErrFileBadArg for an
// empty path; XpErrFileDelete for every other failure (a missing path
// included), and the path is then left as it was.
[[nodiscard]] XpResult RecyclePath(const XpString& path);

// Deletes the paths in order, to the trash (RecyclePath) or for good
// (XpFileOperation::DeleteFile, files only), stopping at the first failure,
// which is returned. `progress` is optional; its Report answers are not
// looked at (a delete is not cancelled half-way through a list).
//  - batch: no progress. With `toRecycleBin` an empty list gives
//    XpErrNoMemory (there is nothing to hand over) and any failure
//    XpErrFileDelete.
//  - not batch: progress total = number of paths (done left as it is); per
//    path: sourceName, percent 0, Report(0), the delete, percent 100,
//    Report(100).
[[nodiscard]] XpResult DeleteList(const MultiString& paths, bool toRecycleBin, bool batch,
                                  XpFileProgress* progress = nullptr);
// One path. batch: DeleteList of the one path with batch set (no progress).
// Otherwise sourceName, percent 0, Report(0), the delete, percent 100,
// Report(100) and done + 1, whatever the result.
[[nodiscard]] XpResult DeletePath(const XpString& path, bool toRecycleBin, bool batch,
                                  XpFileProgress* progress = nullptr);

// Renames `source` to `target`, replacing an existing target atomically
// (rename(2)); both must lie on one file system (else XpErrFileMove: nothing
// is copied). When the rename is refused with EACCES, EPERM or EBUSY it is
// tried again up to 10 more times, 300 ms apart. On Linux that rarely helps
// (permissions do not change by waiting; a busy mount point or a network file
// system's transient refusal may clear), so a plainly forbidden rename costs
// about 3 seconds before it fails. Failure: errno mapped to a file result
// code (XpErrFileNotFound, XpErrFileAccess, XpErrFilePathNotFound, ...).
[[nodiscard]] XpResult RenameFile(const XpString& target, const XpString& source);

// The process id of a started program.
using XpProcessId = int;

// Starts `program` (a path; not searched in PATH) with `arguments`, never
// through a shell. The arguments are split like a command line: white space
// separates them, double quotes group (and are dropped), and inside quotes
// two double quotes give one. Nothing else is special: no backslash escapes,
// no variables, no globbing.
//
// The working folder is PathFolder(program) (the caller's when that is
// empty). Program and arguments together must stay below 500 characters,
// else XpErrFileBadArg and nothing starts. A program that cannot be started
// (missing, not executable, bad working folder) gives XpErrFailed.
//
// With `exitCode`: waits, without time limit, and stores the exit status (or
// 128 + the signal number when a signal ended it). With `process` and no
// `exitCode`: stores the child's id; the caller must collect it with
// WaitProgram (until then it stays a zombie). With both, the id is stored
// after the wait and needs no collecting. With neither, the program runs on
// detached and leaves nothing to collect.
[[nodiscard]] XpResult RunProgram(const XpString& program, const XpString& arguments,
                                  int* exitCode = nullptr, XpProcessId* process = nullptr);
// Waits for a program that RunProgram handed out and stores its exit code
// as RunProgram does (`exitCode` may be null). XpErrFailed when `process` is
// not an unwaited child of this process.
[[nodiscard]] XpResult WaitProgram(XpProcessId process, int* exitCode);
