// MPEG-2 video elementary streams as movies (file type 9): one video track
// with one clip whose samples are the coded pictures, in stored (coded)
// order. The file is the media; everything the movie reports comes from
// the stream's first sequence header and from the pictures indexed so far.
//
// A reader indexes its stream lazily: opening indexes through picture 59,
// later requests go on where the last one stopped. Each picture's record
// keeps its offset, size, coding type, the anchor picture it follows, its
// display order and temporal offset. The first pictures also give the GOP
// structure, and the first 30 pictures' SMPTE 328M user data the size of
// the ancillary data and the VBI lines it carries. Until a walk meets the
// end of the data the length is an estimate from the file's size (never
// below the pictures seen); from then on it is the count, and the movie
// says it is final. A writer records the frames handed to it back to back.
// The clip makes black and repeat frames for the stream and validates coded
// frames on request.
//
// A stream indexed as it is read is read from the file once: the walk
// reads through a window of the bytes it read last, and a host's read of a
// picture the walk has just passed is served from there while the file
// still holds it (a stream served under a URL is walked straight).
//
// Ownership: the object owns its track, the track embeds its clip and
// properties, the clip holds its lookup by one reference and owns its
// validation parser, the lookup holds the stream's file and its parser,
// which owns the walk's window.
//
// Threads: one object serves any number of readers at once (a server hands
// the one cached object to all its players). The object's lock, recursive,
// is held while the lookup grows its index or answers from it, while a
// writer records, and while the lengths are brought up to date; no thread
// starts here.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/mpeg2/mpegheaders.h"
#include "codecs/common/rawessencedesc.h"
#include "foundation/autorefptr.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"

class DataChunk;
class EsWalkWindow;
class FileBitChunkParser;
class MediaParser;
class MpegEncode;
class MpegMediaClipDesc;
class MpegMediaObj;
class MpegMediaTrackDesc;

// The picture width a new clip gets (720).
extern DebuggerOn defaultMpegWidth;
// The "MPEG" error subsystem: the media core's texts.
extern MediaCoreOpSubsystem mpegOpSubsystem;

class MpegMediaLookup : public RawEssenceLookup<MpegMediaClipDesc> {
public:
  // The record of one picture.
  class PerSample {
  public:
    PerSample() { reset(0); }
    void reset(unsigned long long offset);
    // A coding of 0 to 3 becomes the type; any other leaves it.
    void set(MpegPixCoding coding, unsigned anchor);
    unsigned type() const { return m_type; }
    unsigned size() const { return m_size; }
    unsigned anchor() const { return m_anchor; }
    unsigned long long fileOffset() const { return m_fileOffset; }
    unsigned displayOrder() const { return m_displayOrder; }
    int temporalOffset() const { return m_temporalOffset; }
    void setSize(unsigned n) { m_size = n; }
    void setDisplayOrder(unsigned n) { m_displayOrder = n; }
    void setTemporalOffset(int n) { m_temporalOffset = n; }

  private:
    uint32_t m_type;
    uint32_t m_size;
    uint32_t m_anchor;   // stored index of the anchor picture before this one
    uint64_t m_fileOffset;
    uint32_t m_displayOrder;
    int32_t m_temporalOffset;
  };

  // The picture being collected.
  class NextSample {
  public:
    void reset(unsigned long long offset) {
      m_hasOffset = true;
      sample.reset(offset);
    }
    bool hasOffset() const { return m_hasOffset; }
    // n: the stored index the picture will have.
    void set(MpegPixCoding coding, unsigned n);
    void set(SampleCodingType coding, unsigned n);

    PerSample sample;

  private:
    bool m_hasOffset = false;
    uint32_t m_lastAnchor = 0;
  };

  static MpegMediaLookup* create(MpegMediaClipDesc& clip, OpResult& result);
  ~MpegMediaLookup() override;

  // The picture whose stored index is the request's sample (the count is
  // not used), indexing as far as needed; false past the pictures.
  bool getMediaOffset(MediaPlayReq const& req, MediaSampleDesc& desc, OpResult& result) const override;
  // Records one written frame at the end of the stream.
  bool addSamples(MediaRecordReq const& req, MediaSampleDesc& desc, OpResult& result) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  bool getAncillarySummary(MediaOffsetSummary& summary, unsigned& lines) const override;

  unsigned addRecordedFrame(MediaRecordReq const& req);
  void noteOffset(unsigned long long offset) const;
  // The pictures the stream holds: exact once the end of the data has been
  // met (and for a writer, which knows what it recorded); before that an
  // estimate from the file's size that never falls short of the pictures
  // seen, so that a reader going up to the length meets the end.
  unsigned estimateLength() const;
  unsigned getNP() const {
    settleGopStructure();
    return m_nP;
  }
  unsigned getNB() const {
    settleGopStructure();
    return m_nB;
  }
  unsigned getDecodeDelay() const {
    settleGopStructure();
    return m_decodeDelay;
  }
  unsigned getLevelAndProfile() const;
  void setSequenceCoding(SequenceCodingType coding) const;
  SequenceCodingType getSequenceCoding() const;
  // Measures the SMPTE 328M ancillary data of one picture's user data.
  bool parsePictUserData(simpleSglList_t const& data) const;

  unsigned long long getNumEntries() const { return m_sa.size(); }
  PerSample const& getEntry(unsigned long long i) const { return m_sa[i]; }
  unsigned getAncSize() const { return m_ancSize; }
  bool isAncSizeFixed() const { return m_ancSizeFixed; }
  unsigned getVbiMask() const { return m_vbiMask; }
  bool endOfData() const { return m_endOfData; }
  // The picture's bytes into buffer when the walk's window still holds
  // them all (the buffer sized as a read of the file sizes it); false
  // otherwise, with nothing done.
  bool readWalked(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const;

private:
  MpegMediaLookup(MpegMediaClipDesc& clip, OpResult& result);
  // The GOP structure from the pictures indexed at construction.
  void learnGopStructure() const;
  // Indexes the pictures the GOP structure is learnt from and learns it,
  // when opening left that for later (under the object's lock).
  void settleGopStructure() const;
  // Parses on until picture n is settled or the data ends; false when the
  // stream cannot be parsed (no file, not grown, not open).
  bool parseTo(unsigned long long n, MediaAgent const& agent, bool& parsed) const;
  void endOfStream(unsigned long long end) const;
  void notePicture(MpegPictHeader const& picture, unsigned long long offset) const;

  mutable std::vector<PerSample> m_sa;
  mutable NextSample m_next;
  // The file the parser reads from (the agent's, after the first request).
  mutable AutoRefPtr<BasicFileIO> m_parseFile;
  mutable FileBitChunkParser* m_parser = nullptr;
  // The parser's source, which it owns: the bytes the walk read last.
  mutable EsWalkWindow* m_window = nullptr;
  mutable uint64_t m_size = 0;
  // The file's size when the walk last started (the index grows to fit it).
  mutable uint64_t m_walkSize = 0;
  mutable MpegSeqHeader m_seqHeader;
  mutable unsigned m_nP = 0;
  mutable unsigned m_nB = 0;
  mutable unsigned m_decodeDelay = 0;
  // Whether the GOP structure is still to be learnt.
  mutable bool m_gopPending = false;
  mutable bool m_closedGop = true;
  mutable bool m_endOfData = false;
  mutable int m_userDataCount = 0;
  mutable bool m_ancSizeFixed = true;
  mutable unsigned m_ancSize = 0;
  mutable unsigned m_vbiMask = 0;
  // User data is taken right after a picture header only.
  mutable bool m_userDataAllowed = false;
};

class MpegMediaProperties : public MediaPropertyVector {
public:
  explicit MpegMediaProperties(MpegMediaTrackDesc& track);
  ~MpegMediaProperties() override;
  using MediaPropertyVector::get;
  // Replaces the held property of the same name; a warning (code 2) for
  // any other.
  OpResult set(MediaProperty const& p) override;

private:
  MpegMediaTrackDesc& m_track;
};

class MpegMediaClipDesc : public RawEssenceClipDesc<MpegMediaObj, MpegMediaTrackDesc, MpegMediaLookup> {
public:
  // A reader's clip, from the stream's sequence header.
  MpegMediaClipDesc(MpegMediaTrackDesc& track, MpegSeqHeader const& header);
  // A writer's empty clip.
  explicit MpegMediaClipDesc(MpegMediaTrackDesc& track);
  ~MpegMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // One coded black frame; the length must be one frame.
  bool fillBlack(MediaSampleBuf& buf, FixedPoint<16u> start, FixedPoint<16u> length, bool flag) const override;
  bool fillFwdRepeat(MediaSampleBuf& buf) const override;
  bool fillBakRepeat(MediaSampleBuf& buf) const override;
  // The report of one coded frame under mediaValidate; null when there is
  // nothing to report.
  AutoPtr<char> validate(vendrix_OBUF* frame) const override;
  AutoPtr<char> validate(MediaIoBuf const& frame) const override;

  static bool checkParam(MediaClipParam const& param);
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);

  // The clip's length after count more pictures are known (or exactly
  // count when force); the clip's ticks.
  unsigned long long update(unsigned long long count, bool force);
  bool initEncoder(MpegEncode& enc) const;
  // The chunks' bytes into buf, padded with zeros to a multiple of 4.
  bool copy(MediaSampleBuf& buf, DataChunk const* chunks) const;
  AutoPtr<char> validateInternal() const;
  void makeLookup();

private:
  bool fillRepeat(MediaSampleBuf& buf, MpegParseTypes::MbTypeFlags flags) const;

  mutable MediaParser* m_validationParser = nullptr;
};

class MpegMediaTrackDesc : public RawEssenceTrackDesc<MpegMediaObj, MpegMediaTrackDesc, MpegMediaClipDesc> {
public:
  // A reader's track from the stream's sequence header.
  MpegMediaTrackDesc(MpegMediaObj& obj, MpegSeqHeader const& header);
  // A writer's video track with an empty clip.
  explicit MpegMediaTrackDesc(MpegMediaObj& obj);
  MpegMediaTrackDesc(MpegMediaObj& obj, MediaClipParam const& param);
  ~MpegMediaTrackDesc() override;
  using NativeTrackDesc<MpegMediaObj>::setParam;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // The lookup's GOP structure, profile and level on the first call.
  MediaPropertyList const* getProperties() const override;
  // The lookup places each frame and sets the lengths itself: the
  // framework's own growth would count each frame twice.
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;

  AutoRefPtr<BasicFileIO> openMediaId(OpResult& result);
  MpegMediaLookup* getMpegLookup() { return m_clip.getNativeLookup(); }
  MpegMediaClipDesc& getMpegClip() { return m_clip; }
  bool setStd(MediaVideoRate rate, MediaDataType type);
  // The track's length from the clip's update, in the movie's units.
  unsigned update(MediaMovieDesc& movie, unsigned long long count, bool force);

private:
  friend RawEssenceTrackDesc<MpegMediaObj, MpegMediaTrackDesc, MpegMediaClipDesc>;

  MpegMediaClipDesc m_clip;
  mutable MpegMediaProperties m_properties;
  mutable bool m_propertiesFilled = false;
};

class MpegMediaObj : public RawEssenceMediaObj<MpegMediaTrackDesc, fileTypeM2v> {
public:
  using Lock = VexmarPosix::JMultiLock<VexmarPosix::JMutex>;
  using Hold = VexmarPosix::ScopeLock<Lock>;

  // A reader of the stream whose first sequence header is header.
  MpegMediaObj(AutoRefPtr<BasicFileIO> file, MpegSeqHeader const& header);
  // A writer, over file or (without one) in memory.
  explicit MpegMediaObj(AutoRefPtr<BasicFileIO> file);
  ~MpegMediaObj() override;
  using MediaObj::release;

  // Brings the length up to date first.
  unsigned long long getVersion() const override;
  unsigned getState() const override { return shareableState; }
  // A picture the index walk has just passed comes from the walk's window,
  // any other from the file.
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  // One video track, once, on a writer.
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  OpResult close(MediaIdRec* id, MediaAgent agent) const override;
  // A reader's length once a walk has met the end of the stream; false
  // (all ones) while the length is an estimate, and for a writer.
  bool getFinalFrameLength(unsigned long long& length) const override;
  virtual bool seek(unsigned) { return false; }

  // The track's and the movie's length after count pictures (an estimate
  // unless final).
  void update(unsigned count, bool final);
  MpegMediaTrackDesc* getMpegTrack() const { return m_track.get(); }
  Lock& getLock() const { return m_lock; }

  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice, char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

  // The rates of a frame_rate_code: video rate, clip sample rate and ticks
  // per sample; a code outside 1 to 8 gives none.
  struct RateRow {
    MediaVideoRate videoRate;
    unsigned sampleRate;
    unsigned ticksPerSample;
  };
  static RateRow rateOf(unsigned frameRateCode);

private:
  MediaIdRec* m_mediaId = nullptr;
  // Made before the track, whose lookup indexes under it.
  mutable Lock m_lock;
};

// Stores the GOP structure of any track as its P- and B-picture counts.
bool setGopStructure(MediaTrackDesc& track, unsigned char nP, unsigned char nB);
bool getGopStructure(MediaTrackDesc& track, unsigned char& nP, unsigned char& nB);

// Keeps this format in a static link.
void forceLinkMpegMediaObj();
