// The directory family: XpAbstractDir (filtered enumeration) and XpDir (a
// directory on disk). XpVolume derives from XpDir.
//
// Contracts callers rely on:
//  - Enumeration skips "." and ".."; the order is the file system's.
//  - An entry that is a symbolic link is reported as what it points to (a
//    dangling link as a file). GetSize and Count do not descend into linked
//    directories, so a link cycle cannot make them loop.
//  - Names are the bytes on disk read as UTF-8 (see XpFile.h).
//  - No locking inside: one object is used by one thread at a time.
#pragma once

#include "platform/XpFile.h"
#include "platform/XpSharedPtr.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstdint>
#include <memory>

class XpAbstractDir : public XpAbstractFSObj {
 public:
  // Filter flags.
  static constexpr int kDirectories = 1;
  static constexpr int kFiles = 2;
  static constexpr int kNameEquals = 0x100;  // exact, case-sensitive comparisons
  static constexpr int kNameBegins = 0x200;
  static constexpr int kNameEnds = 0x400;

  using XpAbstractFSObj::XpAbstractFSObj;

  // Ends a running enumeration and starts a new one; no matching entry is
  // not an error (Next then answers empty at once).
  [[nodiscard]] virtual XpResult OpenEnum(int filterFlags = kDirectories | kFiles,
                                          const XpString& filter = XpString()) = 0;
  // A new XpDir or XpFile for the next accepted entry; an empty pointer once
  // the enumeration is done (and on every call after that).
  virtual XpSharedPtr<XpAbstractFSObj> Next() = 0;
  // XpErrFileNotOpen when no enumeration runs.
  virtual XpResult CloseEnum() = 0;
  // Entries, plus those of every subdirectory when recursive; 0 when the
  // directory cannot be read.
  virtual std::int64_t Count(bool recursive) = 0;
  // Whether an entry passes the current filter flags and filter.
  virtual bool Accepts(bool isDirectory, const XpString& name) const;

  int GetFilterFlags() const noexcept { return filterFlags_; }
  bool IsFile() const override { return false; }
  bool IsDirectory() const override { return true; }

 protected:
  int filterFlags_ = kDirectories | kFiles;
  XpString filter_;
};

class XpDir : public XpAbstractDir {
 public:
  XpDir();
  explicit XpDir(const XpString& path);
  ~XpDir() override;  // ends a running enumeration

  [[nodiscard]] XpResult OpenEnum(int filterFlags = kDirectories | kFiles,
                                  const XpString& filter = XpString()) override;
  XpSharedPtr<XpAbstractFSObj> Next() override;
  XpResult CloseEnum() override;
  std::int64_t Count(bool recursive) override;
  // Sum of the sizes of all files below; -1 when the directory cannot be read.
  // Neither this nor Count disturbs a running enumeration.
  std::int64_t GetSize() override;
  XpResult GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) override;

  struct Impl;  // the open directory stream (posix/XpDirPosix.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};
