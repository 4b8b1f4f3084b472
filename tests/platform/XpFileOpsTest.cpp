/*
 * Tests the whole-file operations of XpFileOperation and the batch Shell helpers, each test in its
 * own temporary folder, by checking the returned codes, the folder listing afterwards and the
 * progress reports. Faults are injected by replacing entries of XpFileSys::Calls() (copyFileRange,
 * write, rename, fsync) with lambdas that set errno and fail. TearDown restores the real calls, so
 * no fault reaches the next test. RecordingProgress keeps every percentage an operation reports
 * and can request cancellation. This lets tests check that reports rise to a final 100, and that
 * cancelled or failing operations leave neither a target nor a temporary file behind.
 */
#include "platform/XpFileOps.h"

#include "platform/XpFile.h"
#include "platform/XpMultiString.h"
#include "platform/posix/XpFileSys.h"
#include "tests/platform/XpFileTestUtil.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace xpfiletest;
using Names = std::set<std::string>;

namespace {

// Records every report; stops when the percent reaches `stopAt`.
class RecordingProgress : public XpFileProgress {
 public:
  // The default threshold of 1000 lies above any percentage, so the operation runs to its end; a
  // threshold of 0 cancels at the first report.
  explicit RecordingProgress(double stopAt = 1000) : stopAt_(stopAt) {}
  // The report is stored before the comparison, so the value that triggered cancellation is the
  // last entry in reports.
  bool Report(double p) override {
    reports.push_back(p);
    return p >= stopAt_;
  }
  std::vector<double> reports;

 private:
  double stopAt_;
};

// P builds a plain path below the test folder and XP builds the same path as an XpString through
// X.
class XpFileOpsTest : public testing::Test {
 protected:
  void SetUp() override { dir_ = xptest::MakeTempDir("ops"); }
  // Only the injected system calls need undoing; the temporary folder is left in place.
  void TearDown() override { XpFileSys::ResetCalls(); }
  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  XpString XP(const std::string& name) const { return X(P(name)); }
  std::string dir_;
};

// Relative and empty paths are refused before anything is created, while doubled and trailing
// slashes are accepted. A path that already exists gives XpErrFileExists, and a regular file in
// the middle of the path gives XpErrFilePathNotFound.
TEST_F(XpFileOpsTest, CreateDirectories) {
  EXPECT_EQ(XpFileOperation::CreateDirectories(u"relative/a"), XpErrFileBadPath);
  EXPECT_EQ(XpFileOperation::CreateDirectories(u""), XpErrFileBadPath);
  EXPECT_EQ(XpFileOperation::CreateDirectories(XP("a/b//c/")), XpOk);
  struct stat st;
  ASSERT_EQ(::stat(P("a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(XpFileOperation::CreateDirectories(XP("a/b/c")), XpErrFileExists);
  WriteBytes(P("file"), "");
  EXPECT_EQ(XpFileOperation::CreateDirectories(XP("file/x")), XpErrFilePathNotFound);
}

TEST_F(XpFileOpsTest, CreateNewFileIsExclusive) {
  EXPECT_EQ(XpFileOperation::CreateNewFile(XP("n")), XpOk);
  EXPECT_EQ(XpFileOperation::CreateNewFile(XP("n")), XpErrFileExists);
  EXPECT_EQ(XpFileOperation::CreateNewFile(XP("none/n")), XpErrFilePathNotFound);
  // An empty name is a bad argument here, whereas CreateDirectories reports it as a bad path.
  EXPECT_EQ(XpFileOperation::CreateNewFile(u""), XpErrFileBadArg);
}

// Arguments are folder, prefix, digit count, suffix and extension, as the img000-x case shows.
// Each call leaves its name taken, so the second call with 8 digits moves on from 00000000.tmp to
// 00000001.tmp.
TEST_F(XpFileOpsTest, MakeUniqueFileCountsUp) {
  EXPECT_EQ(XpFileOperation::MakeUniqueFile(X(dir_), u"", 8, u"", u".tmp"), XP("00000000.tmp"));
  EXPECT_EQ(XpFileOperation::MakeUniqueFile(X(dir_), u"", 8, u"", u".tmp"), XP("00000001.tmp"));
  EXPECT_EQ(XpFileOperation::MakeUniqueFile(X(dir_), u"img", 3, u"-x", u""), XP("img000-x"));
  // Zero digits or a missing folder give an empty name rather than an error code.
  EXPECT_TRUE(XpFileOperation::MakeUniqueFile(X(dir_), u"", 0, u"", u".tmp").IsEmpty());
  EXPECT_TRUE(XpFileOperation::MakeUniqueFile(XP("none"), u"", 8, u"", u".tmp").IsEmpty());
}

// IsFileWritable holds only for an existing, writable regular file. IsFolderWritable probes by
// writing inside the folder, so the listing afterwards checks that the probe was removed again.
TEST_F(XpFileOpsTest, Writability) {
  WriteBytes(P("rw"), "");
  WriteBytes(P("ro"), "");
  ::chmod(P("ro").c_str(), 0444);
  ::mkdir(P("sub").c_str(), 0755);
  EXPECT_TRUE(XpFileOperation::IsFileWritable(XP("rw")));
  EXPECT_FALSE(XpFileOperation::IsFileWritable(XP("ro")));
  EXPECT_FALSE(XpFileOperation::IsFileWritable(XP("sub")));
  EXPECT_FALSE(XpFileOperation::IsFileWritable(XP("none")));
  EXPECT_TRUE(XpFileOperation::IsFolderWritable(X(dir_)));
  EXPECT_EQ(ListFolder(dir_), (Names{"rw", "ro", "sub"}));  // the probe is gone
  EXPECT_FALSE(XpFileOperation::IsFolderWritable(XP("rw")));
  EXPECT_FALSE(XpFileOperation::IsFolderWritable(XP("none")));
}

TEST_F(XpFileOpsTest, CopyFileKeepsContentModeAndTimeAndReports) {
  // 3 MiB with one differing byte at offset 12345, so a copy that drops or misplaces a block
  // cannot still compare equal.
  std::string data(3 << 20, 'd');
  data[12345] = 'e';
  WriteBytes(P("src"), data);
  ::chmod(P("src").c_str(), 0640);
  // utimensat takes access time first and modification time second; only the second is checked on
  // the target.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ::utimensat(AT_FDCWD, P("src").c_str(), times, 0);
  // A target that already exists is replaced by the copy.
  WriteBytes(P("dst"), "old target");
  RecordingProgress progress;
  ASSERT_EQ(XpFileOperation::CopyFile(XP("src"), XP("dst"), &progress), XpOk);
  EXPECT_EQ(ReadBytes(P("dst")), data);
  struct stat st;
  ASSERT_EQ(::stat(P("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  ASSERT_FALSE(progress.reports.empty());
  // Reports end at exactly 100 and never decrease; the progress object is also given the target
  // name.
  EXPECT_EQ(progress.reports.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(progress.reports.begin(), progress.reports.end()));
  EXPECT_EQ(progress.destinationName, XP("dst"));
  // Only src and dst remain, so no temporary file is left next to the target.
  EXPECT_EQ(ListFolder(dir_), (Names{"src", "dst"}));

  WriteBytes(P("empty"), "");
  RecordingProgress emptyProgress;
  ASSERT_EQ(XpFileOperation::CopyFile(XP("empty"), XP("empty2"), &emptyProgress), XpOk);
  // An empty source still gets one report, and that report is 100.
  EXPECT_EQ(emptyProgress.reports, std::vector<double>{100.0});
}

TEST_F(XpFileOpsTest, CopyFileFailuresLeaveNothingBehind) {
  WriteBytes(P("src"), "data");
  ::mkdir(P("folder").c_str(), 0755);
  EXPECT_EQ(XpFileOperation::CopyFile(XP("none"), XP("dst")), XpErrFileNotFound);
  EXPECT_EQ(XpFileOperation::CopyFile(XP("src"), XP("no/dst")), XpErrFilePathNotFound);
  // A folder can neither be copied nor replaced by a finished copy; both cases give
  // XpErrFileAccess, and the listings below show nothing was created.
  EXPECT_EQ(XpFileOperation::CopyFile(XP("folder"), XP("dst")), XpErrFileAccess);
  EXPECT_EQ(XpFileOperation::CopyFile(XP("src"), XP("folder")), XpErrFileAccess);  // rename onto a folder
  EXPECT_EQ(ListFolder(dir_), (Names{"src", "folder"}));
  EXPECT_EQ(ListFolder(P("folder")), Names{});
}

// A cancelled copy and a copy whose writes fail, onto a new target and onto
// an existing one, with the kernel copy and with the buffer copy.
TEST_F(XpFileOpsTest, CancelledOrFailingCopyLeavesNoTargetAndNoTemporary) {
  // 1 MiB, so the buffer copy needs more than one write, which gives the failing second write a
  // chance to act.
  WriteBytes(P("src"), std::string(1 << 20, 's'));
  // kCancel stops through progress, and kKernelFull fails copy_file_range with ENOSPC. kWriteFull
  // makes copy_file_range refuse with EXDEV so the buffer copy runs, then fails its second write.
  // kCloseRename fails the final rename with EIO.
  enum Fault { kCancel, kKernelFull, kWriteFull, kCloseRename };
  for (Fault fault : {kCancel, kKernelFull, kWriteFull, kCloseRename}) {
    for (bool existing : {false, true}) {
      SCOPED_TRACE(testing::Message() << "fault " << fault << " existing " << existing);
      // Each round starts with the real calls and, when existing is set, with an old target
      // holding keep me that must survive.
      XpFileSys::ResetCalls();
      if (existing) WriteBytes(P("dst"), "keep me");
      // ENOSPC maps to XpErrFileDiskFull; only the rename fault, with EIO, expects
      // XpErrFileNotReady.
      XpResult expected = XpErrFileDiskFull;
      if (fault == kKernelFull) {
        XpFileSys::Calls().copyFileRange = [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
          errno = ENOSPC;
          return -1;
        };
      } else if (fault == kWriteFull) {
        XpFileSys::Calls().copyFileRange = [](int, off_t*, int, off_t*, std::size_t, unsigned) -> ssize_t {
          errno = EXDEV;  // falls back to read/write
          return -1;
        };
        // The lambda captures nothing, so its write counter is a function-local static, reset at
        // the start of each round.
        static int writes;
        writes = 0;
        XpFileSys::Calls().write = [](int fd, const void* b, std::size_t n) -> ssize_t {
          // The first write succeeds and the second fails, so part of the data has already been
          // written when the copy gives up.
          if (++writes > 1) {
            errno = ENOSPC;
            return -1;
          }
          return ::write(fd, b, n);
        };
      } else if (fault == kCloseRename) {
        XpFileSys::Calls().rename = [](const char*, const char*) {
          errno = EIO;
          return -1;
        };
        expected = XpErrFileNotReady;
      }
      // A threshold of 0 cancels at the first report; 1000 never cancels.
      RecordingProgress progress(fault == kCancel ? 0.0 : 1000.0);
      XpResult r = XpFileOperation::CopyFile(XP("src"), XP("dst"), &progress);
      EXPECT_EQ(r, fault == kCancel ? XpErrFileCancelled : expected);
      // The progress object is marked cancelled only when the copy stopped on request, not when it
      // failed.
      EXPECT_EQ(progress.cancelled, fault == kCancel);
      // Whatever the fault, the folder holds only src plus, when it existed, the untouched old
      // dst.
      EXPECT_EQ(ListFolder(dir_), existing ? (Names{"src", "dst"}) : (Names{"src"}));
      if (existing) {
        EXPECT_EQ(ReadBytes(P("dst")), "keep me");
      }
      ::unlink(P("dst").c_str());
    }
  }
}

// With fsync failing, SafeCopy returns XpErrFileNotReady, keeps the old content and leaves no
// temporary file. The data must therefore reach disk before the target is replaced.
TEST_F(XpFileOpsTest, SafeCopyFailsWhenTheDataCannotBeMadeDurable) {
  WriteBytes(P("src"), "new");
  WriteBytes(P("dst"), "old");
  XpFileSys::Calls().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(XpFileOperation::SafeCopy(XP("src"), XP("dst")), XpErrFileNotReady);
  EXPECT_EQ(ReadBytes(P("dst")), "old");
  EXPECT_EQ(ListFolder(dir_), (Names{"src", "dst"}));
  // With the real calls back, the same copy succeeds; a missing target folder is then reported
  // without creating anything.
  XpFileSys::ResetCalls();
  EXPECT_EQ(XpFileOperation::SafeCopy(XP("src"), XP("dst")), XpOk);
  EXPECT_EQ(ReadBytes(P("dst")), "new");
  EXPECT_EQ(XpFileOperation::SafeCopy(XP("src"), XP("new/dst")), XpErrFilePathNotFound);
  EXPECT_EQ(ListFolder(dir_), (Names{"src", "dst"}));
}

TEST_F(XpFileOpsTest, MoveRenamesOnOneFileSystemAndCopiesAcross) {
  WriteBytes(P("a"), "moved");
  struct stat before, after;
  ::stat(P("a").c_str(), &before);
  RecordingProgress progress;
  ASSERT_EQ(XpFileOperation::MoveFile(XP("a"), XP("b"), &progress), XpOk);
  ::stat(P("b").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rename, not a copy
  // A rename gives a single report of 100.
  EXPECT_EQ(progress.reports, std::vector<double>{100.0});
  // The source is gone after the move, so a second move finds nothing.
  EXPECT_EQ(XpFileOperation::MoveFile(XP("a"), XP("c")), XpErrFileNotFound);

  // Another file system: the kernel refuses the rename with EXDEV.
  XpFileSys::Calls().rename = [](const char* from, const char* to) {
    if (std::string(from).find("/.0") == std::string::npos) {  // not our temporary file
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  // Every direct rename now fails with EXDEV, so MoveFile copies across and then removes the
  // source: c holds the content and b is gone.
  ASSERT_EQ(XpFileOperation::MoveFile(XP("b"), XP("c")), XpOk);
  EXPECT_EQ(ReadBytes(P("c")), "moved");
  EXPECT_EQ(ListFolder(dir_), Names{"c"});
}

// DeleteFile removes read-only files and distinguishes a missing file from a missing parent. It
// refuses folders with XpErrFileAccess.
TEST_F(XpFileOpsTest, DeleteFile) {
  WriteBytes(P("f"), "");
  ::chmod(P("f").c_str(), 0444);  // read-only files go too
  ::mkdir(P("d").c_str(), 0755);
  EXPECT_EQ(XpFileOperation::DeleteFile(XP("f")), XpOk);
  EXPECT_EQ(XpFileOperation::DeleteFile(XP("f")), XpErrFileNotFound);
  EXPECT_EQ(XpFileOperation::DeleteFile(XP("no/f")), XpErrFilePathNotFound);
  EXPECT_EQ(XpFileOperation::DeleteFile(XP("d")), XpErrFileAccess);
}

// out already holds photo.jpg and photo (2).jpg. With renaming allowed (third argument true), the
// copy takes the next free name, photo (3).jpg. Without it, the clash gives XpErrFileExists and
// nothing is written.
TEST_F(XpFileOpsTest, CopyToFolderPicksTheNextFreeName) {
  ::mkdir(P("out").c_str(), 0755);
  WriteBytes(P("photo.jpg"), "jpeg");
  WriteBytes(P("out/photo.jpg"), "1");
  WriteBytes(P("out/photo (2).jpg"), "2");
  XpFile source(XP("photo.jpg"));
  ASSERT_EQ(source.Open(XpAbstractFile::kRead), XpOk);
  // Receives the name actually written; it stays empty when the copy fails.
  XpString written;
  EXPECT_EQ(XpFileOperation::CopyToFolder(source, XP("out"), false, nullptr, &written), XpErrFileExists);
  EXPECT_TRUE(written.IsEmpty());
  RecordingProgress progress;
  ASSERT_EQ(XpFileOperation::CopyToFolder(source, XP("out"), true, &progress, &written), XpOk);
  EXPECT_EQ(written, XP("out/photo (3).jpg"));
  EXPECT_EQ(ReadBytes(P("out/photo (3).jpg")), "jpeg");
  // Progress starts at 0 as well as ending at 100.
  EXPECT_EQ(progress.reports.front(), 0.0);
  EXPECT_EQ(progress.reports.back(), 100.0);
  EXPECT_EQ(ListFolder(P("out")), (Names{"photo.jpg", "photo (2).jpg", "photo (3).jpg"}));
}

TEST_F(XpFileOpsTest, CopyStreamToFileFromMemoryAndItsFailures) {
  XpMemoryFile memory;
  std::string data(600000, 'm');
  ASSERT_EQ(memory.Write(data.data(), data.size()), XpOk);
  // Writing left the position at the end; rewinding lets the copy read all 600000 bytes.
  ASSERT_EQ(memory.Seek(0, XpAbstractFile::kFromStart), XpOk);
  ASSERT_EQ(XpFileOperation::CopyStreamToFile(memory, XP("m")), XpOk);
  EXPECT_EQ(ReadBytes(P("m")), data);

  // Cancelled half way: the old target stays, no temporary file.
  ASSERT_EQ(memory.Seek(0, XpAbstractFile::kFromStart), XpOk);
  // Cancels at the first report of 40 or more, part way through the 600000 bytes.
  RecordingProgress progress(40.0);
  WriteBytes(P("m"), "old");
  EXPECT_EQ(XpFileOperation::CopyStreamToFile(memory, XP("m"), &progress), XpErrFileCancelled);
  EXPECT_EQ(ReadBytes(P("m")), "old");
  EXPECT_EQ(ListFolder(dir_), Names{"m"});
  // A missing parent folder gives XpErrFilePathNotFound.
  EXPECT_EQ(XpFileOperation::CopyStreamToFile(memory, XP("none/m")), XpErrFilePathNotFound);
}

// Sources are joined in the order given, an empty source adds nothing, and the previous content of
// out is replaced.
TEST_F(XpFileOpsTest, ConcatenateToFile) {
  WriteBytes(P("1"), "one,");
  WriteBytes(P("2"), std::string(300000, '2'));
  WriteBytes(P("3"), "");
  WriteBytes(P("out"), "previous");
  RecordingProgress progress;
  ASSERT_EQ(XpFileOperation::ConcatenateToFile({XP("1"), XP("2"), XP("3")}, XP("out"), &progress), XpOk);
  EXPECT_EQ(ReadBytes(P("out")), "one," + std::string(300000, '2'));
  EXPECT_EQ(progress.reports.back(), 100.0);

  // One missing source fails the whole join.
  EXPECT_EQ(XpFileOperation::ConcatenateToFile({XP("1"), XP("missing")}, XP("out")), XpErrFileNotFound);
  RecordingProgress stop(1.0);
  // After both the failed and the cancelled join, out still holds the first result and no
  // temporary file remains.
  EXPECT_EQ(XpFileOperation::ConcatenateToFile({XP("2"), XP("1")}, XP("out"), &stop), XpErrFileCancelled);
  EXPECT_EQ(ReadBytes(P("out")), "one," + std::string(300000, '2'));
  EXPECT_EQ(ListFolder(dir_), (Names{"1", "2", "3", "out"}));
}

TEST_F(XpFileOpsTest, DeleteTreeRemovesLinksNotWhatTheyPointTo) {
  // A folder outside the tree, reached through a link inside it; its file must survive the delete.
  const std::string outside = xptest::MakeTempDir("outside");
  WriteBytes(outside + "/precious", "x");
  ASSERT_EQ(XpFileOperation::CreateDirectories(XP("t/a/b")), XpOk);
  WriteBytes(P("t/f1"), "");
  WriteBytes(P("t/a/f2"), "");
  WriteBytes(P("t/a/b/f3"), "");
  ::symlink(outside.c_str(), P("t/a/link").c_str());

  // Without the recursive flag, a non-empty tree is refused.
  EXPECT_EQ(XpFileOperation::DeleteTree(XP("t"), false), XpErrFileDirNotEmpty);
  RecordingProgress progress;
  ASSERT_EQ(XpFileOperation::DeleteTree(XP("t"), true, &progress), XpOk);
  // The six entries below t are f1, a, f2, b, f3 and link.
  EXPECT_EQ(progress.total, 7);  // 6 entries below + the tree itself
  EXPECT_EQ(progress.done, 7);
  EXPECT_EQ(progress.reports.back(), 100.0);
  EXPECT_EQ(ListFolder(dir_), Names{});
  EXPECT_EQ(ReadBytes(outside + "/precious"), "x");
  EXPECT_EQ(XpFileOperation::DeleteTree(XP("t"), true), XpErrFileNotFound);

  ASSERT_EQ(XpFileOperation::CreateDirectories(XP("u/v")), XpOk);
  RecordingProgress stop(0.0);
  EXPECT_EQ(XpFileOperation::DeleteTree(XP("u"), true, &stop), XpErrFileCancelled);
  EXPECT_EQ(ListFolder(P("u")), Names{});  // stopped after the first entry
}

// MultiString lays out its names as each path followed by a null, with one more null at the end,
// as layout spells out.
TEST_F(XpFileOpsTest, BatchCopyAndMove) {
  ::mkdir(P("to").c_str(), 0755);
  WriteBytes(P("x"), "X");
  WriteBytes(P("y"), "Y");
  MultiString both{XP("x"), XP("y")};
  std::u16string layout = std::u16string(X(P("x")).ToView()) + u'\0' + std::u16string(X(P("y")).ToView()) + u'\0' + u'\0';
  EXPECT_EQ(both.Layout(), layout);
  EXPECT_EQ(ShellCopyToFolder(both, XP("to")), XpOk);
  EXPECT_EQ(ListFolder(P("to")), (Names{"x", "y"}));
  // An empty list is refused with XpErrNoMemory, and a single missing source fails the batch with
  // XpErrFileCopy or XpErrFileMove.
  EXPECT_EQ(ShellCopyToFolder(MultiString(), XP("to")), XpErrNoMemory);
  EXPECT_EQ(ShellCopyToFolder({XP("x"), XP("missing")}, XP("to")), XpErrFileCopy);
  EXPECT_EQ(ShellMoveToFolder({XP("missing")}, XP("to")), XpErrFileMove);

  // Sources are matched to targets by position. An empty target list does nothing, an empty source
  // list gives XpErrNoMemory and unequal counts give XpErrFileBadArg.
  EXPECT_EQ(ShellCopyOrMovePairs(both, MultiString(), false), XpOk);  // nothing done
  EXPECT_EQ(ShellCopyOrMovePairs(MultiString(), both, false), XpErrNoMemory);
  EXPECT_EQ(ShellCopyOrMovePairs(both, {XP("to/1")}, false), XpErrFileBadArg);
  // With true the pairs are moved, so x and y leave the top folder and become to/1 and to/2.
  ASSERT_EQ(ShellCopyOrMovePairs(both, {XP("to/1"), XP("to/2")}, true), XpOk);
  EXPECT_EQ(ReadBytes(P("to/2")), "Y");
  EXPECT_EQ(ListFolder(dir_), Names{"to"});
  ASSERT_EQ(ShellMoveToFolder({XP("to/1")}, X(dir_)), XpOk);
  EXPECT_EQ(ReadBytes(P("1")), "X");

  // FromLayout parses the null-separated data back into the same two names; an empty MultiString
  // has no data pointer at all.
  MultiString parsed = MultiString::FromLayout(both.Data());
  ASSERT_EQ(parsed.Count(), 2u);
  EXPECT_EQ(parsed[1], XP("y"));
  EXPECT_EQ(MultiString().Data(), nullptr);
  EXPECT_FALSE(parsed.Add(u""));
}

}  // namespace
