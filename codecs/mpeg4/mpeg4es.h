// A byte-level start-code scanner for MPEG-4 visual elementary streams over
// an ImageReader, the counterpart of the other formats' elementary-stream
// scanners. It stands alone: nothing in the library calls it.
#pragma once

#include "codecs/mpeg4/mpeg4parse.h"
#include "streams/imagereader.h"

class Mpeg4Es : public ImageReader {
public:
  static const char gClassName[];   // "Mpeg4Es"
  static const unsigned kNoLimit = 0xFFFFFFFFu;

  // Over a scatter-gather list, one buffer, or nothing yet (SetSgList
  // later); limit is the number of bytes a scan may read from the reader's
  // offset, kNoLimit for none.
  Mpeg4Es(simpleSgl_s const* list, unsigned count, bool busAddresses, unsigned limit);
  Mpeg4Es(unsigned char* data, unsigned size, unsigned limit);
  explicit Mpeg4Es(unsigned limit);
  ~Mpeg4Es() override;
  using ImageReader::Initialize;
  using ImageReader::SetSgList;

  // Stores the scan limit; true.
  bool Initialize(unsigned limit);
  // The next 00 00 01 (more zeros allowed) and the byte after it; the value
  // byte is read even when it lies beyond a limit the prefix ended within.
  // The offset is that of the byte after the value. False at the end of the
  // data or the limit; the reader then stands after the last byte read.
  bool FindNextStartCode(Mpeg4Parse::Mpeg4StartCodeVal* value, unsigned* offset);
  // The next start code of the wanted value; false, with a debug message,
  // when there is none.
  bool FindStartCode(Mpeg4Parse::Mpeg4StartCodeVal wanted, unsigned* offset);

private:
  unsigned m_limit = kNoLimit;
};
