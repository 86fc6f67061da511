// Raw MPEG-4 visual elementary streams as movies (file type 10, "m4v";
// encoding 4): one video track holding one clip whose samples are the
// stream's video object planes.
//
// The file has no index: the lookup scans the start codes lazily (61 samples
// at open, then as far as each request needs, and on again when the file has
// grown) and keeps compact per-sample records. A writer records frames back
// to back from offset 0; headers are in the file only when the frames carry
// them. Black frames are encoded anew at every call (sequence header, group
// of VOP and one black I-VOP).
//
// Ownership: the object owns its track, the track embeds its clip, the clip
// holds its lookup by one reference, the lookup holds the file and its
// parser.
//
// Threads: one object serves any number of readers at once. The scan state
// is shared by every request, so the object's lock, recursive, is held
// while the lookup scans or answers, while a writer records and while the
// lengths are brought up to date.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/mpeg4/mpeg4parse.h"
#include "codecs/common/rawessencedesc.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/locks.h"
#include "foundation/msgclamp.h"
#include "media/mediacoreerror.h"
#include "mediaproperty.h"
#include "streams/filebcp.h"

class Mpeg4MediaObj;
class Mpeg4MediaTrackDesc;
class Mpeg4MediaClipDesc;

// The "MPEG4" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem mpeg4OpSubsystem;

class Mpeg4MediaLookup : public RawEssenceLookup<Mpeg4MediaClipDesc> {
public:
  // One sample: file offset, coding type and anchor distance in one 64-bit
  // word (offsets below 2^54), the full 32-bit size, the time sequence.
  class PerSample {
  public:
    void reset(unsigned long long offset) {
      m_word = offset & kOffsetMask;
      m_size = 0;
      m_time = 0;
    }
    SampleCodingType type() const { return static_cast<SampleCodingType>(m_word >> kTypeShift & 3u); }
    unsigned size() const { return m_size; }
    void setSize(unsigned n) { m_size = n; }
    unsigned long long anchor(unsigned long long n) const { return n - (m_word >> kAnchorShift); }
    unsigned timecode() const { return m_time; }
    unsigned long long fileOffset() const { return m_word & kOffsetMask; }
    unsigned long long endOffset() const { return fileOffset() + m_size; }
    void set(SampleCodingType t, unsigned distance) {
      uint64_t d = distance < 255 ? distance : 255;
      m_word = (m_word & kOffsetMask) | (static_cast<uint64_t>(t) & 3u) << kTypeShift | d << kAnchorShift;
    }

  protected:
    static constexpr unsigned kTypeShift = 54;
    static constexpr unsigned kAnchorShift = 56;
    static constexpr uint64_t kOffsetMask = (uint64_t(1) << kTypeShift) - 1;

    uint64_t m_word = 0;
    uint32_t m_size = 0;
    uint32_t m_time = 0;
  };

  // The sample the scan is assembling.
  class NextSample : public PerSample {
  public:
    void reset(unsigned long long offset) {
      PerSample::reset(offset);
      m_hasOffset = true;
    }
    bool hasOffset() const { return m_hasOffset; }
    void setTimecode(unsigned t) { m_time = t; }
    // The anchor distance from the last I or P sample (which an I or P
    // sample then becomes).
    void set(SampleCodingType t, unsigned n);
    void set(Mpeg4Parse::Mp4VopCodingType v, unsigned n);
    PerSample const& sample() const { return *this; }

  private:
    bool m_hasOffset = false;
    unsigned m_lastAnchor = 0;
  };

  // A new lookup with one reference; it indexes the first 61 samples.
  static Mpeg4MediaLookup* create(Mpeg4MediaClipDesc& clip);
  ~Mpeg4MediaLookup() override;

  // Scans on as far as the request needs; false with an OK result beyond
  // the end of the data (or while the file cannot be scanned).
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Appends one recorded frame after the ones before it; always true.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // Refused: the samples are scanned or recorded (warning, code 1).
  OpResult update(MediaOffsetSummary const& summary) override;

  // The sample count of the whole file as far as can be judged without
  // scanning it: exact once a scan has met the end of the data (and for a
  // writer), never fewer than the samples seen before that, so that a
  // reader going up to the length meets the end.
  unsigned estimateLength() const;
  SequenceCodingType getSequenceCoding() const;
  unsigned getNP() const { return m_np; }
  unsigned getNB() const { return m_nb; }
  Mpeg4Parse::VisualObjectSequence const& visualObjectSequence() const { return m_vos; }
  Mpeg4Parse::VideoObjectLayer const& videoObjectLayer() const { return m_vos.videoObjectLayer(); }
  void noteOffset(unsigned long long offset) const;
  unsigned getVopTimeSeq(Mpeg4Parse::VideoObjectPlane const& vop, unsigned n) const;
  MediaTimecode getTc(unsigned long long n) const;
  void addRecordedFrame(MediaRecordReq const& request);

  unsigned long long getNumEntries() const { return m_sa.size(); }
  PerSample const& getEntry(unsigned long long n) const { return m_sa[n]; }

private:
  explicit Mpeg4MediaLookup(Mpeg4MediaClipDesc& clip);
  // Scans until sample n is in the table or the data ends; whether this
  // call indexed a VOP.
  bool scan(unsigned long long n, MediaAgent agent) const;
  void onSequence(BitChunkParser& p, long long at) const;
  bool onVop(BitChunkParser& p, long long at) const;
  void findGopShape();

  mutable std::vector<PerSample> m_sa;
  mutable NextSample m_next;
  // The file the kept parser reads on a resumed scan; it outlives the use.
  mutable AutoRefPtr<BasicFileIO> m_scanIo;
  mutable AutoPtr<FileBitChunkParser> m_parser;
  mutable unsigned long long m_scanExtent = 0;
  // The last scan reached the end of the data: a resumed scan starts again
  // where a start code split by that end could begin.
  mutable bool m_atEnd = false;
  mutable unsigned long long m_resumeOffset = 0;
  mutable bool m_scanning = false;
  mutable Mpeg4Parse::VisualObjectSequence m_vos;
  mutable Mpeg4Parse::GroupOfVop m_gov;
  unsigned m_np = 0;
  unsigned m_nb = 0;
  // The time base of the last I, P or S-VOP and of the one before, in ticks.
  mutable unsigned m_timeBase = 0;
  mutable unsigned m_prevTimeBase = 0;
  mutable MsgClamp m_clamp;
};

// PPictCount and BPictCount, in that order, both from 0.
class Mpeg4MediaProperties : public MediaPropertyVector {
public:
  explicit Mpeg4MediaProperties(Mpeg4MediaTrackDesc& track);
  ~Mpeg4MediaProperties() override;
  using MediaPropertyVector::get;

  // Takes the value of an entry of the same name; a warning (code 2) for
  // any other name.
  OpResult set(MediaProperty const& property) override;
};

class Mpeg4MediaClipDesc : public RawEssenceClipDesc<Mpeg4MediaObj, Mpeg4MediaTrackDesc, Mpeg4MediaLookup> {
public:
  // A writer's clip.
  explicit Mpeg4MediaClipDesc(Mpeg4MediaTrackDesc& track);
  // A reader's clip, from the stream's sequence header.
  Mpeg4MediaClipDesc(Mpeg4MediaTrackDesc& track, Mpeg4Parse::VisualObjectSequence const& vos);
  ~Mpeg4MediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // One frame only (duration / ticks per sample must be 1): a new sequence
  // header, a group of VOP and one black I-VOP, padded to 4 bytes.
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> duration, bool flag) const override;
  // 1152 zero bytes.
  bool fillFwdRepeat(MediaSampleBuf& buffer) const override;
  bool fillBakRepeat(MediaSampleBuf& buffer) const override { return fillFwdRepeat(buffer); }

  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool checkParam(MediaClipParam const& param);
  // Raises the edit and clip length to count (sets it when final); the
  // length in ticks.
  unsigned long long update(unsigned long long count, bool final);
  // The encoded chunks into the buffer, padded with zeros to 4 bytes.
  bool copy(MediaSampleBuf& buffer, DataChunk const* chunks) const;
  // The sequence coding as stored, without asking the lookup.
  SequenceCodingType storedSequenceCoding() const { return MediaClipDesc::getSequenceCoding(); }
};

class Mpeg4MediaTrackDesc : public RawEssenceTrackDesc<Mpeg4MediaObj, Mpeg4MediaTrackDesc, Mpeg4MediaClipDesc> {
public:
  // A writer's track: video, with an empty clip.
  explicit Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj);
  Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj, MediaClipParam const& param);
  // A reader's track from the stream's sequence header.
  Mpeg4MediaTrackDesc(Mpeg4MediaObj& obj, Mpeg4Parse::VisualObjectSequence const& vos);
  ~Mpeg4MediaTrackDesc() override;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // PPictCount and BPictCount of the lookup's opening scan, filled once.
  MediaPropertyList const* getProperties() const override;
  // The lookup places each frame and sets the lengths itself.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;

  // The track's length, in the movie's units, from the clip's update.
  void update(MediaMovieDesc& desc, unsigned long long count, bool final);
  Mpeg4MediaLookup* getNativeLookup() { return m_clip.getNativeLookup(); }
  Mpeg4MediaLookup const* getNativeLookup() const { return m_clip.getNativeLookup(); }
  Mpeg4MediaClipDesc& getMpeg4Clip() { return m_clip; }
  bool setStd(MediaVideoRate rate, MediaDataType type);
  AutoRefPtr<BasicFileIO> openMediaId();

private:
  friend RawEssenceTrackDesc<Mpeg4MediaObj, Mpeg4MediaTrackDesc, Mpeg4MediaClipDesc>;

  Mpeg4MediaClipDesc m_clip;
  mutable Mpeg4MediaProperties m_props;
  mutable bool m_propsFilled = false;
};

class Mpeg4MediaObj : public RawEssenceMediaObj<Mpeg4MediaTrackDesc, fileTypeM4v> {
public:
  using Lock = VexmarPosix::JMultiLock<VexmarPosix::JMutex>;
  using Hold = VexmarPosix::ScopeLock<Lock>;

  // The memory writer.
  Mpeg4MediaObj();
  // A file writer.
  explicit Mpeg4MediaObj(AutoRefPtr<BasicFileIO> file);
  // A reader over the stream whose sequence header was found.
  Mpeg4MediaObj(AutoRefPtr<BasicFileIO> file, Mpeg4Parse::VisualObjectSequence const& vos);
  ~Mpeg4MediaObj() override;
  using MediaObj::close;

  // Refreshes the length from the lookup's estimate first.
  unsigned long long getVersion() const override;
  unsigned getState() const override { return 1; }
  // One video track, once, on a writer ("unable to create track").
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  virtual bool seek(unsigned) { return false; }

  // The track and movie length from count, raised to the lookup's estimate
  // unless final.
  void update(unsigned long long count, bool final);
  AutoRefPtr<BasicFileIO> openSelf() const;
  Mpeg4MediaTrackDesc* getMpeg4Track() { return m_track.get(); }
  Lock& getLock() const { return m_lock; }

  // The registered entry points; a returned object holds the opener's
  // reference and the one of the cache of open objects.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  MediaIdRec* m_mediaId = nullptr;
  // Made before the track, whose lookup scans under it.
  mutable Lock m_lock;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkMpeg4MediaObj();
