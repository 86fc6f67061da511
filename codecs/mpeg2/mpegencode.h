// Black and repeat MPEG-2 frames made without source video.
//
// encodeBlack writes an intra picture with its own sequence and GOP
// headers, every macroblock flat black (luminance 16, chrominance 128 in
// 8-bit terms). encodeRepeat writes a B picture without headers above the
// picture level whose macroblocks copy the forward or the backward
// reference with zero motion: the first and last macroblock of each row are
// coded, the ones between skipped (all coded while the debug knob
// "noSkippedMacroblocks" is on).
//
// The setters only store values in the codec context; they may be called
// in any order, and a value holds until changed. An encoder belongs to one
// thread at a time; several may run at once.
#pragma once

#include <cstdint>

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/mpeg2/mpegmacroblock.h"
#include "foundation/debugger.h"
#include "streams/bitcoder.h"
#include "streams/datachunk.h"

// Off: repeat frames code only the first and last macroblock of each row.
extern DebuggerOn noSkippedMacroblocks;

// The records one picture is written with; the macroblock record is reused
// for every macroblock.
class MpegPicEncodeData {
public:
  MpegSeqHeader seq;
  MpegGopHeader gop;
  MpegPictHeader pict;
  MpegPictExt pictExt;
  MpegSlice slice;
  MpegMacroblock mb;
};

class MpegEncodeImpl {
public:
  uint32_t gopLength = 0;      // stored only
  uint32_t subGopLength = 0;   // stored only
  MpegCodecCtx ctx;
  MpegPicEncodeData pic;
  BitChunkEncoder encoder;
};

class MpegEncode : public MpegParseTypes {
public:
  MpegEncode();
  virtual ~MpegEncode();
  MpegEncode(MpegEncode const&) = delete;
  MpegEncode& operator=(MpegEncode const&) = delete;

  void setSize(unsigned width, unsigned height);
  void setRate(MpegFrameRate rate);
  // encodeBlack replaces it: 16:9 from 720 lines up, else 4:3.
  void setAspect(MpegAspectRatio aspect);
  // Stored as the nearest number of 400 bit/s units.
  void setBitrate(unsigned bitsPerSecond);
  // Stored in units of 128 bytes; written in units of 16 kbit, truncated.
  void setBufSize(unsigned bytes);
  // progressive_sequence, and progressive_frame of the pictures.
  void setProgressive(bool progressive);
  void setChroma(MpegChromaFormat chroma);
  void setLevelProfile(MpegLevelId level, MpegProfileId profile);
  void setVbvDelay(unsigned vbvDelay);
  void setGopLength(unsigned length);
  void setSubGopLength(unsigned length);

  // One coded frame as a chunk list the caller owns (deleting the first
  // chunk deletes them all); null when a header, the user data, a slice or
  // a macroblock fails. userData, when not null, follows the picture
  // coding extension.
  DataChunk* encodeBlack(MpegUserData const* userData);
  // flags: the macroblock_type of every coded macroblock, mbMotionFwd or
  // mbMotionBak.
  DataChunk* encodeRepeat(MbTypeFlags flags, MpegUserData const* userData);

private:
  // Drops what a failed call left, sets the chunk size and the picture
  // coding extension preset.
  void start(unsigned chunkSize);
  bool writeUserData(MpegUserData const* userData);

  MpegEncodeImpl* m_impl;
};
