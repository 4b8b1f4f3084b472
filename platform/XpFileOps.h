// Whole-file operations on paths (XpFileOperation), their progress report
// (XpFileProgress), and copying or moving lists of files into a folder.
//
// Contracts callers rely on:
//  - Results are the file codes of sync/XpResult.h; nothing throws.
//  - A copy that fails or is cancelled leaves nothing half-written: the data
//    goes to a temporary file in the target's folder that replaces the target
//    by rename only once it is complete. An existing target is therefore
//    either left as it was or replaced whole; the temporary file is removed.
//  - Copies keep the source's permission bits and modification time.
//  - A progress object is optional everywhere. It is called on the calling
//    thread; answering true from Report cancels (XpErrFileCancelled).
//  - Paths are POSIX paths in UTF-8 on disk (see XpFile.h).
#pragma once

#include "platform/XpMultiString.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstdint>
#include <span>

class XpAbstractFile;

// Progress of a long file operation. Derive and override Report.
class XpFileProgress {
 public:
  virtual ~XpFileProgress() = default;
  // Called with the new percent (0..100) already stored; true asks to stop.
  virtual bool Report(double newPercent) {
    (void)newPercent;
    return false;
  }

  std::int64_t total = 0;  // items in the whole operation, when known
  std::int64_t done = 0;   // items finished
  XpString sourceName;
  XpString destinationName;
  double percent = 0;
  bool cancelled = false;  // set by the operation when Report asked to stop

  // What an operation calls: stores `newPercent`, reports it, and marks the
  // operation cancelled when Report asks to stop. True to stop. A null
  // progress object never stops anything.
  static bool Update(XpFileProgress* progress, double newPercent) {
    if (progress == nullptr) return false;
    progress->percent = newPercent;
    if (!progress->Report(newPercent)) return false;
    progress->cancelled = true;
    return true;
  }
};

class XpFileOperation {
 public:
  XpFileOperation() = delete;

  // The copy buffer of stream copies and concatenation.
  static constexpr std::uint64_t kCopyBufferSize = 262144;

  // Creates every missing directory of an absolute path. Not starting with
  // "/": XpErrFileBadPath. A path that exists completely: XpErrFileExists.
  // Otherwise the first failure, or 0.
  [[nodiscard]] static XpResult CreateDirectories(const XpString& path);
  // Creates the file empty only when it does not exist (exclusive): 0 when
  // created, XpErrFileExists when it was there.
  [[nodiscard]] static XpResult CreateNewFile(const XpString& path);
  // True when the path lies on a network file system (NFS, SMB, sshfs, ...).
  static bool IsNetworkPath(const XpString& path);
  // Reserves prefix + zero-padded number + middle + suffix in the folder,
  // numbers from 0 up, and returns the new empty file's path; empty when
  // digits is 0 or no file could be created.
  static XpString MakeUniqueFile(const XpString& folder, const XpString& prefix, unsigned digits,
                                 const XpString& middle, const XpString& suffix);
  // An existing regular file, not read-only, that opens for reading and
  // writing.
  static bool IsFileWritable(const XpString& path);
  // A directory in which a new file can be created (probed with a hidden
  // ".%08x.tmp" file that is removed at once).
  static bool IsFolderWritable(const XpString& folder);

  // Copies, replacing the target (see the top of this file). Reports percent
  // after each chunk and 100 at the end.
  [[nodiscard]] static XpResult CopyFile(const XpString& source, const XpString& target,
                                         XpFileProgress* progress = nullptr);
  // A rename when both lie on one file system (the target is replaced
  // atomically); otherwise CopyFile, then the source is deleted.
  [[nodiscard]] static XpResult MoveFile(const XpString& source, const XpString& target,
                                         XpFileProgress* progress = nullptr);
  // Removes one file (not a directory). Deleting needs write access to the
  // folder on Linux, not to the file, so a read-only file is deleted too.
  [[nodiscard]] static XpResult DeleteFile(const XpString& path);
  // CopyFile that also makes the new content durable (fsync of the file and
  // the folder) before it replaces the target.
  [[nodiscard]] static XpResult SafeCopy(const XpString& source, const XpString& target,
                                         XpFileProgress* progress = nullptr);
  // Copies an open source from its current position to its end onto the
  // target path. The target must end with the source's size
  // (XpErrFileCopy otherwise). Source times and permission bits are copied
  // when the source is a disk file.
  [[nodiscard]] static XpResult CopyStreamToFile(XpAbstractFile& source, const XpString& target,
                                                 XpFileProgress* progress = nullptr);
  // Copies an open disk or memory file to its own name in the folder. When
  // that name exists: XpErrFileExists without allowRename, else the first
  // free "base (2).ext", "base (3).ext", ... The new path goes to `outPath`.
  [[nodiscard]] static XpResult CopyToFolder(XpAbstractFile& source, const XpString& folder,
                                             bool allowRename, XpFileProgress* progress,
                                             XpString* outPath);
  // Opens the target for writing, appends every source (each read from its
  // current position; the caller opens them) and closes the target.
  [[nodiscard]] static XpResult ConcatenateFiles(std::span<XpAbstractFile* const> sources,
                                                 XpAbstractFile& target,
                                                 XpFileProgress* progress = nullptr);
  // Concatenates the files at the paths into a temporary file beside the
  // target, which then replaces the target.
  [[nodiscard]] static XpResult ConcatenateToFile(const MultiString& sources, const XpString& target,
                                                  XpFileProgress* progress = nullptr);
  // Not recursive: removes the empty directory. Recursive: removes
  // everything below, then the directory; symbolic links are removed, never
  // followed. Stops at the first failure.
  [[nodiscard]] static XpResult DeleteTree(const XpString& path, bool recursive,
                                           XpFileProgress* progress = nullptr);
};

// Batch copy and move: each path in turn to its own name in the folder with
// CopyFile or MoveFile, stopping at the first failure. An empty list gives
// XpErrNoMemory (there is nothing to hand over); a failure gives
// XpErrFileCopy or XpErrFileMove.
[[nodiscard]] XpResult ShellCopyToFolder(const MultiString& paths, const XpString& folder);
[[nodiscard]] XpResult ShellMoveToFolder(const MultiString& paths, const XpString& folder);
// Pairs sources[i] -> targets[i]. An empty source list: XpErrNoMemory; an
// empty target list: 0 and nothing done; lists of different lengths:
// XpErrFileBadArg.
[[nodiscard]] XpResult ShellCopyOrMovePairs(const MultiString& sources, const MultiString& targets,
                                            bool move);
