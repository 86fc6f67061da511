/*
 * Wraps one POSIX file descriptor. Open turns a mode string into open(2) flags and takes ownership
 * of the descriptor, which Close or the destructor gives up. The text and little-endian calls are
 * built on the raw Write and Read, so the retries after EINTR sit there. The cached size_ is
 * cleared by each successful Write, which makes GetSize ask the system again.
 */
#include "streams/longfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/messages.h"

namespace {
struct ModeFlags {
  const char* mode;
  int flags;
};
const ModeFlags kModes[] = {
    {"r", O_RDONLY},
    {"w", O_WRONLY | O_CREAT | O_TRUNC},
    {"a", O_WRONLY | O_APPEND},
    {"r+", O_RDWR},
    {"w+", O_RDWR | O_CREAT | O_TRUNC},
    {"a+", O_RDWR | O_APPEND},
};
const mode_t kCreateMode = 0744;
}  // namespace

LongFile::LongFile() {}

LongFile::~LongFile() { Close(); }

// Matches the whole string, so "rb" is refused. On failure flags is left unwritten.
bool LongFile::GetFileFlags(const char* mode, int* flags) {
  for (const ModeFlags& m : kModes) {
    if (mode && strcmp(m.mode, mode) == 0) {
      *flags = m.flags;
      return true;
    }
  }
  errorMsg("%s: can't find \"%s\"\n", "GetFileFlags", mode ? mode : "(null)");
  return false;
}

bool LongFile::Open(const char* path, const char* mode) {
  int flags = 0;
  if (!GetFileFlags(mode, &flags)) return false;
  if (!path) {
    errorMsg("%s::%s: can't open \"%s\" for \"%s\"\n", "LongFile", "Open", "(null)", mode);
    return false;
  }
  // Mode and path are checked first, so a bad argument leaves the current file open; a failed open
  // below leaves the object closed.
  Close();
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, kCreateMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errorMsg("%s::%s: can't open \"%s\" for \"%s\"\n", "LongFile", "Open", path, mode);
    return false;
  }
  fd_ = fd;
  name_ = path;
  size_ = 0;
  // O_APPEND by itself moves the offset only at a write. This makes GetOffset report the end at
  // once, and the first read of "a+" starts there.
  if (flags & O_APPEND) lseek(fd_, 0, SEEK_END);
  return true;
}

bool LongFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  return true;
}

bool LongFile::Exists(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0;
}

bool LongFile::Remove(const char* path) {
  if (!path) return true;
  if (Exists(path) && ::remove(path) != 0) {
    errorMsg("%s: can't remove \"%s\"\n", "Remove", path);
    return false;
  }
  return true;
}

// A non-zero size is kept until Open, Close or a successful Write clears it; an empty file is
// asked about on each call.
uint64_t LongFile::GetSize() const {
  if (size_ == 0 && fd_ >= 0) {
    struct stat st;
    if (fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  return size_;
}

uint64_t LongFile::GetOffset() const {
  if (fd_ < 0) return 0;
  off_t at = lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<uint64_t>(at);
}

bool LongFile::Seek(unsigned long long offset) {
  // A larger value would turn negative in the signed off_t.
  if (fd_ < 0 || offset > static_cast<unsigned long long>(INT64_MAX)) return false;
  return lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

bool LongFile::Write(const unsigned char* data, unsigned length) {
  if (fd_ < 0 || !data || length == 0) return false;
  ssize_t n;
  do {
    n = ::write(fd_, data, length);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(length)) {
    size_ = 0;
    return true;
  }
  errorMsg("%s::%s: can't write %d bytes to \"%s\"\n", "LongFile", "Write", length,
           static_cast<const char*>(name_));
  return false;
}

// The terminating zero is not written, and an empty string gives false because Write refuses
// length 0.
bool LongFile::Write(const char* text) {
  if (!text) return false;
  return Write(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(strlen(text)));
}

// Drops the higher bytes: 0x12345 with length 2 writes 45 23. A length of 0 fails in Write.
bool LongFile::WriteLe(unsigned long long value, unsigned length) {
  if (length > 8) {
    errorMsg("%s::%s: length %u exceeds 8 bytes for \"%s\"\n", "LongFile", "WriteLe", length,
             name_ ? static_cast<const char*>(name_) : "");
    return false;
  }
  unsigned char b[8];
  for (unsigned i = 0; i < length; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
  return Write(b, length);
}

bool LongFile::Read(unsigned char* buffer, unsigned length, unsigned* got) {
  if (fd_ < 0 || !buffer || !got) return false;
  ssize_t n;
  do {
    n = ::read(fd_, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    *got = 0;
    return false;
  }
  *got = static_cast<unsigned>(n);
  return true;
}

bool LongFile::Read(unsigned char* buffer, unsigned length) {
  unsigned got = 0;
  if (!Read(buffer, length, &got)) return false;
  if (got == length) return true;
  errorMsg("%s::%s: can't read %d bytes from \"%s\"\n", "LongFile", "Read", length,
           static_cast<const char*>(name_));
  // The cast comes before the minus, as negating the unsigned count would wrap. With 10 bytes
  // asked and 4 left, the offset moves back 4.
  lseek(fd_, -static_cast<off_t>(got), SEEK_CUR);
  return false;
}

// Bytes 78 56 34 12 give 0x12345678 on any host byte order; value is untouched when the read
// fails.
bool LongFile::ReadLe(unsigned int* value) {
  unsigned char b[4];
  if (!value || !Read(b, 4)) return false;
  *value = unsigned(b[0]) | (unsigned(b[1]) << 8) | (unsigned(b[2]) << 16) | (unsigned(b[3]) << 24);
  return true;
}

bool LongFile::ReadLe(unsigned short* value) {
  unsigned char b[2];
  if (!value || !Read(b, 2)) return false;
  *value = static_cast<unsigned short>(b[0] | (b[1] << 8));
  return true;
}
