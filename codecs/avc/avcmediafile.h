// Raw AVC elementary-stream files as movies (file type 11, "avc"): one video
// track with one clip whose samples are the stream's access units.
//
// A reader recognises the file by its first sequence parameter set (Annex B
// start codes or 4-byte big-endian length prefixes). The clip's lookup
// indexes the stream lazily with the indexing parser: 120 samples when the
// file opens, the rest as requests reach further, and more again when the
// file has grown. An AVC-Intra stream is recognised from its first two
// samples and from then on indexed by arithmetic. Until a walk meets the
// end of the stream the length is an estimate from the file's size (never
// below the samples seen); from then on it is the count, and the movie says
// it is final. Samples that lack the parameter sets their decoder needs are
// read with the last SPS and PPS put back in front of them. A writer
// appends recorded samples back to back; AVC-Intra samples pass through the
// AVC-Intra buffer handler, which adds or strips the 512-byte SPS/PPS block.
//
// A stream indexed as it is read is read from the file once: the walk
// reads through a window of the bytes it read last, and a host's read of a
// sample the walk has just passed is served from there while the file
// still holds it (a stream served under a URL is walked straight).
//
// Ownership: the object owns its track, the track embeds its clip and its
// properties, the clip holds its lookup by one reference, the lookup holds
// the file and the walk's parser, which owns the walk's window. No thread
// of its own. Calls on one object are serialised by its users, except the
// completion of asynchronous reads (readCb), which runs on the I/O
// completion threads: the index guards what that completion reads of it
// with a lock of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "codecs/avc/avcslice.h"
#include "codecs/avc/avcsps.h"
#include "fileio/basicfileio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "foundation/locks.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "media/nativedesc.h"

class EsWalkWindow;
class FileBitChunkParser;
struct P2AvciMode;
class AvcMediaObj;
class AvcMediaTrackDesc;
class AvcMediaClipDesc;

// The picture coding type of MPEG-2 (codecs/mpeg2/mpegnames.h, whose frame-rate
// and chroma enumerations cannot share a unit with the media headers'):
// 0 not yet known, 1 I, 2 P, 3 B, the values of SampleCodingType.
enum MpegPixCoding : uint32_t;

// The "AVC" error subsystem: the media core's codes and texts.
extern MediaCoreOpSubsystem avcOpSubsystem;

// Number of NAL units the lookup traces when a request starts indexing
// ("avcNaluTraceCnt").
extern DebuggerOn avcNaluTraceCnt;
// No IPV metadata in proxy black frames ("avcProxyNoIpvBlack").
extern DebuggerOn avcProxyDisableIpv;
// No sample is marked for SPS/PPS injection ("avcSpsPpsInjectDisable").
extern DebuggerOn avcSpsPpsInjectDisable;
// Samples indexed when a file opens ("avcSamplesAtOpen", 120; 0 counts as
// 1). Tests lower it so that short files cross it.
extern DebuggerOn avcSamplesAtOpen;
// Bytes the walk reads from the file at a time ("avcWalkChunkBytes"; 0:
// the file parser's default). Tests lower it so that start codes and slice
// headers fall across reads.
extern DebuggerOn avcWalkChunkBytes;

// Coded slices: NAL unit types 1 to 5.
bool isVclNalUnit(AvcParse::Nal_unit_type type);

// The sample index of the clip of a raw AVC file.
class AvcMediaLookup : public MediaOffsetLookup {
public:
  enum AvciLayout : uint32_t {
    Undecided = 0,         // not yet looked at
    FixedPlain = 1,        // AVC-Intra, every sample without the SPS/PPS block
    FixedWithSpsPps = 2,   // AVC-Intra, every sample with the block
    Parsed = 3,            // any other stream: every sample comes from the walk
  };
  static constexpr uint32_t kNoInjection = 0xFFFFFFFFu;
  static constexpr int32_t kUnknownTemporalOffset = 4096;
  static constexpr MpegPixCoding kPixNone = static_cast<MpegPixCoding>(0);
  static constexpr MpegPixCoding kPixI = static_cast<MpegPixCoding>(1);
  static constexpr MpegPixCoding kPixP = static_cast<MpegPixCoding>(2);
  static constexpr MpegPixCoding kPixB = static_cast<MpegPixCoding>(3);
  static constexpr uint32_t kUnknownPrefix = 0xFFFFFFFFu;
  static constexpr int32_t kUnknownDisplayOrder = 0x7FFFFFFF;
  // Indexed when the file opens (unless avcSamplesAtOpen says otherwise).
  static constexpr unsigned kSamplesAtOpen = 120;
  // A stream another back end serves (a transport stream's "tsfs:///..."
  // stream) costs a walk of its container to read: opening indexes at least
  // this many samples, and more only while they end within the bytes below
  // (enough for the clip's bit rate); the rest of the samples indexed at
  // open, and the GOP shape and decode delay measured on them, follow when
  // a sample or a statistic is first asked for.
  static constexpr unsigned kServedSamplesAtOpen = 3;
  static constexpr unsigned long long kServedBytesAtOpen = 256 * 1024;
  // Parameter sets up to this size are kept for injection.
  static constexpr unsigned kMaxParameterSetCopy = 256;
  // The bytes of a slice's payload that its header is read from: more than
  // the header fields the walk decodes can take, even when every one of
  // them is coded at its longest.
  static constexpr unsigned kSliceHeadBytes = 128;
  // The largest parameter set that is decoded, and the largest NAL unit a
  // length prefix may announce before the file's first SPS. Slices of any
  // size are walked over.
  static constexpr unsigned kMaxNalLength = 1048576;

  typedef std::shared_ptr<unsigned char[]> Bytes;

  // One indexed sample.
  struct PerSample {
    MpegPixCoding type = kPixNone;   // 0 not yet known, 1 I, 2 P, 3 B
    uint8_t refType = 0;                // 14 IDR I, 10 other I, 11 P and reference B, 1 other B
    uint32_t bytes = 0;                 // of the sample in the file
    uint32_t anchor = 0;                // the last I or P sample before it in decode order
    uint64_t fileOffset = 0;
    int32_t displayOrder = 0;           // not yet normalised
    int32_t temporalOffset = kUnknownTemporalOffset;
    uint32_t spsLength = 0;             // of the parameter sets a read inserts
    uint32_t ppsLength = 0;
    uint32_t spsPpsOffset = 0;          // where in the sample; kNoInjection: nothing
    // What a read puts ahead of the file's bytes from spsPpsOffset on: the
    // sample's first spsPpsOffset bytes (an access unit delimiter), then
    // the SPS and PPS. Shared between samples alike; kept as long as the
    // index, so a placement may point at it.
    Bytes prefix;

    // The size as delivered: the file's bytes and the parameter sets.
    unsigned size() const { return bytes + spsLength + ppsLength; }
    // Whether a read inserts parameter sets, and the prefix's length then.
    bool injects() const { return prefix && spsPpsOffset != kNoInjection && spsPpsOffset <= bytes; }
    unsigned prefixLength() const { return spsPpsOffset + spsLength + ppsLength; }
    // Type and reference type together (none 0/0, I 1/10, P 2/11, B 3/1).
    void set(MpegPixCoding t, unsigned anchorSample);
  };

  // The most bytes of a sample ahead of its insertion point (a start code
  // or length field and an access unit delimiter) that are copied.
  static constexpr unsigned kMaxInjectHead = 16;

  // The pending sample, whose end is not yet known.
  struct NextSample : PerSample {
    bool hasOffset = false;
    uint32_t lastAnchor = 0;   // the most recent I or P sample
    // The parameter sets and head bytes its prefix is made of, if it turns
    // out a key frame that needs them.
    Bytes sps;
    Bytes pps;
    unsigned char head[kMaxInjectHead] = {};

    void setSpsPps(Bytes spsCopy, unsigned spsBytes, Bytes ppsCopy, unsigned ppsBytes);

    void reset(unsigned long long offset);
    // PerSample::set with lastAnchor; I and P then become the last anchor.
    void set(MpegPixCoding t, unsigned index);
    void set(SampleCodingType t, unsigned index);
  };

  // A new lookup with one reference; it indexes the first samples at once.
  static AvcMediaLookup* create(AvcMediaClipDesc& clip);
  ~AvcMediaLookup() override;

  // ---- Overrides of the offset lookup ----
  void close() const override;
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  // Describes the requested sample, indexing as far as needed. False with
  // an OK result past the end; false with warning 15 when the first walk
  // finds no sample in a file that has bytes.
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // Appends one recorded sample at the running end offset.
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  // Takes a writer's offset summary; an intra clip gets the AVC-Intra handler.
  OpResult update(MediaOffsetSummary const& summary) override;

  // ---- The walk ----
  // Walks from the parser's position until more than last samples are
  // indexed (true when a slice was met) or the stream ends (false).
  bool readSamples(DynamicBcp& bcp, long long last) const;
  // Moves to the start of the next NAL unit (after its start code or length
  // field); 0 at the end of the stream or when the framing is out of step.
  unsigned getNextStartCodePrefix(DynamicBcp& bcp, unsigned maxValue) const;
  // Ends the pending sample at offset and starts a new one there.
  void noteOffset(unsigned long long offset, unsigned spsPpsOffset) const;
  // Annex B: the payload bytes of the NAL unit whose payload starts at the
  // parser's position, up to the next start code (a zero_byte before it
  // counted in unless trimZeroByte) or, for the last unit, to the end of the
  // data; the parser does not move. False when neither lies within the
  // search limit (the parser then stands where the search gave up).
  static bool measurePayload(DynamicBcp& bcp, unsigned long long& payload, bool& atEnd, bool trimZeroByte = false);

  // ---- Statistics ----
  // The length that the samples indexed so far suggest for the whole file.
  unsigned estimateLength() const;
  // The length the clip reports: exact once the walk has met the end of
  // the file, and for the AVC-Intra fixed layouts the whole samples the
  // file holds; before that the estimate, but never fewer than the samples
  // indexed plus the one pending, so that a host reading up to the length
  // always reaches the end (where the length becomes exact).
  unsigned long long reportedLength() const;
  unsigned getAvgBitrate(MediaVideoRate rate) const;
  unsigned getNP() const {
    settleOpenIndex();
    return m_numP;
  }
  unsigned getNB() const {
    settleOpenIndex();
    return m_numB;
  }
  unsigned getDecodeDelay() const {
    settleOpenIndex();
    return m_decodeDelay;
  }
  unsigned getNalUnitPrefix() const { return m_nalUnitPrefix; }
  // (level << 16) | profile_idc of the last SPS.
  unsigned getLevelAndProfile() const;
  // The AVC-Intra mode whose fixed layout the file has; null when it is
  // parsed.
  P2AvciMode const* fixedMode() const { return m_avciMode; }
  // Serialises the requests that grow the index (and the lengths they
  // report), so that one object may be shared by any number of readers.
  typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> Lock;
  Lock& lock() const { return m_walkLock; }
  void setNalUnitPrefix(unsigned prefix) { m_nalUnitPrefix = prefix; }
  void setDecodeDelay(unsigned delay) { m_decodeDelay = delay; }

  // ---- Requests ----
  // The temporal offset of display position n (cached); 4096 when unknown.
  int getTemporalOffset(unsigned n) const;
  // The clip's; a clip that still says intra first has three samples indexed.
  SequenceCodingType getSequenceCoding() const;
  void setSequenceCoding(SequenceCodingType coding);
  AvciBufHandler* getAvciBufHandler() const { return m_avciHandler.get(); }
  // Puts a placement's prefix ahead of the bytes read at its chunks. Error
  // 2 when those are not the chunks' bytes; error 1 when the result cannot
  // be made.
  OpResult insertPrefix(MediaSampleDesc const& sample, MediaIoBuf& buf) const;
  OpResult insertPrefix(MediaSampleDesc const& sample, vendrix_OBUF* buf) const;
  // The bytes of the sample's one chunk into buffer when the walk's window
  // still holds them all (the buffer sized as a read of the file sizes it);
  // false otherwise, with nothing done.
  bool readWalked(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const;
  // Appends one record at the running end offset.
  void addRecordedFrame(MediaRecordReq const& request);

  // ---- What the index holds (for diagnostics and tests) ----
  unsigned long long getNumEntries() const { return m_sa.size(); }
  PerSample const& getEntry(unsigned long long i) const { return m_sa[i]; }
  AvciLayout getAvciLayout() const { return m_avciLayout; }
  unsigned long long getEndOffset() const { return m_endOffset; }
  int getMinDisplayOrder() const {
    settleOpenIndex();
    return m_minDisplayOrder;
  }
  // Whether opening left the index it builds, and the statistics measured
  // on it, for the first request.
  bool openIndexPending() const { return m_openIndexPending.load(std::memory_order_acquire); }
  // Whether the last walk reached the end of the stream.
  bool endReached() const { return m_walkEnded; }

private:
  explicit AvcMediaLookup(AvcMediaClipDesc& clip);

  // State of the walk between NAL units. It lasts from walk to walk: a walk
  // stops after the first slice of a picture, and the picture's later
  // slices, met by the next walk, belong to the sample that slice started.
  struct WalkState {
    bool auStarted = false;
    unsigned long long auStart = 0;
    bool haveSps = false;
    bool havePps = false;
    uint32_t injectAt = kNoInjection;
    // The bytes ahead of injectAt when it is past the access unit's start.
    unsigned char head[kMaxInjectHead] = {};
  };
  // The prefix of a key frame with these head bytes and parameter sets:
  // the last one made when it is alike, else a new one.
  Bytes prefixFor(NextSample const& sample) const;

  // Extension of the index: whether the file can be read further, with the
  // parser ready at the place where the last walk stopped.
  bool canReadFurther(MediaAgent agent) const;
  void decideAvciLayout() const;
  // Fixed layouts: whole samples appended by arithmetic up to sample s.
  void extendFixed(unsigned long long s) const;
  void describe(unsigned long long s, MediaPlayReq const& request, MediaSampleDesc& desc) const;
  // One request for sample s with default values; the answer is dropped.
  void lookUp(unsigned long long s) const;
  void appendSample(PerSample const& record) const;
  // The index within a walk's end at end, a file's size that may have come
  // down below samples already indexed (the file cut while open): those
  // samples go, and the one the cut runs through keeps the bytes before it.
  void keepSamplesWithin(unsigned long long end) const;

  // The walk's parts.
  void walkEnded(DynamicBcp& bcp) const;
  // Reads an SPS or PPS, keeping a copy of a small one with its start code
  // or length field; true when its RBSP was extracted and decoded.
  bool readParameterSet(DynamicBcp& bcp, AvcParse::Nal_unit const& nal, unsigned long long nalOffset,
                        unsigned nalLength) const;
  void readSlice(DynamicBcp& bcp, AvcParse::Nal_unit const& nal, unsigned long long nalOffset, unsigned nalLength) const;
  // Annex B: the RBSP of the first bytes of the slice whose payload starts
  // at the parser's position, which does not move.
  bool readSliceHead(DynamicBcp& bcp, AvcParse::Nal_unit const& nal) const;
  // Whether the file holds n more bytes after offset (asks the file again
  // when the size last noted says no).
  bool fileHolds(unsigned long long offset, unsigned long long n) const;
  int displayIndex(AvcParse::Nal_unit const& nal, long long pictureNumber, bool startsSample, bool auStarted) const;
  void classify(AvcParse::Slice_header const& slice, bool idr) const;
  void noteConstruction() const;
  // Builds the index opening left for later and measures its statistics.
  void settleOpenIndex() const;
  char const* path() const;

  AvcMediaClipDesc& m_clip;
  mutable AutoPtr<AvciBufHandler> m_avciHandler;
  mutable AvciLayout m_avciLayout = Undecided;
  mutable P2AvciMode const* m_avciMode = nullptr;
  mutable std::vector<PerSample> m_sa;
  mutable NextSample m_next;
  mutable WalkState m_walk;
  mutable AutoRefPtr<BasicFileIO> m_io;
  mutable AutoPtr<FileBitChunkParser> m_parser;
  // The parser's source, which it owns: the bytes the walk read last (none
  // for a stream served under a URL).
  mutable EsWalkWindow* m_window = nullptr;
  // The handle the parser reads from after the first walk.
  mutable AutoRefPtr<BasicFileIO> m_parserIo;
  mutable unsigned long long m_endOffset = 0;
  // Where the parser stood when the walk reached the end of the stream.
  mutable unsigned long long m_resumeOffset = 0;
  mutable bool m_walkEnded = false;
  // The file's size when the lookup last asked for it.
  mutable unsigned long long m_knownSize = 0;
  mutable Bytes m_spsCopy;
  mutable uint32_t m_spsCopyLength = 0;
  mutable Bytes m_ppsCopy;
  mutable uint32_t m_ppsCopyLength = 0;
  // The prefix made last and what it was made of.
  mutable Bytes m_lastPrefix;
  mutable NextSample m_lastPrefixOf;
  // The prefixes of samples a cut file took from the index: a placement
  // handed out before may still point at one.
  mutable std::vector<Bytes> m_cutPrefixes;
  mutable AvcParse::Seq_parameter_set_rbsp m_sps;
  mutable AvcParse::Pic_parameter_set_rbsp m_pps;
  mutable uint32_t m_numP = 0;
  mutable uint32_t m_numB = 0;
  mutable uint32_t m_nalUnitPrefix = kUnknownPrefix;
  mutable uint32_t m_decodeDelay = 0;
  mutable unsigned long long m_nextNalEnd = 0;
  // The bytes of the start code or length field before the NAL unit found
  // last.
  mutable unsigned m_prefixBytes = 4;
  mutable uint32_t m_traceCount = 0;
  mutable int32_t m_minDisplayOrder = kUnknownDisplayOrder;
  // Set while the index of the samples opening indexes is still to be
  // built (a served stream).
  mutable std::atomic<bool> m_openIndexPending{false};
  mutable bool m_pictureOpen = false;
  mutable int32_t m_idrDisplayBase = 0;
  mutable int32_t m_lastPicOrder = 0;
  mutable AvcParse::Slice_header m_slices[2];
  // The RBSP of the slice header being read, reused slice after slice.
  mutable AvcParse::Nal_unit::Payload m_sliceRbsp;
  mutable unsigned m_curSlice = 0;
  mutable std::atomic<uint32_t> m_obufSource{0};
  // Guards the growth of m_sa against injections on completion threads.
  mutable VexmarPosix::JMutex m_indexLock;
  // Held by every request that may walk (see lock()); taken before
  // m_indexLock, never after it.
  mutable Lock m_walkLock;
};

// The one clip of the one video track.
class AvcMediaClipDesc : public NativeClipDesc<AvcMediaObj, AvcMediaTrackDesc, AvcMediaLookup> {
public:
  // A reader's clip, from the stream's first SPS.
  AvcMediaClipDesc(AvcMediaTrackDesc& track, AvcParse::Seq_parameter_set_rbsp const& sps);
  // A writer's clip; setParam gives it its values.
  explicit AvcMediaClipDesc(AvcMediaTrackDesc& track);
  ~AvcMediaClipDesc() override;

  OpResult setParam(MediaClipParam const& param) override;
  // Only one edit: the count is not changed.
  void setNumEdits(unsigned count) override;
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit; }
  unsigned indexOf() const override { return 0; }
  bool fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
            bool flag) const override;
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> start, FixedPoint<16u> duration, bool flag) const override;
  // A repeated AVC picture is a black one.
  bool fillFwdRepeat(MediaSampleBuf& buffer) const override;
  bool fillBakRepeat(MediaSampleBuf& buffer) const override;

  // True the first time, false afterwards.
  bool create();
  // The length grows to length (or is set, when forced); the clip's ticks.
  unsigned long long update(unsigned long long length, bool force);

  // Video whose sample rate matches its video rate within a thousandth.
  static bool checkParam(MediaClipParam const& param);
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bits, unsigned channels);
  // The frame rate of the SPS's VUI timing, time_scale / (2 x
  // num_units_in_tick) whatever fixed_frame_rate_flag says; 30000/1001
  // without timing.
  static FixedPoint<16u> detectFrameRate(AvcParse::Seq_parameter_set_rbsp const& sps);
  static MediaVideoRate detectVideoRate(AvcParse::Seq_parameter_set_rbsp const& sps);
  static MediaVideoScanType detectVideoScanType(AvcParse::Seq_parameter_set_rbsp const& sps);
  // The clip clock of a rate as a reader sets it (25 Hz: 600 over 24);
  // false for rates outside 1 to 8.
  static bool clockOf(MediaVideoRate rate, unsigned& sampleRate, unsigned& ticks);

private:
  void setPictureFromSps(AvcParse::Seq_parameter_set_rbsp const& sps);

  MediaEditDesc edit;
  bool created = false;
};

// The five properties the lookup measures.
class AvcMediaProperties : public MediaPropertyVector {
public:
  explicit AvcMediaProperties(AvcMediaTrackDesc& track);
  ~AvcMediaProperties() override;
  using MediaPropertyVector::get;

  // Replaces the property of the same id; warning 2 for any other id.
  OpResult set(MediaProperty const& property) override;
};

class AvcMediaTrackDesc : public NativeTrackDesc<AvcMediaObj> {
public:
  // A writer's track.
  explicit AvcMediaTrackDesc(AvcMediaObj& obj);
  // A reader's track, from the stream's first SPS.
  AvcMediaTrackDesc(AvcMediaObj& obj, AvcParse::Seq_parameter_set_rbsp const& sps);
  ~AvcMediaTrackDesc() override;
  using MediaTrackDesc::createClip;

  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  // A copy's clip: the source's first frames decide whether the copy takes
  // the fixed AVC-Intra layout (frames of a class's sizes) or is written as
  // variable-size AVC, and whether every frame keeps its SPS/PPS block.
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  OpResult setParam(MediaTrackDesc const& other) override;
  OpResult setParam(MediaClipParam const& param) override;
  unsigned getNumClips() const override { return 1; }
  MediaClipDesc* getClip(unsigned) override { return &clip; }
  MediaClipDesc const* getClip(unsigned) const override { return &clip; }
  unsigned indexOf() const override { return 0; }
  // Refreshed from the lookup: ids 5, 6 and 12 once, 14 and 15 every call.
  MediaPropertyList const* getProperties() const override;

  bool create();
  AvcMediaLookup* getAvcLookup() { return clip.getNativeLookup(); }
  AvcMediaLookup const* getAvcLookup() const { return clip.getNativeLookup(); }
  AvcMediaClipDesc& getAvcClip() { return clip; }
  bool setRate(MediaVideoRate rate, MediaDataType type);
  // The track's length from the clip's update, in the movie's units.
  void update(MediaMovieDesc& movie, unsigned long long length, bool force);
  // The object's first media file, opened for reading for the null agent.
  AutoRefPtr<BasicFileIO> openMediaId();
  // The clip's picture: data type, width and height of the track.
  void setPicture(MediaDataType type, unsigned width, unsigned height);

private:
  // The sizes of a copy's first source frames while its clip is made (0:
  // no such frame); both 0 when the clip is made from parameters alone.
  struct SourceFrames {
    unsigned sizes[2] = {0, 0};
    bool known() const { return sizes[0] != 0; }
  };

  AvcMediaClipDesc clip;
  SourceFrames sourceFrames;
  mutable AvcMediaProperties properties;
  bool created = false;
  mutable bool propertiesFilled = false;
};

class AvcMediaObj : public MediaObj {
public:
  // Selects the writer constructors.
  struct OpenAsWriter {};

  // A reader over the file whose first SPS is sps.
  AvcMediaObj(AutoRefPtr<BasicFileIO> file, AvcParse::Seq_parameter_set_rbsp const& sps);
  // A writer over the file.
  AvcMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter);
  // A writer held in memory.
  explicit AvcMediaObj(OpenAsWriter);
  ~AvcMediaObj() override;
  using MediaObj::createTrack;
  using MediaObj::getTrack;
  using MediaObj::release;

  MediaMovieDesc& getDesc() override { return desc; }
  MediaMovieDesc const& getDesc() const override { return desc; }
  unsigned getNumTracks() const override { return numTracks; }
  MediaTrackDesc const* getTrack(unsigned) const override { return track.get(); }
  MediaTrackDesc* getTrack(unsigned) override { return track.get(); }
  // One video track, once; warning 1 "unable to create track" otherwise.
  MediaTrackDesc* createTrack(MediaClipParam const& param, OpResult& result) override;
  bool mediaInHeader() const override { return true; }
  // Samples marked by the lookup arrive with their SPS and PPS in front.
  OpResult vaRead(MediaReadReq const& request) const override;
  // As vaRead; the stored bytes of a sample the index walk has just passed
  // come from the walk's window, any others from the file.
  OpResult vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const override;
  // AVC-Intra samples pass through the lookup's buffer handler.
  OpResult vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  OpResult vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  // Stopping a recording in which a frame was refused removes the file: a
  // failed copy leaves no file (nor one with a hole where the frame was).
  OpResult setRecording(bool on) override;
  // Video and unknown data: {11}; nothing for audio.
  void getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const override;
  // A reader's length once it is the count: a walk met the end of the
  // stream, or the AVC-Intra fixed layout places every sample the file
  // holds; false (all ones) while the length is an estimate, and for a
  // writer.
  bool getFinalFrameLength(unsigned long long& length) const override;
  virtual MediaFileType getType() const { return fileTypeAvc; }
  virtual bool mediaIoAllowed() const { return true; }

  // The file's size when the object was made.
  unsigned long long size() const { return fileSize; }
  bool setRate(MediaVideoRate rate);
  // The track's and movie's length: the lookup's estimate unless forced.
  void update(unsigned long long length, bool force);
  AvcMediaTrackDesc* getAvcTrack() { return track.get(); }
  AvcMediaTrackDesc const* getAvcTrack() const { return track.get(); }
  // count black frames of the buffer's clip.
  OpResult getBlack(unsigned count, MediaSampleBuf& buffer) const;
  // Completion of a marked asynchronous read, on an I/O completion thread.
  bool readCb(BasicIOTypes::ReadNotify const& notice);

  // The registered entry points.
  static MediaObj* openReader(AutoRefPtr<BasicFileIO> file, OpResult& result);
  static MediaObj* openFileWriter(char const* path, OpResult& result, MediaContainment containment,
                                  MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                  char const* style);
  static MediaObj* openMemWriter(MediaFileType type, OpResult& result);

private:
  AvcMediaLookup const* findLookup() const;

  PrivMovieDesc<AvcMediaObj> desc;
  unsigned long long fileSize = 0;
  unsigned numTracks = 0;
  std::atomic<bool> writeRefused{false};
  AutoPtr<AvcMediaTrackDesc> track;
  // Goes first when the object dies, so that no completion reaches a
  // track that is being deleted.
  AutoPtr<BridgeAnchor<AvcMediaObj, BasicIOTypes::ReadNotify const&, bool>> readAnchor;
};

// Keeps this format in a static link (copier/formatlinks.cc calls every
// format's).
void forceLinkAvcMediaObj();
