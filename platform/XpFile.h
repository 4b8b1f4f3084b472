// The file family: XpAbstractFSObj (a named file-system object),
// XpAbstractFile (the stream interface), XpFile (a file on disk) and
// XpMemoryFile (a growable byte buffer that behaves as a file).
//
// Contracts callers rely on:
//  - Nothing throws; every operation returns a result code (sync/XpResult.h)
//    or, for sizes and positions, -1 on failure.
//  - Paths are POSIX paths ("/" separates). On Linux a file name is a byte
//    string; XpString paths are turned into those bytes as UTF-8 whatever the
//    locale (and names read from disk back from UTF-8), so a name written by
//    one process reads back the same in every other.
//  - No locking inside: one object is used by one thread at a time.
//  - Descriptors are opened close-on-exec, interrupted calls are retried and
//    short reads and writes are continued.
//
// Text I/O is in the ANSI code page (the thread's locale character set, see
// XpCodePage.h). In text mode (kText) "\r\n" on the medium reads as "\n" and
// "\n" is written as "\r\n"; a "\r" not followed by "\n" is an ordinary
// character. In a multi-byte code page a character outside the BMP reads as
// two UTF-16 units (ReadChar hands out the low surrogate on the next call).
#pragma once

#include "platform/XpSharedPtr.h"
#include "platform/XpString.h"
#include "sync/XpResult.h"

#include <cstdint>
#include <memory>

class XpDateTime;

// Byte orders of typed binary I/O.
inline constexpr int XpBigEndian = 1;
inline constexpr int XpLittleEndian = 2;
inline constexpr int XpKeepOrder = 3;  // use the file's current data order

class XpAbstractFSObj {
 public:
  XpAbstractFSObj() = default;
  explicit XpAbstractFSObj(const XpString& path) : path_(path) {}
  XpAbstractFSObj(const XpAbstractFSObj&) = delete;
  XpAbstractFSObj& operator=(const XpAbstractFSObj&) = delete;
  virtual ~XpAbstractFSObj() = default;

  virtual void SetPath(const XpString& path) { path_ = path; }
  virtual XpString GetPath() const { return path_; }
  // The last path component (trailing "/" ignored).
  virtual XpString GetName() const;
  // Bytes, or -1 when unknown.
  virtual std::int64_t GetSize() = 0;
  // Each output is optional. Creation is the birth time where the file system
  // records one, else the modification time.
  virtual XpResult GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) = 0;
  // Each an invalid date when unavailable.
  virtual XpDateTime GetCreationTime();
  virtual XpDateTime GetModificationTime();
  virtual XpDateTime GetAccessTime();
  // Each input is optional. XpErrFileNotSupported here.
  virtual XpResult SetTimes(const XpDateTime* creation, const XpDateTime* modification,
                            const XpDateTime* access);
  // Read-only: the owner's write permission bit is clear. Hidden: the name
  // starts with ".". Both false when the path does not exist.
  virtual bool IsReadOnly();
  virtual bool IsHidden();
  virtual bool IsFile() const = 0;
  virtual bool IsDirectory() const = 0;

 protected:
  XpString path_;
};

class XpAbstractFile : public XpAbstractFSObj {
 public:
  // Open flags.
  static constexpr int kRead = 1;
  static constexpr int kWrite = 2;
  static constexpr int kText = 0x10;         // CR LF on the medium, LF to the caller
  static constexpr int kSequential = 0x10000;  // access-pattern hints
  static constexpr int kRandom = 0x20000;
  // Seek origins.
  static constexpr int kFromStart = 0;
  static constexpr int kFromCurrent = 1;
  static constexpr int kFromEnd = 2;

  using XpAbstractFSObj::XpAbstractFSObj;

  [[nodiscard]] virtual XpResult Open(int flags) = 0;
  virtual XpResult Close() = 0;
  // Null buffer or zero count: XpErrFileBadArg. `done` (optional) receives
  // the bytes moved. See each class for what a short read returns.
  [[nodiscard]] virtual XpResult Read(void* buffer, std::uint64_t count, std::uint64_t* done = nullptr) = 0;
  [[nodiscard]] virtual XpResult Write(const void* buffer, std::uint64_t count,
                                       std::uint64_t* done = nullptr) = 0;
  // Write, then Flush when the write succeeded.
  [[nodiscard]] virtual XpResult WriteAndFlush(const void* buffer, std::uint64_t count,
                                               std::uint64_t* done = nullptr);
  virtual XpResult Flush() = 0;
  // Origin kFromCurrent or kFromEnd; any other value means the start.
  virtual XpResult Seek(std::int64_t distance, int origin) = 0;
  virtual std::int64_t GetPosition() = 0;
  virtual XpResult SetLength(std::int64_t length) = 0;

  // Typed binary I/O. `order` goes to SetDataOrder first (XpBigEndian,
  // XpLittleEndian or XpKeepOrder); the bytes are reversed when the data
  // order differs from the host order. The result is that of Read or Write,
  // except that a read that finds fewer bytes than the value needs is
  // XpErrFileEof for every file kind (the value is left untouched).
  [[nodiscard]] virtual XpResult ReadUInt64(std::uint64_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadInt64(std::int64_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadInt32(std::int32_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadUInt32(std::uint32_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadInt16(std::int16_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadUInt16(std::uint16_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadInt8(std::int8_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult ReadUInt8(std::uint8_t* value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteUInt64(std::uint64_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteInt64(std::int64_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteInt32(std::int32_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteUInt32(std::uint32_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteInt16(std::int16_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteUInt16(std::uint16_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteInt8(std::int8_t value, int order = XpKeepOrder);
  [[nodiscard]] virtual XpResult WriteUInt8(std::uint8_t value, int order = XpKeepOrder);
  // 1 or 2 sets the data order, 3 keeps it; anything else: XpErrFailed.
  virtual XpResult SetDataOrder(int order);
  virtual void ResetHostOrder() { hostOrder_ = XpLittleEndian; }
  int GetDataOrder() const noexcept { return dataOrder_; }
  int GetOpenFlags() const noexcept { return openFlags_; }

  // Text I/O (see the top of this file).
  [[nodiscard]] virtual XpResult ReadTextChar(char16_t* ch);
  // A line of any length without its line end. End of file after some
  // characters ends the last line with 0; at end of file: XpErrFileEof.
  [[nodiscard]] virtual XpResult ReadLine(XpString* line);
  // Size in units, the NUL included: below 2 or a null buffer gives
  // XpErrFileBadArg; a line that does not fit gives XpErrFileBufferSmall.
  [[nodiscard]] virtual XpResult ReadLineBuffer(char16_t* buffer, int size);
  [[nodiscard]] virtual XpResult WriteTextChar(char16_t ch);
  // Up to the NUL, stopping at the first failure; null: XpErrFileBadArg.
  [[nodiscard]] virtual XpResult WriteText(const char16_t* text);
  [[nodiscard]] virtual XpResult ReadChar(char16_t* ch);
  [[nodiscard]] virtual XpResult WriteChar(char16_t ch);

  bool IsFile() const override { return true; }
  bool IsDirectory() const override { return false; }

 protected:
  bool IsTextMode() const noexcept { return (openFlags_ & kText) != 0; }
  // Drops text-decoding state; every Seek and Open calls it.
  void ResetTextState() noexcept { pendingUnit_ = 0; }
  bool HasPendingUnit() const noexcept { return pendingUnit_ != 0; }

  int dataOrder_ = XpLittleEndian;
  int hostOrder_ = XpLittleEndian;
  int openFlags_ = 0;

 private:
  template <class T>
  XpResult ReadTyped(T* value, int order);
  template <class T>
  XpResult WriteTyped(T value, int order);

  char16_t pendingUnit_ = 0;  // low surrogate still to hand out
};

// A file on disk.
//
// Reads and writes go through a 64 KiB work buffer (transfers of that size
// or more bypass it), so byte-sized and text I/O stay cheap. Written bytes
// may wait in the buffer until Flush, Seek, SetLength, GetSize or Close; a
// failure to write them out is returned by that call.
class XpFile : public XpAbstractFile {
 public:
  XpFile();
  explicit XpFile(const XpString& path);
  ~XpFile() override;  // closes

  // kRead: an existing file. kWrite: created when missing, emptied.
  // kRead | kWrite: created when missing, content kept. Neither bit:
  // XpErrFileBadArg. A failed open leaves the file closed.
  [[nodiscard]] XpResult Open(int flags) override;
  // XpErrFileCloseNotOpen when not open. Writes out the buffer, closes, then
  // applies time stamps set while open; the first failure is returned. The
  // file is closed afterwards in every case.
  XpResult Close() override;
  // XpErrFileEof when fewer bytes than asked were read.
  [[nodiscard]] XpResult Read(void* buffer, std::uint64_t count, std::uint64_t* done = nullptr) override;
  [[nodiscard]] XpResult Write(const void* buffer, std::uint64_t count, std::uint64_t* done = nullptr) override;
  // Hands buffered bytes to the system (no sync to the medium; see Sync).
  XpResult Flush() override;
  XpResult Seek(std::int64_t distance, int origin) override;
  std::int64_t GetPosition() override;  // -1 when not open
  // The file ends at `length`; the position stays where it was unless that
  // was beyond the new end, then it moves to the end.
  XpResult SetLength(std::int64_t length) override;
  // Also when the file is not open; -1 on failure.
  std::int64_t GetSize() override;
  // XpErrFileNotFound when the status cannot be read.
  XpResult GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) override;
  // Closed: applied at once (ApplyTimes). Open: kept and applied by Close.
  // Linux cannot set a birth time, so `creation` is accepted and ignored.
  XpResult SetTimes(const XpDateTime* creation, const XpDateTime* modification,
                    const XpDateTime* access) override;
  // Faster than reading character by character; same result.
  [[nodiscard]] XpResult ReadLine(XpString* line) override;

  // SetPathClosed(path) then Open(flags).
  [[nodiscard]] XpResult OpenPath(const XpString& path, int flags);
  // Closes (ignoring the result) and sets the path.
  void SetPathClosed(const XpString& path);
  XpString GetPathCopy() const { return path_; }
  // Sets the given times on the file at the path now (which must exist).
  XpResult ApplyTimes(const XpDateTime* creation, const XpDateTime* modification,
                      const XpDateTime* access);

  // Flush, then make the content durable on the medium (fsync).
  [[nodiscard]] XpResult Sync();
  bool IsOpen() const noexcept;

  struct Impl;  // the descriptor and buffers (posix/XpFilePosix.cpp)

 private:
  std::unique_ptr<Impl> impl_;
};

// A growable byte buffer behaving as a file. Capacity grows in 64 KiB steps
// (RoundCapacity). A buffer attached as borrowed is never reallocated or
// freed by the file: growing past its size moves the content into a new
// owned buffer and leaves the borrowed one as it was.
class XpMemoryFile : public XpAbstractFile {
 public:
  XpMemoryFile();
  // As Attach(buffer, length, owned); `dataOrder` as SetDataOrder.
  XpMemoryFile(void* buffer, std::uint64_t length, bool owned, int dataOrder = XpLittleEndian);
  ~XpMemoryFile() override;  // frees an owned buffer

  // Stores the flags and stamps all three times; kWrite empties the file.
  [[nodiscard]] XpResult Open(int flags) override;
  XpResult Close() override;
  // At or past the end: XpErrFileEof with 0 bytes; otherwise 0, also when
  // fewer bytes than asked were there.
  [[nodiscard]] XpResult Read(void* buffer, std::uint64_t count, std::uint64_t* done = nullptr) override;
  // XpErrFileDiskFull when the buffer cannot grow (content kept as it was).
  [[nodiscard]] XpResult Write(const void* buffer, std::uint64_t count, std::uint64_t* done = nullptr) override;
  XpResult Flush() override { return XpOk; }
  // No bounds check; a later Read past the end gives XpErrFileEof and a
  // Write there fills the gap with zeros.
  XpResult Seek(std::int64_t distance, int origin) override;
  std::int64_t GetPosition() override { return position_; }
  // No buffer: XpErrFileNotOpen; cannot grow: XpErrNoMemory.
  XpResult SetLength(std::int64_t length) override;
  std::int64_t GetSize() override { return static_cast<std::int64_t>(length_); }
  XpResult GetTimes(XpDateTime* creation, XpDateTime* modification, XpDateTime* access) override;
  XpResult SetTimes(const XpDateTime*, const XpDateTime*, const XpDateTime*) override {
    return XpErrFileNotSupported;
  }
  // "Memory File(<buffer address>)".
  XpString GetName() const override;
  bool IsReadOnly() override { return false; }
  bool IsHidden() override { return false; }

  std::uint8_t* GetBuffer() const noexcept { return buffer_; }
  std::uint64_t GetCapacity() const noexcept { return capacity_; }
  bool OwnsBuffer() const noexcept { return ownership_ == kOwned; }
  // Uses the caller's buffer: length = capacity = `length`, position 0. An
  // owned buffer is freed with std::free, so it must come from malloc. A
  // buffer this file owned before is freed first (unless it is the same).
  void Attach(void* buffer, std::uint64_t length, bool owned);
  // Frees an owned buffer and returns null, or returns the borrowed buffer;
  // then Reset.
  void* Detach();
  // Frees an owned buffer; then no buffer, length, capacity and position 0,
  // times now.
  void Reset();
  // The next multiple of 64 KiB strictly above n.
  static std::uint64_t RoundCapacity(std::uint64_t n) noexcept { return n - (n % 65536) + 65536; }

 private:
  static constexpr int kNoBuffer = 0;
  static constexpr int kOwned = 1;
  static constexpr int kBorrowed = 2;

  // Makes room for `needed` bytes; false (nothing changed) on failure.
  bool Grow(std::uint64_t needed);
  void TouchAccess();
  void TouchModification();

  // Time stamps as day values (see XpDateTime).
  double creation_ = 0;
  double modification_ = 0;
  double access_ = 0;
  std::uint64_t length_ = 0;
  std::uint64_t capacity_ = 0;
  std::int64_t position_ = 0;  // Seek does not bound it; Read and Write do
  std::uint8_t* buffer_ = nullptr;
  int ownership_ = kNoBuffer;
};
