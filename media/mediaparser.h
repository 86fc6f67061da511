// A bit parser over the bytes of one sample: a memory buffer of a
// synchronous read or the segments of a buffer descriptor. Sample checks
// derive their readers from it.
#pragma once

#include "foundation/simplesgl.h"
#include "streams/bitparse.h"
#include "streams/obuf.h"

class MediaIoBuf;

class MediaParser : public BitChunkParser {
public:
  // At most this many segments of a descriptor are seen.
  static constexpr unsigned kMaxSegments = 128;

  MediaParser();
  ~MediaParser() override;

  // The buffer's bytes as the one segment; true.
  bool setBuf(MediaIoBuf const& buffer);
  // The descriptor's first 128 runs of bytes; false for no descriptor or
  // one without bytes.
  bool setObuf(vendrix_OBUF* buffer);
  unsigned getSegmentCount() const { return count_; }

private:
  simpleSgl_s table_[kMaxSegments];
  unsigned count_ = 0;
};
