// The essence lookup of an MXF clip: on read it turns a play request into
// the file offset, size and facts of the clip's samples, from the stream's
// indexer; on write it reserves edit units for recorded samples, writes them
// once their offsets are known (the write-request queue below), and builds
// the clip's descriptor and labels in the header metadata.
//
// MxfMediaLookup is the base of every essence kind. Its factories choose the
// kind for a clip from decision tables and never fail: a clip that no kind
// serves gets an MxfNullMediaLookup, whose reads and writes fail.
//
// Lock order: the stream indexer's lock, then wrReqLock, then the media
// object's lock. The queue's offset events arrive under the indexer's lock.
#pragma once

#include <cstdint>
#include <vector>

#include "fileio/basicio.h"
#include "foundation/autoptr.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedpoint.h"
#include "foundation/locks.h"
#include "foundation/opresult.h"
#include "foundation/debugger.h"
#include "foundation/genericid.h"
#include "media/essencetracker.h"
#include "media/mediafilelist.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mxf/values/mxfelemid.h"
#include "mxf/lookups/mxfclipdesc.h"
#include "mxf/lookups/mxfplacememo.h"
#include "mxf/values/mxfrational.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/klv/mxftypes.h"

class AvciBufHandler;
class MxfFileDescNode;
class MxfGenericPkgNode;
class MxfIndexer;
class MxfSourceClipNode;
struct MxfTrackSet;

// Notes of the lookups: "MXF" subsystem, source "mxflookup".
OpResult mxfLookupNote(OpResult::Type type, int code, char const* function, unsigned line,
                       char const* text = nullptr);
// A refused record of the clip's track: the note names the file, the
// track and its essence, then why.
OpResult mxfRecordRefusal(MxfClipDesc const* clip, int code, char const* function, unsigned line, char const* why);

// Debug variables of the lookups: any bit of mxfPadAvciAudio pads AVC-Intra
// audio when written; mogXdcamProxy (default 1) selects the proxy form of
// MPEG-4 visual descriptors.
extern DebuggerOn mxfPadAvciAudio;
extern DebuggerOn mogXdcamProxy;

class MxfMediaLookup : public MediaOffsetLookup {
public:
  class WriteReq;

  // Reading form: the clip, its descriptor and the container label that
  // chose the kind. Writing form: the clip; the essence tracker records.
  MxfMediaLookup(MxfClipDesc& clip, MxfFileDescNode const& desc, MxfTypes::KnownLabel label);
  explicit MxfMediaLookup(MxfClipDesc& clip);
  ~MxfMediaLookup() override;

  // ---- Framework slots ----
  MediaClipDesc* getClip() override;
  MediaClipDesc const* getClip() const override;
  unsigned long long getBaseOffset() const override;
  unsigned getFixedSize() const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  bool getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const override;
  // The clip's placement of a request through a kind that keeps its
  // answers (a MediaClipDesc::KeptPlace, told to the clip when the kind
  // says so with keepsPlaces): the kept answer, or the clip's general
  // placement when there is none.
  static bool placeKept(MediaOffsetLookup const& lookup, MediaPlayReq const& request, MediaSampleInMovie& where,
                        OpResult& result);
  bool keepsPlaces() const { return keepsPlaces_; }
  OpResult adviseLookAhead(MediaPlayReq const& request, bool flag, vendrix_obAllocationId_t allocation) override;
  // The per-kind record entry; the base adds nothing (success, false).
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  OpResult update(MediaOffsetSummary const& summary) override;
  MediaOffsetSummary getSummary() const override;

  // ---- The lookup's own slots ----
  virtual bool durationUpdateCb(MxfTypes::DurationUpdateEvent const& event);
  virtual bool isPrewrapped() const;
  virtual MxfTypes::Rational getPreferredRate() const;
  virtual GenericUmid getSrcPkgUmid() const;
  virtual AvciBufHandler* getAvciBufHandler();
  // Headers a written sample gets ahead of the caller's bytes (those its
  // source kept apart from the essence, which this container must carry
  // in the stream), as addSamples sized it; false, bytes untouched, when
  // none. Each sample is answered once.
  virtual bool takeLeadingBytes(MediaSampleInMovie const& sample, std::vector<unsigned char>& bytes);
  // The source's stream headers (MediaOffsetLookup::getStreamHeaders), for
  // a kind that carries them in its stream; the base keeps none.
  virtual void takeStreamHeaders(std::vector<unsigned char> headers);
  virtual void notifyWrite(MediaSampleInMovie const& sample);
  // The per-kind offset search: readKl true for a sample read, false for
  // frame information only.
  virtual bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                              OpResult& result) const = 0;
  // A sample with a provisional (negative) offset, from the media object.
  // True: the lookup took the descriptor (kept until the sample's offset is
  // final, or written). False: it did not (no pending request for the
  // offset, one that holds bytes already, or a failed write), and the
  // caller frees it and fails the write. A synchronous buffer is only
  // copied.
  virtual bool write(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  virtual bool write(MediaSampleInMovie const& sample, MediaIoBuf const& buffer);
  virtual OpResult init() = 0;
  virtual OpResult setDecodeBitrate();
  virtual bool assemblyDone() = 0;
  virtual OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) = 0;
  virtual OpResult updateKlv(MxfClipDesc& clip) const;
  virtual OpResult createComplete() = 0;
  virtual bool isVbe() const;
  virtual void releaseKlv();
  virtual OpResult updateParam() const;
  virtual void setRecordingExternalMxf(bool on) const;
  virtual void flushExternalMxf(bool block);
  virtual void closeExternalMxf(MediaAgent agent) const;
  virtual unsigned long long getIndexDuration() const;
  // The samples edit unit eu holds fewer than its cadence says: the last
  // element of a file whose sound ends inside its last picture. 0 for
  // lookups whose edit units are what the cadence says.
  virtual unsigned long long unitShortfall(unsigned long long eu) const;
  virtual void close(MediaAgent agent) const;
  virtual void setSequenceCoding(SequenceCodingType coding);
  using MediaOffsetLookup::close;

  // ---- Factories (never fail: a null lookup when no kind fits) ----
  static MxfMediaLookup* createReader(MxfClipDesc& clip, MxfFileDescNode& desc, MxfSourceClipNode& srcClip);
  static MxfMediaLookup* createProxyReader(MxfClipDesc& clip, MxfFileDescNode& desc, MxfSourceClipNode& srcClip,
                                           char const* path);
  static MxfMediaLookup* createWriter(MxfLookupTrack& track, MxfClipDesc& clip, MediaClipDesc const& srcClip);
  static MxfMediaLookup* createLocalWriter(MxfClipDesc& clip, MxfFormatStyle style, MediaDataType type,
                                           MediaEncodingType encoding, SequenceCodingType coding);
  static MxfMediaLookup* createProxyWriter(MxfClipDesc& clip, MxfClipDesc& srcClip);

  // ---- Shared operations ----
  MxfClipDesc* getMxfClip() const { return clip_; }
  MxfElemIdInfo* getElemIdInfo() { return elemIdInfo_; }
  MxfElemIdInfo const* getElemIdInfo() const { return elemIdInfo_; }
  MxfTypes::ElemId const& getElemId() const { return elemId_; }
  MxfTypes::KnownLabel getContainerLabel() const { return containerLabel_; }
  MxfTypes::ULPair const* getContainerEntry() const { return containerEntry_; }
  bool isOk() const { return ok_; }
  void setIndex(MxfIndexer* indexer) { indexer_ = indexer; }
  MxfIndexer* getIndex() const;
  MxfIndexer* getIndexHiveSlow() const;
  void setReferenceCopy(bool b) { referenceCopy_ = b; }
  bool isReferenceCopy() const { return referenceCopy_; }
  void adviseCapacity(FixedPoint<16u> capacity) const { capacity_ = capacity; }
  // The clip's own field, read in line on every sample placed.
  SequenceCodingType getSequenceCoding() const { return clip_->MediaClipDesc::getSequenceCoding(); }
  bool hasMxfStyle(MxfFormatStyle style) const;
  MxfTypes::EsWrapType getWrapType() const;
  MxfTypes::EsWrapType getWrapTypeSlow() const;
  bool essenceAvailable(MediaPlayReq const& request) const;
  // Always false; the result names the file, the track, the sample and the
  // cause (the kind's note, when it gave one).
  bool refused(MediaPlayReq const& request, char const* function, OpResult& result) const;
  // Always false: the element's key and length could not be read where the
  // index places it (a damaged length), or name no bytes.
  static bool unreadableElement(OpResult& result, unsigned line);
  unsigned long long getMediaFileSize(bool refresh) const;
  bool offsetOutOfBounds(unsigned long long offset) const;
  void unloadPartitionTask() const;
  MxfTypes::Rational getAspectRatio() const;
  static GenericUmid getPkgUmid(MxfGenericPkgNode const* pkg);
  static MxfTypes::S12MTimecode getMxfTimecode(MediaTimecode const& tc);
  static MediaTimecode getMediaTc(MxfTypes::S12MTimecode const& tc, unsigned fps);
  static MediaTimecode getMediaTc(MxfTypes::S12MTimecode const& tc, FixedPoint<16u> rate);
  bool readCb(BasicIOTypes::ReadNotify const& notice);
  MxfMediaLookup* nonConst() const { return const_cast<MxfMediaLookup*>(this); }
  EssenceTracker& getEssenceTracker() { return essenceTracker_; }
  EssenceTracker const& getEssenceTracker() const { return essenceTracker_; }

  // The timeline track, sequence and source clip of a new file's track.
  OpResult createMxfTrack(MxfClipDesc& clip, MxfTrackSet& set);

  // ---- Write-request queue ----
  static constexpr unsigned kMaxPendingWrites = 128;
  // Reserves one sample's place through the indexer; queues a request when
  // the place is provisional (a negative offset).
  bool addSamples(SizeAndOffReq& request, OpResult& result);
  WriteReq* allocWriteReq(SizeAndOff const& szOff, OpResult& result);
  bool offsetCb(MxfTypes::GcOffsetEvent const& event);
  WriteReq* findWriteReqLokd(MxfTypes::GcOffsetEvent const& event);
  WriteReq* findWriteReqLokd(MediaSampleInMovie const& sample);
  void freeWriteReqLokd(WriteReq& request);
  void dumpWriteReq();
  AutoPtr<char> getWriteReqName() const;
  unsigned getPendingWriteCount() const;

protected:
  // Drains both request lists (pending ones with their messages).
  void drainWriteReqs();
  // A reader's element in the index: its properties, and (unless the
  // essence is external) a length read from its own key and length. False,
  // with the lookup no longer usable, when the index refuses either.
  bool bindReadElement(MxfIndexer& ix, MxfTypes::CbeAffinity affinity, MxfTypes::KnownLabel type);
  // The reader's summary: the first essence offset, the index duration and
  // the size of the clip's file.
  void setReadSummary(MxfIndexer& ix);
  // Kept places of single samples (mxfplacememo.h). A kind whose answer to
  // a request depends only on the file's index and the clip's sequence
  // coding keeps its answers (keepPlace, under the indexer's lock, with the
  // stamp it took under that lock before it asked the indexer), and
  // getMediaOffset gives them again while the stamp stays.
  uint64_t placeStamp(MxfIndexer const& ix, SequenceCodingType coding) const;
  // A kept answer to request given again (sample written as the kind wrote
  // it), for a request with an empty result; false, sample untouched, when
  // none is kept or the request is not of the kind kept.
  bool placeFromKept(MediaPlayReq const& request, MediaSampleDesc& sample) const;
  // Whether the answer to request may be kept: one sample of a file that is
  // read, not written, asked for with its own display offsets.
  bool mayKeepPlace(MediaPlayReq const& request, MxfIndexer const& ix) const;
  void keepPlace(MediaPlayReq const& request, MxfIndexer const& ix, uint64_t stamp, MediaSampleDesc const& sample,
                 bool tcWritten) const;
  // The first group of pictures as the index flags tell it: the longest P
  // run and B run up to the I picture that follows them, and the largest
  // temporal offset. An edit unit the index does not know ends the survey
  // (stopAtUnknown) or is passed over.
  struct GopSurvey {
    unsigned maxP = 0, maxB = 0;
    int maxTemporal = 0;
    bool longGop() const { return maxP + maxB != 0; }
  };
  GopSurvey surveyFirstGop(MxfIndexer& ix, bool stopAtUnknown) const;
  // The surveyed counts become the track's B and P picture counts (the B
  // count kept soft in the track's user data).
  void publishGopCounts(GopSurvey const& survey) const;

  MxfClipDesc* clip_;
  mutable MxfIndexer* indexer_ = nullptr;
  mutable FixedPoint<16u> capacity_;
  MxfTypes::KnownLabel containerLabel_;
  MxfTypes::ULPair const* containerEntry_ = nullptr;
  bool ok_ = true;
  MxfTypes::ElemId elemId_;
  MxfElemIdInfo* elemIdInfo_ = nullptr;
  mutable MxfTypes::EsWrapType wrapType_ = MxfTypes::EsWrapType(0);
  BridgeAnchor<MxfMediaLookup, MxfTypes::GcOffsetEvent const&, bool> offsetAnchor_;
  BridgeAnchor<MxfMediaLookup, MxfTypes::DurationUpdateEvent const&, bool> durationAnchor_;
  mutable unsigned long long mediaFileSize_ = 0;
  mutable bool notAvailableWarned_ = false;
  BridgeAnchor<MxfMediaLookup, BasicIOTypes::ReadNotify const&, bool> readAnchor_;
  bool referenceCopy_ = false;
  EssenceTracker essenceTracker_;
  mutable VexmarPosix::JMutex wrReqLock_;
  DLinkedList<WriteReq> wrReqAlloc_;
  DLinkedList<WriteReq> wrReqFree_;
  mutable MxfPlaceMemo placeMemo_;
  // Set by a kind that keeps its answers (keepPlace), at its construction.
  bool keepsPlaces_ = false;
};

// One pending sample write: keyed by its provisional offset and by its
// edit unit and element, it waits for the sample's bytes and its final
// offset, whichever comes second writes.
class MxfMediaLookup::WriteReq {
public:
  enum BufKind : uint32_t { noBuf = 0, heapBuf = 1, obufBuf = 2 };

  WriteReq();
  ~WriteReq();
  WriteReq(WriteReq const&) = delete;
  WriteReq& operator=(WriteReq const&) = delete;

  void init(SizeAndOff const& szOff);
  bool set(MxfTypes::GcOffsetEvent const& event);
  bool set(MediaSampleInMovie const& sample);
  bool set(MediaSampleInMovie const& sample, vendrix_OBUF* buffer);
  bool set(MediaSampleInMovie const& sample, MediaIoBuf const& buffer);
  bool hasMem() const { return bufKind != noBuf; }
  bool hasOffset() const;
  bool ready() const { return hasMem() && hasOffset(); }
  bool matches(MxfTypes::GcOffsetEvent const& event) const;
  bool matches(MediaSampleInMovie const& sample) const;
  void adjustOffset(int delta);
  void reset();
  DLinkNode<WriteReq>& getNode() { return node; }
  WriteReq* getNext() const { return node.getNextClient(); }
  MediaSampleDesc const& getDesc() const { return desc; }
  long long getReqOffset() const { return reqOffset; }
  unsigned long long getEu() const { return eu; }
  unsigned getElemIndex() const { return elemIndex; }
  OpResult write(MediaObj& obj);
  AutoPtr<char> toString() const;

private:
  vendrix_OBUF* obuf = nullptr;
  MediaIoBuf ioBuf;
  uint32_t bufKind = noBuf;
  long long reqOffset = -1;
  MediaSampleInMovie desc;
  unsigned long long eu = ~0ull;
  unsigned elemIndex = ~0u;
  DLinkNode<WriteReq> node;
};

// The lookup of a clip without usable essence: init succeeds, every read and
// write fails, and a new file cannot be completed with it.
class MxfNullMediaLookup : public MxfMediaLookup {
public:
  explicit MxfNullMediaLookup(MxfClipDesc& clip);
  ~MxfNullMediaLookup() override;

  OpResult init() override;
  bool assemblyDone() override;
  MxfTypes::Rational getPreferredRate() const override;
  bool getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                      OpResult& result) const override;
  OpResult createKlv(MxfClipDesc& clip, MxfTrackSet& set) override;
  OpResult createComplete() override;
  bool write(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override;
  bool write(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override;
  void close(MediaAgent agent) const override;
  using MxfMediaLookup::close;
  using MxfMediaLookup::getMediaOffset;
  virtual bool read(MediaReadReq const& request);
  virtual bool read(MediaSampleInMovie const& sample, MediaIoBuf& buffer);
};
