// Byte and bit cursor over a scatter-gather list, read as one image.
//
// ImageReader reads and writes bytes, little- and big-endian integers and
// bit fields (most significant bit first) across the sections of a list as
// if they were one contiguous image, and overwrites bits in place. It never
// copies the image: it walks the caller's sections. Lengths and offsets of
// the image are 32-bit. Failures are false results; bad offsets, too many
// bits, an empty list and running out while writing blocks are also printed
// unless masked with MaskErrorMessages (which each set-up clears).
//
// Reading and writing share one bit cache: finish bit writing with
// FlushWrite before reading, and bit reading with Flush or Seek before
// writing bytes.
#pragma once

#include "foundation/simplesgl.h"

class ImageReader {
public:
  static const char gClassName[];   // "ImageReader"

  // Over the caller's list (not copied); a count of 0 gives a valid reader
  // over one empty section.
  ImageReader(const simpleSgl_s* list, unsigned count, bool pciAddresses);
  ImageReader(const unsigned char* data, unsigned length);
  ImageReader(unsigned char* data, unsigned length);
  ImageReader();
  // count pairs of (address, unsigned length) follow. A count of 0 leaves
  // the reader invalid.
  explicit ImageReader(unsigned count, ...);
  virtual ~ImageReader();
  ImageReader(const ImageReader&) = delete;
  ImageReader& operator=(const ImageReader&) = delete;

  // Bytes [offset, offset + length) of the list, through an internal list
  // of up to 60 sections.
  virtual bool SetSgList(const simpleSgl_s* list, unsigned count, unsigned offset, unsigned length);
  virtual bool SetSgList(const simpleSgl_s* list, unsigned count, bool pciAddresses);
  virtual bool SetSgList(const unsigned char* data, unsigned length);

  bool Initialize(const simpleSgl_s* list, unsigned count, bool ownsList, bool pciAddresses);
  void MaskErrorMessages(bool mask) { errorsMasked_ = mask; }

  // Queries.
  bool IsValid() const { return marker_ == gClassName; }
  unsigned GetNumBytes() const;
  // The section holding offset and the offset within it; the list end (with
  // within 0) for the total; null beyond.
  const simpleSgl_s* GetSection(unsigned offset, unsigned* within) const;
  // Address at offset (not converted) and the bytes left in its section.
  unsigned char* GetBlock(unsigned offset, unsigned* length) const;
  // The cursor and the bytes left in the current section (moving on to the
  // next section when the current one is spent); null and 0 at the end.
  unsigned char* GetCurrentBlock(unsigned* length);
  // Byte holding the next unread bit; bits receives the bits of it consumed.
  unsigned GetOffset(unsigned* bits) const;
  const simpleSgl_s* GetSgList(unsigned* count) const;
  const simpleSgl_s* GetSgList() const { return begin_; }
  const simpleSgl_s* GetCurrentSection() const { return current_; }
  unsigned char* GetCurrentByte() const { return cursor_; }
  unsigned GetNumberSections() const { return count_; }

  // Reading.
  bool ReadRaw(unsigned char* out);
  unsigned char ReadUint8();
  unsigned short ReadUint16();
  unsigned int ReadUint32();
  bool ReadBe(unsigned int* out);
  bool ReadBe(unsigned short* out);
  bool ReadBlock(void* dst, unsigned n);
  bool ReadBlockAtOffset(unsigned offset, void* dst, unsigned n);
  bool Read(unsigned char* out);
  bool Read(bool* out);
  bool ReadBits(unsigned n, unsigned int* out);
  bool ReadBits(unsigned n, unsigned char* out);
  bool BlocksMatch(const void* data, unsigned length);

  // Writing.
  bool WriteUint8(unsigned char v);
  bool WriteUint16(unsigned short v);
  bool WriteUint16Be(unsigned short v);
  bool WriteUint32(unsigned int v);
  bool WriteUint32Be(unsigned int v);
  bool Write(const unsigned char* data, unsigned n);
  bool Write(unsigned char value, unsigned count);
  bool WriteBits(unsigned n, unsigned value);
  bool FlushWrite();
  bool Write(ImageReader* source, unsigned offset, unsigned length);
  bool Write(ImageReader* source);
  bool Write(const simpleSgl_s* list, unsigned count);
  bool Write(const simpleSgl_s* list, unsigned count, unsigned offset, unsigned length);

  // Positioning and diagnostics.
  bool Seek(unsigned offset, unsigned bits, bool forReading);
  bool Flush();
  // Hex dump of count bytes from offset through debugMsg; the cursor is
  // restored afterwards.
  bool DumpBytes(unsigned count, unsigned offset);

private:
  unsigned char* sectionStart(const simpleSgl_s* s) const;
  void enterSection(const simpleSgl_s* s);
  bool moveOn();                 // next non-empty section when the cursor is at the end
  // Bytes left in the current section, at most most (sections may be
  // longer than an unsigned counts).
  unsigned sectionLeft(unsigned most) const;
  bool copyBlock(const unsigned char* src, unsigned n, const char* op);
  bool fill(unsigned char value, unsigned count);
  void report(const char* op, const char* fmt, int value) const;

  simpleSgl_s own_;
  simpleSgl_s* internal_ = nullptr;   // 60 sections for the window set-up
  const simpleSgl_s* begin_ = nullptr;
  unsigned count_ = 0;
  const simpleSgl_s* end_ = nullptr;
  bool ownsList_ = false;
  const simpleSgl_s* current_ = nullptr;
  unsigned char* cursor_ = nullptr;
  unsigned char* sectionEnd_ = nullptr;
  unsigned char bitCache_ = 0;
  unsigned bitCount_ = 0;
  bool pci_ = false;
  bool errorsMasked_ = false;
  const char* marker_ = nullptr;
};
