// Recording into a clip: beginning a track, handing frames to the clip,
// the start of all tracks, placing frames in the movie, black and repeat
// runs and the movie's timecode while recording.
#include <sys/uio.h>

#include "audio/adtsheader.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipprerecord.h"
#include "clipfile/cliprecordseam.h"
#include "clipfile/clipsupport.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "media/mediaoffsetlookup.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

// Both hooks start as null, which refuseDup and refuseOpen take as "refuse nothing".
std::atomic<ClipRecordSeam::DupHook> ClipRecordSeam::s_dup{nullptr};
std::atomic<ClipRecordSeam::OpenHook> ClipRecordSeam::s_open{nullptr};

namespace {

char const kRecordSource[] = "moclipfile";

// Logs a failed check under this source's name. Most callers return its value as their own failure
// result; recordSamples calls it for the log alone and returns RecFailed.
bool recordCheck(char const* function, unsigned line) { return logIfFalse(false, function, kRecordSource, line); }

// The messages of addSamples share one limiter across all clips.
MsgClamp& addSamplesClamp() {
  // Built on first use and then kept, so each caller gets the same limiter.
  static MsgClamp clamp;
  return clamp;
}

// At most this many pieces of an AAC sample are parsed for its units.
int const kMaxAacSegments = 20;

// The type and number are packed into one key for the movie's lookup. Callers must test the result
// for null before using it.
MediaTrackDesc* movieTrack(MediaObj& obj, VxPlrTrackType type, unsigned num) {
  return obj.getTrack(encodeMte(toMediaDataType(type), num));
}

// Frames of the largest precharge that an MPEG video track had queued
// when it began; 0 without one.
int maxMpegPreFrames(ClipPrerecord::Tracks& tracks) {
  // Track numbers are walked from 0 until the first one that isn't found, so video tracks must be
  // numbered without gaps to be counted. Video tracks that aren't MPEG are passed over. With MPEG
  // tracks holding 2 and 5 frames the result is 5.
  int most = 0;
  for (unsigned n = 0;; ++n) {
    ClipPrerecord::Track* t = tracks.findTrack(vxPlrTrackVideo, n);
    if (!t) break;
    if (auto* mpeg = dynamic_cast<ClipPrerecord::MpegTrack*>(t))
      if (static_cast<int>(mpeg->numPreFrames()) > most) most = static_cast<int>(mpeg->numPreFrames());
  }
  return most;
}

}  // namespace

// ---------------------------------------------------------------------------
// The clip's side of the prerecord queue.

MediaTimecode ClipFileImpl::getMediaTimecode(VxTcData const& tc, VxFrameRate rate, FixedPoint<16u> hz) {
  // Without a valid timecode or frame rate a default MediaTimecode is returned, and callers pass
  // that on to the movie or the record as it is.
  if (!tc.IsValid() || rate == vxFrmRateInvalid) return MediaTimecode();
  return MediaTimecode(tc, rate, hz);
}

// Sets the value whatever it was before, while onBeginRecord fills it in only when its count is
// still -1.
void ClipFileImpl::calcMaxRecordingPrecharge() { m_maxRecPrecharge = maxMpegPreFrames(m_prerecord); }

// Gives the time at which the last MPEG video track became charged: for tracks charged at 100 and
// 140 it is 140. A single uncharged MPEG track makes the whole answer kNotCharged, and so does
// having no MPEG video track.
long long ClipFileImpl::allVideoChargedAt() const {
  long long at = ClipPrerecord::Track::kNotCharged;
  for (unsigned n = 0;; ++n) {
    ClipPrerecord::Track* t = m_prerecord.findTrack(vxPlrTrackVideo, n);
    if (!t) break;
    if (!dynamic_cast<ClipPrerecord::MpegTrack*>(t)) continue;
    if (!t->isCharged()) return ClipPrerecord::Track::kNotCharged;
    if (t->chargedAt() > at) at = t->chargedAt();
  }
  return at;
}

// Unlike allVideoChargedAt, this counts video tracks of any kind. Without a video track it returns
// INT64_MAX, which callers must not take for a real frame number.
long long ClipFileImpl::oldestVideoPrerecordFrame() const {
  long long oldest = INT64_MAX;
  for (unsigned n = 0;; ++n) {
    ClipPrerecord::Track* t = m_prerecord.findTrack(vxPlrTrackVideo, n);
    if (!t) break;
    long long const frame = t->que().oldestFrame();
    if (frame < oldest) oldest = frame;
  }
  return oldest;
}

bool ClipFileImpl::beginRecord(VxPlrTrackType type, unsigned num, ClipUtilFrameId blackId, int frameZero,
                               VxTcData const& tc, bool startOneEarly) {
  if (clipFileDebug.on(clipFileBits::prerecord)) {
    AutoPtr<char> text = VxTcClass(tc).toString();
    debugMsg("CCF%d.beginRecord(%s%u,bid0x%x,z=%d,tc=%s)\n", getSerial(), name(type), num, blackId, frameZero,
             text.get());
  }
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return recordCheck("beginRecord", __LINE__);
  ClipPrerecord::Track* track = m_prerecord.findTrack(type, num);
  if (!track) return recordCheck("beginRecord", __LINE__);
  // A read-only movie doesn't stop the track from beginning. The flag only turns the result false
  // afterwards, so a false return doesn't mean that the track was left untouched.
  bool const writable = hold->getDesc().writable;
  bool const ok = track->beginRecord(*this, m_prerecord, blackId, frameZero, tc, startOneEarly);
  return writable && ok;
}

// Takes over buf: it is freed here on both early failures, and otherwise passed on to the track. A
// caller must not free it after the call, whatever flags come back.
unsigned ClipFileImpl::recordSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update,
                                     vendrix_OBUF* buf) {
  // Every track has begun and none records yet: this call starts them all,
  // once; a caller arriving during the start waits for it.
  if (m_prerecord.startPending() && recordIsBeginning() && !m_prerecord.startOnce(*this)) {
    if (buf) obufFree(buf);
    recordCheck("recordSamples", __LINE__);
    return RecFailed;
  }
  ClipPrerecord::Track* track = m_prerecord.findTrack(req.trackType, req.trackNum);
  if (!track) {
    if (buf) obufFree(buf);
    recordCheck("recordSamples", __LINE__);
    return RecFailed;
  }
  return track->recordSamples(*this, req, sim, update, buf);
}

// Enters the track's settings in the movie (timecode, precharge, first frame) and then lets the
// track begin on its movie track. A read-only movie or a conflicting first frame is remembered in
// failed while the rest still runs; a missing movie track returns at once, since there is nothing
// to begin on.
bool ClipFileImpl::onBeginRecord(ClipPrerecord::Track& track) {
  VxPlrTrackType const type = track.id().type();
  unsigned const num = track.id().num();
  if (clipFileDebug.on(clipFileBits::prerecord)) {
    AutoPtr<char> text = VxTcClass(track.tc()).toString();
    debugMsg("CCF%d.onBeginRecord(%s%u,bid0x%x,z=%d,tc=%s)\n", getSerial(), name(type), num, track.blackId(),
             track.frameZero(), text.get());
  }
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return recordCheck("onBeginRecord", __LINE__);
  bool failed = !hold->getDesc().writable;
  // Walked before the pool lock is taken: the table's lock comes first.
  int const mpegPrecharge = maxMpegPreFrames(m_prerecord);
  // Looked up under the pool lock but declared outside, because track.onBeginRecord needs it after
  // the lock has been released.
  MediaTrackDesc* target = nullptr;
  {
    ClipRankedHold lock(poolLock(), kClipPoolLockRank);
    int const first = m_firstFrame.get(hold.get());
    // A first frame of 0 counts as not yet chosen. If it is already 100, a track whose frame zero
    // is 100 passes, while one with 200 is logged and makes the result false.
    if (first != 0 && first != track.frameZero()) {
      errorMsg("CCF%d.onBeginRecord: frame0 is %d, can't change to %d\n", getSerial(), first, track.frameZero());
      failed = true;
    }
    target = movieTrack(*hold.get(), type, num);
    if (!target) {
      errorMsg("CCF%d.onBeginRecord: can't find track %s%u\n", getSerial(), name(type), num);
      return false;
    }
    // A VBI track also has the video type, so its encoding is tested as well to keep its timecode
    // from being set on the movie.
    if (type == vxPlrTrackVideo && target->getEncoding() != encodingVbi)
      hold->setTimecode(getMediaTimecode(track.tc(), getFrameRate(), getFrameRateHz())).discard();
    // A count of -1 marks the precharge as undecided, so the first track to get here settles it
    // for the later ones. A movie that can't precharge gets 0, which is no longer -1 and therefore
    // stays decided.
    if (m_maxRecPrecharge.getCount() == -1) {
      if (hold->canPrecharge()) {
        m_maxRecPrecharge = mpegPrecharge;
        hold->setProperty(MediaProperty(MediaPropertyEnum::propNPrecharge, static_cast<unsigned>(mpegPrecharge)))
            .discard();
      } else {
        m_maxRecPrecharge = 0;
      }
    }
    if (track.frameZero() != 0)
      hold->setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, track.frameZero())).discard();
    m_firstFrame.set(track.frameZero());
  }
  // Called after the block above has ended, so the track begins without the pool lock held.
  bool const ok = track.onBeginRecord(*this, *target);
  return !failed && ok;
}

// ---------------------------------------------------------------------------
// Placing one frame.

bool ClipFileImpl::showAddSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, bool ok) const {
  // Hands ok back unchanged, so that addSamples can end each of its paths with this call. A
  // success is shown only under the record bit, a failure under the record or the error bit.
  if (!clipFileDebug.on(clipFileBits::record) && (ok || !clipFileDebug.on(clipFileBits::error))) return ok;
  FormatStr line(128);
  // Under the validation bit the serial is left out, so the text doesn't vary with the clip's
  // number.
  if (clipFileDebug.on(clipFileBits::validation))
    line.cat("CCFn");
  else
    line.format("CCF%d", getSerial());
  AutoPtr<char> tc = VxTcClass(req.tc).toString();
  line.format(".addSamples(%s{%s%u,%c%d,%u,%u,%s})-->", update ? "up," : "", ClipTypeName::get(req.trackType),
              req.trackNum, req.codingLetter(), static_cast<int>(req.frame), req.numFrames, req.sampleInfo.getSize(),
              tc.get());
  // sim is described only on success, because addSamples can fail before it has filled it in. A
  // media index of -1 stands for no media id or no movie.
  if (ok) {
    MediaObj::ScopeHold hold(m_obj);
    int media = hold.valid() && sim.mediaId ? static_cast<int>(hold->getMediaIndex(sim.mediaId)) : -1;
    line.format("{%s,%lld,%lld,%ub@%lld,mid%d}", MediaSummaryName::get(sim.mediaType),
                static_cast<long long>(sim.frame), static_cast<long long>(sim.actualFrame), sim.info.getSize(),
                static_cast<long long>(sim.numChunks ? sim.chunks[0].offset : 0), media);
  }
  debugMsg("%s\n", line.get());
  return ok;
}

// Works out where the sample belongs, fills a MediaRecordReq, has the movie track place it, and
// translates the result back to the clip's frame numbers in sim. buf is used only to parse AAC and
// isn't freed here on any path, so it stays the caller's.
bool ClipFileImpl::addSamples(ClipRecordReq const& request, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf) {
  // A copy, because an unknown coding type is replaced below and the caller's request is const.
  ClipRecordReq req(request);
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return showAddSamples(req, sim, update, false);
  MediaTrackDesc* track = movieTrack(*hold.get(), req.trackType, req.trackNum);
  if (!track || track->getNumClips() == 0) return showAddSamples(req, sim, update, false);
  char const* path = hold->getPath(nullptr);
  MsgClamp& clamp = addSamplesClamp();
  MediaClipDesc const* firstClip = track->getClip(0);
  // An empty sample is refused unless the movie is MPEG-1 or the track's first clip is AAC. That
  // is why the AAC arithmetic below must cope with a size of 0.
  if (req.sampleInfo.getSize() == 0 && hold->getDesc().encoding != encodingMpg1 &&
      !(firstClip && firstClip->getEncoding() == encodingAac)) {
    clamp.error("addSamples: %s: size=0 @frame %d\n", path, static_cast<int>(req.frame));
    return showAddSamples(req, sim, update, false);
  }
  if (req.sampleInfo.getEncoding() == codingUnknown) {
    clamp.error("%s: bad coding type, %s%d, frame %d; assuming I\n", path, MediaNames::get(track->getType()),
                static_cast<int>(req.trackNum), static_cast<int>(req.frame));
    req.sampleInfo.setEncoding(codingI);
  }
  // The distance from the clip's frame numbers to the movie's. With a precharge of 2, a decode
  // delay of 1 and a first frame of 100 it is 2 + 1 - 100 = -97, so frame 100 lands on movie frame
  // 3. Frame 96 would give -1 and is refused below.
  long long const shift = static_cast<long long>(static_cast<int>(ClipPrerecord::moviePrecharge(*hold.get())) +
                                                 static_cast<int>(m_decodeDelay) - m_firstFrame.get(hold.get()));
  long long const movieFrame = req.frame + shift;
  if (movieFrame < 0) return showAddSamples(req, sim, update, false);
  unsigned const clips = track->getNumClips();
  if (clips == 0) return showAddSamples(req, sim, update, false);
  // Recording goes to the last clip of the track, while the size check above looked at the first.
  MediaClipDesc* clip = track->getClip(clips - 1);
  if (!clip) return showAddSamples(req, sim, update, false);

  sim.sampleCount = 1;
  sim.trackType = req.trackType;
  sim.mediaType = toZiRozidType(clip->getEncoding());
  sim.track = static_cast<uint16_t>(track->indexOf());
  sim.clip = static_cast<uint16_t>(clips - 1);

  bool const klv = getKlvTransport(*track);
  bool const audio = clip->getType() == dataTypeAudio;
  MediaRecordReq record;
  if (audio) {
    bool const aac = clip->getEncoding() == encodingAac;
    // Bytes of one sample across all channels: 24 bits in 2 channels give 24 * 2 / 8 = 6.
    unsigned bps = clip->getBitsPerUnit() * clip->getChannels() / 8;
    if (aac) {
      // AAC units have no fixed size, so the average is used: 1000 bytes in 2 units give 500, and
      // the count below comes out as 2 again. No unit number is taken as one unit. An empty sample
      // gets 1, which leads to a count of 0 and not to a refusal.
      unsigned const units = req.numAudioUnits ? req.numAudioUnits : 1;
      bps = req.sampleInfo.getSize() ? req.sampleInfo.getSize() / units : 1;
    }
    // Must come before the division by bps below. It also catches an AAC sample with fewer bytes
    // than units, whose average rounds down to 0.
    if (bps == 0) {
      clamp.error("addSamples: %s: bps=0 @frame %d\n", path, static_cast<int>(req.frame));
      return showAddSamples(req, sim, update, false);
    }
    MediaEditDesc const* edit = clip->getNumEdits() ? clip->getEdit(0) : nullptr;
    if (!edit) return showAddSamples(req, sim, update, false);
    // Sound is appended where the clip ends, whatever the frame.
    unsigned long long const at = edit->prechargeIsComplete()
                                      ? clip->getLength() + clip->getRollout() + edit->getIn()
                                      : edit->getOut() + clip->getRollout();
    // With 6 bytes a sample, 9600 bytes make 1600 samples. A remainder is dropped.
    unsigned const count = req.sampleInfo.getSize() / bps;
    record.set(at, count, req.sampleInfo);
    // The average says nothing about how long each unit is, so with more than one unit the lengths
    // are read from the ADTS headers in the buffer. A single unit needs no parsing, and then buf
    // may be null.
    if (aac && count > 1) {
      if (!buf) {
        clamp.error("addSamples: %s: no obuf for aac parse @frame %d\n", path, static_cast<int>(req.frame));
        return showAddSamples(req, sim, update, false);
      }
      iovec segments[kMaxAacSegments];
      int const pieces = obufNTranslateHost(buf, segments, kMaxAacSegments);
      if (pieces <= 0) {
        clamp.error("addSamples: %s: too many segments in obuf for aac parse @frame %d\n", path,
                    static_cast<int>(req.frame));
        return showAddSamples(req, sim, update, false);
      }
      unsigned const size = static_cast<unsigned>(obufSize(buf));
      unsigned offset = 0;
      unsigned found = 0;
      AdtsHeader header;
      // Each header's frame length leads to the next header: in 1000 bytes with units of 400 and
      // 600 the offsets are 0 and 400, and 1000 ends the walk. It also ends at a header that can't
      // be decoded, and after two units.
      while (found < 2 && offset < size && header.decode(segments, static_cast<unsigned>(pieces), offset)) {
        // A frame is never shorter than its header: the walk always moves.
        if (header.frameLength < AdtsHeader::kSize) break;
        record.extra[found++] = header.frameLength;
        offset += header.frameLength;
      }
      // A mismatch is only logged; the record still goes on to the track with the count worked out
      // from the size.
      if (found != count)
        clamp.error("addSamples: %s: could not parse aac essence @frame %d, track %d, found %d samples, %d expected\n",
                    path, static_cast<int>(req.frame), static_cast<int>(sim.track), static_cast<int>(found),
                    static_cast<int>(count));
    }
    record.setWrapped(klv);
  } else {
    // Anything but audio is placed by frame number, one sample a call, and carries its timecode
    // along.
    record.set(static_cast<unsigned long long>(movieFrame), 1, req.sampleInfo,
               getMediaTimecode(req.tc, getFrameRate(), getFrameRateHz()), klv);
  }

  OpResult result;
  bool const ok = track->addSamples(record, sim, result);
  result.discard();
  // The flush is done only for a sample that was placed, and only when the caller asked for an
  // update.
  if (ok && update) hold->flush(track, true);

  // For audio this is the append position in samples, otherwise the movie frame.
  long long const asked = static_cast<long long>(record.sample);
  // Audio positions count samples and not frames, so the frame shift can't be taken from them; the
  // precharge in samples is subtracted instead. With a shift of 0 audio takes the other branch,
  // which then subtracts nothing.
  if (audio && shift != 0) {
    sim.actualFrame = sim.frame = asked - static_cast<long long>(m_auRecPrechargeSamples);
  } else {
    // Undoes the shift: with -97, sample 3 becomes frame 100 again. frame follows the sample
    // number in sim, actualFrame the position that was asked for.
    sim.frame = static_cast<long long>(sim.sample) - shift;
    sim.actualFrame = asked - shift;
  }
  sim.sequenceCoding = isMpeg(clip->getEncoding()) ? static_cast<uint32_t>(clip->getSequenceCoding()) : 0u;
  sim.repeatFrameId = 0;
  return showAddSamples(req, sim, update, ok);
}

// ---------------------------------------------------------------------------
// Black and repeat runs.

namespace {

// req: the frame that failed; frames: the run's length.
unsigned addBlackFails(ClipFileImpl const& clip, MediaObj* obj, ClipRecordReq const& req, char const* reason,
                       unsigned position, unsigned frames) {
  // The movie may be null here, as when the hold in addBlack isn't valid; the message then says
  // "nil". The fixed RecFailed result lets addBlack return this call directly.
  AutoPtr<char> text = obj ? obj->toString(true) : AutoPtr<char>();
  errorMsg("CCF%d.addBlack failed @ %d of %d: %s,%s%d,f=%c%lld,sz=%d,%s\n", clip.getSerial(),
           static_cast<int>(position), static_cast<int>(frames), reason, ClipTypeName::get(req.trackType),
           static_cast<int>(req.trackNum), req.codingLetter(), static_cast<long long>(req.frame),
           static_cast<int>(req.sampleInfo.getSize()), text.get() ? text.get() : "nil");
  return RecFailed;
}

}  // namespace

// Fetches one util frame and, for each frame of the run, records a duplicate of it through
// recordSamples. The result joins the flags of all frames tried, so after a partial failure it can
// also carry those of earlier frames. A run of 0 frames returns 0.
unsigned ClipFileImpl::addBlack(ClipRecordReq const& req, vendrix_obSourceId_t sourceId, bool repeat) {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid() || !hold->getDesc().writable)
    return addBlackFails(*this, hold.get(), req, "obj nil or read-only", 0, req.numFrames);
  MediaTrackDesc* track = movieTrack(*hold.get(), req.trackType, req.trackNum);
  if (!track) return addBlackFails(*this, hold.get(), req, "obj nil or read-only", 0, req.numFrames);
  unsigned const clips = track->getNumClips();
  MediaClipDesc* clip = clips ? track->getClip(clips - 1) : nullptr;
  if (!clip) return addBlackFails(*this, hold.get(), req, "no clips on track", 0, req.numFrames);
  bool const klv = getKlvTransport(req.trackType, req.trackNum);
  ObufAutoPtr util(ClipUtilFrames::getUtilFrame(*clip, sourceId, repeat ? clipUtilFrameRepeat : clipUtilFrameBlack,
                                                klv));
  if (!util.get()) return addBlackFails(*this, hold.get(), req, "can't get obuf", 0, req.numFrames);
  MediaOffsetLookup const* lookup = clip->getLookup();
  // Stays 0 when the clip has no lookup or no fixed sample size; each frame then takes the util
  // frame whole.
  unsigned const unitSize = lookup ? lookup->getFixedSize() : 0;
  ClipRecordReq one(req, 1);
  one.sampleInfo = SampleInfo(repeat ? codingB : codingI, 0, util.size());
  unsigned result = 0;
  for (unsigned i = 0; i < req.numFrames; ++i, ++one.frame) {
    // Asked anew for each frame, so a sample count that differs from frame to frame is followed.
    SampleAndCount const sc = clip->getSampleAndCount(static_cast<unsigned long long>(one.frame));
    unsigned bytes = 0;
    if (unitSize != 0) {
      // With 1600 samples of 6 bytes this is 9600. The size goes into the request before bytes is
      // cleared for KLV, so the request keeps the size of the sample data even though the whole
      // wrapped frame is duplicated.
      bytes = sc.count * unitSize;
      one.sampleInfo = SampleInfo(codingI, 0, bytes);
      // A KLV-carried sample takes the util frame whole.
      if (klv) bytes = 0;
    }
    // A bytes value of 0 means a duplicate of the whole util frame; otherwise only that many bytes
    // are copied from its start.
    ObufAutoPtr frame(ClipRecordSeam::refuseDup(i + 1) ? nullptr
                      : bytes != 0                         ? obufCopy(util.get(), 0, static_cast<int>(bytes))
                                                           : obufDup(util.get()));
    if (!frame.get()) {
      // A missing duplicate ends the run, whereas a failure flag from recordSamples below doesn't:
      // the next frame is still tried.
      result |= addBlackFails(*this, hold.get(), one, "obuf dup failed", i + 1, req.numFrames);
      break;
    }
    if (clip->getEncoding() == encodingAac && sc.count > 1) {
      // Starts at 1 because frame already holds the first unit. Three units of 400 bytes end up as
      // one buffer of 1200.
      for (unsigned k = 1; k < sc.count; ++k) {
        vendrix_OBUF* more = obufDup(util.get());
        if (!more || obufInsert(frame.get(), more, -1) < 0) {
          // A unit that could not be inserted still belongs to this loop and has to be freed here.
          // The units joined so far are kept.
          if (more) obufFree(more);
          break;
        }
      }
      // Taken from the joined buffer itself, so it is right even if the loop stopped early.
      one.sampleInfo = SampleInfo(codingI, 0, frame.size());
    }
    ClipSampleInMovie sim;
    // Ownership goes to recordSamples, which frees the buffer itself when it fails early. Without
    // forget, the auto pointer would free it a second time.
    vendrix_OBUF* handed = frame.forget();
    unsigned const flags = recordSamples(one, sim, false, handed);
    result |= flags;
    // Only RecAdded means that sim has a place to write to; without that flag the buffer must not
    // be touched any more.
    if (flags & RecAdded) MediaObj::saWrite(sim, handed).discard();
  }
  return result;
}

// ---------------------------------------------------------------------------
// The movie's timecode.

bool ClipFileImpl::setTimecode(unsigned long long frame, VxTcData const& tc) {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  MediaTrackDesc* video = hold->getTrack(encodeMte(dataTypeVideo, 0));
  if (!video || video->getNumClips() == 0) return recordCheck("setTimecode", __LINE__);
  MediaClipDesc const* first = video->getClip(0);
  // The extra shift applies only when the first clip isn't intra-coded.
  long long const shift = first && first->getSequenceCoding() != sequenceIntra ? m_nonMpegShift : 0;
  // Much like the shift in addSamples, but with the precharge of this video track. With a
  // precharge of 2, a decode delay of 1, a first frame of 100 and no extra shift, frame 105
  // becomes movie frame 8. A negative result is refused before the cast to unsigned, which would
  // turn it into a huge frame number.
  long long const movieFrame = static_cast<long long>(static_cast<int>(ClipPrerecord::trackPrecharge(*video))) +
                               static_cast<long long>(frame) + static_cast<long long>(m_decodeDelay) -
                               m_firstFrame.get(hold.get()) + shift;
  if (movieFrame < 0) return recordCheck("setTimecode", __LINE__);
  OpResult result = hold->setTimecode(agent(), static_cast<unsigned long long>(movieFrame),
                                      getMediaTimecode(tc, getFrameRate(), getFrameRateHz()));
  // The outcome is read before the result is discarded.
  bool const ok = static_cast<bool>(result);
  result.discard();
  return ok;
}

// Sets a timecode for the movie without naming a frame, so neither a video track nor any shift is
// needed.
bool ClipFileImpl::setTimecode(VxTcData const& tc) {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  OpResult result = hold->setTimecode(getMediaTimecode(tc, getFrameRate(), getFrameRateHz()));
  bool const ok = static_cast<bool>(result);
  result.discard();
  return ok;
}

// ---------------------------------------------------------------------------
// The handle.

bool CClipFile::beginRecord(VxPlrTrackType type, unsigned num, ClipUtilFrameId blackId, int frameZero,
                            VxTcData const& tc, bool startOneEarly) {
  // The handle's methods pass straight through to impl_ without testing it, so the handle must
  // have an implementation when they are called.
  return impl_->beginRecord(type, num, blackId, frameZero, tc, startOneEarly);
}
unsigned CClipFile::recordSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf) {
  // The implementation takes over buf here, whereas addSamples below leaves it with the caller.
  return impl_->recordSamples(req, sim, update, buf);
}
bool CClipFile::addSamples(ClipRecordReq const& req, ClipSampleInMovie& sim, bool update, vendrix_OBUF* buf) {
  return impl_->addSamples(req, sim, update, buf);
}
unsigned CClipFile::addBlack(ClipRecordReq const& req, vendrix_obSourceId_t sourceId, bool repeat) {
  return impl_->addBlack(req, sourceId, repeat);
}
bool CClipFile::setTimecode(unsigned long long frame, VxTcData const& tc) { return impl_->setTimecode(frame, tc); }
bool CClipFile::setTimecode(VxTcData const& tc) { return impl_->setTimecode(tc); }
