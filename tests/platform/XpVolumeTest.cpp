/*
 * Tests the volume layer on Linux. XpFilePathConverter rewrites paths as tokens, naming either the
 * documents folder or a fixed volume by its two ids, and turns tokens back into paths.
 * XpVolumeWatchDog runs a worker that polls a volume source and reports arrivals and removals to
 * registered callbacks. XpVolume is checked for its facts and id files on a real tmpfs.
 * FakeVolumes supplies the mount table so tests decide when volumes appear, and its mutex lets the
 * test thread change it while a worker reads it. Real mounts happen only in a private mount
 * namespace and are skipped without the privilege.
 */
#include "platform/XpVolume.h"

#include "platform/XpPath.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>
#include <vector>

namespace {

// A mount table the test controls.
class FakeVolumes final : public IXpVolumeSource {
 public:
  // a and b are the two ids a token prints; fixed false marks a volume that gets no token.
  void Mount(const char16_t* mountPoint, std::uint32_t a = 0, std::uint32_t b = 0, bool fixed = true) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Mounting an existing point overwrites its ids.
    mounts_[XpString(mountPoint)] = {a, b, fixed};
  }
  void Unmount(const char16_t* mountPoint) {
    std::lock_guard<std::mutex> hold(mutex_);
    mounts_.erase(XpString(mountPoint));
  }
  // Mount points come back in map order, sorted by XpString's operator<.
  std::vector<XpString> MountPoints() override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<XpString> out;
    for (const auto& [mp, info] : mounts_) out.push_back(mp);
    return out;
  }
  // Unknown or non-fixed mount points yield false and leave both outputs untouched.
  bool FixedVolumeId(const XpString& mountPoint, std::uint32_t* first, std::uint32_t* second) override {
    std::lock_guard<std::mutex> hold(mutex_);
    auto it = mounts_.find(mountPoint);
    if (it == mounts_.end() || !it->second.fixed) return false;
    *first = it->second.a;
    *second = it->second.b;
    return true;
  }

 private:
  struct Info {
    std::uint32_t a, b;
    bool fixed;
  };
  std::mutex mutex_;
  std::map<XpString, Info> mounts_;
};

std::u16string U(const XpString& s) { return std::u16string(s.ToView()); }

class XpFilePathConverterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The documents folder comes from the system, so the cases build paths under it instead of
    // naming one.
    documents_ = GetSystemFolder(kFolderDocuments, false);
    ASSERT_FALSE(documents_.IsEmpty());
    // The fixed volumes nest, /data/cam inside /data inside /, to show that the deepest match
    // wins; /proc is not fixed.
    volumes_.Mount(u"/", 0x1A2B3C4D, 0);
    volumes_.Mount(u"/data", 0xD, 0xA);
    volumes_.Mount(u"/data/cam", 0xC, 0xA);
    volumes_.Mount(u"/proc", 0, 0, /*fixed=*/false);
  }
  XpString documents_;
  FakeVolumes volumes_;
};

TEST_F(XpFilePathConverterTest, TokensRoundTripAndTheDeepestVolumeWins) {
  // The second argument formats a volume's token from its two ids; for /data, 0xD and 0xA give
  // <0000000D0000000A>.
  XpFilePathConverter converter(u"<MYDOCUMENTS>", u"<%08X%08X>", &volumes_);
  struct Case {
    XpString path;
    const char16_t* token;
  } cases[] = {
      {documents_ + u"/trip/p1.jpg", u"<MYDOCUMENTS>/trip/p1.jpg"},  // documents before the root volume
      {XpString(u"/etc/hosts"), u"<1A2B3C4D00000000>etc/hosts"},
      {XpString(u"/data/x.raw"), u"<0000000D0000000A>x.raw"},
      {XpString(u"/data/cam/DCIM/1.jpg"), u"<0000000C0000000A>DCIM/1.jpg"},
      {XpString(u"/datastore/y"), u"<1A2B3C4D00000000>datastore/y"},  // not inside /data
      {XpString(u"/proc/1/stat"), u"<1A2B3C4D00000000>proc/1/stat"},  // virtual: no token of its own
      {XpString(u"/data/"), u"<0000000D0000000A>"},  // the volume's root itself
      {XpString(u"relative/path"), u"relative/path"},
  };
  // Each path must convert to its token and back unchanged; the token replaces the mount point
  // together with its trailing slash, so /etc/hosts keeps only etc/hosts after the root token.
  for (const auto& c : cases) {
    XpString token = converter.ToToken(c.path);
    EXPECT_EQ(U(token), c.token) << c.path.ToUtf8();
    EXPECT_EQ(converter.FromToken(token), c.path) << c.path.ToUtf8();
  }
}

TEST_F(XpFilePathConverterTest, VolumesComeAndGo) {
  XpFilePathConverter converter(u"<MYDOCUMENTS>", u"<%08X%08X>", &volumes_);
  const XpString token(u"<0000000C0000000A>DCIM/1.jpg");
  // Once /data/cam is removed its token no longer resolves, and /data becomes the deepest volume
  // for paths under it.
  converter.OnVolumeRemoved(u"/data/cam");
  EXPECT_EQ(converter.FromToken(token), token);  // volume not there: unchanged
  EXPECT_EQ(U(converter.ToToken(u"/data/cam/1.jpg")), u"<0000000D0000000A>cam/1.jpg");
  converter.OnVolumeArrived(u"/data/cam");
  EXPECT_EQ(U(converter.FromToken(token)), u"/data/cam/DCIM/1.jpg");
  converter.OnVolumeArrived(u"/proc");  // not fixed: no pair
  // The four pairs are documents, /, /data and /data/cam; the non-fixed /proc added none.
  EXPECT_EQ(converter.Pairs().size(), 4u);
}

TEST_F(XpFilePathConverterTest, SetTokenMatchesAsPlainText) {
  XpFilePathConverter converter(u"<MYDOCUMENTS>", u"<%08X%08X>", &volumes_);
  converter.RemoveToken(u"/");
  // Unlike a volume, a set token matches as a bare prefix with no path boundary, so /x/Docs2
  // matches /x/Doc.
  converter.SetToken(u"/x/Doc", u"<D>");
  EXPECT_EQ(U(converter.ToToken(u"/x/Docs2/a")), u"<D>s2/a");
  converter.SetToken(u"/x/Doc", u"<E>");  // replaces, moved to the end
  auto pairs = converter.Pairs();
  EXPECT_EQ(U(pairs.back().second), u"<E>");
  // The pairs are documents, /data, /data/cam and /x/Doc, whose second setting replaced its first.
  EXPECT_EQ(pairs.size(), 4u);
  converter.RemoveToken(u"/x/Doc");
  // With this token and / both removed, no pair matches, so the path comes back as it was.
  EXPECT_EQ(U(converter.ToToken(u"/x/Docs2/a")), u"/x/Docs2/a");
}

// Waits (bounded) until `done` holds; a hang fails instead of blocking CI.
template <class F>
bool WaitFor(F done) {
  // Up to 500 polls of 10 ms, about five seconds, then one final check.
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class Recorder final : public IXpVolumeWatchDogCallback {
 public:
  // Events are stored as +mountpoint or -mountpoint, so a whole sequence compares in one
  // expectation.
  void OnVolumeArrived(const XpString& v) override { Add(u"+" + v); }
  void OnVolumeRemoved(const XpString& v) override { Add(u"-" + v); }
  std::vector<std::u16string> Events() {
    std::lock_guard<std::mutex> hold(mutex_);
    return events_;
  }

 private:
  // Callbacks arrive on the watch dog's worker while the test thread reads Events, hence the lock.
  void Add(const XpString& e) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.emplace_back(e.ToView());
  }
  std::mutex mutex_;
  std::vector<std::u16string> events_;
};

TEST(XpVolumeWatchDogConcurrencyTest, ReportsEachChangeOnce) {
  FakeVolumes volumes;
  volumes.Mount(u"/");
  Recorder recorder;
  XpVolumeWatchDog dog(true, &volumes);
  EXPECT_EQ(dog.GetInterval(), XpVolumeWatchDog::kDefaultInterval);
  // A null callback is refused; Stop before Start, like a second Start, reports XpErrFileNotOpen.
  EXPECT_EQ(dog.Register(nullptr), XpErrFileBadArg);
  ASSERT_EQ(dog.Register(&recorder), XpOk);
  EXPECT_EQ(dog.Stop(), XpErrFileNotOpen);
  // A 20 ms interval keeps the waits below short.
  dog.SetInterval(20);
  ASSERT_EQ(dog.Start(), XpOk);
  EXPECT_EQ(dog.Start(), XpErrFileNotOpen);

  volumes.Mount(u"/media/card");
  volumes.Mount(u"/media/b");
  // Both new mounts must be reported before the unmount, so the removal shows up as a change of
  // its own.
  ASSERT_TRUE(WaitFor([&] { return recorder.Events().size() >= 2; }));
  volumes.Unmount(u"/media/card");
  ASSERT_TRUE(WaitFor([&] { return recorder.Events().size() >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // room for a wrong repeat
  EXPECT_EQ(dog.Stop(), XpOk);
  // Exactly three events are expected; a repeated arrival or removal would make a fourth.
  EXPECT_EQ(recorder.Events(), (std::vector<std::u16string>{u"+/media/b", u"+/media/card", u"-/media/card"}));

  // Stopping is prompt even with a long interval: the stop wakes the worker.
  dog.SetInterval(600000);
  ASSERT_EQ(dog.Start(), XpOk);
  EXPECT_EQ(dog.Stop(), XpOk);
}

TEST(XpVolumeWatchDogConcurrencyTest, ConverterFollowsTheWatchDog) {
  FakeVolumes volumes;
  volumes.Mount(u"/");
  XpFilePathConverter converter(u"<MYDOCUMENTS>", u"<%08X%08X>", &volumes);
  converter.SetInterval(20);
  volumes.Mount(u"/mnt/disk", 7, 9);  // after construction, before Start: still seen
  ASSERT_EQ(converter.Start(), XpOk);
  // The token carries the ids 7 and 9; the wait lasts until the worker has seen the mount.
  ASSERT_TRUE(WaitFor([&] { return converter.ToToken(u"/mnt/disk/a") == u"<0000000700000009>a"; }));
  volumes.Unmount(u"/mnt/disk");
  // After the unmount the path no longer converts to the disk's token.
  ASSERT_TRUE(WaitFor([&] { return converter.ToToken(u"/mnt/disk/a") != u"<0000000700000009>a"; }));
}

// A real mount, in a mount namespace of this test process only. Needs the
// privilege to make one (root, as in CI); skipped otherwise.
class XpRealMountTest : public testing::Test {
 protected:
  void SetUp() override {
    // unshare gives this process its own copy of the mount table, and making every mount private
    // keeps the tmpfs mounts below from propagating back to the host's table.
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "cannot make a mount namespace";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "cannot make mounts private";
    dir_ = xptest::MakeTempDir("mnt");
  }
  bool MountTmpfs() { return mount("xptest", dir_.c_str(), "tmpfs", 0, "size=1m") == 0; }
  void TearDown() override {
    // MNT_DETACH unmounts lazily; an error, such as for a folder a test already unmounted, is
    // ignored.
    if (!dir_.empty()) umount2(dir_.c_str(), MNT_DETACH);
  }
  std::string dir_;
};

TEST_F(XpRealMountTest, WatchDogSeesAMountAndAnUnmount) {
  Recorder recorder;
  XpVolumeWatchDog dog(false);
  ASSERT_EQ(dog.Register(&recorder), XpOk);
  dog.SetInterval(20);
  ASSERT_EQ(dog.Start(), XpOk);
  ASSERT_TRUE(MountTmpfs());
  ASSERT_TRUE(WaitFor([&] { return !recorder.Events().empty(); }));
  ASSERT_EQ(umount2(dir_.c_str(), 0), 0);
  ASSERT_TRUE(WaitFor([&] { return recorder.Events().size() >= 2; }));
  dog.Stop();
  // The expected mount point is the temp folder itself, converted to UTF-16 to match the recorded
  // events.
  std::u16string mp = XpString::FromUtf8(dir_).ToView().data();
  EXPECT_EQ(recorder.Events(), (std::vector<std::u16string>{u"+" + mp, u"-" + mp}));
}

// A volume without a serial number gets its id from VOLUMEID.IND, else from
// an id file created once at its root.
class NoSerialVolume final : public XpVolume {
 public:
  using XpVolume::XpVolume;

 protected:
  // A serial number of 0 makes GetVolumeId fall back to the id files.
  std::uint32_t SerialNumber() const override { return 0; }
};

TEST_F(XpRealMountTest, VolumeFactsAndIdFiles) {
  ASSERT_TRUE(MountTmpfs());
  // The trailing /. must be normalized away for GetRoot to equal the folder.
  XpVolume volume(XpString::FromUtf8(dir_ + "/."));
  EXPECT_EQ(volume.GetRoot().ToUtf8(), dir_);
  EXPECT_EQ(volume.GetFileSystem(), XpVolume::kFsUnknown);
  EXPECT_FALSE(volume.IsRemote());
  EXPECT_FALSE(volume.IsCdRom());
  EXPECT_TRUE(volume.IsRemovableMedium());  // not a fixed local disk
  std::uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(volume.GetSpace(&freeBytes, &total));
  // The tmpfs was mounted with size=1m, which is 1 << 20 bytes.
  EXPECT_EQ(total, 1u << 20);
  EXPECT_FALSE(volume.GetVolumeId().IsEmpty());

  NoSerialVolume bare(XpString::FromUtf8(dir_));
  XpString created = bare.GetVolumeId();
  EXPECT_EQ(created.Length(), 36u);  // a UUID's text
  std::ifstream idFile(dir_ + "/.OrvoVID", std::ios::binary);
  std::string block((std::istreambuf_iterator<char>(idFile)), std::istreambuf_iterator<char>());
  // The id file written at the volume root is a 128-byte block.
  EXPECT_EQ(block.size(), 128u);
  // The second call reads the id back, so a new one is not made each time.
  EXPECT_EQ(bare.GetVolumeId(), created);  // read back, not made again
  std::ofstream(dir_ + "/VOLUMEID.IND") << "CARD-0042\n";
  // Once VOLUMEID.IND exists it takes precedence over the created id file, and its trailing
  // newline is dropped.
  EXPECT_EQ(U(bare.GetVolumeId()), u"CARD-0042");
}

TEST(XpVolumeTest, RootFileSystem) {
  XpVolume volume(XpString::FromUtf8(xptest::SandboxDir()));
  ASSERT_FALSE(volume.GetRoot().IsEmpty());
  struct statvfs sv;
  ASSERT_EQ(statvfs(volume.GetRoot().ToUtf8().c_str(), &sv), 0);
  std::uint64_t total = 0;
  ASSERT_TRUE(volume.GetSpace(nullptr, &total));
  // Total space is the block count times the fragment size, as statvfs reports them; a null
  // pointer for the free bytes is accepted.
  EXPECT_EQ(total, static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize);
  EXPECT_FALSE(volume.GetDisplayName().IsEmpty());
}

}  // namespace
