// Volumes, the volume watchdog and path tokens.
//
// On Linux a volume is a mounted file system, named by its mount point. A
// stored path survives the volume being mounted somewhere else when it is
// kept in token form: XpFilePathConverter rewrites the start of a path (the
// user's documents folder, or the mount point of a fixed local file system)
// into a token ("<MYDOCUMENTS>", or the volume pattern filled with the file
// system's two id numbers, e.g. "<1A2B3C4D00000000>") and back again.
//
// Volume tokens come only from fixed local file systems: a block device
// that is not removable (no removable flag, not on USB, not mounted below
// /media or /run/media) and not an optical disc. On ext4, XFS and Btrfs the
// id numbers derive from the file system's UUID, so the token stays the same
// across reboots and mount places.
#pragma once

#include "platform/XpDir.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"
#include "sync/XpSyncObjects.h"
#include "sync/XpThread.h"

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

// Where the watchdog and the converter learn about volumes. The system's
// source reads /proc/self/mountinfo and statfs; tests pass their own.
class IXpVolumeSource {
 public:
  virtual ~IXpVolumeSource() = default;
  // The mount points of every mounted file system, sorted, no duplicates.
  virtual std::vector<XpString> MountPoints() = 0;
  // For a fixed local file system mounted at `mountPoint`: its two id
  // numbers, true. False for anything else (removable, remote, virtual,
  // not mounted).
  virtual bool FixedVolumeId(const XpString& mountPoint, std::uint32_t* first, std::uint32_t* second) = 0;

  // The system's source; lives for the whole process.
  static IXpVolumeSource& System();
};

// What the volume watchdog reports, on its own thread.
class IXpVolumeWatchDogCallback {
 public:
  // `volume` is the mount point.
  virtual void OnVolumeArrived(const XpString& volume) = 0;
  virtual void OnVolumeRemoved(const XpString& volume) = 0;

 protected:
  virtual ~IXpVolumeWatchDogCallback() = default;
};

// A worker thread that wakes every interval until it is stopped.
//
// Start and Stop are called by the owner, one thread at a time. A subclass
// whose OnInterval uses its own members stops the watchdog in its own
// destructor: the base destructor stops it too, but by then the subclass is
// gone.
class XpAbstractWatchDog {
 public:
  static constexpr int kDefaultInterval = 2000;  // milliseconds

  explicit XpAbstractWatchDog(bool lowerPriority) noexcept : lowerPriority_(lowerPriority) {}
  virtual ~XpAbstractWatchDog();
  XpAbstractWatchDog(const XpAbstractWatchDog&) = delete;
  XpAbstractWatchDog& operator=(const XpAbstractWatchDog&) = delete;

  // Milliseconds between two wake-ups; takes effect from the next wait.
  void SetInterval(int milliseconds) noexcept { interval_.store(milliseconds, std::memory_order_relaxed); }
  int GetInterval() const noexcept { return interval_.load(std::memory_order_relaxed); }

  // Starts the worker (one step lower in priority when asked for at
  // construction). XpErrFileNotOpen when it runs already, XpErrNoMemory when
  // no thread can be made.
  [[nodiscard]] XpResult Start() noexcept;
  // Wakes the worker at once and waits for it to end. XpErrFileNotOpen when
  // it is not running.
  XpResult Stop() noexcept;
  bool IsRunning() const noexcept { return thread_ != nullptr; }

 protected:
  // On the caller's thread in Start, before the worker exists: whatever
  // changes after Start returns is the worker's to see.
  virtual void OnStart() {}
  // On the worker, after each interval.
  virtual void OnInterval() = 0;

 private:
  static std::uint32_t WorkerMain(void* self);

  std::atomic<int> interval_{kDefaultInterval};
  bool lowerPriority_;
  XpManualEvent stop_;
  XpThread* thread_ = nullptr;
};

// Polls the mounted file systems and reports each mount and unmount once,
// in mount-point order, to every registered callback. Changes made while the
// watchdog is stopped are reported when it starts again.
//
// Callbacks run on the worker with the registration lock held, so once
// Unregister returns the callback is not running and will not be called.
// A callback must not wait for a thread that is registering or
// unregistering.
class XpVolumeWatchDog : public XpAbstractWatchDog {
 public:
  static constexpr int kDefaultInterval = 5000;  // milliseconds

  // `source` is not owned; null means the system's.
  explicit XpVolumeWatchDog(bool lowerPriority = true, IXpVolumeSource* source = nullptr);
  ~XpVolumeWatchDog() override;

  // XpErrFileBadArg for null. A callback registered twice is called twice.
  [[nodiscard]] XpResult Register(IXpVolumeWatchDogCallback* callback);
  // Removes every registration of `callback`.
  void Unregister(IXpVolumeWatchDogCallback* callback);

 protected:
  IXpVolumeSource& Source() const noexcept { return *source_; }
  // The mount points that count as already seen; changes from them on are
  // reported. Without one, Start takes the mounts of that moment.
  void SetBaseline(std::vector<XpString> mountPoints);
  void OnStart() override;
  void OnInterval() override;

 private:
  IXpVolumeSource* source_;
  XpCriticalSection lock_;
  std::vector<IXpVolumeWatchDogCallback*> callbacks_;  // under lock_
  // Written before the worker starts and by the worker only.
  std::vector<XpString> lastSeen_;
  bool haveBaseline_ = false;
};

// Rewrites paths into token form and back.
//
// The table is an ordered list of (path prefix, token) pairs: first the
// documents folder, then one pair per fixed local volume. Lookups take the
// first pair that matches, textually and case-sensitively. A volume's prefix
// is its mount point with a trailing "/" ("/" for the root), so a volume
// matches only paths inside it, and a volume is placed before any volume it
// is mounted inside, so the deepest mount point wins. The documents prefix is
// the folder as given, matched as plain text, and stays first.
//
// All members are thread-safe: the watchdog's worker changes the table while
// other threads convert paths. Constructing does not start the watchdog.
class XpFilePathConverter : public XpVolumeWatchDog, public IXpVolumeWatchDogCallback {
 public:
  // `volumePattern` takes the file system's two id numbers as two unsigned
  // 32-bit arguments, e.g. "<%08X%08X>". `source` as for the watchdog.
  XpFilePathConverter(const XpString& documentsToken, const XpString& volumePattern,
                      IXpVolumeSource* source = nullptr);
  ~XpFilePathConverter() override;  // unregisters and stops the watchdog

  // The first matching pair's token + the rest of `path`; `path` unchanged
  // when no pair matches.
  XpString ToToken(const XpString& path) const;
  // The first pair whose token starts `text`: its prefix + the rest; `text`
  // unchanged otherwise (so a token of a volume that is not mounted stays).
  XpString FromToken(const XpString& text) const;
  // Replaces any pair with this prefix by (prefix, token) at the end.
  void SetToken(const XpString& prefix, const XpString& token);
  void RemoveToken(const XpString& prefix);
  // The table as it stands, in lookup order.
  std::vector<std::pair<XpString, XpString>> Pairs() const;

  void OnVolumeArrived(const XpString& volume) override;
  void OnVolumeRemoved(const XpString& volume) override;

 private:
  struct Pair {
    XpString prefix;
    XpString token;
    bool isVolume;
  };
  void AddVolume(const XpString& mountPoint);
  static XpString VolumePrefix(const XpString& mountPoint);

  XpString volumePattern_;
  mutable XpCriticalSection tableLock_;
  std::vector<Pair> table_;  // under tableLock_
};

// The root of a volume: the mount point of the file system that holds the
// path given (any path inside a volume names that volume). Every query
// answers false, 0 or empty when the system cannot tell.
class XpVolume : public XpDir {
 public:
  // GetFileSystem kinds.
  static constexpr int kFsUnknown = 0;
  static constexpr int kFsFat = 1;
  static constexpr int kFsFat32 = 2;
  static constexpr int kFsNtfs = 3;

  explicit XpVolume(const XpString& path);

  // The mount point.
  XpString GetRoot() const;
  // The file system's label, else the mount point's last component ("/" for
  // the root file system).
  XpString GetDisplayName() const;
  // Anything but a fixed local file system counts as removable, and so does a
  // fixed FAT file system holding the marker file "VEXACARD.IND" at its root.
  bool IsRemovableMedium() const;
  bool IsRemote() const;
  bool IsCdRom() const;
  // An optical disc mounted read-write.
  bool IsWritableCd() const;
  int GetFileSystem() const;
  // The serial number as "%08x" (a FAT volume's serial, else the first 32
  // bits of the file system's UUID, else its id numbers folded); when that
  // is 0, the first line of "VOLUMEID.IND" at the root; when that is empty,
  // the text in the root's ".OrvoVID" file, which is created with a new
  // random UUID when missing (a 128-byte block, NUL-padded).
  XpString GetVolumeId() const;
  // Bytes available to an unprivileged user, and the file system's size.
  bool GetSpace(std::uint64_t* freeBytes, std::uint64_t* totalBytes) const;

 protected:
  // The serial number GetVolumeId starts from; 0 when there is none.
  virtual std::uint32_t SerialNumber() const;

 private:
  XpString ReadOrCreateIdFile() const;
};
