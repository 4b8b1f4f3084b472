// Volumes on Linux: /proc/self/mountinfo for what is mounted where, statfs
// for ids and sizes, sysfs for whether a block device is removable.
#include "platform/XpVolume.h"

#include "platform/XpPath.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// One line of /proc/self/mountinfo; major and minor identify the mounted device.
struct MountEntry {
  std::string mountPoint;
  std::string fsType;
  std::string source;
  std::string options;  // per-mount and per-superblock options, comma-joined
  unsigned major = 0;
  unsigned minor = 0;
};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string Unescape(const std::string& s) {
  // Three octal digits give one byte: "\040" is 4 × 8 = 32, a blank.
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isdigit(static_cast<unsigned char>(s[i + 2])) && std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Every mount in mount order; a later mount on the same place hides the
// earlier one.
std::vector<MountEntry> ReadMounts() {
  std::vector<MountEntry> mounts;
  std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
  if (f == nullptr) return mounts;
  char* line = nullptr;
  std::size_t cap = 0;
  // Splitting on blanks works because blanks inside paths are still escaped at this point. Type,
  // source and superblock options follow the lone "-", after a varying number of optional fields.
  // A line with fewer than six fields, or without a type and source after "-", is skipped.
  while (getline(&line, &cap, f) > 0) {
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    std::vector<std::string> fields;
    for (char* tok = std::strtok(line, " \n"); tok != nullptr; tok = std::strtok(nullptr, " \n")) fields.emplace_back(tok);
    auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 3) continue;
    MountEntry e;
    if (std::sscanf(fields[2].c_str(), "%u:%u", &e.major, &e.minor) != 2) continue;
    e.mountPoint = Unescape(fields[4]);
    e.options = fields[5];
    e.fsType = dash[1];
    e.source = Unescape(dash[2]);
    // Superblock options are appended so HasOption sees both sets: "rw,relatime" and
    // "rw,errors=continue" give "rw,relatime,rw,errors=continue".
    if (dash + 3 != fields.end()) e.options += "," + dash[3];
    mounts.push_back(std::move(e));
  }
  std::free(line);
  std::fclose(f);
  return mounts;
}

bool FindMount(const std::vector<MountEntry>& mounts, const std::string& mountPoint, MountEntry* out) {
  // Searches from the end, so the last mount on a place, the one that is visible, wins.
  for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
    if (it->mountPoint == mountPoint) {
      *out = *it;
      return true;
    }
  }
  return false;
}

// The mount that holds `path`: the mount of the device the path lives on,
// whose mount point is the longest one starting the path.
bool MountHolding(const std::string& path, MountEntry* out) {
  char resolved[PATH_MAX];
  // The path is resolved first, so a symbolic link is matched against the mount it points into.
  if (realpath(path.c_str(), resolved) == nullptr) return false;
  std::string p = resolved;
  std::vector<MountEntry> mounts = ReadMounts();
  const MountEntry* best = nullptr;
  for (const MountEntry& m : mounts) {
    const std::string& mp = m.mountPoint;
    // "/" holds every path. Otherwise the mount point must equal the path or be followed by "/" in
    // it, so "/mnt/usb" does not hold "/mnt/usb2".
    bool inside = mp == "/" || p == mp || (p.size() > mp.size() && p.compare(0, mp.size(), mp) == 0 && p[mp.size()] == '/');
    // ">=" lets a later mount point of the same length replace an earlier one, in line with later
    // mounts hiding earlier ones.
    if (inside && (best == nullptr || mp.size() >= best->mountPoint.size())) best = &m;
  }
  if (best == nullptr) return false;
  *out = *best;
  return true;
}

// Matches whole comma-separated items only: in "rw,errors=remount-ro" the name "ro" is not found,
// while in "rw,ro" it is.
bool HasOption(const std::string& options, const char* name) {
  std::size_t start = 0;
  while (start <= options.size()) {
    std::size_t end = options.find(',', start);
    if (end == std::string::npos) end = options.size();
    if (options.compare(start, end - start, name) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string ReadFirstLine(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return {};
  char buf[256] = {};
  if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
  std::fclose(f);
  // Empty when the file is missing or empty; trailing line breaks and blanks are cut off.
  std::string s = buf;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

bool IsOpticalType(const std::string& fsType) { return fsType == "iso9660" || fsType == "udf"; }

bool IsRemoteType(const std::string& fsType) {
  // Each name is compared exactly with mountinfo's type field.
  static const char* const kRemote[] = {"nfs",   "nfs4",   "cifs",       "smb3",           "smbfs", "ncpfs",
                                        "afs",   "9p",     "ceph",       "fuse.sshfs",     "sshfs", "davfs",
                                        "coda",  "lustre", "glusterfs",  "fuse.glusterfs", "fuse.rclone"};
  return std::find_if(std::begin(kRemote), std::end(kRemote), [&](const char* t) { return fsType == t; }) !=
         std::end(kRemote);
}

// A block device that can go away: the kernel's removable flag on the disk,
// or a disk behind USB (many USB sticks do not set the flag).
bool IsRemovableDevice(unsigned major, unsigned minor) {
  char link[64];
  // sysfs names each block device by major:minor, as a link into the device tree.
  std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major, minor);
  char resolved[PATH_MAX];
  if (realpath(link, resolved) == nullptr) return false;
  std::string dev = resolved;
  // Any "/usb" in the resolved device path counts as removable.
  if (dev.find("/usb") != std::string::npos) return true;
  // A partition's own folder has no "removable"; its disk's has.
  for (const std::string& candidate : {dev + "/removable", dev + "/../removable"}) {
    // The first non-empty file decides, and only "1" means removable.
    std::string v = ReadFirstLine(candidate);
    if (!v.empty()) return v == "1";
  }
  return false;
}

// Fixed local means backed by a /dev node, not optical or remote, not mounted under /media or
// /run/media, and not on a removable device.
bool IsFixedLocal(const MountEntry& m) {
  if (m.source.rfind("/dev/", 0) != 0) return false;  // virtual or remote
  if (IsOpticalType(m.fsType) || IsRemoteType(m.fsType)) return false;
  if (m.mountPoint.rfind("/media/", 0) == 0 || m.mountPoint.rfind("/run/media/", 0) == 0) return false;
  return !IsRemovableDevice(m.major, m.minor);
}

class SystemVolumeSource final : public IXpVolumeSource {
 public:
  // Sorted and deduplicated, so a place mounted twice is listed once.
  std::vector<XpString> MountPoints() override {
    std::vector<XpString> out;
    for (const MountEntry& m : ReadMounts()) out.push_back(XpString::FromUtf8(m.mountPoint));
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  }

  // Only fixed local volumes get an id, made from the two 32-bit halves of statfs's f_fsid.
  bool FixedVolumeId(const XpString& mountPoint, std::uint32_t* first, std::uint32_t* second) override {
    MountEntry m;
    std::string mp = mountPoint.ToUtf8();
    if (!FindMount(ReadMounts(), mp, &m) || !IsFixedLocal(m)) return false;
    struct statfs sf;
    if (statfs(mp.c_str(), &sf) != 0) return false;
    int ids[2];
    static_assert(sizeof(ids) == sizeof(sf.f_fsid));
    std::memcpy(ids, &sf.f_fsid, sizeof(ids));
    *first = static_cast<std::uint32_t>(ids[0]);
    *second = static_cast<std::uint32_t>(ids[1]);
    return true;
  }
};

std::string DeviceOf(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// The entry in /dev/disk/<folder> whose link names `source`.
std::string DiskLinkName(const char* folder, const std::string& source) {
  std::string device = DeviceOf(source);
  if (device.empty()) return {};
  XpDir dir(XpString::FromUtf8(std::string("/dev/disk/") + folder));
  if (dir.OpenEnum() != XpOk) return {};
  std::string found;
  while (true) {
    XpSharedPtr<XpAbstractFSObj> entry = dir.Next();
    if (!entry) break;
    std::string path = entry->GetPath().ToUtf8();
    // Entries are links; a name matches when it resolves to the same device node as the source.
    if (DeviceOf(path) == device) {
      found = entry->GetName().ToUtf8();
      break;
    }
  }
  (void)dir.CloseEnum();
  return found;
}

// "/dev/disk/by-label" escapes blanks and slashes as \x20, \x2f.
std::string UnescapeLabel(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // "\x20" becomes a blank and "\x2f" a slash; all other text is kept.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out.push_back(static_cast<char>(std::strtol(s.substr(i + 2, 2).c_str(), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

IXpVolumeSource& IXpVolumeSource::System() {
  // A single shared instance, created on first use.
  static SystemVolumeSource source;
  return source;
}

// ---------------------------------------------------------------------------
// XpVolume

namespace {

bool VolumeMount(const XpString& path, MountEntry* m) { return MountHolding(path.ToUtf8(), m); }

}  // namespace

XpVolume::XpVolume(const XpString& path) : XpDir(path) {
  MountEntry m;
  // When no mount is found, the object keeps the path it was given.
  if (VolumeMount(path, &m)) SetPath(XpString::FromUtf8(m.mountPoint));
}

XpString XpVolume::GetRoot() const { return GetPath(); }

XpString XpVolume::GetDisplayName() const {
  MountEntry m;
  // Prefers the volume label, then "/" for the root mount, then the last part of the mount point:
  // "/media/user/STICK" gives "STICK".
  if (!VolumeMount(GetPath(), &m)) return XpString();
  std::string label = DiskLinkName("by-label", m.source);
  if (!label.empty()) return XpString::FromUtf8(UnescapeLabel(label));
  if (m.mountPoint == "/") return XpString(u"/");
  return XpString::FromUtf8(m.mountPoint.substr(m.mountPoint.rfind('/') + 1));
}

bool XpVolume::IsRemovableMedium() const {
  MountEntry m;
  if (!VolumeMount(GetPath(), &m)) return false;
  // Anything that is not fixed local counts as removable; a fixed FAT or FAT32 volume counts only
  // when a marker file lies at its root.
  if (!IsFixedLocal(m)) return true;
  int fs = GetFileSystem();
  if (fs != kFsFat && fs != kFsFat32) return false;
  struct stat st;
  return stat((m.mountPoint + "/VEXACARD.IND").c_str(), &st) == 0;
}

bool XpVolume::IsRemote() const {
  MountEntry m;
  return VolumeMount(GetPath(), &m) && IsRemoteType(m.fsType);
}

bool XpVolume::IsCdRom() const {
  MountEntry m;
  if (!VolumeMount(GetPath(), &m)) return false;
  // Optical by file system type, or by a /dev/sr* or /dev/cdrom source.
  return IsOpticalType(m.fsType) || m.source.rfind("/dev/sr", 0) == 0 || m.source == "/dev/cdrom";
}

bool XpVolume::IsWritableCd() const {
  MountEntry m;
  // Writable here means mounted without the "ro" option.
  return IsCdRom() && VolumeMount(GetPath(), &m) && !HasOption(m.options, "ro");
}

int XpVolume::GetFileSystem() const {
  MountEntry m;
  if (!VolumeMount(GetPath(), &m)) return kFsUnknown;
  if (m.fsType == "vfat" || m.fsType == "msdos") {
    // FAT32 is the FAT with 65525 clusters or more; for FAT the kernel
    // reports clusters as the file system's blocks.
    struct statfs sf;
    if (statfs(m.mountPoint.c_str(), &sf) != 0) return kFsFat;
    // For example, 70000 reported blocks gives FAT32 and 30000 gives FAT; when statfs fails, FAT
    // is assumed.
    return sf.f_blocks >= 65525 ? kFsFat32 : kFsFat;
  }
  if (m.fsType == "ntfs" || m.fsType == "ntfs3") return kFsNtfs;
  return kFsUnknown;
}

std::uint32_t XpVolume::SerialNumber() const {
  MountEntry m;
  if (!VolumeMount(GetPath(), &m)) return 0;
  // A FAT volume's UUID is its serial number ("1A2B-3C4D"); other file
  // systems give their UUID, of which the first 32 bits serve.
  std::string uuid = DiskLinkName("by-uuid", m.source);
  std::string hex;
  // Collects the first eight hex digits and skips the dash: "1A2B-3C4D" gives 0x1A2B3C4D. With
  // fewer than eight, for example when there is no by-uuid link, the two f_fsid halves are XORed
  // instead.
  for (char c : uuid) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
    if (hex.size() == 8) break;
  }
  if (hex.size() == 8) return static_cast<std::uint32_t>(std::strtoul(hex.c_str(), nullptr, 16));
  struct statfs sf;
  if (statfs(m.mountPoint.c_str(), &sf) != 0) return 0;
  int ids[2];
  std::memcpy(ids, &sf.f_fsid, sizeof(ids));
  return static_cast<std::uint32_t>(ids[0]) ^ static_cast<std::uint32_t>(ids[1]);
}

XpString XpVolume::GetVolumeId() const {
  std::uint32_t serial = SerialNumber();
  // A nonzero serial is printed as eight lower-case hex digits, so 0x1A2B3C4D becomes "1a2b3c4d";
  // a zero serial falls back to the id files.
  if (serial != 0) {
    XpString id;
    (void)id.Format(u"%08x", serial);
    return id;
  }
  std::string root = GetPath().ToUtf8();
  std::string fromFile = ReadFirstLine(root + "/VOLUMEID.IND");
  if (!fromFile.empty()) return XpString::FromUtf8(fromFile);
  return ReadOrCreateIdFile();
}

// The id file is a 128-byte block of text padded with NULs. A block that
// cannot be written counts as empty; a file that cannot be closed cleanly is
// removed, so a torn block is never read back as an id.
XpString XpVolume::ReadOrCreateIdFile() const {
  std::string path = GetPath().ToUtf8() + "/.OrvoVID";
  char block[128] = {};
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // At most 127 bytes are read, and the text ends at the first NUL padding byte.
    ssize_t n = read(fd, block, sizeof block - 1);
    close(fd);
    if (n > 0) return XpString::FromUtf8(std::string(block, strnlen(block, static_cast<std::size_t>(n))));
  }
  std::string uuid = ReadFirstLine("/proc/sys/kernel/random/uuid");
  if (uuid.empty()) return XpString();
  // The kernel's fresh random UUID becomes the id, cut to 127 bytes, with the rest of the block
  // left as NUL.
  std::memcpy(block, uuid.data(), std::min(uuid.size(), sizeof block - 1));
  // O_EXCL keeps an existing file from being overwritten; if one exists but read back empty, no id
  // is returned.
  fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return XpString();
  bool written = write(fd, block, sizeof block) == static_cast<ssize_t>(sizeof block);
  bool closed = close(fd) == 0;
  if (!written || !closed) {
    unlink(path.c_str());
    return XpString();
  }
  return XpString::FromUtf8(uuid);
}

bool XpVolume::GetSpace(std::uint64_t* freeBytes, std::uint64_t* totalBytes) const {
  struct statvfs sv;
  if (statvfs(GetPath().ToUtf8().c_str(), &sv) != 0) return false;
  // Free space is what an unprivileged user may use (f_bavail), counted in fragment-size units.
  if (freeBytes) *freeBytes = static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
  if (totalBytes) *totalBytes = static_cast<std::uint64_t>(sv.f_blocks) * sv.f_frsize;
  return true;
}
