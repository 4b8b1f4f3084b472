/*
 * Tests XpFile, XpMemoryFile and XpDir. A parameterised suite runs the same stream tests over a
 * disk file and a memory file built by the FileKind factories. It covers typed reads and writes in
 * both byte orders, text-mode line rules, reading UTF-8 as UTF-16 and CR LF on writing. The
 * remaining tests apply to one kind only: open modes and their error codes, the disk file's work
 * buffer staying consistent across mixed reads, writes and seeks, and faults injected through
 * XpFileSys::Calls(). They also cover times applied at close, memory buffer ownership, directory
 * enumeration and the errno mapping.
 */
#include "platform/XpFile.h"

#include "platform/XpDateTime.h"
#include "platform/XpDir.h"
#include "platform/posix/XpFileSys.h"
#include "tests/platform/XpFileTestUtil.h"
#include "tests/support/XpTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace xpfiletest;

namespace {

// The same stream tests run over a disk file and a memory file.
struct FileKind {
  // Used as the test-name suffix, Disk or Memory.
  const char* name;
  // A file holding `bytes`, opened with `flags`.
  std::function<std::unique_ptr<XpAbstractFile>(const std::string& bytes, int flags)> make;
};

// Each disk file gets its own temporary folder, so runs never share a file; the file is returned
// even if Open failed, with the failure already recorded.
std::unique_ptr<XpAbstractFile> MakeDiskFile(const std::string& bytes, int flags) {
  std::string path = xptest::MakeTempDir("file") + "/f.bin";
  WriteBytes(path, bytes);
  auto f = std::make_unique<XpFile>(X(path));
  EXPECT_EQ(f->Open(flags), XpOk);
  return f;
}

std::unique_ptr<XpAbstractFile> MakeMemoryFile(const std::string& bytes, int flags) {
  auto f = std::make_unique<XpMemoryFile>();
  if (!bytes.empty()) {
    EXPECT_EQ(f->Write(bytes.data(), bytes.size()), XpOk);
  }
  // Rewinds after filling, so reads start at byte 0.
  EXPECT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
  // Open with kWrite would empty it; the flags only pick text mode here.
  EXPECT_EQ(f->Open(flags & ~XpAbstractFile::kWrite), XpOk);
  return f;
}

class XpFileStreamTest : public testing::TestWithParam<FileKind> {};

// The third argument turns each FileKind's name into the suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Kinds, XpFileStreamTest,
                         testing::Values(FileKind{"Disk", MakeDiskFile}, FileKind{"Memory", MakeMemoryFile}),
                         [](const auto& param) { return std::string(param.param.name); });

// Bytes 01 02 03 04 read as 0x01020304 big-endian and as 0x04030201 little-endian. The file
// default is little-endian (see BadArgumentsAreRefused), so the big-endian results of the
// XpKeepOrder read and the order-7 read show the previous call's order being reused.
TEST_P(XpFileStreamTest, TypedReadsFollowTheByteOrderAndKeepItWithOrder3) {
  auto f = GetParam().make(std::string("\x01\x02\x03\x04\x01\x02\x03\x04\x01\x02", 10), XpAbstractFile::kRead);
  std::uint32_t v = 0;
  ASSERT_EQ(f->ReadUInt32(&v, XpBigEndian), XpOk);
  EXPECT_EQ(v, 0x01020304u);
  ASSERT_EQ(f->ReadUInt32(&v, XpKeepOrder), XpOk);
  EXPECT_EQ(v, 0x01020304u);  // order 3 kept big-endian
  std::uint16_t s = 0;
  ASSERT_EQ(f->ReadUInt16(&s, 7), XpOk);  // unknown order: ignored
  EXPECT_EQ(s, 0x0102u);
  ASSERT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
  ASSERT_EQ(f->ReadUInt32(&v, XpLittleEndian), XpOk);
  EXPECT_EQ(v, 0x04030201u);
  std::uint64_t big = 0;
  // 10 bytes minus the 4 just read leave 6, too few for 8.
  EXPECT_EQ(f->ReadUInt64(&big), XpErrFileEof);  // 6 bytes left
}

// Each round writes 8 + 4 + 2 + 1 = 15 bytes and reads them back, passing the order only to the
// first read. The later reads pass none and still decode correctly in the big-endian round, so
// they follow the order of the first read.
TEST_P(XpFileStreamTest, TypedWritesRoundTripInBothOrders) {
  auto f = GetParam().make("", XpAbstractFile::kRead | XpAbstractFile::kWrite);
  for (int order : {XpBigEndian, XpLittleEndian}) {
    ASSERT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
    ASSERT_EQ(f->WriteUInt64(0x0102030405060708ull, order), XpOk);
    ASSERT_EQ(f->WriteInt32(-2, order), XpOk);
    ASSERT_EQ(f->WriteInt16(-3, order), XpOk);
    ASSERT_EQ(f->WriteUInt8(0xAB, order), XpOk);
    ASSERT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
    std::uint8_t first = 0;
    ASSERT_EQ(f->ReadUInt8(&first), XpOk);
    // 0x01 is the high byte of the 64-bit value, so the first byte shows which order was written.
    EXPECT_EQ(first, order == XpBigEndian ? 0x01 : 0x08);
    ASSERT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
    std::uint64_t a = 0;
    std::int32_t b = 0;
    std::int16_t c = 0;
    std::uint8_t d = 0;
    ASSERT_EQ(f->ReadUInt64(&a, order), XpOk);
    ASSERT_EQ(f->ReadInt32(&b), XpOk);
    ASSERT_EQ(f->ReadInt16(&c), XpOk);
    ASSERT_EQ(f->ReadUInt8(&d), XpOk);
    EXPECT_EQ(a, 0x0102030405060708ull);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, -3);
    EXPECT_EQ(d, 0xAB);
  }
}

// Lines as the text rules give them, for the fast disk path, the
// character-by-character path and ReadLineBuffer alike.
struct LineCase {
  std::string bytes;
  int flags;
  std::vector<std::u16string> lines;
};

// Text mode drops a CR only when it directly precedes LF; a lone CR, a CR before CR LF and a CR at
// the end of the file all stay. Binary mode keeps every CR. A last line without LF is still
// returned, and empty input gives no lines.
std::vector<LineCase> LineCases() {
  const int text = XpAbstractFile::kRead | XpAbstractFile::kText;
  const int binary = XpAbstractFile::kRead;
  return {
      {"a\r\nb", text, {u"a", u"b"}},
      {"a\rb", text, {u"a\rb"}},
      {"a\r\nb\r\n", binary, {u"a\r", u"b\r"}},
      {"a\r\r\n\n", text, {u"a\r", u""}},
      {"x\r", text, {u"x\r"}},
      {"", text, {}},
      {"\n\n", text, {u"", u""}},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80\n", text, {u"caf\u00e9 \U0001F600"}},
  };
}

// Reads until the first result other than XpOk, which must be XpErrFileEof; the buffer variant
// builds each line from the null-terminated 64-unit buffer.
std::vector<std::u16string> ReadAllLines(XpAbstractFile& f, bool useBuffer) {
  std::vector<std::u16string> lines;
  while (true) {
    if (useBuffer) {
      char16_t buffer[64];
      XpResult r = f.ReadLineBuffer(buffer, 64);
      if (r != XpOk) {
        EXPECT_EQ(r, XpErrFileEof);
        break;
      }
      lines.emplace_back(buffer);
    } else {
      XpString line;
      XpResult r = f.ReadLine(&line);
      if (r != XpOk) {
        EXPECT_EQ(r, XpErrFileEof);
        break;
      }
      lines.emplace_back(line.ToView());
    }
  }
  return lines;
}

TEST_P(XpFileStreamTest, LinesFollowTheTextModeRule) {
  for (const LineCase& c : LineCases()) {
    for (bool useBuffer : {false, true}) {
      // Every case runs through both ReadLine and ReadLineBuffer, each time on a fresh file.
      SCOPED_TRACE(testing::Message() << "bytes=" << testing::PrintToString(c.bytes) << " buffer=" << useBuffer);
      auto f = GetParam().make(c.bytes, c.flags);
      EXPECT_EQ(ReadAllLines(*f, useBuffer), c.lines);
    }
  }
}

// The 200000-byte line cannot come from a single buffer fill; the CR at offset 70000 must survive
// while the final CR LF is removed.
TEST_P(XpFileStreamTest, ReadLineTakesLinesLongerThanEveryBuffer) {
  std::string longLine(200000, 'x');
  longLine[70000] = '\r';  // a lone CR inside stays
  auto f = GetParam().make(longLine + "\r\nend", XpAbstractFile::kRead | XpAbstractFile::kText);
  XpString line;
  ASSERT_EQ(f->ReadLine(&line), XpOk);
  EXPECT_EQ(line.ToUtf8(), longLine);
  ASSERT_EQ(f->ReadLine(&line), XpOk);
  EXPECT_EQ(line, u"end");
  EXPECT_EQ(f->ReadLine(&line), XpErrFileEof);
}

// A size of 1 and a null buffer are bad arguments. With 4 units, the 6-character line gives
// XpErrFileBufferSmall, and the buffer still receives the first 3 characters plus a terminator.
TEST_P(XpFileStreamTest, ReadLineBufferRefusesWhatDoesNotFit) {
  auto f = GetParam().make("abcdef\n", XpAbstractFile::kRead);
  char16_t buffer[4];
  EXPECT_EQ(f->ReadLineBuffer(buffer, 1), XpErrFileBadArg);
  EXPECT_EQ(f->ReadLineBuffer(nullptr, 4), XpErrFileBadArg);
  EXPECT_EQ(f->ReadLineBuffer(buffer, 4), XpErrFileBufferSmall);
  EXPECT_EQ(std::u16string(buffer), u"abc");
}

// The 4-byte sequence comes out as a surrogate pair over two ReadChar calls. The broken two-byte
// sequence becomes U+FFFD without consuming the byte that follows it.
TEST_P(XpFileStreamTest, ReadCharSplitsCharactersOutsideTheBmp) {
  auto f = GetParam().make("\xf0\x9f\x98\x80" "a\xc3(", XpAbstractFile::kRead);
  char16_t c[4] = {};
  for (char16_t& ch : c) ASSERT_EQ(f->ReadChar(&ch), XpOk);
  EXPECT_EQ(c[0], 0xD83D);
  EXPECT_EQ(c[1], 0xDE00);
  EXPECT_EQ(c[2], u'a');
  EXPECT_EQ(c[3], 0xFFFD);  // broken sequence; "(" is read next
  char16_t next = 0;
  ASSERT_EQ(f->ReadChar(&next), XpOk);
  EXPECT_EQ(next, u'(');
  EXPECT_EQ(f->ReadChar(&next), XpErrFileEof);
}

// In text mode every LF, whether from WriteText or WriteTextChar, is written as CR LF; otherwise
// LF stays and the text is written as UTF-8. A null text is refused and adds nothing.
TEST_P(XpFileStreamTest, WriteTextUsesCrLfInTextModeOnly) {
  for (int mode : {XpAbstractFile::kText, 0}) {
    auto f = GetParam().make("", XpAbstractFile::kRead | XpAbstractFile::kWrite | mode);
    ASSERT_EQ(f->WriteText(u"a\nb\u00e9\U0001F600"), XpOk);
    ASSERT_EQ(f->WriteTextChar(u'\n'), XpOk);
    EXPECT_EQ(f->WriteText(nullptr), XpErrFileBadArg);
    ASSERT_EQ(f->Seek(0, XpAbstractFile::kFromStart), XpOk);
    char bytes[32] = {};
    std::uint64_t n = 0;
    (void)f->Read(bytes, sizeof bytes, &n);
    std::string expected = mode ? "a\r\nb\xc3\xa9\xf0\x9f\x98\x80\r\n" : "a\nb\xc3\xa9\xf0\x9f\x98\x80\n";
    EXPECT_EQ(std::string(bytes, n), expected);
  }
}

// Null buffers, zero-length reads and an unknown data order are refused; the failed SetDataOrder
// leaves the default little-endian.
TEST_P(XpFileStreamTest, BadArgumentsAreRefused) {
  auto f = GetParam().make("abc", XpAbstractFile::kRead);
  char b;
  EXPECT_EQ(f->Read(nullptr, 1), XpErrFileBadArg);
  EXPECT_EQ(f->Read(&b, 0), XpErrFileBadArg);
  EXPECT_EQ(f->Write(nullptr, 1), XpErrFileBadArg);
  EXPECT_EQ(f->SetDataOrder(9), XpErrFailed);
  EXPECT_EQ(f->GetDataOrder(), XpLittleEndian);
}

// ---- Disk files ----

TEST(XpFileTest, ShortReadsDifferBetweenDiskAndMemory) {
  // Asked for more than remains, the disk file returns XpErrFileEof together with the 4 bytes it
  // got, while the memory file returns XpOk. Once nothing is left, both give XpErrFileEof with n
  // set to 0.
  auto disk = MakeDiskFile("abcd", XpAbstractFile::kRead);
  auto memory = MakeMemoryFile("abcd", XpAbstractFile::kRead);
  char buffer[10];
  // Starts at 99, so a read that left n untouched would show.
  std::uint64_t n = 99;
  EXPECT_EQ(disk->Read(buffer, 10, &n), XpErrFileEof);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(memory->Read(buffer, 10, &n), XpOk);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(disk->Read(buffer, 10, &n), XpErrFileEof);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(memory->Read(buffer, 10, &n), XpErrFileEof);
  EXPECT_EQ(n, 0u);
}

// A second Open is refused. Read-write keeps the content while write-only empties the file, and a
// closed file reports position -1.
TEST(XpFileTest, OpenModesAndTheirFailures) {
  const std::string dir = xptest::MakeTempDir("open");
  const std::string path = dir + "/f";
  WriteBytes(path, "content");
  XpFile f(X(path));
  ASSERT_EQ(f.Open(XpAbstractFile::kRead | XpAbstractFile::kWrite), XpOk);
  EXPECT_EQ(f.Open(XpAbstractFile::kRead), XpErrFileAlreadyOpen);
  EXPECT_EQ(f.GetSize(), 7);  // read-write keeps the content
  EXPECT_EQ(f.Close(), XpOk);
  EXPECT_EQ(f.Close(), XpErrFileCloseNotOpen);
  EXPECT_EQ(f.GetPosition(), -1);
  ASSERT_EQ(f.Open(XpAbstractFile::kWrite), XpOk);  // write only empties
  EXPECT_EQ(f.Close(), XpOk);
  EXPECT_EQ(ReadBytes(path), "");
  // Flags of 0 ask for no access and are refused.
  EXPECT_EQ(f.Open(0), XpErrFileBadArg);

  struct Case {
    std::string path;
    int flags;
    XpResult expected;
  } cases[] = {
      {dir + "/missing", XpAbstractFile::kRead, XpErrFileNotFound},
      {dir + "/no/such/f", XpAbstractFile::kRead, XpErrFilePathNotFound},
      {dir + "/no/f", XpAbstractFile::kWrite, XpErrFilePathNotFound},
      {path + "/below-a-file", XpAbstractFile::kRead, XpErrFilePathNotFound},
      {dir, XpAbstractFile::kRead, XpErrFileAccess},  // a directory is no file
      {dir, XpAbstractFile::kWrite, XpErrFileAccess},
  };
  // Each failing Open leaves the object closed. A regular file used as a folder in the path counts
  // as a missing path.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    XpFile g(X(c.path));
    EXPECT_EQ(g.Open(c.flags), c.expected);
    EXPECT_FALSE(g.IsOpen());
  }
  const std::string missing = dir + "/created";
  XpFile h(X(missing));
  ASSERT_EQ(h.Open(XpAbstractFile::kRead | XpAbstractFile::kWrite), XpOk);  // creates
  EXPECT_EQ(h.Close(), XpOk);
  EXPECT_EQ(ReadBytes(missing), "");
}

TEST(XpFileTest, UnreadableFileIsAccessDenied) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path = xptest::MakeTempDir("perm") + "/secret";
  WriteBytes(path, "x");
  ::chmod(path.c_str(), 0);
  XpFile f(X(path));
  EXPECT_EQ(f.Open(XpAbstractFile::kRead), XpErrFileAccess);
}

// The work buffer must never let the logical position drift from the file.
TEST(XpFileTest, MixedReadsWritesAndSeeksSeeOneConsistentFile) {
  // The file is 200000 bytes, so it is large enough that seeks from the end land outside the first
  // read-ahead.
  const std::string path = xptest::MakeTempDir("mix") + "/f";
  std::string content(200000, 'a');
  WriteBytes(path, content);
  XpFile f(X(path));
  ASSERT_EQ(f.Open(XpAbstractFile::kRead | XpAbstractFile::kWrite), XpOk);
  char c;
  ASSERT_EQ(f.Read(&c, 1), XpOk);  // fills the read-ahead
  ASSERT_EQ(f.Write("XY", 2), XpOk);  // lands at offset 1, not after the read-ahead
  EXPECT_EQ(f.GetPosition(), 3);
  // Position 3 minus 1 is offset 2, where Y was written.
  ASSERT_EQ(f.Seek(-1, XpAbstractFile::kFromCurrent), XpOk);
  ASSERT_EQ(f.Read(&c, 1), XpOk);  // sees the pending write
  EXPECT_EQ(c, 'Y');
  // 10 bytes before the end is offset 199990; overwriting there leaves the size at 200000.
  ASSERT_EQ(f.Seek(-10, XpAbstractFile::kFromEnd), XpOk);
  ASSERT_EQ(f.Write("Z", 1), XpOk);
  EXPECT_EQ(f.GetSize(), 200000);
  // Seeking past the end is allowed, and writing there gives 200000 + 1000 + 1 = 201001 bytes.
  ASSERT_EQ(f.Seek(1000, XpAbstractFile::kFromEnd), XpOk);
  ASSERT_EQ(f.Write("E", 1), XpOk);
  EXPECT_EQ(f.GetSize(), 201001);  // the gap reads as zeros
  // Only positions before the start are refused.
  EXPECT_EQ(f.Seek(-1, XpAbstractFile::kFromStart), XpErrFileBadArg);
  ASSERT_EQ(f.Close(), XpOk);
  content[1] = 'X';
  content[2] = 'Y';
  content[199990] = 'Z';
  content += std::string(1000, '\0') + "E";
  EXPECT_EQ(ReadBytes(path), content);
}

// SetLength needs an open file. Shrinking pulls a position past the new end back to it, growing
// leaves an earlier position alone, and the 15 added bytes read as zeros.
TEST(XpFileTest, SetLengthTruncatesAndKeepsAnEarlierPosition) {
  const std::string path = xptest::MakeTempDir("len") + "/f";
  WriteBytes(path, "0123456789");
  XpFile f(X(path));
  EXPECT_EQ(f.SetLength(3), XpErrFileNotOpen);
  ASSERT_EQ(f.Open(XpAbstractFile::kRead | XpAbstractFile::kWrite), XpOk);
  ASSERT_EQ(f.Seek(8, XpAbstractFile::kFromStart), XpOk);
  ASSERT_EQ(f.SetLength(5), XpOk);
  EXPECT_EQ(f.GetPosition(), 5);  // was beyond the new end
  ASSERT_EQ(f.Seek(2, XpAbstractFile::kFromStart), XpOk);
  ASSERT_EQ(f.SetLength(20), XpOk);
  EXPECT_EQ(f.GetPosition(), 2);  // was before it
  EXPECT_EQ(f.GetSize(), 20);
  ASSERT_EQ(f.Close(), XpOk);
  EXPECT_EQ(ReadBytes(path), std::string("01234") + std::string(15, '\0'));
}

// /dev/full fails every write with ENOSPC. A 1 MiB write reaches the device at once and fails in
// Write. A 3-byte write is still buffered, so the failure is reported by Close, which closes the
// file all the same.
TEST(XpFileTest, FullDiskIsReportedByWriteOrByClose) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  XpFile big(u"/dev/full");
  ASSERT_EQ(big.Open(XpAbstractFile::kWrite), XpOk);
  std::vector<char> data(1 << 20, 'x');
  EXPECT_EQ(big.Write(data.data(), data.size()), XpErrFileDiskFull);
  EXPECT_EQ(big.Close(), XpOk);

  XpFile small(u"/dev/full");
  ASSERT_EQ(small.Open(XpAbstractFile::kWrite), XpOk);
  EXPECT_EQ(small.Write("abc", 3), XpOk);  // still in the work buffer
  EXPECT_EQ(small.Close(), XpErrFileDiskFull);
  EXPECT_FALSE(small.IsOpen());
}

class XpFileFaultTest : public testing::Test {
 protected:
  void TearDown() override { XpFileSys::ResetCalls(); }
};

// Reads and writes share one counter: every odd call fails with EINTR, and the others move at most
// 3 bytes for read or 5 for write. Write and Read must retry and continue until all 100000 bytes
// have moved, with the final z checking the tail.
TEST_F(XpFileFaultTest, InterruptedAndShortCallsAreContinued) {
  static int calls;
  calls = 0;
  // Every other read is interrupted, the others return at most 3 bytes.
  XpFileSys::Calls().read = [](int fd, void* b, std::size_t n) -> ssize_t {
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return ::read(fd, b, std::min<std::size_t>(n, 3));
  };
  XpFileSys::Calls().write = [](int fd, const void* b, std::size_t n) -> ssize_t {
    if (++calls % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    return ::write(fd, b, std::min<std::size_t>(n, 5));
  };
  const std::string path = xptest::MakeTempDir("intr") + "/f";
  std::string data(100000, 'q');
  data[99999] = 'z';
  {
    XpFile f(X(path));
    ASSERT_EQ(f.Open(XpAbstractFile::kWrite), XpOk);
    ASSERT_EQ(f.Write(data.data(), data.size()), XpOk);
    ASSERT_EQ(f.Close(), XpOk);
  }
  XpFile f(X(path));
  ASSERT_EQ(f.Open(XpAbstractFile::kRead), XpOk);
  std::string back(data.size(), '\0');
  std::uint64_t n = 0;
  ASSERT_EQ(f.Read(back.data(), back.size(), &n), XpOk);
  EXPECT_EQ(n, data.size());
  EXPECT_EQ(back, data);
}

// EIO from read maps to XpErrFileNotReady for both Read and ReadLine, rather than ending the data
// as if the file were exhausted.
TEST_F(XpFileFaultTest, ReadErrorsAreMappedAndNotMistakenForEndOfFile) {
  XpFileSys::Calls().read = [](int, void*, std::size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  auto f = MakeDiskFile("data", XpAbstractFile::kRead);
  char b[4];
  EXPECT_EQ(f->Read(b, 4), XpErrFileNotReady);
  XpString line;
  EXPECT_EQ(f->ReadLine(&line), XpErrFileNotReady);
}

// Times set on an open file are held until Close, after the last write. On a closed file they
// apply at once, and a null pointer leaves that time unchanged, as the access time shows.
TEST(XpFileTest, TimesSetWhileOpenAreAppliedByClose) {
  const std::string path = xptest::MakeTempDir("times") + "/f";
  XpFile f(X(path));
  ASSERT_EQ(f.Open(XpAbstractFile::kWrite), XpOk);
  const XpDateTime when(2008, 2, 29, 13, 14, 15);
  ASSERT_EQ(f.SetTimes(nullptr, &when, &when), XpOk);
  ASSERT_EQ(f.Write("late write", 10), XpOk);  // would move the time if applied early
  ASSERT_EQ(f.Close(), XpOk);
  XpDateTime modification, access;
  ASSERT_EQ(f.GetTimes(nullptr, &modification, &access), XpOk);
  EXPECT_EQ(modification.GetValue(), when.GetValue());
  EXPECT_EQ(access.GetValue(), when.GetValue());

  const XpDateTime later(2010, 7, 1, 0, 0, 0);
  ASSERT_EQ(f.SetTimes(nullptr, &later, nullptr), XpOk);  // closed: at once
  EXPECT_EQ(f.GetModificationTime().GetValue(), later.GetValue());
  EXPECT_EQ(f.GetAccessTime().GetValue(), when.GetValue());

  // For a missing file the getters return an error, an invalid time and a size of -1.
  XpFile missing(X(path + ".none"));
  EXPECT_EQ(missing.GetTimes(nullptr, nullptr, nullptr), XpErrFileNotFound);
  EXPECT_FALSE(missing.GetModificationTime().IsValid());
  EXPECT_EQ(missing.SetTimes(nullptr, &later, nullptr), XpErrFileNotFound);
  EXPECT_EQ(missing.GetSize(), -1);
}

// A leading dot makes a file hidden and mode 0444 makes it read-only; a missing file does not
// count as read-only.
TEST(XpFileTest, AttributesAndNames) {
  const std::string dir = xptest::MakeTempDir("attr");
  WriteBytes(dir + "/.hidden", "");
  WriteBytes(dir + "/plain.txt", "");
  ::chmod((dir + "/plain.txt").c_str(), 0444);
  XpFile hidden(X(dir + "/.hidden")), plain(X(dir + "/plain.txt")), missing(X(dir + "/none"));
  EXPECT_TRUE(hidden.IsHidden());
  EXPECT_FALSE(hidden.IsReadOnly());
  EXPECT_FALSE(plain.IsHidden());
  EXPECT_TRUE(plain.IsReadOnly());
  EXPECT_FALSE(missing.IsReadOnly());
  EXPECT_EQ(plain.GetName(), u"plain.txt");
  EXPECT_TRUE(plain.IsFile());
  EXPECT_FALSE(plain.IsDirectory());
}

// ---- Memory files ----

TEST(XpMemoryFileTest, CapacityGrowsIn64KiBSteps) {
  // Capacity is the smallest multiple of 65536 strictly above n: 65535 fits in 65536, but exactly
  // 65536 already needs 131072.
  struct Case {
    std::uint64_t n, capacity;
  } cases[] = {{0, 65536}, {1, 65536}, {65535, 65536}, {65536, 131072}, {65537, 131072}};
  for (const Case& c : cases) EXPECT_EQ(XpMemoryFile::RoundCapacity(c.n), c.capacity) << c.n;

  XpMemoryFile one;
  ASSERT_EQ(one.Write("x", 1), XpOk);
  EXPECT_EQ(one.GetCapacity(), 65536u);
  // Writing exactly 65536 bytes therefore grows the buffer to 131072.
  XpMemoryFile full;
  std::vector<char> data(65536, 'y');
  ASSERT_EQ(full.Write(data.data(), data.size()), XpOk);
  EXPECT_EQ(full.GetCapacity(), 131072u);
  EXPECT_EQ(full.GetSize(), 65536);
}

// A buffer passed with false is borrowed and the fourth argument sets the data order. A write past
// the borrowed size copies into a new owned buffer and leaves the borrowed bytes unchanged.
TEST(XpMemoryFileTest, BorrowedBufferIsNeverReallocatedOrFreed) {
  char borrowed[8] = {'a', 'b', 'c', 'd', 0, 0, 0, 0};
  XpMemoryFile f(borrowed, 4, false, XpBigEndian);
  EXPECT_EQ(f.GetDataOrder(), XpBigEndian);
  EXPECT_EQ(f.GetBuffer(), reinterpret_cast<std::uint8_t*>(borrowed));
  ASSERT_EQ(f.Seek(0, XpAbstractFile::kFromEnd), XpOk);
  ASSERT_EQ(f.Write("efgh", 4), XpOk);  // past the borrowed size: moves to an owned buffer
  EXPECT_NE(f.GetBuffer(), reinterpret_cast<std::uint8_t*>(borrowed));
  EXPECT_TRUE(f.OwnsBuffer());
  EXPECT_EQ(std::string(borrowed, 4), "abcd");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.GetBuffer()), 8), "abcdefgh");
  EXPECT_EQ(f.Detach(), nullptr);  // owned now: freed
  EXPECT_EQ(f.GetBuffer(), nullptr);

  // Size 4 with the write at position 0 fits, so the borrowed bytes change in place; Detach
  // returns the borrowed pointer and empties the file.
  XpMemoryFile g(borrowed, 4, false);
  ASSERT_EQ(g.Write("Z", 1), XpOk);  // fits: written in place
  EXPECT_EQ(borrowed[0], 'Z');
  EXPECT_EQ(g.Detach(), borrowed);
  EXPECT_EQ(g.GetSize(), 0);
}

// Attach with true gives the buffer to the file and resets size and position to match it; the
// destructor then frees mine, so the test does not.
TEST(XpMemoryFileTest, AttachReplacesAnOwnedBufferWithoutLeaking) {
  XpMemoryFile f;
  ASSERT_EQ(f.Write("old", 3), XpOk);
  void* mine = std::malloc(16);
  std::memcpy(mine, "new!", 4);
  f.Attach(mine, 4, true);  // frees the buffer of "old"
  EXPECT_EQ(f.GetSize(), 4);
  EXPECT_EQ(f.GetPosition(), 0);
  f.Attach(mine, 4, true);  // the same buffer again: kept, not freed
  char b[4];
  ASSERT_EQ(f.Read(b, 4), XpOk);
  EXPECT_EQ(std::string(b, 4), "new!");
  // LeakSanitizer checks that `mine` is freed by the destructor.
}

// A memory file is usable before Open, although SetLength still needs it open. Writing at position
// 5 fills the gap before it with zeros.
TEST(XpMemoryFileTest, LengthSeekAndEmptyStates) {
  XpMemoryFile f;
  EXPECT_EQ(f.SetLength(10), XpErrFileNotOpen);
  ASSERT_EQ(f.Seek(5, XpAbstractFile::kFromStart), XpOk);
  ASSERT_EQ(f.Write("x", 1), XpOk);
  EXPECT_EQ(f.GetSize(), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.GetBuffer()), 6), std::string(5, '\0') + "x");
  ASSERT_EQ(f.SetLength(2), XpOk);
  EXPECT_EQ(f.GetPosition(), 2);
  ASSERT_EQ(f.Seek(-10, XpAbstractFile::kFromCurrent), XpOk);  // no bounds check
  char b;
  EXPECT_EQ(f.Read(&b, 1), XpErrFileEof);
  // From a negative position, Read gives end of file and Write a bad argument.
  EXPECT_EQ(f.Write("x", 1), XpErrFileBadArg);
  ASSERT_EQ(f.Open(XpAbstractFile::kWrite), XpOk);  // empties
  EXPECT_EQ(f.GetSize(), 0);
  EXPECT_EQ(f.SetTimes(nullptr, nullptr, nullptr), XpErrFileNotSupported);
  // A memory file has no settable times, yet still reports a valid modification time and a name
  // built from its address.
  EXPECT_TRUE(f.GetModificationTime().IsValid());
  EXPECT_TRUE(f.GetName().ToUtf8().starts_with("Memory File(0x"));
  EXPECT_FALSE(f.IsReadOnly());
}

// ---- Directories ----

class XpDirTest : public testing::Test {
 protected:
  // Builds four files and the folders sub and sub.txt, with deep.bin and a link up to the parent
  // inside sub. Only names starting with sub are folders, which Names checks for each entry.
  void SetUp() override {
    dir_ = xptest::MakeTempDir("dir");
    WriteBytes(dir_ + "/a.txt", "12345");
    WriteBytes(dir_ + "/b.txt", "1");
    WriteBytes(dir_ + "/notes.md", "12");
    WriteBytes(dir_ + "/\xc3\xa9t\xc3\xa9.txt", "123");
    ::mkdir((dir_ + "/sub").c_str(), 0755);
    ::mkdir((dir_ + "/sub.txt").c_str(), 0755);
    WriteBytes(dir_ + "/sub/deep.bin", "1234567890");
    // A link back up must neither loop nor count twice.
    ::symlink("..", (dir_ + "/sub/up").c_str());
  }
  // Enumerates with the given flags and filter. For every entry it checks the folder rule and that
  // the path is the folder plus the name. It also checks that Next keeps returning null after the
  // end.
  std::set<std::string> Names(int flags, const XpString& filter) {
    XpDir d(X(dir_));
    EXPECT_EQ(d.OpenEnum(flags, filter), XpOk);
    std::set<std::string> names;
    while (auto e = d.Next()) {
      EXPECT_EQ(e->IsDirectory(), e->GetName().ToUtf8().starts_with("sub")) << e->GetName().ToUtf8();
      EXPECT_EQ(e->GetPath(), X(dir_ + "/") + e->GetName());
      names.insert(e->GetName().ToUtf8());
    }
    EXPECT_TRUE(d.Next().IsNull());  // and stays done
    EXPECT_EQ(d.CloseEnum(), XpOk);
    return names;
  }
  std::string dir_;
};

// The expected sets pin down what each combination of flags and filter selects.
TEST_F(XpDirTest, FiltersSelectKindAndName) {
  using S = std::set<std::string>;
  EXPECT_EQ(Names(0x402, u".txt"), (S{"a.txt", "b.txt", "\xc3\xa9t\xc3\xa9.txt"}));
  EXPECT_EQ(Names(0x401, u".txt"), (S{"sub.txt"}));
  EXPECT_EQ(Names(0x203, u"sub"), (S{"sub", "sub.txt"}));
  EXPECT_EQ(Names(0x102, u"notes.md"), (S{"notes.md"}));
  EXPECT_EQ(Names(0x102, u"NOTES.md"), S{});  // case-sensitive
  EXPECT_EQ(Names(1, u""), (S{"sub", "sub.txt"}));
  // Four files and two folders make six top-level entries.
  EXPECT_EQ(Names(3, u"").size(), 6u);
}

// Count(false) sees the 6 top-level entries. Count(true) also descends into sub without following
// up back to the top. GetSize sums file sizes across the tree: 5 + 1 + 2 + 3 + 10 = 21.
TEST_F(XpDirTest, CountAndSizeDoNotFollowLinks) {
  XpDir d(X(dir_));
  EXPECT_EQ(d.Count(false), 6);
  EXPECT_EQ(d.Count(true), 8);  // + deep.bin and the link "up"
  EXPECT_EQ(d.GetSize(), 5 + 1 + 2 + 3 + 10);
  // A missing folder gives size -1, count 0, XpErrFileNotFound on OpenEnum and null from Next.
  XpDir missing(X(dir_ + "/none"));
  EXPECT_EQ(missing.GetSize(), -1);
  EXPECT_EQ(missing.Count(true), 0);
  EXPECT_EQ(missing.OpenEnum(), XpErrFileNotFound);
  EXPECT_EQ(missing.CloseEnum(), XpErrFileNotOpen);
  EXPECT_TRUE(missing.Next().IsNull());
  EXPECT_EQ(missing.SetTimes(nullptr, nullptr, nullptr), XpErrFileNotSupported);
}

// Calling Count during an enumeration must not disturb it: all 4 entries of the enumeration are
// still delivered.
TEST_F(XpDirTest, SizeAndCountLeaveARunningEnumerationAlone) {
  XpDir d(X(dir_));
  ASSERT_EQ(d.OpenEnum(2), XpOk);
  int seen = 0;
  while (auto e = d.Next()) {
    ++seen;
    EXPECT_EQ(d.Count(true), 8);
  }
  EXPECT_EQ(seen, 4);
}

// Several errno values share one result, and the unlisted EAGAIN falls back to the generic
// XpErrFile.
TEST(XpFileErrorsTest, ErrnoTable) {
  struct Case {
    int err;
    XpResult expected;
  } cases[] = {
      {0, XpOk},
      {ENOENT, XpErrFileNotFound},
      {ENOTDIR, XpErrFilePathNotFound},
      {ENAMETOOLONG, XpErrFilePathNotFound},
      {EACCES, XpErrFileAccess},
      {EPERM, XpErrFileAccess},
      {EROFS, XpErrFileAccess},
      {EISDIR, XpErrFileAccess},
      {ENOSPC, XpErrFileDiskFull},
      {EDQUOT, XpErrFileDiskFull},
      {EEXIST, XpErrFileExists},
      {EMFILE, XpErrFileTooMany},
      {ENFILE, XpErrFileTooMany},
      {ENOTEMPTY, XpErrFileDirNotEmpty},
      {EIO, XpErrFileNotReady},
      {ENXIO, XpErrFileNotReady},
      {ENODEV, XpErrFileNotReady},
      {ENOMEM, XpErrNoMemory},
      {EINVAL, XpErrFileBadArg},
      {EAGAIN, XpErrFile},
  };
  for (const Case& c : cases) EXPECT_EQ(XpFileSys::ResultFromErrno(c.err), c.expected) << c.err;
  const std::string dir = xptest::MakeTempDir("errno");
  // Given a path, ENOENT becomes XpErrFilePathNotFound when the parent folder is missing too, and
  // stays XpErrFileNotFound when only the file is.
  EXPECT_EQ(XpFileSys::ResultFromErrno(ENOENT, (dir + "/f").c_str()), XpErrFileNotFound);
  EXPECT_EQ(XpFileSys::ResultFromErrno(ENOENT, (dir + "/no/f").c_str()), XpErrFilePathNotFound);
}

}  // namespace
