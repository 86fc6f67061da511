// Recording into a clip: the record request of one frame, its result flags,
// the owner of one server buffer, and the clip's prerecord queue.
//
// A recorder captures frames before it knows where the clip will begin.
// Each track of the clip keeps a queue of the frames captured so far,
// trims it to what the clip can still use and decides when it is charged
// (holds enough frames to give the clip its precharge). Once every track
// has been told where the recording begins, the first frame that arrives
// starts all tracks once: each pads the front of its queue with black
// frames up to the recording precharge, renumbers it to end just before
// frame zero and writes it; later frames go straight into the movie.
//
// Tracks may be fed from several threads. The table of tracks has its own
// lock; a track refuses a second caller instead of waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "clipfile/clipframeinfo.h"
#include "clipfile/cliputilframes.h"
#include "foundation/autoptr.h"
#include "foundation/dlinkedlist.h"
#include "foundation/locks.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatypes.h"
#include "media/playertypes.h"
#include "media/streamchunk.h"
#include "streams/obuf.h"
#include "vidfmt.h"

class ClipFileImpl;
class MediaObj;
class MediaTrackDesc;

// The record request of one frame, filled by the host.
struct ClipRecordReq {
  ClipRecordReq() : ClipRecordReq(vxPlrTrackInvalid, 0, 0, SampleInfo(codingUnknown, 0, 0)) {}
  ClipRecordReq(VxPlrTrackType type, unsigned num, long long frame, SampleInfo const& info)
      : trackType(type), trackNum(num), frame(frame), sampleInfo(info), tc(VxTimecode()) {}
  ClipRecordReq(ClipRecordReq const&) = default;
  ClipRecordReq& operator=(ClipRecordReq const&) = default;
  // The track and frame of another request, for numFrames frames.
  ClipRecordReq(ClipRecordReq const& other, unsigned numFrames)
      : trackType(other.trackType), trackNum(other.trackNum), frame(other.frame), numFrames(numFrames),
        sampleInfo(codingUnknown, 0, 0), tc(VxTimecode()) {}

  // 'I', 'P', 'B', else '?'.
  char codingLetter() const;

  VxPlrTrackType trackType;
  uint32_t trackNum;
  int64_t frame;
  uint32_t numFrames = 1;
  SampleInfo sampleInfo;   // coding 1 I, 2 P, 3 B, 0 unknown; size in bytes
  VxTcData tc;
  uint32_t numAudioUnits = 1;
};

// The flags of recordSamples and addBlack.
enum ClipRecordResult : unsigned {
  RecFailed = 1,    // something failed
  RecCharged = 2,   // the track holds or has held enough frames to start
  RecBegan = 4,     // this call started the track and wrote its queue
  RecAdded = 8,     // placed: the caller writes the buffer at the sample's place and keeps it
};

// Owns one server buffer alone. Copying and assigning move the buffer.
class ObufAutoPtr {
public:
  explicit ObufAutoPtr(vendrix_OBUF* buf = nullptr) : m_buf(buf) {}
  ObufAutoPtr(ObufAutoPtr const& other) : m_buf(other.m_buf) { other.m_buf = nullptr; }
  ObufAutoPtr& operator=(ObufAutoPtr const& other);
  ~ObufAutoPtr() { free(); }

  void free() {
    if (m_buf) obufFree(m_buf);
    m_buf = nullptr;
  }
  vendrix_OBUF* forget() {
    vendrix_OBUF* b = m_buf;
    m_buf = nullptr;
    return b;
  }
  vendrix_OBUF* get() const { return m_buf; }
  unsigned size() const { return m_buf ? static_cast<unsigned>(obufSize(m_buf)) : 0; }
  ObufAutoPtr dup() const { return ObufAutoPtr(m_buf ? obufDup(m_buf) : nullptr); }
  ObufAutoPtr copy(unsigned offset, unsigned length) const {
    return ObufAutoPtr(m_buf ? obufCopy(m_buf, static_cast<int>(offset), static_cast<int>(length)) : nullptr);
  }

private:
  mutable vendrix_OBUF* m_buf;
};

namespace ClipPrerecord {

// One queued frame, a node of the queue's lists.
class Sample {
public:
  Sample() : m_node(*this), m_serial(0) {}
  Sample(ClipRecordReq const& req, vendrix_OBUF* buf) : m_node(*this), m_req(req), m_data(buf), m_serial(next()) {}
  Sample(Sample const& other) : m_node(*this), m_req(other.m_req), m_data(other.m_data), m_serial(next()) {}
  // Copies the request and takes the buffer; the serial stays, except that
  // a sample without one takes a new one from a source that has one.
  Sample& operator=(Sample const& other);
  ~Sample() = default;

  long long frame() const { return m_req.frame; }
  ClipRecordReq& req() { return m_req; }
  ClipRecordReq const& req() const { return m_req; }
  SampleInfo const& sampleInfo() const { return m_req.sampleInfo; }
  vendrix_OBUF* data() const { return m_data.get(); }
  unsigned serial() const { return m_serial; }
  vendrix_OBUF* forgetData() { return m_data.forget(); }
  void freeData() { m_data.free(); }
  DLinkNode<Sample>& node() { return m_node; }

  // The trace numbers drawn so far; samples are made on several threads.
  static std::atomic<uint32_t> s_serialAlloc;

private:
  static uint32_t next() { return s_serialAlloc.fetch_add(1, std::memory_order_relaxed) + 1; }

  DLinkNode<Sample> m_node;
  ClipRecordReq m_req;
  ObufAutoPtr m_data;
  uint32_t m_serial;
};

class Tracks;

// The precharge of movie tracks as the recorder reads and sets it. Reading
// a track's precharge fills a cache inside the track, and the tracks of
// one movie are placed and started from several threads: these go through
// one lock, taken with no other held and holding none while taken.
unsigned moviePrecharge(MediaObj const& movie);
unsigned trackPrecharge(MediaTrackDesc const& track);
void setTrackPrecharge(MediaTrackDesc& track, unsigned frames);
// Sets the track's parameters again from its own (which the precharge is
// computed from).
void renewTrackParam(MediaTrackDesc& track);

class Track {
public:
  class Id {
  public:
    Id(VxPlrTrackType type, unsigned num) : m_type(type), m_num(num) {}
    VxPlrTrackType type() const { return m_type; }
    unsigned num() const { return m_num; }

  private:
    VxPlrTrackType m_type;
    uint32_t m_num;
  };

  // The queued samples (oldest at the head) and the spare nodes.
  class Que {
  public:
    Que() : m_free("free precharge samples", 0), m_que("precharge que", 0) {}
    Que(Que const&) = delete;
    Que& operator=(Que const&) = delete;
    ~Que() { clear(); }

    // The sample's buffer moves into the queue.
    void enq(Sample const& sample);
    void enqh(Sample const& sample);
    // The oldest sample (with its buffer); a default one when empty.
    Sample deq();
    void drop(unsigned n);
    void clear();
    Sample* oldestSample() const { return m_que.getHeadClient(); }
    // The frame of the oldest sample, INT64_MAX when empty. Other tracks'
    // callers read it while this track's own caller changes the queue.
    long long oldestFrame() const { return m_oldestFrame.load(std::memory_order_acquire); }
    Sample* newestSample() const { return m_que.getTailClient(); }
    unsigned size() const { return m_que.size(); }
    unsigned spareCount() const { return m_free.size(); }
    void dump() const;

  private:
    Sample& node(Sample const& sample);
    void noteOldest();

    DLinkedList<Sample> m_free;
    DLinkedList<Sample> m_que;
    std::atomic<long long> m_oldestFrame{INT64_MAX};
  };

  enum State : uint32_t { charging = 0, queing = 1, recording = 2 };

  Track(Id id, VxStreamType streamType);
  virtual ~Track();
  Track(Track const&) = delete;
  Track& operator=(Track const&) = delete;

  virtual unsigned charge(ClipFileImpl& clip, ClipRecordReq const& req, bool update, vendrix_OBUF* buf);
  virtual bool recordQuedSamples(ClipFileImpl& clip);
  virtual bool beginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero,
                           VxTcData const& tc, bool startOneEarly);
  virtual bool onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack);

  unsigned recordSamples(ClipFileImpl& clip, ClipRecordReq const& req, ClipSampleInMovie& sim, bool update,
                         vendrix_OBUF* buf);
  // The clip closes: a track still queueing writes its queue, after being
  // started first unless its start already ran.
  void onClose(ClipFileImpl& clip);

  Id const& id() const { return m_id; }
  VxStreamType streamType() const { return m_streamType; }
  Que& que() { return m_que; }
  Que const& que() const { return m_que; }
  State state() const { return m_state; }
  // Read by other tracks' callers (the charge point of the video).
  long long chargedAt() const { return m_chargedAt.load(std::memory_order_acquire); }
  bool isCharged() const { return chargedAt() != kNotCharged; }
  ClipUtilFrameId blackId() const { return m_blackId; }
  int frameZero() const { return m_frameZero; }
  VxTcData const& tc() const { return m_tc; }
  unsigned numPreFrames() const { return m_numPreFrames; }
  unsigned pad() const { return m_pad; }
  bool startOneEarly() const { return m_startOneEarly; }
  // Whether the track's own start ran (it is padded and counted).
  bool started() const { return m_started.load(std::memory_order_acquire); }

  char const* stateName() const;
  AutoPtr<char> toString() const;
  void dump() const;

  static constexpr long long kNotCharged = INT64_MIN;

protected:
  // The busy guard: true when this caller is the only one inside.
  bool enter() { return m_busy.fetch_add(1, std::memory_order_acq_rel) == 0; }
  void leave() { m_busy.fetch_sub(1, std::memory_order_acq_rel); }
  int busyCount() const { return m_busy.load(std::memory_order_acquire); }
  // Waits until the track's own caller has left, then holds the guard.
  void enterWaiting();
  // letter 0: the base trace, else the MPEG trace with the coding letter.
  void setCharged(ClipFileImpl& clip, long long frame, char letter);
  // The base charging rule's trimming and tracing.
  void tracePre(ClipFileImpl& clip) const;
  bool baseBeginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero,
                       VxTcData const& tc, bool startOneEarly);

  Id m_id;
  VxStreamType m_streamType;
  std::atomic<int> m_busy{0};
  State m_state = charging;
  std::atomic<long long> m_chargedAt{kNotCharged};
  ClipUtilFrameId m_blackId = 0;
  int m_frameZero = 0;
  VxTcData m_tc;
  uint32_t m_pad = 0;
  uint32_t m_numPreFrames = 0;
  Que m_que;
  bool m_startOneEarly = false;
  std::atomic<bool> m_started{false};
};

// An MPEG-family video track: keeps whole GOPs and measures the stream.
class MpegTrack : public Track {
public:
  MpegTrack(Id id, VxStreamType streamType) : Track(id, streamType) {}

  unsigned charge(ClipFileImpl& clip, ClipRecordReq const& req, bool update, vendrix_OBUF* buf) override;
  bool onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack) override;

  void dropOldGop();
  void checkBitrate();
  ClipUtilFrameId getBlackFrameId(vendrix_obSourceId_t sourceId) const;

  unsigned getBitrate() const { return m_bitrate; }
  unsigned getCalcBitrate() const { return m_calcBitrate; }
  VxVideoSampleRatio getVsr() const { return m_vsr; }
  VxVideoAspectRatio getAspect() const { return m_aspect; }
  VxFrameRate getFrameRate() const { return m_frameRate; }
  unsigned getWidth() const { return m_width; }
  unsigned getHeight() const { return m_height; }
  unsigned getLevelAndProfile() const { return m_levelAndProfile; }
  unsigned getGopLength() const { return m_gopLength; }
  unsigned getSubGopLength() const { return m_subGopLength; }
  unsigned getNumIntra() const { return m_numIntra; }

  // Measured and header bit rates, for the check (tests set them).
  void setBitrates(unsigned header, unsigned measured) {
    m_bitrate = header;
    m_calcBitrate = measured;
  }

private:
  void readSequence(ClipFileImpl& clip, vendrix_OBUF* buf);

  VxFrameRate m_frameRate = vxFrmRateInvalid;
  uint32_t m_bitrate = 0;
  uint32_t m_width = 0;
  uint32_t m_height = 0;
  VxVideoSampleRatio m_vsr = vxVsrUnknown;
  VxVideoAspectRatio m_aspect = static_cast<VxVideoAspectRatio>(0);
  uint32_t m_levelAndProfile = 0;
  uint32_t m_numIntra = 0;
  uint32_t m_gopLength = 0;
  uint32_t m_subGopLength = 0;
  uint32_t m_gopFrames = 0;
  uint32_t m_gopAnchors = 0;
  uint32_t m_rateFrames = 0;
  uint64_t m_rateBytes = 0;
  uint32_t m_calcBitrate = 0;
  uint32_t m_rateWarnings = 0;
};

// A PCM audio track: keeps enough audio to recognise compressed audio
// carried in PCM when the recording begins.
class PcmAudioTrack : public Track {
public:
  PcmAudioTrack(Id id, VxStreamType streamType) : Track(id, streamType) {}

  unsigned charge(ClipFileImpl& clip, ClipRecordReq const& req, bool update, vendrix_OBUF* buf) override;
  bool recordQuedSamples(ClipFileImpl& clip) override;
  bool beginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero, VxTcData const& tc,
                   bool startOneEarly) override;
  bool onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack) override;
  virtual bool scanAudioComplete(ClipFileImpl& clip);

  bool initAudioParams(ClipFileImpl& clip);
  unsigned getMaxBytesNecessary();
  unsigned getScanFrames() const { return m_scanFrames; }
  unsigned getChannels() const { return m_channels; }
  bool paramsValid() const { return m_paramsValid; }

private:
  uint8_t m_channels = 0;
  uint32_t m_bitsPerUnit = 0;
  MediaEndian m_endian = static_cast<MediaEndian>(0);
  bool m_paramsValid = false;
  uint32_t m_maxBytesNecessary = 0;
  uint8_t m_scanFrames = 0;
};

// The clip's table of tracks, grouped by type, by number within a type.
class Tracks {
public:
  Tracks();
  ~Tracks() { release(); }
  Tracks(Tracks const&) = delete;
  Tracks& operator=(Tracks const&) = delete;

  // The track, made when missing (when media is added to the clip).
  Track* getTrack(VxPlrTrackType type, unsigned num, VxStreamType streamType);
  Track* findTrack(VxPlrTrackType type, unsigned num) const;
  unsigned trackIx(VxPlrTrackType type, unsigned num) const;
  unsigned typeUbound(VxPlrTrackType type) const;
  // Slots of the table (empty ones included).
  unsigned numTracks() const;

  unsigned numChargingTracks(int delta) { return static_cast<unsigned>(m_numCharging.fetch_add(delta) + delta); }
  unsigned numRecordingTracks(int delta) {
    return static_cast<unsigned>(m_numRecording.fetch_add(delta) + delta);
  }

  // Starts every track (the clip's onBeginRecord for each); false when any
  // failed, all are tried.
  bool onBeginRecord(ClipFileImpl& clip);
  // The start of the recording runs once: the first caller starts every
  // track, a caller arriving meanwhile waits for it. False only for the
  // caller whose start failed.
  bool startOnce(ClipFileImpl& clip);
  // Whether the recording's start has not run yet.
  bool startPending() const { return m_start.load(std::memory_order_acquire) != startDone; }
  void onClose(ClipFileImpl& clip);
  void release();
  void transferFrom(Tracks& other);

private:
  enum StartState : int { startNone = 0, startRunning = 1, startDone = 2 };

  std::atomic<int> m_numCharging{0};
  std::atomic<int> m_numRecording{0};
  uint8_t m_typeStart[5] = {0, 0, 0, 0, 0};
  std::vector<Track*> m_tracks;
  mutable VexmarPosix::JMutex m_lock;
  std::atomic<int> m_start{startNone};
};

}  // namespace ClipPrerecord
