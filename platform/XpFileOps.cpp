// The portable half of the file operations: name reservation, copying into
// folders, concatenation and the batch loops.
#include "platform/XpFileOps.h"

#include "platform/XpFile.h"
#include "platform/XpPath.h"

#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Pads with leading zeros only: 7 with 3 digits gives "007", while 1234 with 3 digits stays "1234"
// and is never cut.
XpString PaddedNumber(std::uint64_t n, unsigned digits) {
  std::string text = std::to_string(n);
  if (text.size() < digits) text.insert(0, digits - text.size(), '0');
  return XpString::FromUtf8(text);
}

}  // namespace

XpString XpFileOperation::MakeUniqueFile(const XpString& folder, const XpString& prefix,
                                         unsigned digits, const XpString& middle,
                                         const XpString& suffix) {
  if (digits == 0) return XpString();
  // Past 10^digits the numbers only grow wider; stop well before wrapping.
  for (std::uint64_t i = 0; i < (1ull << 32); ++i) {
    // With prefix ".", 8 digits and suffix ".tmp", the tries are ".00000000.tmp", ".00000001.tmp"
    // and so on.
    XpString path = JoinPath(folder, prefix + PaddedNumber(i, digits) + middle + suffix);
    XpResult r = CreateNewFile(path);
    if (r == XpOk) return path;
    if (r == XpErrFileExists) continue;
    bool isFolder = false;
    // Any other error counts as a taken name only when something now stands at the path, such as a
    // folder of that name; if the path is still absent the same error would repeat, so the search
    // ends.
    if (!PathExists(path, &isFolder)) return XpString();  // a failure that will not go away
  }
  return XpString();
}

// Answers true for the first probe name it can create, removing that file again, or for an
// existing probe file that is itself writable; any error other than a taken name means false.
bool XpFileOperation::IsFolderWritable(const XpString& folder) {
  if (!FolderExists(folder)) return false;
  for (std::uint32_t i = 0;; ++i) {
    XpString name;
    (void)name.Format(u".%08x.tmp", i);
    // The counter is hex, so i = 10 gives ".0000000a.tmp".
    XpString probe = JoinPath(folder, name);
    XpResult r = CreateNewFile(probe);
    if (r == XpOk) {
      (void)DeleteFile(probe);
      return true;
    }
    if (r != XpErrFileExists) return false;
    if (IsFileWritable(probe)) return true;
    // Ends the scan at the last 32-bit value instead of letting i wrap to 0.
    if (i == UINT32_MAX) return false;
  }
}

XpResult XpFileOperation::CopyToFolder(XpAbstractFile& source, const XpString& folder,
                                       bool allowRename, XpFileProgress* progress,
                                       XpString* outPath) {
  const XpString name = source.GetName();
  XpString target = JoinPath(folder, name);
  // Reserving the name first means a file that appears meanwhile is never
  // overwritten.
  XpResult r = CreateNewFile(target);
  // With renaming allowed, "report.txt" is tried as "report (2).txt", "report (3).txt" and so on,
  // each reserved by the same exclusive create.
  if (r == XpErrFileExists) {
    if (!allowRename) return XpErrFileExists;
    XpString title, extension;
    SplitPath(name, nullptr, &title, &extension);
    for (unsigned n = 2;; ++n) {
      XpString candidate;
      (void)candidate.Format(u"%s (%u)%s", title.Chars(), n, extension.Chars());
      target = JoinPath(folder, candidate);
      r = CreateNewFile(target);
      // Any result but a taken name ends the search, whether success or failure.
      if (r != XpErrFileExists || n == UINT32_MAX) break;
    }
  }
  if (r != XpOk) return r;
  // The copy lands on the reserved empty file; if it fails, the reservation is removed so no empty
  // file stays behind.
  r = CopyStreamToFile(source, target, progress);
  if (r != XpOk) {
    (void)DeleteFile(target);
    return r;
  }
  if (outPath) *outPath = target;
  return XpOk;
}

XpResult XpFileOperation::ConcatenateFiles(std::span<XpAbstractFile* const> sources,
                                           XpAbstractFile& target, XpFileProgress* progress) {
  // All sources are checked before the target is opened, so a null entry leaves the target
  // untouched.
  for (XpAbstractFile* s : sources) {
    if (s == nullptr) return XpErrFileBadArg;
  }
  XpResult r = target.Open(XpAbstractFile::kWrite);
  if (r != XpOk) return r;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kCopyBufferSize]);
  // Without a buffer the copy loop never runs, but the target opened above is still closed and the
  // allocation error is returned.
  if (!buffer) r = XpErrNoMemory;
  std::uint64_t totalSize = 0;
  for (XpAbstractFile* s : sources) {
    // Only bytes from each source's current position to its end count; a size of -1 or a position
    // at or past the end adds nothing.
    std::int64_t size = s->GetSize();
    std::int64_t pos = s->GetPosition();
    if (size > 0 && pos >= 0 && size > pos) totalSize += static_cast<std::uint64_t>(size - pos);
  }
  std::uint64_t copied = 0;
  for (std::size_t i = 0; r == XpOk && i < sources.size(); ++i) {
    XpAbstractFile& source = *sources[i];
    if (progress) progress->sourceName = source.GetPath();
    while (r == XpOk) {
      std::uint64_t n = 0;
      // A disk file reports a short read as XpErrFileEof and a memory file as 0; both deliver
      // data, and only other errors stop the copy.
      XpResult rr = source.Read(buffer.get(), kCopyBufferSize, &n);
      if (rr != XpOk && rr != XpErrFileEof) r = rr;
      if (r == XpOk && n > 0) r = target.Write(buffer.get(), n);
      if (r != XpOk || n == 0) break;
      copied += n;
      // Two 300 KiB sources give 614400 bytes, so the first 262144-byte chunk reports about 42.7;
      // an empty total reports 100.
      double percent = totalSize == 0 ? 100.0 : static_cast<double>(copied) * 100.0 / static_cast<double>(totalSize);
      if (XpFileProgress::Update(progress, percent > 100.0 ? 100.0 : percent)) r = XpErrFileCancelled;
      // A short chunk marks this source's end and saves a Read that would return nothing.
      if (n < kCopyBufferSize) break;
    }
  }
  // Closed even after a failure; an earlier error outranks the result of Close.
  XpResult c = target.Close();
  return r != XpOk ? r : c;
}

XpResult XpFileOperation::ConcatenateToFile(const MultiString& sources, const XpString& target,
                                            XpFileProgress* progress) {
  std::vector<std::unique_ptr<XpFile>> files;
  std::vector<XpAbstractFile*> pointers;
  for (const XpString& path : sources) {
    auto file = std::make_unique<XpFile>(path);
    // Every source is opened before any temporary file exists, so a failing source returns with
    // nothing created; the unique_ptrs close the opened ones on return.
    XpResult r = file->Open(XpAbstractFile::kRead | XpAbstractFile::kSequential);
    if (r != XpOk) return r;  // nothing written yet
    pointers.push_back(file.get());
    files.push_back(std::move(file));
  }
  XpString folder = PathFolder(target);
  // The temporary file sits beside the target, or in "." when the target names no folder, so
  // MoveFile can rename within one file system.
  XpString temp = MakeUniqueFile(folder.IsEmpty() ? XpString(u".") : folder, u".", 8, XpString(), u".tmp");
  if (temp.IsEmpty()) return XpErrFile;
  XpFile out(temp);
  XpResult r = ConcatenateFiles(pointers, out, progress);
  if (r == XpOk) r = MoveFile(temp, target);
  if (r != XpOk) (void)DeleteFile(temp);
  return r;
}

namespace {

XpResult CopyOrMoveToFolder(const MultiString& paths, const XpString& folder, bool move) {
  if (paths.IsEmpty()) return XpErrNoMemory;
  for (const XpString& source : paths) {
    XpString target = JoinPath(folder, PathFileName(source));
    XpResult r = move ? XpFileOperation::MoveFile(source, target)
                      : XpFileOperation::CopyFile(source, target);
    // The specific error is replaced by the generic one; files handled before the failure stay
    // copied or moved.
    if (r != XpOk) return move ? XpErrFileMove : XpErrFileCopy;
  }
  return XpOk;
}

}  // namespace

XpResult ShellCopyToFolder(const MultiString& paths, const XpString& folder) {
  return CopyOrMoveToFolder(paths, folder, false);
}

XpResult ShellMoveToFolder(const MultiString& paths, const XpString& folder) {
  return CopyOrMoveToFolder(paths, folder, true);
}

XpResult ShellCopyOrMovePairs(const MultiString& sources, const MultiString& targets, bool move) {
  // The checks run in this order, so two empty lists give XpErrNoMemory, not 0.
  if (sources.IsEmpty()) return XpErrNoMemory;
  if (targets.IsEmpty()) return XpOk;
  if (sources.Count() != targets.Count()) return XpErrFileBadArg;
  for (std::size_t i = 0; i < sources.Count(); ++i) {
    XpResult r = move ? XpFileOperation::MoveFile(sources[i], targets[i])
                      : XpFileOperation::CopyFile(sources[i], targets[i]);
    if (r != XpOk) return move ? XpErrFileMove : XpErrFileCopy;
  }
  return XpOk;
}
