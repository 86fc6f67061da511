// The small records that carry essence between media objects, their clip
// lookups, the buffered I/O layer and the completion threads: what a sample
// is, where it lies, requests to play, record and read samples and edits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "mediaagent.h"
#include "mediatimecode.h"
#include "mediatypes.h"
#include "streams/obuf.h"

class MediaIdRec;

// What one coded sample is.
class SampleInfo {
public:
  static constexpr int8_t kUnknownOffset = -128;
  // Bit 3 of the reference type marks an anchor; bit 1 exempts the sample
  // from anchor adjustment.
  static constexpr uint8_t kAnchorBit = 8;
  static constexpr uint8_t kFixedBit = 2;

  SampleInfo() : SampleInfo(codingI, 14, 0) {}
  SampleInfo(SampleCodingType c, unsigned char ref, unsigned size)
      : coding(static_cast<uint8_t>(c)), refType(ref), displayOffset(kUnknownOffset),
        temporalOffset(kUnknownOffset), size(size) {}

  void reset(unsigned n) { *this = SampleInfo(codingI, 0, n); }
  void setEncoding(SampleCodingType c) {
    coding = static_cast<uint8_t>(c);
    refType = defaultRefTypeForEncoding(c);
  }
  SampleCodingType getEncoding() const { return static_cast<SampleCodingType>(coding); }
  void setRefType(unsigned char r) { refType = r; }
  unsigned char getRefType() const {
    return refType ? refType : defaultRefTypeForEncoding(static_cast<SampleCodingType>(coding));
  }
  // I 14, P 11, B 1, anything else 0.
  static unsigned char defaultRefTypeForEncoding(SampleCodingType c);
  void adjustAnchorStatus(int delta);

  void setDisplayOffset(int v) { displayOffset = static_cast<int8_t>(static_cast<uint8_t>(v)); }
  void setTemporalOffset(int v) { temporalOffset = static_cast<int8_t>(static_cast<uint8_t>(v)); }
  void setUnknownTemporalOffset() { temporalOffset = kUnknownOffset; }
  bool hasDisplayOffset() const { return displayOffset != kUnknownOffset; }
  bool hasTemporalOffset() const { return temporalOffset != kUnknownOffset; }
  int getDisplayOffset() const { return displayOffset; }
  int getTemporalOffset() const { return temporalOffset; }

  void setSize(unsigned n) { size = n; }
  unsigned getSize() const { return size; }
  void appendSize(unsigned n) { size += n; }

  uint8_t coding;
  uint8_t refType;          // 0: the coding type's default
  int8_t displayOffset;     // -128: unknown
  int8_t temporalOffset;    // -128: unknown
  uint32_t size;
};

// Where a run of samples lies in the media file: up to two byte chunks.
// Every chunk is a true place in the file. Bytes a reader sets ahead of
// them that the file does not hold where the sample lies (the parameter
// sets a movie keeps in its sample description, given ahead of a key
// frame) are the prefix: prefixSize bytes at prefix, owned by the movie
// and valid while it is open. The sample's size (info) counts them; a
// host doing its own I/O copies the prefix, then reads the chunks. A
// prefix may open with bytes the file does hold, just ahead of the chunks
// (an access unit delimiter ahead of the parameter sets put in after it):
// prefixHeld counts those; the rest of the prefix the file keeps
// elsewhere, or not at all.
class MediaSampleDesc {
public:
  struct Chunk {
    uint64_t offset = 0;
    uint32_t size = 0;
  };
  // An offset of 0xFFFFFFFF (not all 64 bits) or a size of 0xFFFFFFFF is
  // not known.
  static constexpr uint64_t kUnknownOffset = 0xFFFFFFFFu;
  static constexpr uint32_t kUnknownSize = 0xFFFFFFFFu;

  MediaSampleDesc() { reset(); }

  // Clears the counts, flags and timecode; info and chunk contents stay.
  void reset();
  // One chunk of the info's size at offset; returns the size. Inline: every
  // sample placed on a read passes here. Neighbouring fields that take
  // constants are stored a word at a time, the padding between them
  // included, and the info as one word: a host places a frame before every
  // read, and the stores are most of that work.
  unsigned set(unsigned n, unsigned long long s, unsigned long long offset, SampleInfo i, long long v, bool w) {
    sampleCount = n;
    sample = dataSample = s;
    uint64_t infoWord;
    std::memcpy(&infoWord, &i, sizeof infoWord);
    storeBytes(offsetof(MediaSampleDesc, info), infoWord);
    // tcAvail and synthesized false, numChunks 1.
    storeBytes(offsetof(MediaSampleDesc, tcAvail), uint64_t{1} << 32);
    chunks[0].offset = offset;
    chunks[0].size = i.getSize();
    // prefixSize and prefixHeld 0, prefix null.
    storeBytes(offsetof(MediaSampleDesc, prefixSize), ZeroWords{});
    gap = v;
    isWrapped = w;
    return i.getSize();
  }
  // The same with a fresh info of coding type I and the given size.
  unsigned set(unsigned n, unsigned long long s, unsigned long long offset, unsigned size, long long v, bool w) {
    return set(n, s, offset, SampleInfo(codingI, 0, size), v, w);
  }
  // Appends bytes: grows the last chunk when they continue it, else opens
  // a second chunk; false when both are in use (or, per sample, when more
  // than two samples are given).
  bool add(unsigned n, unsigned long long offset, unsigned size, bool perSample);

  bool hasOffset() const { return numChunks != 0 && chunks[0].offset != kUnknownOffset; }
  bool hasSize() const { return numChunks != 0 && chunks[0].size != kUnknownSize; }
  bool hasSizeAndOffset() const { return hasOffset() && hasSize(); }
  bool hasTimecode() const { return !tcAvail || timecode.isValid(); }
  bool isComplete() const { return hasOffset() && hasSize() && hasTimecode(); }
  // Whether bytes not held at the chunks go ahead of theirs.
  bool hasPrefix() const { return prefixSize != 0; }
  bool wrapped() const { return isWrapped; }

  uint32_t sampleCount;
  uint64_t sample;
  uint64_t dataSample;      // the sample whose coded data the chunks hold
  SampleInfo info;
  MediaTimecode timecode;
  bool tcAvail;             // a timecode is expected for this sample
  bool synthesized;
  uint32_t numChunks;
  Chunk chunks[2];
  uint32_t prefixSize;                 // bytes ahead of the chunks' bytes
  uint32_t prefixHeld;                 // of them, the leading ones the file holds
  unsigned char const* prefix;         // those bytes; null when none
  uint32_t sampleSizes[2];
  int64_t gap;              // samples missing just before this one
  bool isWrapped;

private:
  struct ZeroWords {
    uint64_t word[2] = {0, 0};
  };
  // The bytes of value at byte at of the descriptor.
  template <class T>
  void storeBytes(size_t at, T const& value) {
    std::memcpy(reinterpret_cast<unsigned char*>(this) + at, &value, sizeof value);
  }
};

// What set stores a word at a time: the fields and padding its words cover.
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(SampleInfo) == 8);
static_assert(offsetof(MediaSampleDesc, synthesized) == offsetof(MediaSampleDesc, tcAvail) + 1 &&
              offsetof(MediaSampleDesc, numChunks) == offsetof(MediaSampleDesc, tcAvail) + 4 &&
              sizeof(MediaSampleDesc::numChunks) == 4);
static_assert(offsetof(MediaSampleDesc, prefix) == offsetof(MediaSampleDesc, prefixSize) + 8 &&
              offsetof(MediaSampleDesc, prefixHeld) == offsetof(MediaSampleDesc, prefixSize) + 4 &&
              sizeof(MediaSampleDesc::prefix) == 8 && sizeof(MediaSampleDesc::prefixSize) == 4);

// A sample and the movie, track, clip and file it belongs to.
class MediaSampleInMovie : public MediaSampleDesc {
public:
  enum Brevity : uint32_t { brief = 0, full = 1 };
  static constexpr uint16_t kUnset = 0xFFFF;

  MediaSampleInMovie() = default;
  MediaSampleInMovie(MediaAgent agent, MediaIdRec* mediaId, unsigned track, unsigned clip, OsPathId pathId)
      : agent(agent), mediaId(mediaId), track(static_cast<uint16_t>(track)), clip(static_cast<uint16_t>(clip)),
        pathId(pathId) {}

  // The movie part only. Inline: every sample placed through a clip passes here.
  void set(MediaAgent const& a, MediaIdRec* id, unsigned trk, unsigned clp, OsPathId path, bool close) {
    agent.copyWords(a);
    mediaId = id;
    track = static_cast<uint16_t>(trk);
    clip = static_cast<uint16_t>(clp);
    pathId = path;
    closeOther = close;
  }
  using MediaSampleDesc::set;
  // At most 127 characters.
  AutoPtr<char> toString(Brevity b) const;

  MediaAgent agent;
  MediaIdRec* mediaId = nullptr;
  uint16_t track = kUnset;
  uint16_t clip = kUnset;
  OsPathId pathId;
  bool closeOther = false;
};

// Locate samples for playing.
class MediaPlayReq {
public:
  MediaPlayReq() = default;
  MediaPlayReq(long long sample, unsigned count, MediaAgent agent, bool wrapped)
      : sample(sample), count(count), wrapped(wrapped), agent(agent),
        adjustedOffsets(agent.needsAdjustedOffsets()) {}
  MediaPlayReq(long long sample, unsigned count, MediaAgent agent, bool wrapped, bool adjustedOffsets)
      : sample(sample), count(count), wrapped(wrapped), agent(agent), adjustedOffsets(adjustedOffsets) {}

  long long endSample() const { return sample + count; }
  void setFrameNumber(long long n) { frameNumber = n; }
  long long getFrameNumber() const { return frameNumber; }
  bool hasFrameNumber() const { return static_cast<uint64_t>(frameNumber) != ~uint64_t(0); }

  int64_t sample = 0;
  uint32_t count = 1;
  int64_t frameNumber = -1;   // -1: none
  bool wrapped = false;
  MediaAgent agent;
  bool adjustedOffsets = false;
};

// Add recorded samples. Copies keep everything, the timecode included.
class MediaRecordReq {
public:
  MediaRecordReq() = default;
  MediaRecordReq(unsigned long long sample, unsigned count, SampleInfo const& info)
      : count(count), sample(sample), info(info) {}
  MediaRecordReq(unsigned long long sample, unsigned count, SampleInfo const& info, unsigned long long byteOffset)
      : count(count), hasByteOffset(true), byteOffset(byteOffset), sample(sample), info(info) {}
  MediaRecordReq(MediaRecordReq const&) = default;
  MediaRecordReq& operator=(MediaRecordReq const&) = default;

  void set(unsigned long long s, unsigned n);
  void set(unsigned long long s, unsigned n, SampleInfo const& i);
  void set(unsigned long long s, unsigned n, SampleInfo const& i, MediaTimecode const& tc, bool w);
  void set(unsigned long long s, unsigned n, SampleInfo const& i, MediaTimecode const& tc, unsigned const* ex,
           bool w);
  void setWrapped(bool w) { wrapped = w; }

  uint32_t count = 1;
  bool wrapped = false;
  bool hasByteOffset = false;
  uint64_t byteOffset = 0;
  uint64_t sample = 0;
  MediaTimecode timecode;
  SampleInfo info;
  uint32_t extra[2] = {0, 0};
  // Bytes of a single sample, from outOfBandAt on, that its source does not
  // hold where the sample lies: a reader set them in from what the file
  // keeps elsewhere (parameter sets its sample description holds). A writer
  // that keeps such bytes in its own description takes them from there and
  // stores the rest; one that stores its samples whole keeps them.
  uint32_t outOfBandAt = 0;
  uint32_t outOfBandSize = 0;
};

// An asynchronous read of one located sample.
class MediaReadReq {
public:
  enum Origin : uint32_t { originExternal = 0, originInternal = 1, originRedirected = 2 };
  typedef BridgeHook<BasicIOTypes::ReadNotify const&, bool> Hook;

  MediaReadReq(Hook const& hook, vendrix_obAllocationId_t allocId, void const* tag, bool fragmentary,
               bool cacheL2R, MediaSampleInMovie const& sample)
      : hook(&hook), allocId(allocId), tag(tag), fragmentary(fragmentary), cacheL2R(cacheL2R), sample(sample) {}

  void setOrigin(Origin o) { origin = o; }
  bool isExternalReq() const { return origin == originExternal; }
  bool isInternalReq() const { return origin == originInternal; }
  bool isRedirectedReq() const { return origin == originRedirected; }
  AutoPtr<char> toString() const;

  KeptHook<Hook> hook;   // a copy: the request may outlive the anchor
  vendrix_obAllocationId_t allocId;
  void const* tag;
  bool fragmentary;
  bool cacheL2R;
  MediaSampleInMovie sample;
  Origin origin = originExternal;
};

// The in and out points of one edit; out is the sample after the last.
class MediaEditDesc {
public:
  void set(unsigned long long i, unsigned long long o, bool e) {
    in = i;
    out = o > i ? o : i;
    empty = e;
  }
  void setPrecharge(unsigned long long i) { in = i; }
  void setPrecharge(unsigned long long i, unsigned long long length) {
    in = i;
    out = i + length;
  }
  void setLength(unsigned long long n) { out = in + n; }
  void increaseOut(unsigned long long n) { out += n; }
  unsigned long long getIn() const { return in; }
  unsigned long long getOut() const { return out; }
  bool isEmpty() const { return empty; }
  unsigned long long numSamples() const { return out > in ? out - in : 0; }
  unsigned long long getLength() const { return numSamples(); }
  bool prechargeIsComplete() const { return in <= out; }
  // Moves the edit back by up to n (never below 0); an out smaller than
  // the shift stays where it is.
  void shiftLeft(unsigned long long n) {
    unsigned long long d = n < in ? n : in;
    in -= d;
    if (out >= d) out -= d;
  }
  void shiftLeft() { shiftLeft(in); }

  uint64_t in = 0;
  uint64_t out = 0;
  bool empty = false;
};

// An audio sample position and count for a video frame; the pattern of
// counts repeats every cadence frames.
struct SampleAndCount {
  SampleAndCount() = default;
  SampleAndCount(unsigned long long s, unsigned n, unsigned c) : sample(s), count(n), cadence(c) {}

  uint64_t sample = 0;
  uint32_t count = 0;
  uint32_t cadence = 1;
};

