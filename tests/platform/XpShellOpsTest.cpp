/*
 * Exercises the POSIX shell operations: moving paths into the home trash with the .trashinfo
 * records written beside them, percent-encoding of trash paths, deleting lists and single paths
 * with progress reports, renaming with retries, splitting a command line into arguments, and
 * starting, waiting for or detaching programs. Trash tests point XDG_DATA_HOME at a fresh folder,
 * so the trash is data_/Trash with files/ and info/ beneath it. Rename tests swap rename and sleep
 * through XpShellOpsPosix::TestHooks and restore them in TearDown, so failures and retry counts
 * can be scripted.
 */
#include "platform/XpShellOps.h"

#include "platform/XpPath.h"
#include "platform/posix/XpShellOpsPosix_p.h"
#include "tests/platform/XpScopedEnv.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <algorithm>
#include <climits>
#include <csignal>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Yields an empty string when the file cannot be read, so a missing file compares unequal to any
// expected content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat does not follow links, so a symlink counts as present even if its target is gone.
bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Sorted so comparisons do not depend on readdir order; a missing folder gives an empty list.
std::vector<std::string> List(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

XpString X(const std::string& s) { return XpPathFromNative(s); }

// ---- Trash ----

// A .trashinfo as a trash-aware file manager reads it.
struct TrashInfo {
  bool wellFormed = false;
  std::string path;  // decoded
  std::string deletionDate;
};

// A '%' is decoded only when two characters follow it, e.g. "a%20b" becomes "a b"; a trailing "%4"
// is kept as is.
std::string PercentDecode(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Stays not well-formed unless the first line is exactly the header, every later line has '=', and
// both Path and DeletionDate appear; a repeated key keeps its last value.
TrashInfo ParseTrashInfo(const std::string& file) {
  TrashInfo info;
  std::istringstream in(ReadFile(file));
  std::string line;
  if (!std::getline(in, line) || line != "[Trash Info]") return info;
  std::map<std::string, std::string> keys;
  while (std::getline(in, line)) {
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) return info;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  if (!keys.count("Path") || !keys.count("DeletionDate")) return info;
  info.path = PercentDecode(keys["Path"]);
  info.deletionDate = keys["DeletionDate"];
  info.wellFormed = true;
  return info;
}

// Each test gets a home trash of its own on the sandbox's file system.
class XpTrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = xptest::MakeTempDir("data");
    // Held in an optional so TearDown can restore the previous variable before the next test sets
    // its own.
    env_.emplace("XDG_DATA_HOME", data_);
    work_ = xptest::MakeTempDir("work");
    trash_ = data_ + "/Trash";
  }
  void TearDown() override { env_.reset(); }

  std::string MakeFile(const std::string& relative, const std::string& content) {
    std::string path = work_ + "/" + relative;
    // The parent folder must already exist; nothing here creates it.
    std::ofstream(path) << content;
    return path;
  }

  std::string data_, work_, trash_;
  std::optional<xptest::ScopedEnv> env_;
};

TEST_F(XpTrashTest, FileLandsInTheHomeTrashWithItsInfo) {
  // Space, '%', '#' and non-ASCII UTF-8 bytes all have to survive the trip into the trash name and
  // the encoded Path.
  const std::string name = "photo 100% \xC3\xA4#1.jpg";
  std::string original = MakeFile(name, "pixels");
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(RecyclePath(X(original)), XpOk);
  EXPECT_FALSE(Exists(original));
  EXPECT_EQ(ReadFile(trash_ + "/files/" + name), "pixels");

  TrashInfo info = ParseTrashInfo(trash_ + "/info/" + name + ".trashinfo");
  ASSERT_TRUE(info.wellFormed);
  char resolved[PATH_MAX];
  // Path records the fully resolved folder, so work_ is resolved before comparing.
  ASSERT_NE(realpath(work_.c_str(), resolved), nullptr);
  EXPECT_EQ(info.path, std::string(resolved) + "/" + name);
  std::tm tm{};
  // The date must be exactly this shape in local time, with nothing after the seconds.
  const char* end = strptime(info.deletionDate.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  ASSERT_TRUE(end != nullptr && *end == '\0') << info.deletionDate;
  tm.tm_isdst = -1;
  std::time_t stamped = mktime(&tm);  // local time
  // A one-second margin on each side covers the clock ticking over during the call.
  EXPECT_GE(stamped, before - 1);
  EXPECT_LE(stamped, std::time(nullptr) + 1);
  // Raw form: reserved bytes encoded, nothing else.
  EXPECT_NE(ReadFile(trash_ + "/info/" + name + ".trashinfo").find("photo%20100%25%20%C3%A4%231.jpg"),
            std::string::npos);
}

TEST_F(XpTrashTest, SameNamesGetNumberedAndStaleEntriesAreSkipped) {
  ASSERT_EQ(mkdir((work_ + "/a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/b").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/c").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((work_ + "/d").c_str(), 0700), 0);
  ASSERT_EQ(RecyclePath(X(MakeFile("a/img.jpg", "A"))), XpOk);
  ASSERT_EQ(RecyclePath(X(MakeFile("b/img.jpg", "B"))), XpOk);
  // A leftover info file without entry, and an entry without info file:
  // both names are taken.
  std::ofstream(trash_ + "/info/img.3.jpg.trashinfo") << "[Trash Info]\nPath=/elsewhere\nDeletionDate=2000-01-01T00:00:00\n";
  std::ofstream(trash_ + "/files/img.4.jpg") << "orphan";
  ASSERT_EQ(RecyclePath(X(MakeFile("c/img.jpg", "C"))), XpOk);
  ASSERT_EQ(RecyclePath(X(MakeFile("d/noext", "D"))), XpOk);

  // img.3.jpg is absent here because only its info file exists.
  EXPECT_EQ(List(trash_ + "/files"), (std::vector<std::string>{"img.2.jpg", "img.4.jpg", "img.5.jpg", "img.jpg", "noext"}));
  struct Expect {
    const char* entry;
    const char* content;
    const char* folder;
  } expected[] = {{"img.jpg", "A", "a"}, {"img.2.jpg", "B", "b"}, {"img.5.jpg", "C", "c"}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.entry);
    EXPECT_EQ(ReadFile(trash_ + "/files/" + e.entry), e.content);
    TrashInfo info = ParseTrashInfo(trash_ + "/info/" + e.entry + ".trashinfo");
    ASSERT_TRUE(info.wellFormed);
    EXPECT_TRUE(info.path.ends_with(std::string("/") + e.folder + "/img.jpg")) << info.path;
  }
  EXPECT_EQ(ParseTrashInfo(trash_ + "/info/img.3.jpg.trashinfo").path, "/elsewhere");
  EXPECT_EQ(ReadFile(trash_ + "/files/img.4.jpg"), "orphan");

  ASSERT_EQ(RecyclePath(X(MakeFile("noext", "E"))), XpOk);
  // Without an extension the number is appended at the end.
  EXPECT_EQ(ReadFile(trash_ + "/files/noext.2"), "E");
}

TEST_F(XpTrashTest, FoldersAndLinksMoveWhole) {
  ASSERT_EQ(mkdir((work_ + "/album").c_str(), 0700), 0);
  MakeFile("album/one.jpg", "1");
  std::string target = MakeFile("target.txt", "t");
  ASSERT_EQ(symlink(target.c_str(), (work_ + "/link").c_str()), 0);

  // The folder moves with its contents under its own name.
  ASSERT_EQ(RecyclePath(X(work_ + "/album/")), XpOk);  // a trailing "/" names the folder
  EXPECT_EQ(ReadFile(trash_ + "/files/album/one.jpg"), "1");
  EXPECT_TRUE(ParseTrashInfo(trash_ + "/info/album.trashinfo").path.ends_with("/album"));

  ASSERT_EQ(RecyclePath(X(work_ + "/link")), XpOk);
  struct stat st;
  ASSERT_EQ(lstat((trash_ + "/files/link").c_str(), &st), 0);
  // The link itself is moved, not the file it points to.
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(target), "t");  // the link's target stays
}

TEST_F(XpTrashTest, FailuresLeaveEverythingInPlace) {
  EXPECT_EQ(RecyclePath(XpString()), XpErrFileBadArg);
  // A missing path, a path under a missing folder, the root and a ".." path are all refused
  // without touching the trash.
  EXPECT_EQ(RecyclePath(X(work_ + "/missing")), XpErrFileDelete);
  EXPECT_EQ(RecyclePath(X(work_ + "/missing/x")), XpErrFileDelete);
  EXPECT_EQ(RecyclePath(u"/"), XpErrFileDelete);
  EXPECT_EQ(RecyclePath(X(work_ + "/..")), XpErrFileDelete);
  EXPECT_TRUE(List(trash_ + "/info").empty());

  // A file where the trash folder should be: the trash cannot be made.
  std::ofstream(trash_) << "not a folder";
  std::string keep = MakeFile("keep.txt", "k");
  EXPECT_EQ(RecyclePath(X(keep)), XpErrFileDelete);
  EXPECT_EQ(ReadFile(keep), "k");
}

// Unreserved characters '-', '_', '.', '~' and '/' pass through; every other reserved character
// and each UTF-8 byte becomes %XX with uppercase hex.
TEST(XpTrashEncodingTest, PathEncoding) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a/b.txt", "/a/b.txt"},
      {"/a b/%c", "/a%20b/%25c"},
      {"/\xC3\xA4", "/%C3%A4"},
      {"/a-b_c.d~e", "/a-b_c.d~e"},
      {"/?#[]@!$&'()*+,;=:", "/%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A"},
      {"/\n", "/%0A"},
  };
  for (const Row& r : rows) EXPECT_EQ(XpShellOpsPosix::EncodeTrashPath(r.in), r.out) << r.in;
}

// ---- Delete lists ----

class RecordingProgress : public XpFileProgress {
 public:
  bool Report(double p) override {
    reports.push_back(p);
    names.push_back(sourceName.ToUtf8());
    // Returning true would ask to stop, yet the tests below expect deleting to run on, proving the
    // answer is ignored.
    return true;  // asks to stop: deleting must not look at it
  }
  std::vector<double> reports;
  std::vector<std::string> names;
};

// Each path gets a report of 0 then 100 with sourceName set to it; total becomes the number of
// paths while done keeps its value.
TEST_F(XpTrashTest, DeleteListReportsEachPathAndStopsAtTheFirstFailure) {
  std::string f1 = MakeFile("one", "1"), f2 = MakeFile("two", "2"), f3 = MakeFile("three", "3");
  RecordingProgress progress;
  progress.done = 5;
  EXPECT_EQ(DeleteList(MultiString{X(f1), X(f2)}, false, false, &progress), XpOk);
  EXPECT_FALSE(Exists(f1));
  EXPECT_FALSE(Exists(f2));
  EXPECT_EQ(progress.total, 2);
  EXPECT_EQ(progress.done, 5);
  EXPECT_EQ(progress.reports, (std::vector<double>{0, 100, 0, 100}));
  EXPECT_EQ(progress.names, (std::vector<std::string>{f1, f1, f2, f2}));

  RecordingProgress failing;
  std::string missing = work_ + "/missing";
  XpResult r = DeleteList(MultiString{X(f3), X(missing), X(f1)}, true, false, &failing);
  EXPECT_EQ(r, XpErrFileDelete);
  EXPECT_EQ(ReadFile(trash_ + "/files/three"), "3");
  // Trace: the first path reports 0 and 100, the missing one only 0, and the third is never
  // reached; total still counts all three.
  EXPECT_EQ(failing.reports, (std::vector<double>{0, 100, 0}));
  EXPECT_EQ(failing.total, 3);
}

TEST_F(XpTrashTest, DeleteListInBatch) {
  // An empty list fails when sent to the trash but succeeds when deleted permanently.
  EXPECT_EQ(DeleteList(MultiString{}, true, true), XpErrNoMemory);
  EXPECT_EQ(DeleteList(MultiString{}, false, true), XpOk);
  std::string f1 = MakeFile("one", "1"), f2 = MakeFile("two", "2");
  EXPECT_EQ(DeleteList(MultiString{X(f1), X(f2)}, true, true), XpOk);
  EXPECT_EQ(List(trash_ + "/files"), (std::vector<std::string>{"one", "two"}));
  std::string f3 = MakeFile("three", "3");
  EXPECT_EQ(DeleteList(MultiString{X(work_ + "/missing"), X(f3)}, true, true), XpErrFileDelete);
  // A failing batch leaves the later path in place, whether trashing or deleting.
  EXPECT_TRUE(Exists(f3));
  EXPECT_NE(DeleteList(MultiString{X(work_ + "/missing"), X(f3)}, false, true), XpOk);
  EXPECT_TRUE(Exists(f3));
  EXPECT_EQ(DeleteList(MultiString{X(f3)}, false, true), XpOk);
  EXPECT_FALSE(Exists(f3));
}

TEST_F(XpTrashTest, DeletePathCountsEvenAFailure) {
  std::string f1 = MakeFile("one", "1");
  RecordingProgress progress;
  EXPECT_EQ(DeletePath(X(f1), true, false, &progress), XpOk);
  EXPECT_EQ(ReadFile(trash_ + "/files/one"), "1");
  EXPECT_NE(DeletePath(X(work_ + "/missing"), false, false, &progress), XpOk);
  // Each unbatched call adds one to done, including the one that failed.
  EXPECT_EQ(progress.done, 2);
  EXPECT_EQ(progress.reports, (std::vector<double>{0, 100, 0, 100}));

  std::string f2 = MakeFile("two", "2");
  // A batch call leaves progress untouched.
  EXPECT_EQ(DeletePath(X(f2), false, true, &progress), XpOk);  // batch: no progress
  EXPECT_FALSE(Exists(f2));
  EXPECT_EQ(progress.done, 2);
  EXPECT_EQ(DeletePath(XpString(), true, false, &progress), XpErrFileBadArg);
  EXPECT_EQ(DeletePath(X(work_ + "/missing"), true, true), XpErrFileDelete);
  EXPECT_EQ(DeletePath(X(MakeFile("three", "3")), false, false), XpOk);
}

// ---- Rename ----

struct FakeRename {
  // Positive counts down the failures still to come, negative fails every call, zero passes
  // through to the real rename.
  static inline int failuresLeft = 0;
  static inline int error = 0;
  static inline int calls = 0;
  static inline int sleeps = 0;
  static int Rename(const char* from, const char* to) {
    ++calls;
    if (failuresLeft != 0) {
      if (failuresLeft > 0) --failuresLeft;
      errno = error;
      return -1;
    }
    return ::rename(from, to);
  }
  static void Sleep(unsigned ms) {
    EXPECT_EQ(ms, 300u);
    ++sleeps;
  }
};

class XpRenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = xptest::MakeTempDir("rename");
    // These statics outlive each test, so they are cleared before installing the hooks.
    FakeRename::calls = FakeRename::sleeps = FakeRename::failuresLeft = FakeRename::error = 0;
    auto& hooks = XpShellOpsPosix::TestHooks();
    hooks.rename = &FakeRename::Rename;
    hooks.sleepMilliseconds = &FakeRename::Sleep;
  }
  void TearDown() override { XpShellOpsPosix::ResetTestHooks(); }
  std::string dir_;
};

TEST_F(XpRenameTest, ReplacesTheTarget) {
  std::ofstream(dir_ + "/new") << "new";
  std::ofstream(dir_ + "/old") << "old";
  // The first argument is the new name and the second the source: the file at "new" replaces
  // "old".
  EXPECT_EQ(RenameFile(X(dir_ + "/old"), X(dir_ + "/new")), XpOk);
  EXPECT_EQ(ReadFile(dir_ + "/old"), "new");
  EXPECT_FALSE(Exists(dir_ + "/new"));
  EXPECT_EQ(FakeRename::calls, 1);
  EXPECT_EQ(RenameFile(X(dir_ + "/x"), X(dir_ + "/gone")), XpErrFileNotFound);
  EXPECT_EQ(FakeRename::calls, 2);  // no retry for a missing file
  EXPECT_EQ(RenameFile(X(dir_ + "/x"), XpString()), XpErrFileBadArg);
}

// Trace for EBUSY with three failures: call 1 fails, call 2 follows without a wait and fails,
// calls 3 and 4 each come after a sleep, and call 4 succeeds, giving 4 calls and 2 sleeps. A
// refusal that never ends stops after 11 calls and 9 sleeps. EXDEV and EIO are not retried.
TEST_F(XpRenameTest, RetriesWhileAccessIsRefused) {
  struct Row {
    int error, failures;
    XpResult result;
    int calls, sleeps;
  } rows[] = {
      {EACCES, 1, XpOk, 2, 0},   // the first retry follows at once
      {EBUSY, 3, XpOk, 4, 2},
      {EPERM, -1, XpErrFileAccess, 11, 9},
      {EXDEV, -1, XpErrFileMove, 1, 0},
      {EIO, -1, XpErrFileNotReady, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.error);
    // Recreated every row, and the target removed at the end, so each row starts alike.
    std::ofstream(dir_ + "/src") << "s";
    FakeRename::calls = FakeRename::sleeps = 0;
    FakeRename::error = r.error;
    FakeRename::failuresLeft = r.failures;
    EXPECT_EQ(RenameFile(X(dir_ + "/dst"), X(dir_ + "/src")), r.result);
    EXPECT_EQ(FakeRename::calls, r.calls);
    EXPECT_EQ(FakeRename::sleeps, r.sleeps);
    EXPECT_EQ(Exists(dir_ + "/dst"), r.result == XpOk);
    unlink((dir_ + "/dst").c_str());
  }
}

// ---- Programs ----

TEST(XpRunProgramTest, ArgumentSplitting) {
  using V = std::vector<std::string>;
  // Spaces and tabs separate; quotes group and join with adjacent text; "" gives an empty
  // argument; inside quotes a doubled quote is a literal quote, e.g. "say ""hi""" becomes say
  // "hi"; backslashes, $, * and single quotes are plain text; an unclosed quote runs to the end.
  struct Row {
    const char16_t* text;
    V args;
  } rows[] = {
      {u"", V{}},
      {u"  a  b\tc ", V{"a", "b", "c"}},
      {u"\"two words\" x", V{"two words", "x"}},
      {u"a\"b c\"d", V{"ab cd"}},
      {u"\"\" x", V{"", "x"}},
      {u"\"say \"\"hi\"\"\"", V{"say \"hi\""}},
      {u"C:\\dir\\ $HOME *.jpg 'q'", V{"C:\\dir\\", "$HOME", "*.jpg", "'q'"}},
      {u"\"open", V{"open"}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(XpShellOpsPosix::SplitArguments(r.text), r.args) << XpString(r.text).ToUtf8();
  }
}

class XpRunProgramRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = xptest::MakeTempDir("run");
    // Writes its working folder and arguments beside itself, then exits 3.
    script_ = dir_ + "/tool.sh";
    // Arguments go to a temporary file renamed into place, so a poller never sees args.txt half
    // written.
    std::ofstream(script_) << "#!/bin/sh\npwd > pwd.txt\nprintf '%s\\n' \"$@\" > args.tmp\n"
                              "mv args.tmp args.txt\n"
                              "[ \"$1\" = kill ] && kill -TERM $$\nexit 3\n";
    chmod(script_.c_str(), 0700);
  }
  std::string dir_, script_;
};

TEST_F(XpRunProgramRunTest, WaitsAndPassesArgumentsWithoutAShell) {
  int code = -1;
  ASSERT_EQ(RunProgram(X(script_), u"one \"two three\" $HOME *", &code), XpOk);
  EXPECT_EQ(code, 3);
  // $HOME and * arrive unexpanded, showing no shell sits between.
  EXPECT_EQ(ReadFile(dir_ + "/args.txt"), "one\ntwo three\n$HOME\n*\n");
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(dir_.c_str(), resolved), nullptr);
  // The program runs in its own folder, resolved through realpath.
  EXPECT_EQ(ReadFile(dir_ + "/pwd.txt"), std::string(resolved) + "\n");

  ASSERT_EQ(RunProgram(X(script_), u"kill", &code), XpOk);
  // A program killed by a signal reports 128 plus the signal number.
  EXPECT_EQ(code, 128 + SIGTERM);
}

TEST_F(XpRunProgramRunTest, HandsOutTheProcessOrDetaches) {
  XpProcessId pid = 0;
  // With a pid requested and no code, the call returns without waiting, and WaitProgram collects
  // the exit code later.
  ASSERT_EQ(RunProgram(X(script_), u"", nullptr, &pid), XpOk);
  ASSERT_GT(pid, 0);
  int code = -1;
  EXPECT_EQ(WaitProgram(pid, &code), XpOk);
  EXPECT_EQ(code, 3);
  EXPECT_EQ(WaitProgram(pid, &code), XpErrFailed);  // already collected

  pid = 0;
  // Asking for both waits for the exit and still hands out the pid.
  ASSERT_EQ(RunProgram(X(script_), u"x", &code, &pid), XpOk);
  EXPECT_EQ(code, 3);
  EXPECT_GT(pid, 0);

  unlink((dir_ + "/args.txt").c_str());
  ASSERT_EQ(RunProgram(X(script_), u"detached"), XpOk);
  // Nothing is left to collect: the program was handed to init.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Polls for up to five seconds, in steps of 10 ms, for the detached program to finish writing.
  for (int i = 0; i < 500 && !Exists(dir_ + "/args.txt"); ++i) usleep(10000);
  EXPECT_EQ(ReadFile(dir_ + "/args.txt"), "detached\n");
}

TEST_F(XpRunProgramRunTest, RefusesOrFailsCleanly) {
  int code = -7;
  // 500 characters together are too many; 499 are not (and then the
  // missing program fails to start).
  XpString program300 = X("/" + std::string(299, 'p'));
  EXPECT_EQ(RunProgram(program300, XpString(std::u16string(200, u'a').c_str()), &code), XpErrFileBadArg);
  EXPECT_EQ(RunProgram(program300, XpString(std::u16string(199, u'a').c_str()), &code), XpErrFailed);
  EXPECT_EQ(RunProgram(XpString(), u"", &code), XpErrFileBadArg);
  EXPECT_EQ(RunProgram(X(dir_ + "/missing"), u"", &code), XpErrFailed);
  EXPECT_EQ(RunProgram(X(dir_ + "/missing"), u""), XpErrFailed);  // detached too
  std::ofstream(dir_ + "/plain.txt") << "not a program";
  EXPECT_EQ(RunProgram(X(dir_ + "/plain.txt"), u"", &code), XpErrFailed);
  // No failed start writes the exit code.
  EXPECT_EQ(code, -7);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // failed starts leave no zombie
}

}  // namespace
