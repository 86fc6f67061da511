// A clip's summary for clip lists (ClipSummary) and the packed copy of it
// that is kept beside the movie file as its user data "inf"
// (FsUserDataClip with one FsUserDataTrack per track), so that a list of
// clips costs one small side-file read per clip.
//
// The stored record is outside input: everything read from it is checked
// against the bytes that were read before it is used.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "media/playertypes.h"
#include "vxmovietypes.h"
#include "media/streamchunk.h"
#include "mediatimecode.h"
#include "mediatypes.h"
#include "vidfmt.h"

// The summary of one clip; the fields are the host's, in this order.
struct ClipSummary {
  enum FileState : uint32_t { fileNonexist = 0, fileExists = 1, fileWritable = 2 };
  enum RecordState : uint32_t { recNone = 0, recLocal = 1, recRemote = 2 };
  static constexpr unsigned kMaxTracks = 100;

  ZiRozidFileType fileType;
  uint32_t mediaContainment;      // 0 unknown, 1 by reference, 2 embedded, 3 mixed
  uint32_t firstFrame;
  uint32_t lastFrame;
  uint32_t defaultIn;
  uint32_t defaultOut;
  uint32_t creationTime;          // seconds
  uint32_t modificationTime;
  VxFrameRate frameRate;
  VxTcData timecode;
  uint32_t numVideoTracks;
  uint32_t numAudioTracks;
  bool isProtected;
  bool notReadyToPlay;
  uint32_t fileState;
  uint32_t recordState;
  // The video tracks in ordinal order, then the audio tracks.
  ZiRozidSummary1 tracks[kMaxTracks];

  // The wrapper of a movie's file type; 0 for types the player has no
  // value for.
  void setFileType(MediaFileType type);
  // 1, 2 and 3 are kept, anything else gives 0.
  void setMediaContainment(MediaContainment containment);
};

// Whether the clip cannot be played yet: it has no frames, or it is being
// recorded and holds less than 10 seconds (here) or 40 seconds (another
// host, or a file being written without a recorder named).
void updateNotReadyToPlay(ClipSummary& summary, unsigned recorderIdLength);
// "f%d-%d,i/o=%d/%d,<rate>,<state>[,rec loc|rec rem][,trk[n]=...]", at most
// 1023 characters.
AutoPtr<char> toString(ClipSummary const& summary);

// One track of the stored record: two 32-bit words. Word 0 holds the media
// code (bits 0-4) and half the bit rate (bits 5-31); word 1 the kind's own
// fields.
class FsUserDataTrack {
public:
  uint32_t word0 = 0;
  uint32_t word1 = 0;

  bool operator==(FsUserDataTrack const& o) const { return word0 == o.word0 && word1 == o.word1; }
  bool operator!=(FsUserDataTrack const& o) const { return !(*this == o); }

  // Bits 1-27 of the rate are kept: the answer is even.
  void setBitRate(unsigned bitsPerSecond) { setField(0, 5, 27, bitsPerSecond >> 1); }
  unsigned getBitRate() const { return field(0, 5, 27) << 1; }
  // Bits 2-10 of the width are kept.
  void setWidth(unsigned width) { setField(1, 15, 9, width >> 2); }
  unsigned getWidth() const { return field(1, 15, 9) << 2; }
  // 486 is stored as 255, other heights as (height - 240) / 4.
  void setHeight(unsigned height);
  unsigned getHeight() const;
  // The 5-bit media code of a kind and back; kinds and codes without a
  // counterpart log and give 0.
  void encodeZiRozidType(ZiRozidType type);
  ZiRozidType decodeZiRozidType() const;
  // The code of a kind, or -1 when it has none (quiet).
  static int codeOf(ZiRozidType type);

  // bits of word w from bit pos.
  unsigned field(unsigned w, unsigned pos, unsigned bits) const {
    uint32_t const v = w ? word1 : word0;
    return (v >> pos) & mask(bits);
  }
  void setField(unsigned w, unsigned pos, unsigned bits, unsigned value) {
    uint32_t& v = w ? word1 : word0;
    v = (v & ~(mask(bits) << pos)) | ((value & mask(bits)) << pos);
  }

private:
  static uint32_t mask(unsigned bits) { return bits >= 32 ? ~0u : (1u << bits) - 1u; }
};

// The stored record: a 256-byte area in the file's byte order (little
// endian) and the tracks it expands to.
class FsUserDataClip {
public:
  static constexpr unsigned kUdVersion = 13;
  static constexpr unsigned kHeaderSize = 44;
  static constexpr unsigned kMaxLength = 255;
  static constexpr unsigned kMaxDict = 26;
  static constexpr unsigned kMaxTracks = ClipSummary::kMaxTracks;

  FsUserDataClip() { clear(); }
  // Every byte 0 and the record version set.
  void clear();

  // ---- The header fields ----
  unsigned version() const { return word(0); }
  void setVersion(unsigned v) { setWord(0, v); }
  unsigned creationTime() const { return word(4); }
  void setCreationTime(unsigned v) { setWord(4, v); }
  unsigned modificationTime() const { return word(8); }
  void setModificationTime(unsigned v) { setWord(8, v); }
  unsigned firstFrame() const { return word(16); }
  void setFirstFrame(unsigned v) { setWord(16, v); }
  unsigned lastFrame() const { return word(20); }
  void setLastFrame(unsigned v) { setWord(20, v); }
  unsigned defaultIn() const { return word(24); }
  void setDefaultIn(unsigned v) { setWord(24, v); }
  unsigned defaultOut() const { return word(28); }
  void setDefaultOut(unsigned v) { setWord(28, v); }
  VxTcData timecode() const;
  void setTimecode(VxTcData const& tc);
  unsigned dictCount() const { return m_bytes[40]; }

  // The packed word at offset 12.
  unsigned packed(unsigned pos, unsigned bits) const { return (word(12) >> pos) & ((1u << bits) - 1u); }
  void setPacked(unsigned pos, unsigned bits, unsigned value);
  bool checkUdVersion() const { return packed(0, 8) == kUdVersion; }
  void setUdVersion() { setPacked(0, 8, kUdVersion); }
  unsigned frameRate() const { return packed(8, 3); }
  unsigned fileType() const { return packed(11, 5); }
  unsigned numAudioTracks() const { return packed(17, 7); }
  unsigned numVideoTracks() const { return packed(27, 3); }
  unsigned mediaContainment() const { return packed(30, 2); }
  unsigned numTracks() const { return numVideoTracks() + numAudioTracks(); }

  // ---- Tracks and packing ----
  FsUserDataTrack& track(unsigned t) { return m_tracks[t < kMaxTracks ? t : 0]; }
  FsUserDataTrack const& track(unsigned t) const { return m_tracks[t < kMaxTracks ? t : 0]; }
  // The first dictionary entry equal to the track's descriptor, or -1.
  int findDictEntry(unsigned t) const;
  // Appends the track's descriptor to the dictionary: its index, or -1
  // when the dictionary is full.
  int makeDictEntry(unsigned t);
  // Packs the tracks into the dictionary and index bytes: the record's
  // length, or -1 when it cannot hold them.
  int compress();
  // Takes the bytes read from the side file (at most 255 are kept).
  void setBytes(void const* data, unsigned length);
  // Expands the tracks from the bytes taken; false when the record is
  // short, its dictionary too large or an index byte out of range.
  bool uncompress();

  unsigned char* bytes() { return m_bytes; }
  unsigned char const* bytes() const { return m_bytes; }
  unsigned length() const { return m_length; }

private:
  unsigned word(unsigned at) const {
    return m_bytes[at] | (m_bytes[at + 1] << 8) | (m_bytes[at + 2] << 16) | (static_cast<unsigned>(m_bytes[at + 3]) << 24);
  }
  void setWord(unsigned at, unsigned v) {
    for (unsigned i = 0; i < 4; ++i) m_bytes[at + i] = static_cast<unsigned char>(v >> (8 * i));
  }
  void setDictCount(unsigned n) { setWord(40, n & 0xff); }
  FsUserDataTrack dictEntry(unsigned i) const;
  void setDictEntry(unsigned i, FsUserDataTrack const& d);

  unsigned char m_bytes[256];
  unsigned m_length = 0;   // of the bytes taken, for uncompress
  FsUserDataTrack m_tracks[kMaxTracks];
};

// The frame rate a record's tracks take (hundredths of a hertz).
unsigned clipSummaryRateOf(unsigned frameRate);
// Fills a track's summary from its descriptor; fields its kind does not
// carry are left as they are.
void clipSummaryFromTrack(FsUserDataTrack const& d, unsigned frameRate, ZiRozidSummary1& s);
// Encodes a track's summary into its descriptor; each value the
// descriptor cannot hold adds its name (",width") to problems.
class FormatStr;
void clipSummaryToTrack(ZiRozidSummary1& s, bool video, FsUserDataTrack& d, FormatStr& problems);

// The clock of the once-per-10-seconds "cannot save" warning (monotonic
// microseconds); null goes back to the system's. A seam for tests, as is
// forgetting the last warning.
typedef long long (*ClipSummaryClock)();
void setClipSummaryClock(ClipSummaryClock clock);
void resetClipSummaryWarning();
