// The reading side of ImageReader over a file of any size.
//
// The file is read through a 1 MiB window that is reloaded whenever a seek
// or a read leaves it; offsets are 64-bit. Bit reads work at any bit
// position and across window ends. A block larger than the window cannot be
// read in one call.
#pragma once

#include <cstdint>

#include "streams/imagereader.h"
#include "streams/longfile.h"

class FileImageReader {
public:
  static const char gClassName[];   // "FileImageReader"
  static const unsigned kWindowSize = 1048576;

  explicit FileImageReader(const char* path);
  ~FileImageReader();
  FileImageReader(const FileImageReader&) = delete;
  FileImageReader& operator=(const FileImageReader&) = delete;

  bool IsValid() const { return marker_ == gClassName; }
  bool Seek(unsigned long long offset, unsigned bits);
  unsigned long long GetOffset(unsigned* bits);
  // The window reader, loading the first window when there is none.
  ImageReader* GetReader();
  unsigned char* GetCurrentBlock(unsigned* length);
  bool Flush();

  bool ReadBits(unsigned n, unsigned int* out);
  bool ReadBe(unsigned int* out);
  bool ReadBe(unsigned long long* out);
  bool ReadBe(unsigned short* out);
  bool Read(unsigned char* out);
  bool Read(bool* out);
  bool ReadBlock(void* dst, unsigned n);
  bool AtEndOfFile();

  // count bytes as hex and characters, perLine (at most 16) to a line.
  bool PrintBytes(unsigned indent, unsigned long long count, unsigned perLine);
  bool PrintIndent(unsigned indent, const char* format, ...) __attribute__((format(printf, 3, 4)));

  bool ReadCache(unsigned long long offset, unsigned bits);

private:
  LongFile file_;
  unsigned char* cache_ = nullptr;
  ImageReader* window_ = nullptr;
  unsigned long long windowStart_ = 0;
  unsigned windowLength_ = 0;
  const char* marker_ = nullptr;
};
