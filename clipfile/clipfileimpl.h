// The implementation object behind a clip-file handle: the clip's movie
// (one counted, persistent reference), its frame timing, its open mode and
// the answers it gives the media objects it calls as their media agent.
//
// Objects come from a process-wide pool that grows 32 objects at a time;
// every live object is listed by the clip files' support object, so that
// an operator can list the open clips. The calls on one object must not
// overlap; taking and returning objects is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "clipfile/clipcost.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipframeinfo.h"
#include "clipfile/clipprerecord.h"
#include "clipfile/cliptccache.h"
#include "foundation/atomiccounter.h"
#include "foundation/bridge.h"
#include "foundation/dlinkedlist.h"
#include "foundation/fixedpoint.h"
#include "foundation/msgclamp.h"
#include "mediaagent.h"
#include "mediaobj.h"
#include "media/mediapersist.h"
#include "mediaproperty.h"
#include "mediatypes.h"
#include "mxf/records/mxfagentanswer.h"
#include "media/playertypes.h"
#include "vidfmt.h"

class MediaTrackDesc;
struct ClipSummary;
class FsUserDataClip;
class FormatStr;
struct ZiRozidSummary1;
class UserDataSet;
struct ClipMediaDesc;
class VxTcData;
typedef char fsPathBuf[4096];

// A cached copy of one integer property of the clip's movie. Until a value
// is set, every read asks the movie again. The tracks of a recording read
// it from their own threads while the start sets it.
class PropShadow {
public:
  explicit PropShadow(MediaPropertyEnum::Name name) : name_(name) {}
  PropShadow(PropShadow const&) = delete;
  PropShadow& operator=(PropShadow const& other) {
    name_ = other.name_;
    value_.store(other.value_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    set_.store(other.set_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }

  void set(int value) {
    value_.store(value, std::memory_order_relaxed);
    set_.store(true, std::memory_order_release);
  }
  void clear() {
    value_.store(0, std::memory_order_relaxed);
    set_.store(false, std::memory_order_release);
  }
  bool isSet() const { return set_.load(std::memory_order_acquire); }
  // The stored value when set or without a movie, else the movie's
  // property (0 when it has none), kept but not marked set.
  int get(MediaObj const* obj) const;

private:
  MediaPropertyEnum::Name name_;
  mutable std::atomic<int> value_{0};
  std::atomic<bool> set_{false};
};

class ClipFileImpl : public IGenericProperties<MediaAgentPropId>, public MediaAgentAnswer, public ClipCostClient {
public:
  // The agent properties the clip answers and the reports it takes.
  enum AgentProp : uint32_t {
    propMayRead = 6,                 // veto query: 2 vetoed, 1 not
    propDecodeDelayMapping = 0x10000002,
    propIsWriter = 0x10000004,
    propAdjustedOffsets = 0x10000005,
    propBase = 0x70000001,
    propIoOps = 0x70000003,           // I/O operations of one read
  };

  // A pooled object built with the handle's flag; freeThis gives it back.
  static ClipFileImpl* create(bool adjustedOffsets);
  void freeThis();
  // Releases the clip and resets the per-clip fields; takes a new serial.
  void init();

  ~ClipFileImpl() override;
  ClipFileImpl(ClipFileImpl const&) = delete;
  ClipFileImpl& operator=(ClipFileImpl const&) = delete;

  // ---- Lifecycle ----
  bool create(char const* name, bool embedded, VxFrameRate rate, char const* style, ZiRozidFileType fileType);
  bool load(char const* path, bool readOnly, MediaFileType fileType);
  bool load(OsPathId id, bool readOnly, MediaFileType fileType);
  bool close(bool closeWriter);
  bool del();
  void releaseObj();
  // Takes over the other object's clip; the other's files are closed and
  // its movie let go, its flags left as they were.
  void transferFrom(ClipFileImpl& other);
  bool rename(char const* newName);
  bool flush(bool arg);
  void adviseLength(unsigned long long) {}
  bool adviseCapacity(unsigned frames);
  unsigned getNumOpenFiles() const;
  // The clip's persistent reference to its movie.
  MediaObj::Persist& getPersist() const { return m_obj; }

  // ---- Frame timing ----
  bool setFrameRate(VxFrameRate rate);
  // Takes the movie's time scale and standard (ntsc when it states none)
  // and, once, the decode delay and frame shift of its MPEG-family media.
  bool discoverMovieTicks() const;
  void mandateTcInvalidation() { m_tcInvalidation = true; }
  bool needsTcInvalidation() const { return m_tcInvalidation; }

  // ---- Playout lookups ----
  enum InfoType : uint32_t { frameInfo = 0, mediaInfo = 1, finishInfo = 2 };
  // "getFrameInfo", "getMediaInfo", "finishFrameInfo", "get?Info".
  static char const* getName(InfoType type);
  // The sample of the movie that plays the request's frame (frame info or
  // media offset); false when there is none or cost control refuses it.
  bool getInfo(InfoType type, ClipPlayReq const& request, ClipSampleInMovie& sample) const;
  // Completes a sample found before (offset, size, timecode) and gives the
  // timecode the player shows with it.
  bool finishFrameInfo(ClipSampleInMovie& sample, PlayRate rate, VxTcData& tc) const;
  // The timecode of a frame of the track into sample: from the cache, else
  // from a lookup of that frame.
  bool getShiftedTc(MediaTrackDesc const& track, long long frame, ClipSampleInMovie& sample) const;
  // True once a lookup succeeded and is remembered.
  bool getInfoSuccess() const { return m_reqHistory.anyValid(); }
  void storeTc(MediaObj const* movie, ClipSampleInMovie const& sample) const;
  ClipUtilFrameId getMediaBlackId(ClipPlayReq const& request, ClipUtilFrameId* repeatId) const;
  bool getLastVideoFrame(unsigned* last, bool* writing) const;
  bool getLastFrame(unsigned* last, bool* writing) const;
  void showGetInfo(InfoType type, ClipPlayReq const& request, ClipSampleInMovie const& sample, bool ok) const;
  void showGetInfo(InfoType type, MediaPlayReq const& request, ClipSampleInMovie const& sample, bool ok) const;
  TcCache const& tcCache() const { return m_tcCache; }
  ReqHistory const& reqHistory() const { return m_reqHistory; }

  // ---- Cost control ----
  bool setClipCost(bool on);
  bool getClipCost(bool* on) const;
  void resetCostSampler(unsigned period) { m_tally.resetCostSampler(period); }
  void resetCostMargins() { m_tally.setLimits(); }

  // ---- Properties and tracks ----
  VxFrameRate getFrameRate() const;
  bool getFrameRate(VxFrameRate* rate) const;
  FixedPoint<16u> getFrameRateHz() const;
  bool getFirstFrame(unsigned* out) const;
  bool setFirstFrame(unsigned frame);
  bool getDefaultIn(unsigned* out) const;
  bool setDefaultIn(unsigned frame);
  bool getDefaultOut(unsigned* out) const;
  bool setDefaultOut(unsigned frame);
  bool getLength(unsigned* out) const;
  bool getMaxFrames(unsigned* out) const;
  MediaFileType getFileType() const;
  bool getCreationTime(unsigned* seconds) const;
  bool getNumVideoTracks(unsigned* n) const;
  bool getNumAudioTracks(unsigned* n) const;
  bool getTimecode(VxTcData& tc) const;
  char const* getUmid() const;
  bool setProxyUmid(ClipFileImpl const& source);
  UserDataSet* getUserData();
  UserDataSet* getUserData() const;
  UserDataSet const* getUserDataTrack(unsigned track) const;
  UserDataSet* getUserDataTrack(unsigned track);
  bool replaceUserDataValue(char const* key, unsigned char const* data, unsigned size);
  bool replaceUserDataValue(char const* key, char const* value);
  bool isVexmarMoviePriorTo(unsigned a, unsigned b, unsigned c, unsigned d) const;
  char const* getPath() const;
  bool isMediaPresent() const;

  MediaTrackDesc* getTrack(VxPlrTrackType type, unsigned n);
  bool getTrackNum(VxPlrTrackType type, unsigned n, unsigned* index) const;
  bool getMediaNum(VxPlrTrackType type, unsigned n, unsigned* media) const;
  bool getMediaPath(VxPlrTrackType type, unsigned n, unsigned clip, fsPathBuf& path, unsigned& numClips) const;
  bool getMediaType(VxPlrTrackType type, unsigned n, ZiRozidType* media, bool* intraMpeg) const;
  bool getMediaType(unsigned media, ZiRozidType* type) const;
  VxFrameStruct getVideoFrameStruct(unsigned n) const;
  VxVideoFormat getVideoFormat(unsigned n) const;
  unsigned char getVideoAfd(unsigned n) const;
  bool setVideoAfd(unsigned n, unsigned char afd);
  bool getKlvTransport(MediaTrackDesc const& track) const;
  bool setKlvTransport(MediaTrackDesc const& track, bool on);
  bool getKlvTransport(VxPlrTrackType type, unsigned n) const;
  bool setKlvTransport(VxPlrTrackType type, unsigned n, bool on);

  bool getClipPathId(OsPathId& id) const;
  bool getClipPath(char* buf, unsigned size) const;
  bool getClipPath(fsPathBuf& path) const;
  bool getClipName(char (&name)[256]) const;

  // ---- Summaries of the clip and of one track ----
  bool getMediaSummary(VxPlrTrackType type, unsigned n, ZiRozidSummary1& summary) const;
  bool getClipSummary(ClipSummary& summary, OsPathId pathId, CClipFile::LoadMode mode, bool* stale);
  bool getClipSummary(ClipSummary& summary, char const* path, CClipFile::LoadMode mode, bool* stale);

  // ---- The media agent ----
  GenericProperty<MediaAgentPropId> getProperty(MediaAgentPropId id) const override;
  // True when the report was accepted (answer 1).
  bool setProperty(GenericProperty<MediaAgentPropId> const& prop) override;
  // 0 not handled, 1 accepted, 2 refused.
  unsigned answerProperty(GenericProperty<MediaAgentPropId> const& prop) override;
  MediaAgent agent() const { return MediaAgent(this); }
  ClipCost::Tally& tally() { return m_tally; }

  // What cost control reads of the clip. The movie stays alive while the
  // clip holds it, so the pointer is lent for the caller's call.
  MediaObj* getCostMovie() const override {
    MediaObj::ScopeHold hold(m_obj);
    return hold.get();
  }
  MediaAgent getCostAgent() const override { return agent(); }
  unsigned getCostSerial() const override { return getSerial(); }

  // ---- State ----
  // Read by the registry's walkers while the owner may take a new one.
  unsigned getSerial() const { return m_serial.load(std::memory_order_relaxed); }
  bool hasObj() const;
  bool isWritable() const { return m_writable; }
  bool isWriter() const { return m_isWriter; }
  bool adjustedOffsets() const { return m_adjustedOffsets; }
  unsigned getTicksPerSec() const { return m_ticksPerSec; }
  FixedPoint<16u> getTicksPerFrame() const { return m_ticksPerFrame; }
  MediaVideoRate getVideoRate() const { return m_videoRate; }
  unsigned getDecodeDelay() const { return m_decodeDelay; }
  int getNonMpegShift() const { return m_nonMpegShift; }
  bool mpegDiscovered() const { return m_mpegDiscovered; }

  // The registry's link.
  DLinkNode<ClipFileImpl>& getNode() { return m_node; }
  ClipFileImpl* getNext() const { return m_node.getNextClient(); }

  // ---- Recording into the clip, adding media (cliprecord.cc, clipaddmedia.cc) ----
  bool beginRecord(VxPlrTrackType type, unsigned num, ClipUtilFrameId blackId, int frameZero, VxTcData const& tc,
                   bool startOneEarly);
  unsigned recordSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf);
  bool addSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf);
  unsigned addBlack(ClipRecordReq const& req, vendrix_obSourceId_t sourceId, bool repeat);
  bool setTimecode(unsigned long long frame, VxTcData const& tc);
  bool setTimecode(VxTcData const& tc);
  // The clip-side start of one track; false when it failed (the track may
  // still have started).
  bool onBeginRecord(ClipPrerecord::Track& track);
  unsigned numRecordingTracks(int delta) { return m_prerecord.numRecordingTracks(delta); }
  unsigned numChargingTracks(int delta) { return m_prerecord.numChargingTracks(delta); }
  bool recordIsBeginning() { return numRecordingTracks(0) == 0 && numChargingTracks(0) == 0; }
  void calcMaxRecordingPrecharge();
  // 0 until the recording's start computed it, so that nothing pads a
  // queue by an unset value.
  unsigned getMaxRecordingPrecharge() const {
    int const frames = m_maxRecPrecharge.getCount();
    return frames > 0 ? static_cast<unsigned>(frames) : 0u;
  }
  long long allVideoChargedAt() const;
  long long oldestVideoPrerecordFrame() const;
  unsigned auRecPrechargeSamples(int delta) { return m_auRecPrechargeSamples += static_cast<unsigned>(delta); }
  static MediaTimecode getMediaTimecode(VxTcData const& tc, VxFrameRate rate, FixedPoint<16u> hz);
  bool showAddSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, bool ok) const;
  ClipPrerecord::Tracks& prerecord() { return m_prerecord; }
  // The lock of the pool of implementation objects, also held while the
  // start of a recording agrees on frame zero and precharge.
  static VexmarPosix::JMutex& poolLock();
  bool addMedia(ClipMediaDesc const& desc, VxPlrTrackType& videoType, unsigned& videoTrack, VxPlrTrackType& audioType,
                unsigned& audioTrack);
  bool addMedia(ClipMediaDesc const& desc);
  void addMediaComplete();

  // ---- The pool (diagnostics) ----
  // Bytes of one pool block: room for 32 objects.
  static unsigned poolSize();
  static unsigned poolBlockCount();
  static unsigned liveCount();

private:
  explicit ClipFileImpl(bool adjustedOffsets);

  void showGetInfoSlow(InfoType type, ClipPlayReq const& request, ClipSampleInMovie const& sample, bool ok) const;
  bool changeCb(MediaObj::Persist const& persist);
  bool previewCb(MediaObj& incoming);
  bool loaded(MediaObj* obj, bool readOnly);
  // The track of a player type and ordinal, on the held movie.
  MediaTrackDesc* findTrack(MediaObj* obj, VxPlrTrackType type, unsigned n) const;
  unsigned long long framesToTicks(unsigned frame) const;
  unsigned ticksToFrame(unsigned long long ticks) const;
  // The player's number of the media of a clip.
  unsigned playerMediaNum(MediaObj const& obj, MediaIdRec* id) const;
  // The clip's summary computed from its movie, with the record that
  // stores it (a value the record cannot hold is named in problems).
  void computeClipSummary(MediaObj& obj, unsigned recLength, ClipSummary& summary, FsUserDataClip& record,
                          FormatStr& problems);

  // Cost control: the veto, the charge of one I/O report (with its
  // warnings) and the way back to idle.
  bool costVetoed() const { return m_tally.isVetoed(); }
  unsigned chargeIoOps(unsigned ops, long long now) {
    return ClipCost::answerIoReport({m_tally, m_drops, m_msgClamp, m_clipCost, m_writable, m_costWarned}, ops, now);
  }
  void resetCostTally() { m_tally.reset(); }

  DLinkNode<ClipFileImpl> m_node;
  ClipPrerecord::Tracks m_prerecord;
  uint32_t m_klvVbiTrack;
  uint32_t m_klvAncTrack;
  AtomicCounter m_maxRecPrecharge;
  uint32_t m_auRecPrechargeSamples;
  bool m_clipCost;
  mutable int m_nonMpegShift;
  bool m_tcInvalidation;
  bool m_adjustedOffsets;
  std::atomic<uint32_t> m_serial;
  mutable MediaVideoRate m_videoRate;
  mutable MediaObj::Persist m_obj;
  BridgeAnchor<ClipFileImpl, MediaObj::Persist const&, bool> m_changeAnchor;
  BridgeAnchor<ClipFileImpl, MediaObj&, bool> m_previewAnchor;
  PropShadow m_firstFrame;
  mutable bool m_mpegDiscovered;
  mutable uint32_t m_ticksPerSec;
  bool m_writable;
  bool m_isWriter;
  mutable uint32_t m_decodeDelay;
  mutable FixedPoint<16u> m_ticksPerFrame;
  mutable ClipCost::Tally m_tally;
  mutable ClipCost::Drops m_drops;
  mutable MsgClamp m_msgClamp;
  bool m_costWarned;
  mutable TcCache m_tcCache;
  mutable ReqHistory m_reqHistory;
};

// The frame rate of a movie standard and back; 0 for values without one.
VxFrameRate clipFrameRateOf(MediaVideoRate rate);
MediaVideoRate clipVideoRateOf(VxFrameRate rate);
