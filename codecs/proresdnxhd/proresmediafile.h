// Raw ProRes elementary-stream files as movies (file type 30, "prores";
// encoding 19): coded frames back to back, each starting with its byte size
// and the identifier "icpf". One video track holds one clip whose frames a
// lookup finds by hopping from frame header to frame header (120 frames at
// open, more as requests reach them). Only the first frame's header decides
// detection and the stream's parameters. Writers record frames back to back
// from offset 0. Black frames are stored for eleven picture sizes.
//
// Ownership: the object owns its track, the track embeds its clip, the clip
// holds its lookup by one reference, the lookup holds the file and its
// parser. One object serves any number of readers at once: the lookup's
// index, parser and file handle, and the lengths it sets, change only under
// the lookup's own lock.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/common/rawessencedesc.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "media/mediacoreerror.h"
#include "streams/filebcp.h"

class ProresMediaObj;
class ProresMediaTrackDesc;
class ProresMediaClipDesc;

// The "PRORES" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem proresOpSubsystem;

// The fields of a frame header (bytes 8 to 21) that the reader keeps.
struct ProresFrameHeader {
  static const unsigned kIdentifier = 0x69637066;   // "icpf"
  // The size and identifier before the header, and the fields read.
  static const unsigned kBytesRead = 22;

  // From bytes 8 to 21; the parser stands after the identifier.
  void decode(BitChunkParser& p);

  static MediaChromaSample decodeChroma(unsigned code);
  static MediaVideoScanType decodeScanType(unsigned code);
  static MediaAspectRatio decodeAspectRatio(unsigned code);
  static MediaVideoRate decodeFrameRate(unsigned code);

  uint16_t headerSize = 0;
  uint8_t reserved = 0;
  uint8_t bitstreamVersion = 0;
  uint32_t encoderId = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  MediaChromaSample chroma = chromaNone;
  uint8_t reserved1 = 0;
  MediaVideoScanType scanType = scanUnknown;
  uint8_t reserved2 = 0;
  MediaAspectRatio aspectRatio = aspectUnknown;
  MediaVideoRate videoRate = videoRateUnknown;
};

// A stored black frame: picture size and scan, its size once inflated, and
// the gzip member.
struct ProresBlackFrame {
  unsigned width;
  unsigned height;
  MediaVideoScanType scan;
  unsigned frameSize;
  unsigned char const* data;
  unsigned const* compressedLength;
};

extern ProresBlackFrame const c_proresBlackFrames[11];

// The row for a picture: 720-line requests are progressive whatever scan is
// asked; 576 lines need 25 Hz, 486 and 480 lines 29.97 Hz. Null for none.
ProresBlackFrame const* getProresBlackFrame(unsigned width, unsigned height, MediaVideoScanType scan,
                                            MediaVideoRate rate);

class ProresMediaLookup : public RawEssenceLookup<ProresMediaClipDesc> {
public:
  struct PerSample {
    uint32_t m_size = 0;          // the frame's size field
    uint64_t m_fileOffset = 0;    // of the size field
    unsigned size() const { return m_size; }
    unsigned long long fileOffset() const { return m_fileOffset; }
  };

  // A new lookup with one reference; it indexes up to 120 frames.
  static ProresMediaLookup* create(ProresMediaClipDesc& clip);
  ~ProresMediaLookup() override;

  // Closes the file, not while a scan reads it.
  void close() const override;

  // Indexes on as far as the request needs. Beyond the frames false: the
  // result untouched where the file ends after its last frame, a warning
  // (code 15) naming the damage where something else follows it.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // The summary is ignored: OK.
  OpResult update(MediaOffsetSummary const&) override { return OpResult(); }

  // Hops frame to frame until frame n is indexed (true) or something that
  // is not a whole frame ends the scan (false): the end of the file, a
  // foreign identifier, a size that does not cover the header read or one
  // that runs past the end of the file. The caller holds the lock.
  bool readSamples(DynamicBcp& bcp, long long n) const;
  // The frames the scan found once it has met the end of the frames (and
  // the file has not grown since); else the estimate from the average frame.
  unsigned estimateLength() const;
  // Whether the scan met the end of the frames in the file as it is now.
  bool lengthKnown() const;
  // The average frame size indexed so far, in bits (at most 2^32 - 1); 0
  // with no frame.
  unsigned calculateBitsPerUnit() const;
  void addRecordedFrame(MediaRecordReq const& request);

  unsigned long long getNumEntries() const;
  PerSample getEntry(unsigned long long n) const;

private:
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  typedef VexmarPosix::ScopeLock<Lock> Hold;

  // Where and why the scan stopped when it stopped short of the file's end.
  struct Damage {
    bool found = false;
    unsigned long long frame = 0, offset = 0, fileBytes = 0;
    unsigned claimed = 0;
    char const* why = "";
  };

  explicit ProresMediaLookup(ProresMediaClipDesc& clip);
  // The end offset of the last entry, 0 without one.
  unsigned long long indexedEnd() const;
  // Ends the scan at offset (the file's end, or damage there).
  void endScan(unsigned long long fileBytes, Damage const& damage) const;
  // False for a request beyond the frames, with the damage as its result.
  bool beyondFrames(OpResult& result) const;
  bool lengthKnownLocked() const;

  mutable std::vector<PerSample> m_samples;
  // The file the kept parser reads on a later scan; it outlives the use.
  mutable AutoRefPtr<BasicFileIO> m_scanIo;
  mutable AutoPtr<FileBitChunkParser> m_parser;
  mutable unsigned long long m_endOffset = 0;
  // The last scan met something that is not a frame: a later one starts
  // again after the last frame indexed.
  mutable bool m_ended = false;
  mutable Damage m_damage;
  // Recursive: the lengths the lookup sets ask it for its estimate.
  mutable Lock m_lock;
};

class ProresMediaClipDesc : public RawEssenceClipDesc<ProresMediaObj, ProresMediaTrackDesc, ProresMediaLookup> {
public:
  // A writer's clip.
  explicit ProresMediaClipDesc(ProresMediaTrackDesc& track);
  // A reader's clip from the first frame's header.
  ProresMediaClipDesc(ProresMediaTrackDesc& track, ProresFrameHeader const& header);
  ~ProresMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // Stored black frames for the duration, by the buffer's parameters.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u>, FixedPoint<16u> length, bool) const override {
    return fillStoredBlack(buffer, length);
  }

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool checkParam(MediaClipParam const& param);
  // Raises the clip and edit length to count (sets it when exact); the
  // length in ticks.
  unsigned long long update(unsigned long long count, bool exact);
  // True the first time.
  bool create() { return m_created.first(); }

private:
  void init();

  CodecMediaUtil::OnceFlag m_created;
};

class ProresMediaTrackDesc
    : public RawEssenceTrackDesc<ProresMediaObj, ProresMediaTrackDesc, ProresMediaClipDesc> {
public:
  explicit ProresMediaTrackDesc(ProresMediaObj& obj);
  ProresMediaTrackDesc(ProresMediaObj& obj, ProresFrameHeader const& header);
  ~ProresMediaTrackDesc() override;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // The lookup places each frame and sets the lengths itself.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;

  void update(unsigned long long count, bool exact);
  bool setRate(MediaVideoRate rate, MediaDataType type);
  AutoRefPtr<BasicFileIO> openMediaId();
  // True the first time.
  bool create() { return m_created.first(); }
  ProresMediaClipDesc& getProresClip() { return m_clip; }
  ProresMediaLookup* getNativeLookup() { return m_clip.getNativeLookup(); }

private:
  friend RawEssenceTrackDesc<ProresMediaObj, ProresMediaTrackDesc, ProresMediaClipDesc>;

  ProresMediaClipDesc m_clip;
  CodecMediaUtil::OnceFlag m_created;
};

class ProresMediaObj : public RawEssenceMediaObj<ProresMediaTrackDesc, fileTypeProres> {
public:
  struct OpenAsReader {};
  struct OpenAsWriter {};

  // The memory writer.
  explicit ProresMediaObj(OpenAsWriter);
  ProresMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  ProresMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsReader, ProresFrameHeader const& header);
  ~ProresMediaObj() override;

  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;

  // A reader reports the lookup's estimate, exact once the scan has met the
  // end of the frames; a writer the larger of it and count.
  void update(unsigned long long count);
  void setRate(MediaVideoRate rate);
  // count stored black frames for the buffer's picture.
  OpResult getBlack(unsigned count, MediaSampleBuf& buffer) const;
  unsigned long long size() const { return m_size; }
  ProresMediaTrackDesc* getProresTrack() { return m_track.get(); }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  unsigned long long m_size = 0;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkProresMediaObj();
