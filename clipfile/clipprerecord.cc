// The prerecord queue: samples and their buffers, one track's queue with
// its states and base charging rule, the start and the writing of a
// queue, and the clip's table of tracks.
#include "clipfile/clipprerecord.h"

#include <mutex>
#include <thread>

#include "clipfile/clipenums.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipsupport.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

char const kPrerecordSource[] = "moclipfile";

// The table of tracks is taken before the pool lock.
inline constexpr VexmarPosix::LockRank kClipPrerecordLockRank{&kClipLockDomain, 1, "clip prerecord"};

// A queueing track keeps at most this many frames.
unsigned const kMaxQueued = 128;

// The condition handed on is a constant false, so reaching this call is itself the report; callers
// use it where a rule of the queue was broken, such as a second caller inside a track.
bool queueCheck(char const* function, unsigned line) {
  return logIfFalse(false, function, kPrerecordSource, line);
}

bool queueTrace() { return clipFileDebug.on(clipFileBits::prerecord); }

}  // namespace

char ClipRecordReq::codingLetter() const {
  switch (sampleInfo.getEncoding()) {
    case codingI: return 'I';
    case codingP: return 'P';
    case codingB: return 'B';
    default: return '?';
  }
}

// The source is emptied although it is const, since m_buf is mutable. That lets a temporary or a
// const reference hand its buffer on, so the two owners never both free it.
ObufAutoPtr& ObufAutoPtr::operator=(ObufAutoPtr const& other) {
  if (other.m_buf != m_buf) {
    free();
    m_buf = other.m_buf;
  }
  other.m_buf = nullptr;
  return *this;
}

namespace ClipPrerecord {

namespace {

// A function-local static is built on first use, under the language's own thread-safe
// initialisation, so the four functions below share one mutex whatever the order of static
// construction.
std::mutex& prechargeLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

unsigned moviePrecharge(MediaObj const& movie) {
  std::lock_guard<std::mutex> hold(prechargeLock());
  return movie.getMoviePrecharge();
}

unsigned trackPrecharge(MediaTrackDesc const& track) {
  std::lock_guard<std::mutex> hold(prechargeLock());
  return track.getPrecharge();
}

void setTrackPrecharge(MediaTrackDesc& track, unsigned frames) {
  std::lock_guard<std::mutex> hold(prechargeLock());
  track.setPrecharge(frames).discard();
}

void renewTrackParam(MediaTrackDesc& track) {
  std::lock_guard<std::mutex> hold(prechargeLock());
  track.setParam(track).discard();
}

// next() returns the old count plus one, so the first serial is 1 and 0 is left to mark a
// default-constructed sample.
std::atomic<uint32_t> Sample::s_serialAlloc{0};

// m_node is deliberately not assigned: the links belong to the object's own place in a list, not
// to its contents. The self test matters because taking over the buffer empties the source.
Sample& Sample::operator=(Sample const& other) {
  if (&other == this) return *this;
  m_req = other.m_req;
  m_data = other.m_data;
  if (m_serial == 0 && other.m_serial != 0) m_serial = next();
  return *this;
}

// ---------------------------------------------------------------------------
// The queue.

Sample& Track::Que::node(Sample const& sample) {
  // Nodes released by deq() and drop() wait in m_free and are used again before anything is
  // allocated. Both ways out move the buffer from the argument into the node, so the caller's
  // sample no longer holds it.
  Sample* spare = m_free.popClient();
  if (spare) {
    *spare = sample;
    return *spare;
  }
  return *new Sample(sample);
}

// Must follow each change to m_que. Callers of other tracks read only this atomic and never walk
// the list, which the track's own caller may be changing at that moment.
void Track::Que::noteOldest() {
  Sample const* head = m_que.getHeadClient();
  m_oldestFrame.store(head ? head->frame() : INT64_MAX, std::memory_order_release);
}

void Track::Que::enq(Sample const& sample) {
  m_que.append(node(sample).node());
  noteOldest();
}

void Track::Que::enqh(Sample const& sample) {
  m_que.insert(node(sample).node());
  noteOldest();
}

Sample Track::Que::deq() {
  Sample* head = m_que.popClient();
  if (!head) return Sample();
  // The copy moves the buffer out of the node, so the node goes to the spare list without one and
  // the returned sample is the sole owner.
  Sample out(*head);
  m_free.append(head->node());
  noteOldest();
  return out;
}

// Removes up to n of the oldest samples and stops early when the queue runs empty. Buffers are
// freed here because a spare node would otherwise hold its buffer until it was used again.
void Track::Que::drop(unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    Sample* head = m_que.popClient();
    if (!head) break;
    head->freeData();
    m_free.append(head->node());
  }
  noteOldest();
}

void Track::Que::clear() {
  // Dropping comes first because it only moves the nodes to m_free; the loop after it then deletes
  // those together with the earlier spares.
  drop(m_que.size());
  while (Sample* spare = m_free.popClient()) delete spare;
}

void Track::Que::dump() const {
  unsigned i = 0;
  for (DLinkNode<Sample>* n = m_que.getHead(); n; n = n->getNext(), ++i) {
    Sample const* s = n->getClient();
    debugMsg("%d: %c sz=%d, obuf=%p, #%u\n", static_cast<int>(i), s->req().codingLetter(),
             static_cast<int>(s->sampleInfo().getSize()), static_cast<void*>(s->data()), s->serial());
  }
}

// ---------------------------------------------------------------------------
// One track.

Track::Track(Id id, VxStreamType streamType) : m_id(id), m_streamType(streamType) { m_tc.Init(); }

Track::~Track() = default;

char const* Track::stateName() const {
  switch (m_state) {
    case charging: return "charging";
    case queing: return "queing";
    case recording: return "recording";
  }
  return "?";
}

// A track that is not yet charged prints chargedAt as the INT64_MIN marker, not as a frame number.
AutoPtr<char> Track::toString() const {
  FormatStr text(128);
  text.format("%s%u,%s,chargedAt=%lld", name(m_id.type()), m_id.num(), stateName(), chargedAt());
  return text.releaseString();
}

void Track::dump() const {
  debugMsg("CCF.track: %s%u\n", name(m_id.type()), m_id.num());
  m_que.dump();
}

// Unlike enter(), this does not raise the count while it waits, so the caller already inside still
// sees itself as the only one. A successful exchange takes the count from 0 to 1 and must be
// paired with leave().
void Track::enterWaiting() {
  int expected = 0;
  while (!m_busy.compare_exchange_weak(expected, 1, std::memory_order_acq_rel)) {
    // A failed exchange stores the count it saw in expected; without this reset the next try could
    // succeed from 1 and let two callers in.
    expected = 0;
    std::this_thread::yield();
  }
}

// The release store pairs with the acquire load in chargedAt(), through which callers of other
// tracks read the charge point.
void Track::setCharged(ClipFileImpl& clip, long long frame, char letter) {
  m_chargedAt.store(frame, std::memory_order_release);
  if (!queueTrace()) return;
  if (letter)
    debugMsg("CCF%d.%s%u mpeg is charged at %c%lld\n", clip.getSerial(), name(m_id.type()), m_id.num(), letter, frame);
  else
    debugMsg("CCF%d.%s%u track is charged at f%lld\n", clip.getSerial(), name(m_id.type()), m_id.num(), frame);
}

void Track::tracePre(ClipFileImpl& clip) const {
  if (!queueTrace()) return;
  Sample const* newest = m_que.newestSample();
  debugMsg("CCF%d.%s%u pre:     %3d:   sz=%6u, #%d\n", clip.getSerial(), name(m_id.type()), m_id.num(),
           static_cast<int>(m_que.size()) - 1, newest ? newest->sampleInfo().getSize() : 0u,
           newest ? static_cast<int>(newest->serial()) : 0);
}

// The base rule works in three steps: trim the head against the video, test for the charge point,
// then queue the new frame. Once set, the charge point is kept, so later calls go on returning
// RecCharged. The buffer always passes to the queue.
unsigned Track::charge(ClipFileImpl& clip, ClipRecordReq const& req, bool, vendrix_OBUF* buf) {
  if (Sample const* oldest = m_que.oldestSample()) {
    long long const oldestVideo = clip.oldestVideoPrerecordFrame();
    long long const own = oldest->frame();
    // No track keeps frames older than the oldest video frame still queued.
    if (oldestVideo > own) {
      // One sample counts as one frame: with the oldest video frame at 120 and this track's at
      // 112, 8 samples go. The subtraction is unsigned because the distance may not fit a signed
      // value, as with INT64_MAX and -1.
      unsigned long long n = static_cast<unsigned long long>(oldestVideo) - static_cast<unsigned long long>(own);
      // The limit is applied before the cast, since a huge distance would lose its upper bits when
      // narrowed to unsigned.
      m_que.drop(n > m_que.size() ? m_que.size() : static_cast<unsigned>(n));
    }
  }
  if (!isCharged()) {
    long long const videoAt = clip.allVideoChargedAt();
    // The marker needs its own test: kNotCharged is INT64_MIN, so the comparison alone would hold
    // for every frame. With the video charged at 100, frame 99 is queued uncharged and frame 100
    // charges this track.
    if (videoAt != kNotCharged && req.frame >= videoAt) setCharged(clip, req.frame, 0);
  }
  m_que.enq(Sample(req, buf));
  tracePre(clip);
  return isCharged() ? RecCharged : 0u;
}

// The state decides where a frame goes: charge() while charging, the queue while queing, the movie
// while recording. The caller still owns buf only when RecAdded is returned; otherwise it has been
// queued or freed.
unsigned Track::recordSamples(ClipFileImpl& clip, ClipRecordReq const& req, ClipSampleInMovie& sim, bool update,
                              vendrix_OBUF* buf) {
  if (!enter()) {
    // enter() raises the count even when it refuses, so the refused caller has to take its own
    // share back.
    leave();
    if (buf) obufFree(buf);
    queueCheck("recordSamples", __LINE__);
    return RecFailed;
  }
  unsigned result = 0;
  if (m_state == recording) {
    ClipRecordReq copy(req);
    // The same shift as in recordQuedSamples(), so direct frames continue the written queue
    // without a gap: a request for frame 50 is placed at 49.
    if (m_startOneEarly) --copy.frame;
    if (clip.addSamples(copy, sim, update, buf)) {
      result = RecAdded | RecCharged;
    } else {
      // Nothing was placed: the clip keeps the buffer and lets it go.
      if (buf) obufFree(buf);
      result = RecFailed | RecCharged;
    }
  } else {
    if (queueTrace()) {
      AutoPtr<char> tc = VxTcClass(req.tc).toString();
      debugMsg("CCF%d.%s%u.recordSamples(%s{%c%lld,%u,%u,%s,%d},%p)\n", clip.getSerial(),
               ClipTypeName::get(m_id.type()), m_id.num(), update ? "up," : "", req.codingLetter(),
               static_cast<long long>(req.frame), req.numFrames, req.sampleInfo.getSize(), tc.get(),
               static_cast<int>(req.numAudioUnits), static_cast<void*>(buf));
    }
    if (m_state == charging) {
      result = charge(clip, req, update, buf);
    } else if (m_state == queing) {
      // Makes room before the append: 128 queued samples lose one, leaving 127, and the new frame
      // brings the queue back to the limit.
      if (m_que.size() >= kMaxQueued) m_que.drop(m_que.size() - (kMaxQueued - 1));
      m_que.enq(Sample(req, buf));
      // The queue is written once every track has begun and this track's
      // start has run; until then the frame just waits in the queue.
      if (clip.numChargingTracks(0) == 0 && started()) {
        // The state changes before the write, so the next frame goes straight to the movie even if
        // writing the queue reports a failure. The busy guard is still held, so no frame can
        // overtake the queue.
        m_state = recording;
        result |= RecBegan;
        if (!recordQuedSamples(clip)) result |= RecFailed;
      }
      result |= RecCharged;
    } else {
      if (buf) obufFree(buf);
      queueCheck("recordSamples", __LINE__);
      result = RecFailed;
    }
  }
  leave();
  return result;
}

bool Track::baseBeginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero,
                            VxTcData const& tc, bool startOneEarly) {
  if (m_state != charging) {
    AutoPtr<char> text = toString();
    debugMsg("track {%s} s/b charging, %u charging, %u recording\n", text.get(), tracks.numChargingTracks(0),
             tracks.numRecordingTracks(0));
    return queueCheck("beginRecord", __LINE__);
  }
  (void)clip;
  m_blackId = blackId;
  m_frameZero = frameZero;
  m_tc = tc;
  // Fixes how many queued samples lie before frame zero. Samples added from here on are not
  // counted, and onBeginRecord() and recordQuedSamples() work out padding and surplus from this
  // number.
  m_numPreFrames = m_que.size();
  m_state = queing;
  // The clip-wide count reaching zero is what lets queing tracks write, so each track must take
  // itself out exactly once; the state test above ensures that.
  tracks.numChargingTracks(-1);
  m_startOneEarly = startOneEarly;
  return true;
}

bool Track::beginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero,
                        VxTcData const& tc, bool startOneEarly) {
  if (!enter()) {
    leave();
    return queueCheck("beginRecord", __LINE__);
  }
  bool ok = baseBeginRecord(clip, tracks, blackId, frameZero, tc, startOneEarly);
  leave();
  return ok;
}

bool Track::onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack) {
  unsigned const recordingNow = clip.numRecordingTracks(1);
  bool const trace = queueTrace();
  if (trace)
    debugMsg("CCF%d.%s%u %u tracks now recording\n", clip.getSerial(), name(m_id.type()), m_id.num(), recordingNow);
  // Padding changes the queue: a frame of this track arriving meanwhile is
  // refused as a second caller.
  enterWaiting();
  // Set ahead of the early return below, so a track without precharge also counts as started and
  // onClose() does not start it again.
  m_started.store(true, std::memory_order_release);
  unsigned const maxPre = clip.getMaxRecordingPrecharge();
  if (maxPre == 0) {
    if (trace)
      debugMsg("CCF%d.%s%u.onBeginRecord()-->no mpeg or precharge,frame0=%d\n", clip.getSerial(), name(m_id.type()),
               m_id.num(), m_frameZero);
    leave();
    return true;
  }
  // Precharge and target rollout together always make up maxPre: with 8 they are 8 and 0 when
  // starting one early, otherwise 7 and 1.
  setTrackPrecharge(movieTrack, m_startOneEarly ? maxPre : maxPre - 1);
  movieTrack.setTargetRollout(m_startOneEarly ? 0 : 1).discard();
  ObufAutoPtr black(ClipUtilFrames::getUtilFrame(m_blackId));
  // Stands in as the sample size when there is no black frame. Such pad samples carry a null
  // buffer: recordQuedSamples() still places them but writes no data for them.
  unsigned blackSize = 1000;
  if (!black.get()) {
    MediaClipDesc const* first = movieTrack.getNumClips() ? movieTrack.getClip(0) : nullptr;
    AutoPtr<char> text = first ? first->toString() : AutoPtr<char>();
    MediaObj const* obj = movieTrack.getObj();
    errorMsg("CCF%d.%s%u.onBeginRecord: no black for %s w/ id0x%x\n", clip.getSerial(), name(m_id.type()),
             m_id.num(), text.get() ? text.get() : (obj ? obj->getPath(nullptr) : ""), m_blackId);
  } else {
    blackSize = black.size();
    // The size is unsigned, so the lower limit keeps a smaller frame from wrapping round to a huge
    // value.
    if (clip.getKlvTransport(movieTrack) && blackSize >= 20) blackSize -= 20;
  }
  // With maxPre 10 and 6 captured frames, precharge is 6 and pad 4; with 14 captured frames,
  // precharge is 10 and pad 0, and the surplus is dropped when the queue is written.
  unsigned const precharge = m_numPreFrames < maxPre ? m_numPreFrames : maxPre;
  unsigned const pad = maxPre - precharge;
  movieTrack.setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, precharge)).discard();
  if (pad != 0) movieTrack.setProperty(MediaProperty(MediaPropertyEnum::propNBlack, pad)).discard();
  // Counts down because enqh() inserts at the head. With frame zero at 100, maxPre 10 and pad 4,
  // frames 93, 92, 91 and 90 go in, leaving 90 as the oldest.
  for (unsigned k = pad; k-- > 0;) {
    ClipRecordReq req(m_id.type(), m_id.num(), static_cast<long long>(m_frameZero) - maxPre + k,
                      SampleInfo(codingI, 0, blackSize));
    m_que.enqh(Sample(req, black.get() ? obufDup(black.get()) : nullptr));
  }
  m_pad = pad;
  if (trace)
    debugMsg("CCF%d.%s%u.onBeginRecord()-->pad=%u,precharge=%u,queued=%d,frame0=%d\n", clip.getSerial(),
             name(m_id.type()), m_id.num(), pad, precharge,
             static_cast<int>(m_que.size()) - static_cast<int>(pad) - static_cast<int>(m_numPreFrames), m_frameZero);
  leave();
  return true;
}

bool Track::recordQuedSamples(ClipFileImpl& clip) {
  // The count is 1 when recordSamples() calls and 0 when onClose() does; anything higher means a
  // second caller is inside the track.
  if (busyCount() > 1) return queueCheck("recordQuedSamples", __LINE__);
  unsigned const maxPre = clip.getMaxRecordingPrecharge();
  // Signed, so that a shortfall shows as a negative number. With 14 captured frames, no pad and
  // maxPre 10 the excess is 4, and the 4 oldest samples go.
  int const excess = static_cast<int>(m_pad + m_numPreFrames) - static_cast<int>(maxPre);
  if (excess >= 0) {
    m_que.drop(static_cast<unsigned>(excess));
  } else {
    errorMsg("%s%u: pad %u + precharge %u < video precharge %u\n", name(m_id.type()), m_id.num(), m_pad,
             m_numPreFrames, maxPre);
  }
  int next = m_frameZero - static_cast<int>(maxPre);
  MediaObj::ScopeHold hold(clip.getPersist());
  bool ok = true;
  while (m_que.size() != 0) {
    Sample sample = m_que.deq();
    // The samples ahead of frame zero are numbered afresh, whatever frame they were captured at:
    // with frame zero 100 and maxPre 10 they become 90 to 99. Samples after them keep the frame of
    // their request.
    if (next < m_frameZero) sample.req().frame = next++;
    if (m_startOneEarly) --sample.req().frame;
    ClipSampleInMovie sim;
    char const* step = nullptr;
    if (!clip.addSamples(sample.req(), sim, false, sample.data())) {
      step = "addSamples";
    } else if (sample.data()) {
      // The buffer is given up only when there is a movie object to write to. On the other failing
      // paths it stays with the local sample, which frees it at the end of the pass.
      OpResult written = hold.valid() ? hold->vaWrite(sim, sample.forgetData()) : OpResult();
      if (!hold.valid() || !written) step = "vaWrite";
      written.discard();
    }
    if (step) {
      errorMsg("recordQuedSamples.%s fail: %s: %s.%d f=%lld\n", step, hold.valid() ? hold->getPath(nullptr) : "",
               ClipTypeName::get(m_id.type()), static_cast<int>(m_id.num()), static_cast<long long>(sample.frame()));
      // A failed frame is reported and remembered, but the remaining samples are still written.
      ok = false;
    }
  }
  // The queue is already empty here; this deletes the spare nodes, which a recording track no
  // longer needs.
  m_que.clear();
  return ok;
}

void Track::onClose(ClipFileImpl& clip) {
  // A recording track has already written its queue, and a charging one was never told where the
  // recording begins, so its samples are simply freed with the queue.
  if (m_state != queing) return;
  // A track whose start already ran is written as it stands: starting it
  // again would set its precharge and add its black frames twice.
  if (!started() && !clip.onBeginRecord(*this)) return;
  recordQuedSamples(clip);
}

// ---------------------------------------------------------------------------
// The table.

Tracks::Tracks() { m_tracks.reserve(4); }

// Type t owns the slots from m_typeStart[t] up to, not including, m_typeStart[t + 1]. With starts
// 0, 1, 3, 3, 3, type 1 number 1 is slot 2. The number is not checked against the end of its
// group.
unsigned Tracks::trackIx(VxPlrTrackType type, unsigned num) const {
  return type < 4 ? m_typeStart[type] + num : ~0u;
}

unsigned Tracks::typeUbound(VxPlrTrackType type) const { return type < 4 ? m_typeStart[type + 1] : 0; }

unsigned Tracks::numTracks() const {
  ClipRankedHold hold(m_lock, kClipPrerecordLockRank);
  return static_cast<unsigned>(m_tracks.size());
}

Track* Tracks::getTrack(VxPlrTrackType type, unsigned num, VxStreamType streamType) {
  ClipRankedHold hold(m_lock, kClipPrerecordLockRank);
  if (type >= 4) return nullptr;
  unsigned const end = m_typeStart[type + 1];
  // The table's indexes are 8-bit: a number that would take it past 255
  // slots is refused.
  if (num > 255u || m_typeStart[type] + num >= 255u) return nullptr;
  unsigned const ix = m_typeStart[type] + num;
  if (ix >= end) {
    // New slots go in at the end of the type's group and later groups move up. With starts 0, 1,
    // 3, 3, 3, asking for type 0 number 1 adds one slot and gives 0, 2, 4, 4, 4. Skipped numbers
    // stay null.
    unsigned const more = ix - end + 1;
    if (m_typeStart[4] + more > 255u) return nullptr;
    m_tracks.insert(m_tracks.begin() + end, more, nullptr);
    for (unsigned t = type + 1; t <= 4; ++t) m_typeStart[t] = static_cast<uint8_t>(m_typeStart[t] + more);
  }
  if (!m_tracks[ix]) {
    Track::Id id(type, num);
    MediaEncodingType const encoding = toMediaEncodingType(getMediaType(streamType));
    if (type == vxPlrTrackVideo && isMpeg(encoding))
      m_tracks[ix] = new MpegTrack(id, streamType);
    else if (streamType == vxStrTypeAudio)
      m_tracks[ix] = new PcmAudioTrack(id, streamType);
    else
      m_tracks[ix] = new Track(id, streamType);
    // A new track starts out charging, so while it is counted no queing track writes its queue
    // until this one has begun too.
    m_numCharging.fetch_add(1);
  }
  return m_tracks[ix];
}

Track* Tracks::findTrack(VxPlrTrackType type, unsigned num) const {
  ClipRankedHold hold(m_lock, kClipPrerecordLockRank);
  // Limiting the number first keeps the unsigned sum below from wrapping round into a valid slot.
  if (type >= 4 || num > 255u) return nullptr;
  unsigned const ix = m_typeStart[type] + num;
  return ix < m_typeStart[type + 1] && ix < m_tracks.size() ? m_tracks[ix] : nullptr;
}

bool Tracks::onBeginRecord(ClipFileImpl& clip) {
  std::vector<Track*> tracks;
  {
    ClipRankedHold hold(m_lock, kClipPrerecordLockRank);
    // The copy lets the lock go before any track is started, because starting one may ask the
    // table again.
    tracks = m_tracks;
  }
  bool ok = true;
  for (Track* t : tracks)
    if (t && !clip.onBeginRecord(*t)) ok = false;
  return ok;
}

// Nothing reached from onBeginRecord() may call this again on the same thread: it would wait for
// its own start to finish.
bool Tracks::startOnce(ClipFileImpl& clip) {
  int expected = startNone;
  if (m_start.compare_exchange_strong(expected, startRunning, std::memory_order_acq_rel)) {
    bool ok = onBeginRecord(clip);
    // Stored even when a track failed, so the start is not tried again and waiting callers are
    // released.
    m_start.store(startDone, std::memory_order_release);
    m_start.notify_all();
    return ok;
  }
  // The failed exchange left the current state in expected, so a caller arriving after the start
  // skips the wait altogether.
  while (expected == startRunning) {
    m_start.wait(startRunning, std::memory_order_acquire);
    expected = m_start.load(std::memory_order_acquire);
  }
  return true;
}

void Tracks::onClose(ClipFileImpl& clip) {
  // The tracks are walked from a copy: starting one asks the table again
  // (the precharge walks the video tracks), and the table lock is not
  // taken twice. Tracks live as long as the table.
  std::vector<Track*> tracks;
  {
    ClipRankedHold hold(m_lock, kClipPrerecordLockRank);
    tracks = m_tracks;
  }
  for (size_t i = tracks.size(); i-- > 0;)
    if (tracks[i]) tracks[i]->onClose(clip);
}

void Tracks::release() {
  // The table goes with its clip object, which is destroyed under the pool
  // lock: no other caller can reach the table then, so its lock is taken
  // outside the ranking.
  m_lock.lock();
  struct Unlock {
    VexmarPosix::JMutex& lock;
    ~Unlock() { lock.unlock(); }
  } unlock{m_lock};
  for (size_t i = m_tracks.size(); i-- > 0;) delete m_tracks[i];
  m_tracks.clear();
  // The type ranges go with the tracks, so that no index outlives them.
  for (uint8_t& start : m_typeStart) start = 0;
}

// Takes over tracks, ranges, counts and start state, leaving the other table empty and ready to
// start anew. Neither lock is taken, so the caller must have both tables to itself.
void Tracks::transferFrom(Tracks& other) {
  if (&other == this) return;
  m_numCharging.store(other.m_numCharging.exchange(0));
  m_numRecording.store(other.m_numRecording.exchange(0));
  m_start.store(other.m_start.exchange(startNone));
  for (unsigned t = 0; t < 5; ++t) {
    m_typeStart[t] = other.m_typeStart[t];
    other.m_typeStart[t] = 0;
  }
  for (size_t i = m_tracks.size(); i-- > 0;) delete m_tracks[i];
  m_tracks.swap(other.m_tracks);
  // After the swap the other table holds the pointers just deleted; they must go, or its release()
  // would delete them a second time.
  other.m_tracks.clear();
}

}  // namespace ClipPrerecord
