// The watchdog worker and the token table: everything that is the same on
// every system. Reading mounts and file-system facts is in posix/.
#include "platform/XpVolume.h"

#include "platform/XpPath.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// XpAbstractWatchDog

XpAbstractWatchDog::~XpAbstractWatchDog() {
  if (IsRunning()) Stop();
}

XpResult XpAbstractWatchDog::Start() noexcept {
  // A second Start while the worker runs is refused here, before stop_ or the subclass's state is
  // touched.
  if (thread_ != nullptr) return XpErrFileNotOpen;
  // Clears a stop left set by an earlier Stop; without this a restarted worker's first wait would
  // end at once and the thread would exit.
  stop_.Reset();
  // OnStart runs before the worker exists, so what it writes needs no lock for the worker to see.
  // If Create then fails, OnStart has already run and thread_ stays null, so Start can be called
  // again.
  OnStart();
  thread_ = XpThread::Create(&XpAbstractWatchDog::WorkerMain, this);
  return thread_ != nullptr ? XpOk : XpErrNoMemory;
}

XpResult XpAbstractWatchDog::Stop() noexcept {
  if (thread_ == nullptr) return XpErrFileNotOpen;
  // The event is set before Join so the worker's wait ends now instead of after the rest of its
  // interval; thread_ is cleared only once the worker has ended.
  stop_.Set();
  XpThread::Join(thread_);
  thread_ = nullptr;
  return XpOk;
}

std::uint32_t XpAbstractWatchDog::WorkerMain(void* raw) {
  auto* self = static_cast<XpAbstractWatchDog*>(raw);
  if (self->lowerPriority_) (void)XpThread::LowerPriority();  // best effort
  while (true) {
    // An interval of 0 or below becomes 1 ms, so the worker never polls without any wait.
    XpResult r = self->stop_.LockUntil(XpDeadline::AfterMilliseconds(std::max(1, self->GetInterval())));
    // Only a timeout means the interval passed; the stop event being set, or any failure of the
    // wait, ends the thread.
    if (r != XpErrTimeout) break;  // stopped (or the wait itself failed)
    self->OnInterval();
  }
  return 0;
}

// ---------------------------------------------------------------------------
// XpVolumeWatchDog

XpVolumeWatchDog::XpVolumeWatchDog(bool lowerPriority, IXpVolumeSource* source)
    : XpAbstractWatchDog(lowerPriority), source_(source ? source : &IXpVolumeSource::System()) {
  // Inside this class kDefaultInterval is XpVolumeWatchDog's own (5000 ms), not the base's 2000
  // ms.
  SetInterval(kDefaultInterval);
}

XpVolumeWatchDog::~XpVolumeWatchDog() {
  // OnInterval uses source_, lastSeen_ and callbacks_, so the worker must end here while those
  // members still exist.
  if (IsRunning()) Stop();
}

XpResult XpVolumeWatchDog::Register(IXpVolumeWatchDogCallback* callback) {
  if (callback == nullptr) return XpErrFileBadArg;
  XpSingleLock hold(&lock_);
  callbacks_.push_back(callback);
  return XpOk;
}

void XpVolumeWatchDog::Unregister(IXpVolumeWatchDogCallback* callback) {
  XpSingleLock hold(&lock_);
  // std::erase removes every equal entry, matching Register's acceptance of duplicates.
  std::erase(callbacks_, callback);
}

void XpVolumeWatchDog::SetBaseline(std::vector<XpString> mountPoints) {
  lastSeen_ = std::move(mountPoints);
  haveBaseline_ = true;
}

void XpVolumeWatchDog::OnStart() {
  // haveBaseline_ stays true after the first start, so a restart compares against the list from
  // the last poll, and mounts that changed while stopped are reported.
  if (!haveBaseline_) SetBaseline(source_->MountPoints());
}

void XpVolumeWatchDog::OnInterval() {
  std::vector<XpString> now = source_->MountPoints();
  // XpString equality compares element by element; when nothing changed, lock_ is not taken.
  if (now == lastSeen_) return;
  // Both lists are sorted: walk them together and report each difference in
  // mount-point order.
  XpSingleLock hold(&lock_);
  auto before = lastSeen_.begin();
  auto after = now.begin();
  while (before != lastSeen_.end() || after != now.end()) {
    // Example: before {"/", "/mnt/a"}, now {"/", "/mnt/b"}: "/" matches both and both advance;
    // "/mnt/a" < "/mnt/b" reports it removed; before is then at its end, so "/mnt/b" is reported
    // arrived.
    if (after == now.end() || (before != lastSeen_.end() && *before < *after)) {
      for (auto* cb : callbacks_) cb->OnVolumeRemoved(*before);
      ++before;
    } else if (before == lastSeen_.end() || *after < *before) {
      for (auto* cb : callbacks_) cb->OnVolumeArrived(*after);
      ++after;
    } else {
      ++before, ++after;
    }
  }
  lastSeen_ = std::move(now);
}

// ---------------------------------------------------------------------------
// XpFilePathConverter

XpFilePathConverter::XpFilePathConverter(const XpString& documentsToken, const XpString& volumePattern,
                                         IXpVolumeSource* source)
    : XpVolumeWatchDog(true, source), volumePattern_(volumePattern) {
  XpString documents = GetSystemFolder(kFolderDocuments, false);
  // isVolume false keeps this pair out of OnVolumeRemoved's erasing and AddVolume's placement, so
  // it stays first.
  if (!documents.IsEmpty()) table_.push_back({documents, documentsToken, false});
  // The table and the watchdog start from the same view of the mounts, so
  // nothing mounted after this moment is missed.
  std::vector<XpString> mounts = Source().MountPoints();
  for (const XpString& mountPoint : mounts) AddVolume(mountPoint);
  // This sets haveBaseline_, so OnStart will not read the mounts again.
  SetBaseline(std::move(mounts));
  (void)Register(this);
}

XpFilePathConverter::~XpFilePathConverter() {
  Unregister(this);
  if (IsRunning()) Stop();
}

XpString XpFilePathConverter::VolumePrefix(const XpString& mountPoint) {
  // "/" stays "/", "/mnt/data" becomes "/mnt/data/"; the slash stops "/mnt/database" matching
  // "/mnt/data".
  if (mountPoint.IsEmpty() || mountPoint[mountPoint.Length() - 1] == u'/') return mountPoint;
  return mountPoint + u'/';
}

namespace {

bool StartsWith(const XpString& text, const XpString& prefix) {
  return text.Length() >= prefix.Length() && text.ToView().substr(0, prefix.Length()) == prefix.ToView();
}

// The text after its first `count` units (Mid would give the whole text
// back when nothing is left).
XpString Rest(const XpString& text, std::size_t count) {
  auto rest = text.ToView().substr(count);
  return XpString(rest.data(), rest.size());
}

}  // namespace

XpString XpFilePathConverter::ToToken(const XpString& path) const {
  XpSingleLock hold(&tableLock_);
  for (const Pair& p : table_) {
    // With prefix "/mnt/data/" and token "<T>", "/mnt/data/x.txt" becomes "<T>x.txt".
    if (StartsWith(path, p.prefix)) return p.token + Rest(path, p.prefix.Length());
  }
  return path;
}

XpString XpFilePathConverter::FromToken(const XpString& text) const {
  XpSingleLock hold(&tableLock_);
  for (const Pair& p : table_) {
    // An empty token would match every text, so such pairs are never used in this direction.
    if (!p.token.IsEmpty() && StartsWith(text, p.token)) {
      return p.prefix + Rest(text, p.token.Length());
    }
  }
  return text;
}

void XpFilePathConverter::SetToken(const XpString& prefix, const XpString& token) {
  XpSingleLock hold(&tableLock_);
  // Removes a pair with this prefix whether or not it came from a volume; the new pair is not a
  // volume pair, so unmounting never removes it.
  std::erase_if(table_, [&](const Pair& p) { return p.prefix == prefix; });
  table_.push_back({prefix, token, false});
}

void XpFilePathConverter::RemoveToken(const XpString& prefix) {
  XpSingleLock hold(&tableLock_);
  std::erase_if(table_, [&](const Pair& p) { return p.prefix == prefix; });
}

std::vector<std::pair<XpString, XpString>> XpFilePathConverter::Pairs() const {
  XpSingleLock hold(&tableLock_);
  std::vector<std::pair<XpString, XpString>> out;
  for (const Pair& p : table_) out.emplace_back(p.prefix, p.token);
  return out;
}

void XpFilePathConverter::AddVolume(const XpString& mountPoint) {
  std::uint32_t first = 0, second = 0;
  if (!Source().FixedVolumeId(mountPoint, &first, &second)) return;
  XpString token;
  // The token is formatted before the lock is taken; a volume with no id or a failed format gets
  // no pair.
  if (token.Format(volumePattern_.Chars(), first, second) != XpOk) return;
  XpString prefix = VolumePrefix(mountPoint);
  XpSingleLock hold(&tableLock_);
  std::erase_if(table_, [&](const Pair& p) { return p.prefix == prefix; });
  // Before the first volume this one is mounted inside, so the deepest
  // mount point matches first.
  auto at = std::find_if(table_.begin(), table_.end(),
                         [&](const Pair& p) { return p.isVolume && StartsWith(prefix, p.prefix); });
  // With "/" in the table, adding "/mnt/data/" finds "/" as its container and goes before it; when
  // no container is found, find_if returns end and the pair is appended.
  table_.insert(at, {prefix, token, true});
}

void XpFilePathConverter::OnVolumeArrived(const XpString& volume) { AddVolume(volume); }

void XpFilePathConverter::OnVolumeRemoved(const XpString& volume) {
  XpString prefix = VolumePrefix(volume);
  XpSingleLock hold(&tableLock_);
  // Only volume pairs go, so a pair set by SetToken for the same prefix survives an unmount.
  std::erase_if(table_, [&](const Pair& p) { return p.isVolume && p.prefix == prefix; });
}
