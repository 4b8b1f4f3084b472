// The portable half of the file family: names and dates of file-system
// objects, typed and text I/O over any XpAbstractFile, and the memory file.
#include "platform/XpFile.h"

#include "platform/XpCodePage.h"
#include "platform/XpDateTime.h"
#include "platform/XpPath.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

// ---- XpAbstractFSObj ----

XpString XpAbstractFSObj::GetName() const { return PathFileName(path_); }

// The status of GetTimes is dropped; if the output is not written it stays the default date, value
// 0 and invalid.
XpDateTime XpAbstractFSObj::GetCreationTime() {
  XpDateTime t;
  (void)GetTimes(&t, nullptr, nullptr);
  return t;
}

XpDateTime XpAbstractFSObj::GetModificationTime() {
  XpDateTime t;
  (void)GetTimes(nullptr, &t, nullptr);
  return t;
}

XpDateTime XpAbstractFSObj::GetAccessTime() {
  XpDateTime t;
  (void)GetTimes(nullptr, nullptr, &t);
  return t;
}

// Base default for objects whose times cannot be set.
XpResult XpAbstractFSObj::SetTimes(const XpDateTime*, const XpDateTime*, const XpDateTime*) {
  return XpErrFileNotSupported;
}

bool XpAbstractFSObj::IsHidden() {
  XpString name = PathFileName(path_);
  // A name beginning with a dot counts as hidden; an empty name, "." and ".." do not.
  return !name.IsEmpty() && name[0] == u'.' && name != u"." && name != u"..";
}

// IsReadOnly needs the file's status: posix/XpFilePosix.cpp.

// ---- XpAbstractFile: typed I/O ----

XpResult XpAbstractFile::WriteAndFlush(const void* buffer, std::uint64_t count, std::uint64_t* done) {
  XpResult r = Write(buffer, count, done);
  // Flush runs only after a successful write; a write error is returned as it is.
  return r == XpOk ? Flush() : r;
}

// Only the two explicit orders change dataOrder_; XpKeepOrder succeeds without change, and any
// other value fails and leaves the order as it was.
XpResult XpAbstractFile::SetDataOrder(int order) {
  if (order == XpBigEndian || order == XpLittleEndian) {
    dataOrder_ = order;
    return XpOk;
  }
  return order == XpKeepOrder ? XpOk : XpErrFailed;
}

namespace {

// Swaps through the GCC/Clang builtins on the unsigned type; one-byte types match no branch and
// come back unchanged.
template <class T>
T ReverseBytes(T value) {
  using U = std::make_unsigned_t<T>;
  U u = static_cast<U>(value);
  if constexpr (sizeof(T) == 2) u = __builtin_bswap16(u);
  if constexpr (sizeof(T) == 4) u = __builtin_bswap32(u);
  if constexpr (sizeof(T) == 8) u = __builtin_bswap64(u);
  return static_cast<T>(u);
}

}  // namespace

template <class T>
XpResult XpAbstractFile::ReadTyped(T* value, int order) {
  if (value == nullptr) return XpErrFileBadArg;
  (void)SetDataOrder(order);  // a bad order keeps the current one
  T raw{};
  std::uint64_t got = 0;
  XpResult r = Read(&raw, sizeof(T), &got);
  // A memory file answers 0 to a short read; half a value is no value.
  if (r == XpOk && got < sizeof(T)) r = XpErrFileEof;
  // Bytes are swapped only when the file's order differs from the host's; on any error *value is
  // not written.
  if (r == XpOk) *value = dataOrder_ != hostOrder_ ? ReverseBytes(raw) : raw;
  return r;
}

template <class T>
XpResult XpAbstractFile::WriteTyped(T value, int order) {
  (void)SetDataOrder(order);
  // Same test as ReadTyped; the possibly swapped copy is what reaches Write, and Write's status is
  // returned unchanged.
  T raw = dataOrder_ != hostOrder_ ? ReverseBytes(value) : value;
  return Write(&raw, sizeof(T));
}

// Every width goes through the templates; a valid order argument is stored by SetDataOrder and
// stays in force for later calls.
XpResult XpAbstractFile::ReadUInt64(std::uint64_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadInt64(std::int64_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadInt32(std::int32_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadUInt32(std::uint32_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadInt16(std::int16_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadUInt16(std::uint16_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadInt8(std::int8_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::ReadUInt8(std::uint8_t* v, int o) { return ReadTyped(v, o); }
XpResult XpAbstractFile::WriteUInt64(std::uint64_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteInt64(std::int64_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteInt32(std::int32_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteUInt32(std::uint32_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteInt16(std::int16_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteUInt16(std::uint16_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteInt8(std::int8_t v, int o) { return WriteTyped(v, o); }
XpResult XpAbstractFile::WriteUInt8(std::uint8_t v, int o) { return WriteTyped(v, o); }

// ---- XpAbstractFile: text I/O ----

namespace {

// U+FFFD, handed out when the bytes read convert to no UTF-16 unit.
constexpr char16_t kReplacement = 0xFFFD;

// Length of a UTF-8 sequence from its lead byte, 0 for a byte that cannot
// start one.
int Utf8SequenceLength(std::uint8_t lead) {
  // Example: 0xE2 starts a three-byte sequence; 0x80..0xC1 (continuation bytes and overlong
  // two-byte leads) and 0xF5..0xFF give 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Reads one character's bytes (a whole multi-byte sequence) and hands out
// its first UTF-16 unit; a second unit waits for the next call. A malformed
// sequence gives U+FFFD and the byte that broke it is read again next time.
XpResult XpAbstractFile::ReadChar(char16_t* ch) {
  if (ch == nullptr) return XpErrFileBadArg;
  // The second unit of a pair from the previous call is returned without reading.
  if (pendingUnit_ != 0) {
    *ch = pendingUnit_;
    pendingUnit_ = 0;
    return XpOk;
  }
  std::uint8_t lead;
  XpResult r = ReadUInt8(&lead);
  if (r != XpOk) return r;
  // Below 0x80 the byte is the character in both code-page branches, so no conversion runs.
  if (lead < 0x80) {
    *ch = lead;
    return XpOk;
  }
  std::u16string units;
  if (XpAnsiIsUtf8()) {
    // With need 0 or 1 the loop does not run and the lone lead byte goes to the converter.
    int need = Utf8SequenceLength(lead);
    std::string bytes(1, static_cast<char>(lead));
    for (int i = 1; i < need; ++i) {
      std::uint8_t next;
      r = ReadUInt8(&next);
      if (r != XpOk) break;
      if ((next & 0xC0) != 0x80) {
        (void)Seek(-1, kFromCurrent);
        break;
      }
      bytes.push_back(static_cast<char>(next));
    }
    XpUtf8ToUtf16(bytes, units);
  } else {
    // Another code page: let the C library say where a character ends.
    std::mbstate_t state{};
    char byte = static_cast<char>(lead);
    wchar_t wc = 0;
    std::string bytes;
    // mbrtowc returns (size_t)-2 while the sequence is incomplete, keeping the bytes seen so far
    // in state, so one byte is fed per call. The loop stops on a complete or invalid sequence, a
    // failed read or MB_LEN_MAX bytes; the collected bytes are then converted as a whole.
    for (int i = 0; i < MB_LEN_MAX; ++i) {
      bytes.push_back(byte);
      std::size_t n = std::mbrtowc(&wc, &byte, 1, &state);
      if (n != static_cast<std::size_t>(-2)) break;
      std::uint8_t next;
      if (ReadUInt8(&next) != XpOk) break;
      byte = static_cast<char>(next);
    }
    XpAnsiToUtf16(bytes, units);
  }
  *ch = units.empty() ? kReplacement : units[0];
  // Only a high surrogate as the first unit keeps units[1] for the next call; other extra units
  // are not kept.
  if (units.size() > 1 && units[0] >= 0xD800 && units[0] <= 0xDBFF) pendingUnit_ = units[1];
  return XpOk;
}

XpResult XpAbstractFile::ReadTextChar(char16_t* ch) {
  XpResult r = ReadChar(ch);
  if (r != XpOk || *ch != u'\r' || !IsTextMode()) return r;
  // Step back over what the look-ahead consumed, and only that: a CR that
  // ends the file would otherwise be read again forever.
  const std::int64_t before = GetPosition();
  char16_t next;
  XpResult nr = ReadChar(&next);
  // CR LF reads as one LF; a CR followed by anything else is returned as CR.
  if (nr == XpOk && next == u'\n') {
    *ch = u'\n';
  } else if (GetPosition() != before) {
    (void)Seek(before, kFromStart);
    // The text state built by the look-ahead belongs to the bytes just rewound, so it is reset
    // along with the position.
    ResetTextState();
  }
  // XpOk because the CR itself was read, even when the look-ahead failed.
  return XpOk;
}

// Example size 4: three characters fill buffer[0..2]; the next pass stores the terminator and
// returns XpErrFileBufferSmall before reading a fourth, so the rest of the line stays unread.
XpResult XpAbstractFile::ReadLineBuffer(char16_t* buffer, int size) {
  if (buffer == nullptr || size < 2) return XpErrFileBadArg;
  int n = 0;
  while (true) {
    if (n == size - 1) {
      buffer[n] = 0;
      return XpErrFileBufferSmall;
    }
    char16_t ch;
    XpResult r = ReadTextChar(&ch);
    if (r != XpOk) {
      buffer[n] = 0;
      // End of file after some characters ends the last line normally; with nothing read, the
      // end-of-file status goes back to the caller.
      return (r == XpErrFileEof && n > 0) ? XpOk : r;
    }
    // The LF (or CR LF in text mode) is consumed but not stored.
    if (ch == u'\n') {
      buffer[n] = 0;
      return XpOk;
    }
    buffer[n++] = ch;
  }
}

// Unlike ReadLineBuffer this never re-reads: the line grows in place, so a
// long line costs linear time and works on files that cannot seek back.
XpResult XpAbstractFile::ReadLine(XpString* line) {
  if (line == nullptr) return XpErrFileBadArg;
  std::u16string text;
  while (true) {
    char16_t ch;
    XpResult r = ReadTextChar(&ch);
    if (r != XpOk) {
      // A last line without LF is still returned; end of file before any character returns
      // XpErrFileEof and leaves *line unchanged, while a bare LF gives XpOk with an empty line.
      if (r == XpErrFileEof && !text.empty()) break;
      return r;
    }
    if (ch == u'\n') break;
    text.push_back(ch);
  }
  line->Assign(text.data(), text.size());
  return XpOk;
}

XpResult XpAbstractFile::WriteChar(char16_t ch) {
  std::string bytes;
  // Converts a single unit, so a surrogate half is converted on its own; WriteText keeps pairs
  // together.
  XpUtf16ToAnsi(std::u16string_view(&ch, 1), bytes);
  for (char b : bytes) {
    // Bytes go out one at a time; an error stops the loop with the earlier bytes already written.
    XpResult r = WriteUInt8(static_cast<std::uint8_t>(b), XpKeepOrder);
    if (r != XpOk) return r;
  }
  return XpOk;
}

XpResult XpAbstractFile::WriteTextChar(char16_t ch) {
  // In text mode LF is written as CR LF, which ReadTextChar merges back into LF.
  if (ch == u'\n' && IsTextMode()) {
    XpResult r = WriteChar(u'\r');
    if (r != XpOk) return r;
  }
  return WriteChar(ch);
}

// Converts a run at a time (surrogate pairs stay together) and writes each
// run with one Write.
XpResult XpAbstractFile::WriteText(const char16_t* text) {
  if (text == nullptr) return XpErrFileBadArg;
  std::u16string_view rest(text);
  std::string bytes;
  while (!rest.empty()) {
    // In binary mode n is npos and the whole rest is a single run.
    std::size_t n = IsTextMode() ? rest.find(u'\n') : std::u16string_view::npos;
    std::u16string_view run = rest.substr(0, n);
    bytes.clear();
    XpUtf16ToAnsi(run, bytes);
    // Example in text mode, "ab\ncd": the first run writes "ab\r\n" and the second "cd"; an empty
    // run between two LFs still writes "\r\n".
    if (n != std::u16string_view::npos) bytes.append("\r\n");
    if (!bytes.empty()) {
      XpResult r = Write(bytes.data(), bytes.size());
      if (r != XpOk) return r;
    }
    // Steps past the LF as well, or past everything on the last run.
    rest.remove_prefix(n == std::u16string_view::npos ? rest.size() : n + 1);
  }
  return XpOk;
}

// ---- XpMemoryFile ----

namespace {
// The three time fields hold raw day values; GetTimes wraps them in XpDateTime again.
double NowValue() { return XpDateTime::Now().GetValue(); }
}  // namespace

XpMemoryFile::XpMemoryFile() { Reset(); }

XpMemoryFile::XpMemoryFile(void* buffer, std::uint64_t length, bool owned, int dataOrder) {
  // Reset first so that Attach starts from an empty object; a bad data order keeps the current
  // one.
  Reset();
  Attach(buffer, length, owned);
  (void)SetDataOrder(dataOrder);
}

XpMemoryFile::~XpMemoryFile() {
  // A borrowed buffer belongs to the caller and is not freed.
  if (ownership_ == kOwned) std::free(buffer_);
}

XpResult XpMemoryFile::Open(int flags) {
  openFlags_ = flags;
  ResetTextState();
  creation_ = modification_ = access_ = NowValue();
  // Opening for writing empties the file but keeps the buffer and its capacity.
  if (flags & kWrite) {
    length_ = 0;
    position_ = 0;
  }
  return XpOk;
}

// The buffer and its contents stay, so a later Open without kWrite reads them again.
XpResult XpMemoryFile::Close() {
  TouchAccess();
  return XpOk;
}

XpResult XpMemoryFile::Read(void* buffer, std::uint64_t count, std::uint64_t* done) {
  if (done) *done = 0;
  if (buffer == nullptr || count == 0) return XpErrFileBadArg;
  // Negative positions can come from Seek. A read at or past the end gives XpErrFileEof; a partial
  // read gives XpOk: length 10, position 8, count 4 reads 2 bytes.
  if (position_ < 0 || static_cast<std::uint64_t>(position_) >= length_) return XpErrFileEof;
  std::uint64_t n = std::min(count, length_ - static_cast<std::uint64_t>(position_));
  std::memcpy(buffer, buffer_ + position_, n);
  position_ += static_cast<std::int64_t>(n);
  if (done) *done = n;
  TouchAccess();
  return XpOk;
}

XpResult XpMemoryFile::Write(const void* buffer, std::uint64_t count, std::uint64_t* done) {
  if (done) *done = 0;
  if (buffer == nullptr || count == 0) return XpErrFileBadArg;
  if (position_ < 0) return XpErrFileBadArg;
  std::uint64_t pos = static_cast<std::uint64_t>(position_);
  // The first test stops pos + count from wrapping past UINT64_MAX.
  if (count > UINT64_MAX - pos || !Grow(pos + count)) {
    if (done) *done = count;  // as the interface reports it
    return XpErrFileDiskFull;
  }
  // A gap left by Seek past the end is zeroed before the data lands: length 4, position 10 zeroes
  // bytes 4..9.
  if (pos > length_) std::memset(buffer_ + length_, 0, pos - length_);  // a gap left by Seek
  // memmove because the source may lie inside this same buffer.
  std::memmove(buffer_ + pos, buffer, count);
  position_ += static_cast<std::int64_t>(count);
  // A write inside the existing data leaves the length alone.
  if (static_cast<std::uint64_t>(position_) > length_) length_ = static_cast<std::uint64_t>(position_);
  if (done) *done = count;
  TouchModification();
  return XpOk;
}

XpResult XpMemoryFile::Seek(std::int64_t distance, int origin) {
  std::int64_t base = origin == kFromCurrent ? position_
                      : origin == kFromEnd   ? static_cast<std::int64_t>(length_)
                                             : 0;
  // The sum is formed in unsigned arithmetic, so it wraps instead of overflowing; a negative
  // result is stored and later refused by Read and Write. Seek itself always returns XpOk.
  position_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(distance));
  ResetTextState();
  TouchAccess();
  return XpOk;
}

XpResult XpMemoryFile::SetLength(std::int64_t length) {
  if (buffer_ == nullptr) return XpErrFileNotOpen;
  if (length < 0) return XpErrFileBadArg;
  std::uint64_t n = static_cast<std::uint64_t>(length);
  // A borrowed buffer with enough capacity only gets a new length and is never reallocated.
  if (n > capacity_ || ownership_ == kOwned) {
    // Owned buffers are trimmed to the 64 KiB rule; borrowed ones only grow.
    if (n > capacity_ && !Grow(n)) return XpErrNoMemory;
    // If shrinking fails the larger block is kept, and the call still succeeds.
    if (ownership_ == kOwned && RoundCapacity(n) < capacity_) {
      void* smaller = std::realloc(buffer_, RoundCapacity(n));
      if (smaller != nullptr) {
        buffer_ = static_cast<std::uint8_t*>(smaller);
        capacity_ = RoundCapacity(n);
      }
    }
  }
  // Growing the length zero-fills the new bytes.
  if (n > length_) std::memset(buffer_ + length_, 0, n - length_);
  length_ = n;
  // A position past the new end is pulled back to it.
  if (position_ > length) position_ = length;
  TouchModification();
  return XpOk;
}

XpResult XpMemoryFile::GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) {
  // The validity of each date follows XpDateTime's range test on the stored value.
  if (creation) *creation = XpDateTime(creation_);
  if (modification) *modification = XpDateTime(modification_);
  if (access) *access = XpDateTime(access_);
  return XpOk;
}

XpString XpMemoryFile::GetName() const {
  XpString name;
  (void)name.Format(u"Memory File(%p)", static_cast<const void*>(buffer_));
  // Capped at 64 characters.
  return name.Left(64);
}

void XpMemoryFile::Attach(void* buffer, std::uint64_t length, bool owned) {
  // Attaching the same owned pointer again keeps it alive; any other owned buffer is freed first.
  if (ownership_ == kOwned && buffer_ != buffer) std::free(buffer_);
  buffer_ = static_cast<std::uint8_t*>(buffer);
  // The attached block is taken to be exactly length bytes, so the first growth reallocates or
  // copies it.
  length_ = capacity_ = buffer == nullptr ? 0 : length;
  position_ = 0;
  ownership_ = buffer == nullptr ? kNoBuffer : owned ? kOwned : kBorrowed;
}

void* XpMemoryFile::Detach() {
  // Only a borrowed buffer is handed back; an owned one is freed by Reset, and the result is null.
  void* borrowed = ownership_ == kBorrowed ? buffer_ : nullptr;
  Reset();
  return borrowed;
}

void XpMemoryFile::Reset() {
  if (ownership_ == kOwned) std::free(buffer_);
  buffer_ = nullptr;
  length_ = capacity_ = 0;
  position_ = 0;
  ownership_ = kNoBuffer;
  ResetTextState();
  // All three times start again at the current time.
  creation_ = modification_ = access_ = NowValue();
}

bool XpMemoryFile::Grow(std::uint64_t needed) {
  // With no buffer, even a need of 0 goes on to allocate.
  if (buffer_ != nullptr && needed <= capacity_) return true;
  // Sizes within 65536 of the uint64 or ptrdiff_t limits are refused before RoundCapacity is
  // called.
  if (needed >= UINT64_MAX - 65536 || needed > static_cast<std::uint64_t>(PTRDIFF_MAX) - 65536) return false;
  std::uint64_t capacity = RoundCapacity(needed);
  std::uint8_t* grown;
  // realloc keeps the owned data; on failure the old block stays in place and the call returns
  // false.
  if (ownership_ == kOwned) {
    grown = static_cast<std::uint8_t*>(std::realloc(buffer_, capacity));
    if (grown == nullptr) return false;
  } else {
    // No buffer yet, or a borrowed one the caller keeps: copy into our own.
    grown = static_cast<std::uint8_t*>(std::malloc(capacity));
    if (grown == nullptr) return false;
    // Only the length_ valid bytes are copied; a borrowed block stays with the caller.
    if (length_ > 0) std::memcpy(grown, buffer_, length_);
  }
  buffer_ = grown;
  capacity_ = capacity;
  // After any growth the buffer is owned, so a borrowed buffer is never written beyond the size it
  // was attached with.
  ownership_ = kOwned;
  return true;
}

void XpMemoryFile::TouchAccess() { access_ = NowValue(); }

// A modification also counts as an access.
void XpMemoryFile::TouchModification() { modification_ = access_ = NowValue(); }
