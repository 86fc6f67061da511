// Playout lookups of a clip: where the media of a player's frame lies and
// what goes with it (timecode, black and repeat frames, the frame really
// delivered), each lookup charged to the clip's playout cost control; the
// last frame of a clip; and the players' sample records.
//
// Numbering: the player counts frames from the clip's first frame; a
// track's precharge and the decode delay of long-GOP MPEG lie ahead of it
// in the track. With adjusted offsets, the tracks other than MPEG-family
// video are moved by the clip's frame shift so that every track plays the
// same picture, and the video's timecode is taken from the frame the shift
// points at.
#include <cinttypes>
#include <cstring>

#include "bufferio/fsfileio.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipframeinfo.h"
#include "foundation/autorefptr.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatrackdesc.h"

namespace {

// Turns a player's frame number into a sample of the movie. getInfo moves the frame onto the
// track's own numbering, converts it to a position on the movie's clock, finds the clip there and
// asks it for the sample, between a startFrame and an endFrame of the cost tally. finishFrameInfo
// later fills in what such a sample still lacks. The lookups are const but share mutable state:
// the request history, the timecode cache, the tally and the record of refused frames. Frame
// timing has to be discovered before positions can be computed, which getInfo sees to on its first
// use. The handle's methods at the end forward to the implementation.
char const kClipSourceName[] = "moclipfile";

// The process-wide channels of the lookups' complaints.
MsgClamp& tooFewAudioClamp() {
  // Made on first use and never deleted, so the clamp can still be used while other static objects
  // are being destroyed at exit.
  static MsgClamp* clamp = new MsgClamp;
  return *clamp;
}

// Kept apart from the audio clamp, so that each kind of complaint is counted by its own object.
MsgClamp& zeroSizeClamp() {
  static MsgClamp* clamp = new MsgClamp;
  return *clamp;
}

// Logs the caller's line number, which tells getInfo's failed checks apart, and hands back the
// result that getInfo returns. Ordinary misses, such as a frame ahead of the track, return false
// directly and log nothing here.
bool failedCheck(int line) { return logIfFalse(false, "getInfo", kClipSourceName, static_cast<unsigned>(line)); }

// Rates from full speed backwards to full speed forwards, both included.
bool atNormalSpeed(PlayRate rate) { return rate.raw() >= -65536 && rate.raw() <= 65536; }

// Codings 1, 2 and 3 give I, P and B; 0 and anything from 4 up give a question mark, so the index
// stays inside the string.
char codingLetter(SampleInfo const& info) {
  unsigned const coding = info.coding;
  return coding < 4 ? "?IPB"[coding] : '?';
}

}  // namespace

// ---------------------------------------------------------------------------
// Records.

ClipSampleInMovie::ClipSampleInMovie(ClipSampleInMovie const& other)
    : MediaSampleInMovie(other), trackType(other.trackType), mediaType(other.mediaType),
      sequenceCoding(other.sequenceCoding), repeatFrameId(other.repeatFrameId), blackFrameId(other.blackFrameId),
      frame(other.frame), actualFrame(other.actualFrame), buffer(nullptr) {}

// Copies everything but the buffer, as the copy constructor does. A buffer has one owner, and
// sharing the pointer would make both destructors free it.
ClipSampleInMovie& ClipSampleInMovie::operator=(ClipSampleInMovie const& other) {
  // Without this test, assigning a sample to itself would free its own buffer and lose it.
  if (&other == this) return *this;
  MediaSampleInMovie::operator=(other);
  trackType = other.trackType;
  mediaType = other.mediaType;
  sequenceCoding = other.sequenceCoding;
  repeatFrameId = other.repeatFrameId;
  blackFrameId = other.blackFrameId;
  frame = other.frame;
  actualFrame = other.actualFrame;
  // The target's old buffer belongs to the sample data just overwritten, so it is freed here, or
  // it would leak.
  if (buffer) obufFree(buffer);
  buffer = nullptr;
  return *this;
}

// Copies start with a null buffer, so the one freed here is held by no copy.
ClipSampleInMovie::~ClipSampleInMovie() {
  if (buffer) obufFree(buffer);
}

// Converts the movie's timecode to the player's form. An invalid timecode gives a freshly
// constructed one, so callers that must tell the difference test timecode.isValid() first, as
// finishFrameInfo does.
VxTcData ClipSampleInMovie::getTimecode() const {
  VxTimecode tc;
  if (!timecode.isValid()) return tc;
  unsigned const rate = timecode.roundedHz();
  tc.SetTime(timecode.hour(), timecode.minute(), timecode.second(), timecode.frame(), rate, timecode.isDropFrame(),
             timecode.isColorFrame());
  tc.InsertUserbits(timecode.userbits());
  tc.SetFlagFields(rate, timecode.bg0(), timecode.bg1(), timecode.bg2());
  return tc;
}

// Gives text such as "01:02:03.04,df", where the ending appears for drop-frame timecode only. The
// caller owns the returned string.
AutoPtr<char> VxTcClass::toString() const {
  FormatStr text("%02d:%02d:%02d.%02d", static_cast<int>(m_tc.Hours()), static_cast<int>(m_tc.Minutes()),
                 static_cast<int>(m_tc.Seconds()), static_cast<int>(m_tc.Frames()));
  if (m_tc.IsDropFrame()) text.cat(",df");
  return text.releaseString();
}

char const* ClipFileImpl::getName(InfoType type) {
  switch (type) {
    case frameInfo: return "getFrameInfo";
    case mediaInfo: return "getMediaInfo";
    case finishInfo: return "finishFrameInfo";
  }
  return "get?Info";
}

// ---------------------------------------------------------------------------
// Lookups.

bool ClipFileImpl::getInfo(InfoType type, ClipPlayReq const& request, ClipSampleInMovie& sample) const {
  // A remembered lookup proves that the timing was discovered earlier, so discovery is skipped
  // then. When the history holds nothing valid, it is asked for again.
  if (!m_reqHistory.anyValid() && !discoverMovieTicks()) return failedCheck(__LINE__);
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return failedCheck(__LINE__);
  MediaTrackDesc const* track = hold->getTrack(encodeMte(toMediaDataType(request.trackType), request.track));
  if (!track || track->getNumClips() == 0) return failedCheck(__LINE__);
  unsigned const trackIndex = track->indexOf();
  sample.track = static_cast<uint16_t>(trackIndex);

  // The frame each track plays at normal speed when the clip shifts the
  // tracks other than its MPEG-family video.
  long long frame = static_cast<long long>(request.frame);
  bool shiftTc = false;
  // At speeds from -1.0 to 1.0 (raw -65536 to 65536) the shift applies. With a shift of -2, a
  // request for frame 100 makes an audio track look up frame 98, while MPEG-family video stays at
  // 100 and only takes its timecode from two frames earlier. Faster play uses the frame as
  // requested.
  if (atNormalSpeed(request.rate) && m_mpegDiscovered && m_nonMpegShift != 0) {
    if (track->getType() == dataTypeVideo && isMpeg(track->getEncoding()))
      shiftTc = true;
    else
      frame = static_cast<long long>(static_cast<unsigned long long>(frame) +
                                     static_cast<unsigned long long>(static_cast<long long>(m_nonMpegShift)));
  }
  if (clipFileDebug.on(clipFileBits::tcShift)) {
    AutoPtr<char> rate = request.rate.toString();
    debugMsg("CCF%d.%s({%s,%d,%lld,%d,%s})==>f%lld,shiftTc=%c\n", getSerial(), getName(type),
             ClipTypeName::get(request.trackType), static_cast<int>(request.track),
             static_cast<long long>(request.frame), static_cast<int>(request.count), rate.get(), frame,
             shiftTc ? 't' : 'f');
  }

  // The precharge and decode delay lie ahead of the first frame.
  uint32_t const ahead = track->getPrecharge() + m_decodeDelay - static_cast<uint32_t>(m_firstFrame.get(hold.get()));
  // The 32-bit sum may wrap below zero, and the cast to int32_t restores its sign. With a
  // precharge of 10, a decode delay of 2 and a first frame of 100 it is -88, so player frame 100
  // becomes track frame 12. Adding as unsigned avoids signed overflow on extreme frame numbers.
  long long clipFrame = static_cast<long long>(static_cast<unsigned long long>(frame) +
                                               static_cast<unsigned long long>(static_cast<int32_t>(ahead)));
  // A frame ahead of the track's start is an ordinary miss. Leaving here also keeps a negative
  // number from being cast to a huge unsigned one in the overflow check below.
  if (clipFrame < 0) return false;

  // A frame whose position does not fit the movie's clock has no clip.
  if (m_ticksPerFrame <= FixedPoint<16u>(0) ||
      m_ticksPerFrame.checkProductOverflow(static_cast<unsigned long long>(clipFrame)))
    return failedCheck(__LINE__);
  FixedPoint<16u> const position = m_ticksPerFrame * clipFrame;
  FixedPoint<16u> start;
  MediaClipDesc const* clip = track->clipAt(position, start);
  if (!clip) return failedCheck(__LINE__);
  sample.clip = static_cast<uint16_t>(clip->indexOf());
  // The clip counts frames from its own start. At 1001 ticks per frame, position 100100 in a clip
  // that starts at 30030 gives 70070 / 1001, which is frame 70. Rounding absorbs the fraction that
  // fixed-point division can leave.
  if (start != FixedPoint<16u>(0)) clipFrame = ((position - start) / m_ticksPerFrame).round().int64Value();

  // A frame of sound covers many samples, so the frame number becomes a first sample and a count
  // here. The frame number itself travels separately, through setFrameNumber.
  SampleAndCount const wanted = clip->getSampleAndCount(static_cast<unsigned long long>(clipFrame));
  sample.sampleCount = 1;
  sample.trackType = request.trackType;
  sample.mediaType = toZiRozidType(clip->getEncoding());

  bool const klv = getKlvTransport(*track);
  MediaPlayReq lookup(static_cast<long long>(wanted.sample), wanted.count, agent(), klv);
  lookup.setFrameNumber(clipFrame);

  // A frame cost control refused stays refused when asked again at once.
  if (!m_drops.admitLookup(clipFrame)) return false;
  // From here on endFrame must be called whatever the outcome, even when the frame is refused. The
  // return above comes before startFrame and so owes no endFrame.
  bool const admitted = m_tally.startFrame(clipFrame, request.rate);
  bool found = false;
  // A refused frame never reaches the clip, so it causes no lookup there; found stays false and
  // the request fails below.
  if (admitted) {
    OpResult result;
    found = type == frameInfo ? clip->getFrameInfo(lookup, sample, result) : clip->getMediaOffset(lookup, sample, result);
    result.discard();
  }
  m_tally.endFrame();
  if (!admitted || !found) {
    // Forgets the track's last good request. If no other track has a valid one, the next getInfo
    // goes through discoverMovieTicks again.
    m_reqHistory.invalidate(trackIndex);
    return false;
  }
  m_drops.lookupDone(m_tally, m_msgClamp);

  if (clip->getType() == dataTypeAudio) {
    // A frame of sound may come a sample or two short of its share; more
    // is missing sound, which is not played as if it were there.
    if (static_cast<unsigned long long>(sample.sampleCount) + 2 < wanted.count) {
      // At or beyond the end of the movie a shortage is expected, so the request fails without a
      // message. With a length of 100 frames and a precharge of 10, that holds from track frame
      // 110 on.
      if (static_cast<long long>(hold->getFrameLength() + track->getPrecharge()) <= clipFrame) return false;
      tooFewAudioClamp().info("%s: frame %lld, track %d, too few audio samples (%ds < %ds)\n", getPath(), frame,
                              static_cast<int>(trackIndex), static_cast<int>(sample.sampleCount),
                              static_cast<int>(wanted.count));
      return false;
    }
    sample.frame = frame;
    sample.actualFrame = frame;
  } else {
    sample.frame = frame;
    sample.actualFrame = frame - static_cast<long long>(sample.dataSample - sample.sample);
  }

  ClipUtilFrameId const noFrame = 0;
  if (track->getType() == dataTypeVideo && isMpeg(clip->getEncoding())) {
    sample.sequenceCoding = static_cast<uint32_t>(clip->getSequenceCoding());
    sample.repeatFrameId =
        ClipUtilFrames::getUtilFrameId(*clip, request.sourceId, clipUtilFrameRepeat, klv, true, nullptr);
    if (sample.timecode.isValid()) {
      // The store must come before the shift. getShiftedTc overwrites the sample's timecode with
      // that of another frame, which would otherwise be cached under this one.
      if (m_nonMpegShift != 0) storeTc(hold.get(), sample);
      // The result is not checked: when no shifted timecode can be had, the sample keeps its own.
      if (shiftTc) getShiftedTc(*track, clipFrame + m_nonMpegShift, sample);
    }
  } else {
    // Written explicitly because the caller may pass in a sample used before, whose values would
    // otherwise survive.
    sample.sequenceCoding = 0;
    sample.repeatFrameId = noFrame;
  }
  sample.blackFrameId = ClipUtilFrames::getUtilFrameId(*clip, request.sourceId, clipUtilFrameBlack, klv, true, nullptr);

  // A lookup can succeed and still describe no data. Such a sample is refused, and the track's
  // history entry is dropped as for a failed lookup.
  if (sample.info.getSize() == 0) {
    zeroSizeClamp().error("CCF%d.getInfo: 0-sz sample %s; {f%d,t%d,#%d}->{%c%d,a%d,sz%d,@%lld}\n", getSerial(),
                          getPath(), static_cast<int>(request.frame), static_cast<int>(request.trackType),
                          static_cast<int>(request.track), codingLetter(sample.info), static_cast<int>(sample.frame),
                          static_cast<int>(sample.actualFrame), static_cast<int>(sample.info.getSize()),
                          static_cast<long long>(sample.numChunks ? sample.chunks[0].offset : 0));
    m_reqHistory.invalidate(trackIndex);
    return false;
  }
  // Reached only after every check has passed, so an entry in the history stands for a sample that
  // was delivered. getInfoSuccess relies on this.
  m_reqHistory.add(trackIndex, lookup, position);
  return true;
}

// Works on the movie that the sample names by its path id, not on the one this clip holds, and
// uses the track and clip indexes that getInfo left in the sample. On failure tc is left as the
// caller passed it.
bool ClipFileImpl::finishFrameInfo(ClipSampleInMovie& sample, PlayRate rate, VxTcData& tc) const {
  AutoReleasePtr<MediaObj> movie(MediaObj::getOpenObj(sample.pathId));
  if (!movie.get()) return false;
  MediaTrackDesc const* track = movie->getTrack(static_cast<unsigned>(sample.track));
  MediaClipDesc const* clip = track ? track->getClip(sample.clip) : nullptr;
  if (!clip) return false;
  MediaPlayReq lookup(static_cast<long long>(sample.sample), sample.sampleCount, agent(), getKlvTransport(*track));

  // The clip is asked again only if something is missing. A missing timecode counts only when the
  // sample says that one is available; a sample that is already complete costs no lookup and is
  // not charged.
  if (!sample.hasOffset() || !sample.hasSize() || (sample.tcAvail && !sample.timecode.isValid())) {
    bool const admitted = m_tally.startFrame(static_cast<long long>(sample.sample), rate);
    bool found = false;
    if (admitted) {
      OpResult result;
      found = clip->getMediaOffset(lookup, sample, result);
      result.discard();
      if (!found) {
        AutoPtr<char> text = sample.toString(MediaSampleInMovie::full);
        errorMsg("CCF:error: finishInfo failure, %s,sDesc=%s\n", movie->getPath(nullptr), text.get());
      }
    }
    // Closes the frame for refused and failed lookups too, as in getInfo.
    m_tally.endFrame();
    if (!admitted || !found) return false;
    if (sample.timecode.isValid()) storeTc(movie.get(), sample);
  }

  long long shifted = static_cast<long long>(sample.sample);
  bool shiftTc = false;
  if (track->getType() == dataTypeVideo && sample.timecode.isValid()) {
    if (atNormalSpeed(rate)) {
      // At normal speed the player shows the timecode of the frame that the shift points at. With
      // a shift of -2, sample 50 shows that of frame 48. If it cannot be found, tc is not written.
      // At other speeds the sample's own timecode is used.
      shifted += m_nonMpegShift;
      shiftTc = true;
      if (getShiftedTc(*track, shifted, sample)) tc = sample.getTimecode();
    } else {
      tc = sample.getTimecode();
    }
  }
  if (clipFileDebug.on(clipFileBits::tcShift)) {
    AutoPtr<char> text = rate.toString();
    debugMsg("CCF%d.%s({t%d,f%lld,%s})==>f%lld,shiftTc=%c\n", getSerial(), getName(finishInfo),
             static_cast<int>(sample.track), static_cast<long long>(sample.sample), text.get(), shifted,
             shiftTc ? 't' : 'f');
  }
  // Has to follow the assignments to tc above, which would otherwise replace the invalid mark.
  if (m_tcInvalidation) tc.SetInvalid();
  showGetInfo(finishInfo, lookup, sample, true);
  return true;
}

// Replaces only the sample's timecode, and only on success. The cache is tried first, since a miss
// costs a lookup in the clip.
bool ClipFileImpl::getShiftedTc(MediaTrackDesc const& track, long long frame, ClipSampleInMovie& sample) const {
  if (MediaTimecode const* cached = m_tcCache.getTimecode(sample.track, frame)) {
    if (clipFileDebug.on(clipFileBits::tcShift)) {
      AutoPtr<char> from = sample.timecode.toString();
      AutoPtr<char> to = cached->toString();
      debugMsg("CCF%d: shift1 f%lld tc %s --> %s\n", getSerial(), frame, from.get(), to.get());
    }
    sample.timecode = *cached;
    return true;
  }
  // A shift can point ahead of the track's start. The test also protects the cast to unsigned in
  // the overflow check below.
  if (frame < 0) return false;
  if (m_ticksPerFrame <= FixedPoint<16u>(0) ||
      m_ticksPerFrame.checkProductOverflow(static_cast<unsigned long long>(frame)))
    return false;
  FixedPoint<16u> const position = m_ticksPerFrame * frame;
  FixedPoint<16u> start;
  MediaClipDesc const* clip = track.clipAt(position, start);
  if (!clip) return false;
  // Only the timecode comes from that frame: the sample keeps its own clip
  // index, which names the clip its offset belongs to.
  if (start != FixedPoint<16u>(0)) frame = ((position - start) / m_ticksPerFrame).round().int64Value();
  // This lookup opens no frame of its own on the tally. It only respects a veto already in force,
  // so that a clip over its limit does not get an extra lookup for a timecode.
  if (m_tally.isVetoed()) return false;

  // A separate sample takes the result, so the other frame's offset, size and chunks cannot
  // overwrite those of the caller's sample.
  ClipSampleInMovie fresh;
  MediaPlayReq lookup(frame, 1, agent(), false);
  OpResult result;
  bool const found = clip->getMediaOffset(lookup, fresh, result);
  result.discard();
  if (!found || !fresh.timecode.isValid()) return false;
  if (clipFileDebug.on(clipFileBits::tcShift)) {
    AutoPtr<char> from = sample.timecode.toString();
    AutoPtr<char> to = fresh.timecode.toString();
    debugMsg("CCF%d: shift2 f%lld tc %s --> %s\n", getSerial(), frame, from.get(), to.get());
  }
  storeTc(track.getObj(), fresh);
  sample.timecode = fresh.timecode;
  return true;
}

// The first store sets the cache up for the given movie; later ones go straight in.
void ClipFileImpl::storeTc(MediaObj const* movie, ClipSampleInMovie const& sample) const {
  if (!m_tcCache.initialized()) m_tcCache.init(movie);
  m_tcCache.storeTc(sample);
}

// ---------------------------------------------------------------------------
// Black and repeat frames, last frames.

ClipUtilFrameId ClipFileImpl::getMediaBlackId(ClipPlayReq const& request, ClipUtilFrameId* repeatId) const {
  // Both ids start as "none", which is what is returned without a movie, a track or a clip. The
  // track's first clip decides the result; the requested frame and count appear only in the trace.
  ClipUtilFrameId black = kNoClipUtilFrame;
  ClipUtilFrameId repeat = kNoClipUtilFrame;
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track =
      hold.valid() ? hold->getTrack(encodeMte(toMediaDataType(request.trackType), request.track)) : nullptr;
  MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
  if (clip) {
    bool const klv = getKlvTransport(*track);
    black = ClipUtilFrames::getUtilFrameId(*clip, request.sourceId, clipUtilFrameBlack, klv, true, nullptr);
    // The caller's repeat id is written only for MPEG-family media. In every other case it keeps
    // its old value, so the caller should set it beforehand.
    if (repeatId && isMpeg(clip->getEncoding())) {
      repeat = ClipUtilFrames::getUtilFrameId(*clip, request.sourceId, clipUtilFrameRepeat, klv, true, nullptr);
      *repeatId = repeat;
    }
  }
  if (clipFileDebug.on(clipFileBits::play))
    debugMsg("CCF%d.getMediaBlackId({%s%u,%u,%d})-->0x%x,0x%x\n", getSerial(), ClipTypeName::get(request.trackType),
             static_cast<unsigned>(request.track), static_cast<unsigned>(request.frame),
             static_cast<int>(request.count), black, repeat);
  return black;
}

namespace {

// Ticks of the movie's clock as player frames from the first frame; 0 at
// least.
unsigned clipLastFrameOf(unsigned long long frames, int first) {
  // The sum is signed because the first frame may be negative, and it is then limited to what an
  // unsigned holds. 100 frames from first frame 10 give 110, the number just after the last of
  // them; a first frame of -200 gives 0.
  long long const last = static_cast<long long>(frames) + first;
  if (last < 0) return 0;
  return last > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<unsigned>(last);
}

// 30030 ticks at 1001 per frame give 30. A frame duration of zero or less, as before the timing is
// known, is taken as 1, which avoids dividing by zero and counts ticks as frames.
unsigned long long clipTicksToFrames(unsigned long long ticks, FixedPoint<16u> perFrame) {
  if (perFrame <= FixedPoint<16u>(0)) perFrame = FixedPoint<16u>(1);
  return (FixedPoint<16u>(ticks) / perFrame).round().uint64Value();
}

// Whether the movie's file is open for writing somewhere.
bool clipFileOpenForWrite(MediaObj const& movie) {
  // Opens the file read-only just to ask for its state; the reference is dropped on return. The
  // callers do this only when given a place for the answer, so passing null saves the file access.
  AutoRefPtr<FsFileIO> file(new FsFileIO("CCF::getlastFrame", movie.getPathId(), BasicIOTypes::ro));
  return file->getInfo().openForWrite;
}

}  // namespace

// Without a movie it returns false with *last at 0 and *writing untouched. A movie without video
// tracks still succeeds and gives the first frame.
bool ClipFileImpl::getLastVideoFrame(unsigned* last, bool* writing) const {
  if (last) *last = 0;
  MediaObj::ScopeHold hold(m_obj);
  unsigned frame = 0;
  if (hold.valid()) {
    unsigned long long longest = 0;
    // Takes the longest video track, so that sound running on past the picture does not count.
    // getLastFrame uses the length of the whole movie instead.
    for (unsigned i = 0, n = hold->getNumTracks(); i < n; ++i) {
      MediaTrackDesc const* track = hold->getTrack(i);
      if (track && track->getType() == dataTypeVideo && track->getLength() > longest) longest = track->getLength();
    }
    frame = clipLastFrameOf(clipTicksToFrames(longest, m_ticksPerFrame), m_firstFrame.get(hold.get()));
    if (last) *last = frame;
    if (writing) *writing = clipFileOpenForWrite(*hold.get());
  }
  if (clipFileDebug.on(clipFileBits::misc))
    debugMsg("CCF%d.getLastVideoF()-->%s,%d\n", getSerial(), hold.valid() ? "ok" : "fail", static_cast<int>(frame));
  return hold.valid();
}

bool ClipFileImpl::getLastFrame(unsigned* last, bool* writing) const {
  if (last) *last = 0;
  MediaObj::ScopeHold hold(m_obj);
  unsigned frame = 0;
  if (hold.valid()) {
    unsigned long long frames = clipTicksToFrames(hold->getDesc().getLength(), m_ticksPerFrame);
    unsigned long long finalFrames = 0;
    // The final length is already in frames, so it replaces the converted value without passing
    // through ticks. It is asked for only while the debug bit is on.
    if (clipFileDebug.on(clipFileBits::finalClipDuration) && hold->getFinalFrameLength(finalFrames))
      frames = finalFrames;
    frame = clipLastFrameOf(frames, m_firstFrame.get(hold.get()));
    if (last) *last = frame;
    if (writing) *writing = clipFileOpenForWrite(*hold.get());
  }
  if (clipFileDebug.on(clipFileBits::misc))
    debugMsg("CCF%d.getLastF()-->%s,%d\n", getSerial(), hold.valid() ? "ok" : "fail", static_cast<int>(frame));
  return hold.valid();
}

// ---------------------------------------------------------------------------
// Traces.

void ClipFileImpl::showGetInfo(InfoType type, ClipPlayReq const& request, ClipSampleInMovie const& sample,
                               bool ok) const {
  // The "play" bit traces every lookup, the "error" bit only those that failed.
  if (clipFileDebug.on(clipFileBits::play) || (!ok && clipFileDebug.on(clipFileBits::error)))
    showGetInfoSlow(type, request, sample, ok);
}

void ClipFileImpl::showGetInfo(InfoType type, MediaPlayReq const&, ClipSampleInMovie const& sample, bool ok) const {
  // Tests the bits before touching the movie, so that an untraced call takes no hold on it.
  if (!clipFileDebug.on(clipFileBits::play) && (ok || !clipFileDebug.on(clipFileBits::error))) return;
  unsigned ordinal = 0;
  {
    // The hold ends with this block, before showGetInfoSlow takes one of its own.
    MediaObj::ScopeHold hold(m_obj);
    MediaTrackDesc const* track = hold.valid() ? hold->getTrack(static_cast<unsigned>(sample.track)) : nullptr;
    if (track) ordinal = decodeMteOrdinal(track->getTrackEnum());
  }
  // No player request exists on this path, so one is rebuilt from the sample for the trace.
  ClipPlayReq const rebuilt(sample.trackType, ordinal, static_cast<unsigned long long>(sample.frame), 0, 0);
  showGetInfoSlow(type, rebuilt, sample, ok);
}

void ClipFileImpl::showGetInfoSlow(InfoType type, ClipPlayReq const& request, ClipSampleInMovie const& sample,
                                   bool ok) const {
  AutoPtr<char> rate = request.rate.toString();
  FormatStr line("CCF%d.%s({%s,%d,%d,%d,%s})-->", getSerial(), getName(type), ClipTypeName::get(request.trackType),
                 static_cast<int>(request.track), static_cast<int>(request.frame), static_cast<int>(request.count),
                 rate.get());
  if (!ok) {
    line.cat("fail\n");
  } else {
    // Display and temporal offsets are optional, and the text stays empty when the sample has
    // neither.
    FormatStr offsets;
    if (sample.info.hasDisplayOffset()) offsets.format("d%d,", sample.info.getDisplayOffset());
    if (sample.info.hasTemporalOffset()) offsets.format("t%d,", sample.info.getTemporalOffset());
    line.format("{%s,%c%lld,a%lld,%s", MediaSummaryName::get(sample.mediaType), codingLetter(sample.info),
                static_cast<long long>(sample.frame), static_cast<long long>(sample.actualFrame), offsets.get());
    if (sample.timecode.isValid()) {
      AutoPtr<char> tc = VxTcClass(sample.getTimecode()).toString();
      line.format("%s,", tc.get());
    }
    // Stays -1 in the trace when no movie is held or the sample has no media id.
    int media = -1;
    {
      MediaObj::ScopeHold hold(m_obj);
      if (hold.valid() && sample.mediaId) media = static_cast<int>(hold->getMediaIndex(sample.mediaId));
    }
    line.format("%db@%lld,mid%d}\n", static_cast<int>(sample.info.getSize()),
                static_cast<long long>(sample.numChunks ? sample.chunks[0].offset : 0), media);
  }
  // The finished line goes through "%s", so that a percent sign in it is not read as a format.
  debugMsg("%s", line.get());
}

// ---------------------------------------------------------------------------
// Cost control switch.

bool ClipFileImpl::setClipCost(bool on) {
  // Only sets the flag; it takes effect when chargeIoOps passes it on with the next I/O report.
  m_clipCost = on;
  if (clipFileDebug.on(clipFileBits::misc))
    debugMsg("CCF%d.setClipCost(%s)-->%s\n", getSerial(), on ? "on" : "off", "ok");
  return true;
}

bool ClipFileImpl::getClipCost(bool* on) const {
  if (on) *on = m_clipCost;
  return true;
}

// ---------------------------------------------------------------------------
// The handle.

bool CClipFile::getFrameInfo(ClipPlayReq const& request, ClipSampleInMovie& sample) const {
  // Tracing is done here, outside getInfo, so that each of its many early returns is traced as
  // well.
  bool const ok = impl_->getInfo(ClipFileImpl::frameInfo, request, sample);
  impl_->showGetInfo(ClipFileImpl::frameInfo, request, sample, ok);
  return ok;
}

bool CClipFile::getMediaInfo(ClipPlayReq const& request, ClipSampleInMovie& sample) const {
  bool const ok = impl_->getInfo(ClipFileImpl::mediaInfo, request, sample);
  impl_->showGetInfo(ClipFileImpl::mediaInfo, request, sample, ok);
  return ok;
}

bool CClipFile::finishFrameInfo(ClipSampleInMovie& sample, PlayRate rate, VxTcData& tc) const {
  // Needs no trace call, because the implementation traces its own success.
  return impl_->finishFrameInfo(sample, rate, tc);
}

ClipUtilFrameId CClipFile::getMediaBlackId(ClipPlayReq const& request, ClipUtilFrameId* repeatId) const {
  return impl_->getMediaBlackId(request, repeatId);
}

bool CClipFile::getLastVideoFrame(unsigned* last, bool* writing) const {
  return impl_->getLastVideoFrame(last, writing);
}

bool CClipFile::getLastFrame(unsigned* last, bool* writing) const { return impl_->getLastFrame(last, writing); }

bool CClipFile::setClipCost(bool on) { return impl_->setClipCost(on); }
bool CClipFile::getClipCost(bool* on) const { return impl_->getClipCost(on); }
