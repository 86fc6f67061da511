// Per-frame stream headers of the video server's stream: a 16-byte frame
// header followed by up to 19 chunk headers of 16 bytes, one per elementary
// stream in the frame, and the stream- and media-type vocabularies.
//
// The records are plain little-endian bytes owned by the caller; they are
// declared as byte arrays so that a header may sit at any address. Every
// read of a frame buffer is bounded by the length the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mediatimecode.h"
#include "mediatypes.h"

enum VxStreamType : uint32_t {
  vxStrTypeNone = 0,
  vxStrTypeMpeg = 1,
  vxStrTypeAac = 4,
  vxStrTypeAudio = 5,
  vxStrTypeDv = 6,
  vxStrTypeJpeg2000 = 7,
  vxStrType601 = 8,
  vxStrTypeHdcam = 9,
  vxStrTypeVbi = 10,
  vxStrTypeMux = 11,
  vxStrTypeData = 12,
  vxStrTypeTs = 13,
  vxStrTypeGxfAnc = 14,
  vxStrTypeTc = 15,
  vxStrTypeDnxhd = 16,
  vxStrTypeProRes = 17,
  vxStrTypeAvc = 18,
  vxStrTypeALaw = 19,
  vxStrTypeS436mVbi = 20,
  vxStrTypeS436mAnc = 21,
  vxStrTypeMpg1 = 22,
  vxStrTypeDisplay = 23,
  vxStrTypeSoftel = 24,
};

enum ZiRozidType : uint32_t {
  ziRozidTypeNone = 0,
  ziRozidTypeMpeg = 1,
  ziRozidTypeMpegAudio = 2,
  ziRozidTypeAc3 = 3,
  ziRozidTypeAac = 4,
  ziRozidTypeAudio = 5,
  ziRozidTypeDv = 6,
  ziRozidTypeDvAudio = 7,
  ziRozidType601 = 8,
  ziRozidTypeHdcam = 9,
  ziRozidTypeVbi = 10,
  ziRozidTypeJpeg2000 = 11,
  ziRozidTypeData = 12,
  ziRozidTypeGxfAnc = 14,
  ziRozidTypeTimecode = 15,
  ziRozidTypeDnxhd = 16,
  ziRozidTypeProRes = 17,
  ziRozidTypeAvc = 18,
  ziRozidTypeALaw = 19,
  ziRozidTypeS436mVbi = 20,
  ziRozidTypeS436mAnc = 21,
  ziRozidTypeMpg1 = 22,
  ziRozidTypeDisplay = 23,
  ziRozidTypeSoftel = 24,
};

// picture_coding_type of MPEG-2 video; 0 while no picture was read.
enum MpegPixCoding : uint32_t {
  mpegPixNone = 0,
  mpegPixCodingI = 1,
  mpegPixCodingP = 2,
  mpegPixCodingB = 3,
};

// How a picture is fitted to the display.
enum AspectConvert : uint32_t {
  aspectConvertInvalid = 0,
  aspectConvertAnamorphic = 1,
  aspectConvertCrop = 2,
  aspectConvertFull = 3,
  aspectConvertLetter = 4,
  aspectConvertPillar = 5,
};

// The aspect bit of an active format description: the coded frame is 4:3
// or 16:9.
enum AfdAspectRatio : uint32_t {
  afdAspectRatio4x3 = 0,
  afdAspectRatio16x9 = 1,
};

// The AVC layer's frame conversion code (2 pillar, 3 crop, 4 letter,
// 5 full, 6 anamorphic); the AVC layer gives it its enumerators.
enum AvcVideoFrameConvert : uint32_t;

struct VxStreamDesc {
  char const* name;
  ZiRozidType mediaType;
  uint8_t hasVideo;
  uint8_t hasTimecode;
  uint8_t hasAudio;
};

struct VxMediaDesc {
  char const* name;
  VxStreamType streamType;
};

extern VxStreamDesc const gStreamDesc[26];
extern VxMediaDesc const gMediaDesc[26];

char const* getName(VxStreamType t);
ZiRozidType getMediaType(VxStreamType t);
char const* getName(ZiRozidType t);
VxStreamType getStreamType(ZiRozidType t);
char const* getName(MpegPixCoding c);
char const* getName(AspectConvert c);
AspectConvert avcVideoFrameConvertToAspectConvert(AvcVideoFrameConvert c);
// The descriptive name of a file type ("mpeg2 video"); the short name of
// the enumeration for the types that have no descriptive one.
char const* getName(MediaFileType t);

extern "C" {
char const* streamTypeString(int t);
char const* mediaTypeString(int t);
bool streamHasVideo(int t);
bool streamHasTimecode(int t);
bool streamHasAudio(int t);
}

// Views of the 8-byte stream header, taken by value from a chunk.
class StreamHdrWords {
public:
  StreamHdrWords(uint32_t w0, uint32_t w1) : w0_(w0), w1_(w1) {}
  uint32_t word0() const { return w0_; }
  uint32_t word1() const { return w1_; }

protected:
  static unsigned field(uint32_t w, unsigned pos, unsigned width) {
    return (w >> pos) & ((1u << width) - 1u);
  }
  unsigned f0(unsigned pos, unsigned width) const { return field(w0_, pos, width); }
  unsigned f1(unsigned pos, unsigned width) const { return field(w1_, pos, width); }

  uint32_t w0_;
  uint32_t w1_;
};

// MPEG-2 and AVC video.
class StreamMpegVideoHdr : public StreamHdrWords {
public:
  using StreamHdrWords::StreamHdrWords;
  MpegPixCoding GetCoding() const { return static_cast<MpegPixCoding>(f0(0, 2)); }
  bool IsPrecharge() const { return f0(2, 1); }
  bool Field() const { return f0(3, 1); }
  bool Field2() const { return f0(4, 1); }
  bool Prev() const { return f0(5, 1); }
  bool Efm() const { return f0(6, 1); }
  AspectConvert GetClipVfc(bool pre) const { return static_cast<AspectConvert>(pre ? f0(11, 4) : f0(7, 4)); }
  AfdAspectRatio GetAfdAspectRatio() const { return static_cast<AfdAspectRatio>(f0(15, 1)); }
  unsigned char GetActiveFmtDesc() const { return static_cast<unsigned char>(f0(16, 4)); }
  bool RepeatPreAnchor() const { return f0(20, 1); }
  bool IsMuted() const { return f0(21, 1); }
  bool IsBlack() const { return f0(22, 1); }
};

// DV, DNxHD and ProRes video.
class StreamDvVideoHdr : public StreamHdrWords {
public:
  using StreamHdrWords::StreamHdrWords;
  bool isMuted() const { return f0(0, 1); }
  bool Field() const { return f0(1, 1); }
  bool Field2() const { return f0(2, 1); }
  bool Prev() const { return f0(3, 1); }
  bool Efm() const { return f0(4, 1); }
  AspectConvert GetClipVfc(bool pre) const { return static_cast<AspectConvert>(pre ? f0(9, 4) : f0(5, 4)); }
  AfdAspectRatio GetAfdAspectRatio() const { return static_cast<AfdAspectRatio>(f0(13, 1)); }
  unsigned char GetActiveFmtDesc() const { return static_cast<unsigned char>(f0(14, 4)); }
  bool IsBlack() const { return f0(18, 1); }
};

// PCM and A-law audio.
class StreamPcmAudioHdr : public StreamHdrWords {
public:
  using StreamHdrWords::StreamHdrWords;
  unsigned GetChannelCount() const { return f0(0, 6) + 1; }
  unsigned GetBaseChannel() const { return f0(6, 6); }
  unsigned GetSampleStride() const { return f0(12, 3) + 1; }
  bool IsBigEndian() const { return f0(15, 1); }
  // 12, 16, 24, 32, 32 or 8 bits by format code; flagged for code 4.
  unsigned GetBps(bool* flagged = nullptr) const;
  unsigned GetFmt() const { return f0(20, 4); }
  bool IsMuted() const { return f0(24, 1); }
  unsigned GetReplicate() const { return f1(1, 5); }
  unsigned GetSubchunkPadSize() const { return f1(6, 2); }
};

// AAC audio: always two channels, never muted.
class StreamAacAudioHdr : public StreamHdrWords {
public:
  using StreamHdrWords::StreamHdrWords;
  unsigned GetChannelCount() const { return 2; }
  unsigned GetBaseChannel() const { return f0(8, 6); }
  unsigned GetFrameOffset() const { return f0(14, 11); }
  unsigned GetBps() const { return f0(0, 4) == 1 ? 16 : 0; }
  unsigned GetBr() const;
  bool isMuted() const { return false; }
  unsigned GetFrameCount() const { return f0(25, 2); }
};

// A 16-byte chunk header.
class StreamChunkInfo {
public:
  static constexpr unsigned kSize = 16;

  VxStreamType getType() const { return static_cast<VxStreamType>(raw_[0] & 0x3fu); }
  bool IsPaddedKL() const { return raw_[0] & 0x40u; }
  bool isSecondary() const { return raw_[0] & 0x80u; }
  unsigned getSize() const { return get24(1); }
  unsigned getOffset() const { return get24(4); }
  unsigned getHdrLen() const { return raw_[7]; }
  uint32_t getWord(unsigned i) const { return get32(8 + 4 * (i & 1u)); }

  void setType(VxStreamType t) { raw_[0] = static_cast<uint8_t>((raw_[0] & 0xc0u) | (t & 0x3fu)); }
  void setPaddedKL(bool v) { setFlag(0x40u, v); }
  void setSecondary(bool v) { setFlag(0x80u, v); }
  void setSize(unsigned n) { set24(1, n); }
  void setOffset(unsigned n) { set24(4, n); }
  void setHdrLen(unsigned n) { raw_[7] = static_cast<uint8_t>(n); }
  void setWord(unsigned i, uint32_t v) { set32(8 + 4 * (i & 1u), v); }

  StreamPcmAudioHdr getAudioHeader() const { return StreamPcmAudioHdr(getWord(0), getWord(1)); }
  StreamAacAudioHdr getAacHeader() const { return StreamAacAudioHdr(getWord(0), getWord(1)); }
  StreamMpegVideoHdr getMpegVideoHeader() const { return StreamMpegVideoHdr(getWord(0), getWord(1)); }
  StreamDvVideoHdr getDvVideoHeader() const { return StreamDvVideoHdr(getWord(0), getWord(1)); }
  // The stream header as a timecode record: only for a type-15 chunk of
  // size 0; false otherwise.
  bool getTcData(VxTcData& tc) const;

  bool IsMuted() const;
  bool IsVideoBlack() const;
  bool RepeatPreAnchor() const;
  bool GetVidFieldSequence(bool* field, bool* field2, bool* prev, bool* efm) const;
  bool SetVidFieldSequence(bool field, bool field2, bool prev, bool efm);
  bool SetVfc(AspectConvert a);
  AspectConvert GetClipVfc(bool pre) const;
  unsigned char GetActiveFmtDesc() const;
  AfdAspectRatio GetAfdAspectRatio() const;
  bool GetAfd(unsigned char* afd, AfdAspectRatio* ar) const;

  unsigned getNumAudioSamples() const;
  bool IsPacked() const;
  unsigned GetPackedCount() const;
  unsigned GetPackedSize(unsigned index) const;
  unsigned GetPackedDataSize(unsigned index) const;
  unsigned GetPackedOffset(unsigned index) const;

  // Takes a new type, size and offset, and src's flags, header length and,
  // where the layouts allow, its stream header.
  void copyFromChunk(StreamChunkInfo const* src, VxStreamType type, unsigned size, unsigned offset);

private:
  bool isMpegLayout() const;
  bool isDvLayout() const;
  void setFlag(unsigned mask, bool v) {
    raw_[0] = static_cast<uint8_t>(v ? (raw_[0] | mask) : (raw_[0] & ~mask));
  }
  unsigned get24(unsigned at) const { return raw_[at] | (raw_[at + 1] << 8) | (raw_[at + 2] << 16); }
  void set24(unsigned at, unsigned v) {
    raw_[at] = static_cast<uint8_t>(v);
    raw_[at + 1] = static_cast<uint8_t>(v >> 8);
    raw_[at + 2] = static_cast<uint8_t>(v >> 16);
  }
  uint32_t get32(unsigned at) const {
    return raw_[at] | (raw_[at + 1] << 8) | (raw_[at + 2] << 16) | (uint32_t(raw_[at + 3]) << 24);
  }
  void set32(unsigned at, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i) raw_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  uint8_t raw_[kSize];
};

static_assert(sizeof(StreamChunkInfo) == 16, "chunk headers are 16 bytes");

// The 16-byte frame header; its chunk headers follow it.
struct vexmarCipFrameHeader_t {
  uint8_t raw[16];

  uint32_t getFrameSize() const {
    return raw[4] | (raw[5] << 8) | (raw[6] << 16) | (uint32_t(raw[7]) << 24);
  }
  unsigned getNumChunks() const { return raw[14] | (raw[15] << 8); }
  void setFrameSize(uint32_t n) {
    for (unsigned i = 0; i < 4; ++i) raw[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  void setNumChunks(unsigned n) {
    raw[14] = static_cast<uint8_t>(n);
    raw[15] = static_cast<uint8_t>(n >> 8);
  }
};

static_assert(sizeof(vexmarCipFrameHeader_t) == 16, "frame headers are 16 bytes");

// One frame's chunk headers in memory.
struct FrameStreamInfo {
  static constexpr unsigned kMaxChunks = 19;

  uint32_t frameSize;
  uint32_t numChunks;
  StreamChunkInfo chunks[kMaxChunks];

  // From a frame header and the chunk headers after it, in a buffer of
  // length bytes from hdr: only whole chunk headers inside the buffer are
  // taken, at most 19. False when the buffer cannot hold the frame header
  // (nothing changed) or holds fewer chunk headers than announced.
  bool assign(vexmarCipFrameHeader_t const* hdr, size_t length);
  void copy(FrameStreamInfo const& o);

  // The chunk walk follows each header's hdrLen; a header that would lie
  // outside the array ends the walk.
  StreamChunkInfo const* getFirstChunk(unsigned* index) const;
  StreamChunkInfo const* getNextChunk(StreamChunkInfo const* chunk, unsigned* index) const;
  // The same walk over primary chunks of one type.
  StreamChunkInfo const* getFirstChunk(VxStreamType type, unsigned* index) const;
  StreamChunkInfo const* getNextChunk(VxStreamType type, StreamChunkInfo const* chunk,
                                      unsigned* index) const;
  // At 16-byte steps: the first chunk of the type with that secondary bit.
  StreamChunkInfo const* getChunkInfo(VxStreamType type, bool secondary) const;
  // The first primary chunk of a video type; 0xFFFFFFFF or null when none.
  unsigned getVideoChunkIndex() const;
  StreamChunkInfo const* getVideoChunk() const;
  StreamChunkInfo* getVideoChunk();
  bool getTcData(VxTcData& tc) const;
  // The chunk sizes fit the frame size; logged under the caller's name.
  bool validate(char const* caller) const;

  unsigned chunkCount() const { return numChunks < kMaxChunks ? numChunks : kMaxChunks; }
};

bool printHeader(StreamChunkInfo const* chunk, unsigned index);
bool printHeader(FrameStreamInfo const* info);
// Prints the chunk headers that lie inside the length bytes from hdr.
bool printHeader(vexmarCipFrameHeader_t const* hdr, size_t length);
