/*
 * Reads a file of any size through a single ImageReader window laid over a cached stretch of it.
 * Seek() moves within the window when it can and otherwise has ReadCache() load a new one at the
 * wanted offset. ReadBits() and ReadBlock() try the current window first and, when that fails,
 * reload it at their own position and try once more. The typed reads all go through ReadBits(),
 * and PrintBytes() dumps what ReadBlock() delivers.
 */
#include "streams/fileimagereader.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/osmem.h"

const char FileImageReader::gClassName[] = "FileImageReader";

FileImageReader::FileImageReader(const char* path) {
  cache_ = static_cast<unsigned char*>(memAlloc(kWindowSize, 0));
  // The marker is set only when both the cache and the open file are there; IsValid() compares its
  // address, not its text.
  if (cache_ && file_.Open(path, "r")) marker_ = gClassName;
}

FileImageReader::~FileImageReader() {
  delete window_;
  memFree(cache_);
  file_.Close();
}

bool FileImageReader::ReadCache(unsigned long long offset, unsigned bits) {
  // A failed file seek returns with the old window still in place, while an offset past the end or
  // a failed file read leaves no window.
  if (!cache_ || !file_.Seek(offset)) return false;
  delete window_;
  window_ = nullptr;
  windowLength_ = 0;
  unsigned long long size = file_.GetSize();
  // The exact end of the file gets an empty window, so the position can still be reported there.
  if (offset == size) {
    window_ = new ImageReader();
    windowStart_ = offset;
    return true;
  }
  if (offset > size) return false;
  unsigned n = size - offset < kWindowSize ? static_cast<unsigned>(size - offset) : kWindowSize;
  if (!file_.Read(cache_, n)) return false;
  window_ = new ImageReader(cache_, n);
  windowStart_ = offset;
  windowLength_ = n;
  return window_->Seek(0, bits, true);
}

bool FileImageReader::Seek(unsigned long long offset, unsigned bits) {
  if (window_ && offset >= windowStart_) {
    unsigned long long end = windowStart_ + windowLength_;
    // A position inside a byte also needs the following byte in the window: in a first window of
    // 1048576 bytes, offset 1048575 is served for bit 0 but reloads for bit 3.
    if (bits == 0 ? offset < end : offset + 1 < end)
      return window_->Seek(static_cast<unsigned>(offset - windowStart_), bits, true);
  }
  return ReadCache(offset, bits);
}

ImageReader* FileImageReader::GetReader() {
  if (!window_) Seek(0, 0);
  return window_;
}

bool FileImageReader::Flush() { return window_ && window_->Flush(); }

unsigned char* FileImageReader::GetCurrentBlock(unsigned* length) {
  if (!window_) {
    if (length) *length = 0;
    return nullptr;
  }
  return window_->GetCurrentBlock(length);
}

unsigned long long FileImageReader::GetOffset(unsigned* bits) {
  if (window_) return windowStart_ + window_->GetOffset(bits);
  if (bits) *bits = 0;
  return file_.GetOffset();
}

bool FileImageReader::ReadBits(unsigned n, unsigned int* out) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageReader* r = GetReader();
    if (!r) return false;
    unsigned bits = 0;
    // Taken before the read, so that the second attempt can start a new window at this very byte
    // and bit.
    unsigned long long at = GetOffset(&bits);
    if (r->ReadBits(n, out)) return true;
    if (attempt == 1 || !ReadCache(at, bits)) return false;
  }
  return false;
}

bool FileImageReader::ReadBlock(void* dst, unsigned n) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    ImageReader* r = GetReader();
    if (!r) return false;
    unsigned long long at = GetOffset(nullptr);
    if (r->ReadBlock(dst, n)) return true;
    if (attempt == 1 || !ReadCache(at, 0)) return false;
  }
  return false;
}

bool FileImageReader::ReadBe(unsigned int* out) { return out && ReadBits(32, out); }

bool FileImageReader::ReadBe(unsigned short* out) {
  unsigned v = 0;
  if (!out || !ReadBits(16, &v)) return false;
  *out = static_cast<unsigned short>(v);
  return true;
}

bool FileImageReader::ReadBe(unsigned long long* out) {
  unsigned hi = 0, lo = 0;
  // The high word comes first, and out is written only when both halves were read: 1 then 2 gives
  // 0x100000002.
  if (!out || !ReadBits(32, &hi) || !ReadBits(32, &lo)) return false;
  *out = (static_cast<unsigned long long>(hi) << 32) | lo;
  return true;
}

bool FileImageReader::Read(unsigned char* out) {
  unsigned v = 0;
  if (!out || !ReadBits(8, &v)) return false;
  *out = static_cast<unsigned char>(v);
  return true;
}

bool FileImageReader::Read(bool* out) {
  unsigned v = 0;
  if (!out || !ReadBits(1, &v)) return false;
  *out = v != 0;
  return true;
}

bool FileImageReader::AtEndOfFile() { return GetOffset(nullptr) >= file_.GetSize(); }

bool FileImageReader::PrintIndent(unsigned indent, const char* format, ...) {
  printf("%*s", static_cast<int>(indent), "");
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  return true;
}

bool FileImageReader::PrintBytes(unsigned indent, unsigned long long count, unsigned perLine) {
  if (perLine > 16) perLine = 16;
  // With perLine 0 the loop below would never reduce count.
  if (perLine == 0) return count == 0;
  while (count > 0) {
    unsigned n = count < perLine ? static_cast<unsigned>(count) : perLine;
    unsigned char bytes[16];
    if (!ReadBlock(bytes, n)) return false;
    // Room for 16 bytes a line: 48 hex characters, 8 spaces, 16 characters, the newline and the
    // zero byte.
    char line[16 * 3 + 8 + 16 + 2];
    int len = 0;
    // Slots past n become three spaces, which keeps the character column aligned: 20 bytes at 16 a
    // line leave 12 blank slots on the second.
    for (unsigned i = 0; i < perLine; ++i)
      len += i < n ? snprintf(line + len, sizeof line - len, "%02x ", bytes[i])
                   : snprintf(line + len, sizeof line - len, "   ");
    len += snprintf(line + len, sizeof line - len, "        ");
    for (unsigned i = 0; i < perLine; ++i) {
      unsigned char c = i < n ? bytes[i] : ' ';
      line[len++] = (i < n && (c < 0x20 || c > 0x7e)) ? '.' : static_cast<char>(c);
    }
    line[len++] = '\n';
    line[len] = '\0';
    // Passed as an argument, since the file's bytes may contain a percent sign.
    PrintIndent(indent, "%s", line);
    count -= n;
  }
  return true;
}
