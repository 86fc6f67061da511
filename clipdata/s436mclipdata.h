// S436mClipData: ancillary packets in the SMPTE 436M elements of an MXF
// data track, read and written with the track's keys and lengths. A frame
// is the 436M element item, then optionally one more item that completes
// the frame and is taken as its fill. Extraction turns each line element
// into a neutral packet; insertion rebuilds the element from a neutral
// frame, writes it with a 4-byte length and rewrites the fill so that the
// frame keeps its size and stays a run of whole items.
//
// The element: a 2-byte line count, then per line a 14-byte header (line,
// wrapping type, sample coding, sample count, array count and element
// size) and the payload array; all big-endian.
#pragma once

#include "clipdata/clipdata.h"
#include "codecs/common/mxf436m.h"

class S436mClipData : public ClipData {
public:
  static constexpr unsigned kScratchSize = 7000;
  static constexpr unsigned kLineHeader = 14;

  S436mClipData(CClipFile& clip, FrameDataRequest const& request);
  ~S436mClipData() override;

  bool isDataSupported(VxPlrClipDataType type) const override;
  OpResult accessClipData() override;
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  ByteBuffer& getByteBuffer() { return element_; }
  // Over the size bytes read of the frame.
  OpResult readAnc(unsigned char* frame, unsigned size);
  OpResult writeAnc(unsigned char* frame, unsigned size);
  OpResult makeSmpte436Anc(ByteBuffer& out, unsigned& frameSize);
  static OpResult write436mFrameHdr(ByteBuffer& out, unsigned lines);
  static OpResult write436mPktHdr(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding, unsigned count);

  // Diagnostics through debugMsg: an element's lines with, while
  // showPayload holds, their payload bytes; and one line element's
  // payload. Nothing is printed for an element that does not decode.
  static void frameDump(S436m_ex::FrameElementHeader* element, bool showPayload);
  static void printPayload(S436m_ex::FrameElementValue* lineElement);

private:
  unsigned char* scratch_;
  ByteBuffer element_;
};
