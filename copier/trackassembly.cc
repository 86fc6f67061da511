// Track assembly: a copy that takes single tracks, or ranges of tracks, of
// several movies gathers them in a null media object (the assembly), which
// becomes the copier's source and is then copied like any movie.
#include <cstdio>
#include <string>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "copier/nullmediaobj.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"

namespace {
char const* const kAssemblySource = "trackassembly";
// Serves as the out point of an append that has no end, and in appendTracks as a destination track
// number that means track 0. It is a marker, so it has to be tested for before any frame
// arithmetic.
unsigned const kAppendToEnd = MediaCopier::kToEnd;
MediaTrackEnum const kFirstVideo = static_cast<MediaTrackEnum>(0x10000);
// The longest audio cadence that measuring a clip walks.
unsigned const kMaxCadence = 64;

char const* modeName(MediaObj::ReadMode mode) { return mode == MediaObj::readOnlyMode ? "ro" : "rw"; }

// Lets go of the caller's reference on the opened movie when the operation
// ends; the assembly's tracks keep their own.
class OpenedMovie {
public:
  // One object is meant for one open: adopt() takes over the reference the open returned, and a
  // null from a failed open is accepted because the destructor skips it.
  OpenedMovie() = default;
  ~OpenedMovie() {
    if (obj_) obj_->release();
  }
  // A copy would release the same reference a second time.
  OpenedMovie(OpenedMovie const&) = delete;
  OpenedMovie& operator=(OpenedMovie const&) = delete;
  void adopt(MediaObj* obj) { obj_ = obj; }
  MediaObj* get() const { return obj_; }
  MediaObj* operator->() const { return obj_; }

private:
  MediaObj* obj_ = nullptr;
};

// Ends the assembly's morph on every path out of an operation.
class MorphScope {
public:
  // The scope keeps a plain reference, so the object has to outlive it. Declared after the
  // OpenedMovie of an operation, it ends the morph before that movie is released.
  explicit MorphScope(MediaObj& obj) : obj_(obj) { obj_.beginMorph(); }
  ~MorphScope() { end(); }
  MorphScope(MorphScope const&) = delete;
  MorphScope& operator=(MorphScope const&) = delete;
  // May be called early, where later steps should run outside the morph. The flag then turns the
  // destructor's call into a no-op, so endMorph is not called twice for one beginMorph.
  void end() {
    if (open_) obj_.endMorph();
    open_ = false;
  }

private:
  MediaObj& obj_;
  bool open_ = true;
};

// The frames a newly copied clip adds: measured against the assembly's
// first video clip when there is one, else by the clip's audio cadence.
unsigned long long clipFrames(MediaObj const& assembly, MediaClipDesc const& clip) {
  // The clip's duration is converted to the video's tick rate and divided by the ticks of one
  // frame, rounding up both times. With video at rate 30000 and 1001 ticks a frame, 48048 samples
  // of 48000 Hz audio are 30030 ticks, so 30 frames; one sample more gives 30031 ticks and counts
  // as 31 frames.
  MediaTrackDesc const* video = assembly.getTrack(kFirstVideo);
  if (video && video->getNumClips() != 0) {
    MediaClipDesc const* v = video->getClip(0);
    unsigned ticks = v->getTicksPerSample();
    // Avoids dividing by zero. Such a clip measures 0 frames, so appendTrack counts nothing for
    // it.
    if (ticks == 0) return 0;
    FixedPoint<16u> t = clip.convertTo(FixedPoint<16u>(clip.getTicks()), v->getSampleRate());
    unsigned long long whole = t.uint64Value();
    if (t > FixedPoint<16u>(whole)) ++whole;   // a partial tick counts whole
    return (whole + ticks - 1) / ticks;
  }
  // Audio samples per frame may vary in a repeating pattern, so a whole cadence is summed instead
  // of trusting the first frame. Counts of 1602, 1601, 1602, 1601, 1602 make 8008 samples in 5
  // frames; a clip of 16016 samples is then 10 frames, and one of 16017 is 11. A cadence of 0 is
  // taken as 1, and one above the limit is averaged over its first 64 frames.
  SampleAndCount first = clip.getSampleAndCount(0);
  unsigned n = first.cadence == 0 ? 1 : first.cadence;
  if (n > kMaxCadence) n = kMaxCadence;
  unsigned long long perCadence = 0;
  for (unsigned i = 0; i < n; ++i) perCadence += clip.getSampleAndCount(i).count;
  // A clip whose frames hold no samples cannot be measured: 0 frames.
  if (perCadence == 0) return 0;
  return (clip.getLength() * n + perCadence - 1) / perCadence;
}

// Whether a clip can follow the destination's last clip in one track.
bool compatibleClips(MediaClipDesc const& a, MediaClipDesc const& b) {
  // Compares frame rates as quotients, so different tick units can still match: 48000 over 2000
  // and 24000 over 1000 are both 24. A clip with 0 ticks per sample gets a zero rate rather than a
  // division by zero, and so matches another such clip.
  auto rate = [](MediaClipDesc const& c) {
    return c.getTicksPerSample() ? FixedPoint<16u>(c.getSampleRate()) / c.getTicksPerSample() : FixedPoint<16u>();
  };
  return a.getEncoding() == b.getEncoding() && a.getBitrate() == b.getBitrate() && rate(a) == rate(b);
}
}  // namespace

// ---- Conversions ----

MediaObj* MediaCopierImpl::convertToNullObj(OpResult& result, MediaObj* obj) {
  // The caller hands in one reference on obj and gets one back on what is returned. A returned
  // pointer equal to obj can mean either that obj was already a null media object, with one more
  // reference taken, or that the conversion failed, so callers have to look at the file type to
  // tell them apart. A null obj gives an empty assembly.
  result = OpResult();
  if (obj && obj->getDesc().fileType == fileTypeNull) {
    obj->preserve();
    return obj;
  }
  MediaObj* assembly = MediaObj::openObj(fileTypeNull, result);
  if (!assembly) return obj;
  assembly->beginMorph();
  if (obj) {
    for (unsigned i = 0; i < obj->getNumTracks(); ++i) {
      MediaTrackDesc const* track = obj->getTrack(i);
      // One track that cannot be copied gives up the whole assembly. The morph is ended before the
      // release, and obj goes back with its reference untouched.
      if (!track || !assembly->copyClips(*track, result)) {
        assembly->endMorph();
        assembly->release();
        return obj;
      }
    }
    // Released only once all its tracks are copied, so that a failure above can still return obj.
    obj->release();
  }
  assembly->endMorph();
  return assembly;
}

// Wraps the conversion for a persistent reference and turns its ambiguous result into a plain one:
// null on failure, otherwise an object on which the caller holds one reference.
MediaObj* MediaCopierImpl::convertToNullObj(OpResult& result, MediaObj::Persist& obj) {
  MediaObj::ScopeHold held(obj);
  MediaObj* current = held.forget();
  MediaObj* converted = convertToNullObj(result, current);
  // The same pointer with another file type than null is the failure case.
  if (converted == current && current && current->getDesc().fileType != fileTypeNull) {
    // Not converted: the reference taken here goes again.
    current->release();
    // An OpResult tests true while it holds no failure. The general note is filled in only then,
    // so a more exact failure from the call itself is kept; the same pattern is used throughout
    // these operations.
    if (result)
      result = copierNotef(OpResult::WarningType, MediaCopier::internalError, "convertToNullObj", __LINE__,
                           kAssemblySource, "copier #%d: cannot make the assembly of the source", copierId);
    return nullptr;
  }
  if (current && converted != current) return converted;   // the reference went with the conversion
  if (current) current->release();                         // already an assembly: one more was taken
  return converted;
}

// On success the caller owns the object and has to end its morph as well as release it. On failure
// both are done here and null is returned.
MediaObj* MediaCopierImpl::convertToTranslationObj(OpResult& result, MediaTrackDesc const* track,
                                                   MediaFileType type) {
  result = OpResult();
  MediaObj* obj = MediaObj::openTranslationObj(type, result);
  if (!obj) {
    if (result)
      result = copierNotef(OpResult::WarningType, MediaCopier::internalError, "convertToTranslationObj", __LINE__,
                           kAssemblySource, "copier #%d: no translation object for file type %d", copierId,
                           static_cast<int>(type));
    return nullptr;
  }
  if (!track) {
    obj->release();
    result = copierNotef(OpResult::WarningType, MediaCopier::internalError, "convertToTranslationObj", __LINE__,
                         kAssemblySource, "copier #%d: no track to translate", copierId);
    return nullptr;
  }
  obj->beginMorph();
  // The pointer doubles as the success flag: a clip that is missing or cannot be copied sets it to
  // null, which stops the loop and leads to the cleanup below.
  MediaTrackDesc* made = obj->createTrack(*track, result);
  for (unsigned i = 0; made && i < track->getNumClips(); ++i) {
    MediaClipDesc const* clip = track->getClip(i);
    if (!clip || !made->copyClip(*clip, result)) made = nullptr;
  }
  if (!made) {
    obj->endMorph();
    obj->release();
    if (result)
      result = copierNotef(OpResult::WarningType, MediaCopier::internalError, "convertToTranslationObj", __LINE__,
                           kAssemblySource, "copier #%d: the track could not be translated", copierId);
    return nullptr;
  }
  return obj;   // still morphing: the caller ends it
}

// Opens an added movie for the copier's agent; null with the open's result.
MediaObj* MediaCopierImpl::openAdded(char const* path, MediaObj::ReadMode mode, OpResult& result) {
  result = OpResult();
  if (!path || !*path) {
    result = copierNotef(OpResult::WarningType, MediaCopier::invalidSource, "openAdded", __LINE__, kAssemblySource,
                         "copier #%d: no path to add", copierId);
    return nullptr;
  }
  // The reference returned here belongs to the caller, which puts it in an OpenedMovie.
  MediaObj* movie = MediaObj::openReader(path, mode, result, fileTypeUnknown, false);
  if (!movie) {
    if (result)
      result = copierNotef(OpResult::WarningType, MediaCopier::invalidSource, "openAdded", __LINE__,
                           kAssemblySource, "copier #%d: cannot open %s", copierId, path);
    return nullptr;
  }
  if (!movie->isRecording()) movie->setLookAhead(agent(), 1);
  return movie;
}

// The copier's source as an assembly (converting it first); null with the
// failure. The source's persistent reference keeps it alive.
MediaObj* MediaCopierImpl::buildAssembly(OpResult& result) {
  // On failure the function returns before source is assigned, so the copier keeps the source it
  // had. Once source is an assembly, further calls find it already converted, which lets the add
  // and append operations each call this without checking first.
  MediaObj* assembly = convertToNullObj(result, source);
  if (!assembly) return nullptr;
  source = assembly;
  return assembly;
}

// ---- Adding whole tracks ----

OpResult MediaCopier::addSourceTracks(char const* path, unsigned trackMask, MediaObj::ReadMode mode) {
  MediaCopierImpl& d = *impl_;
  OpResult result;
  OpenedMovie movie;
  movie.adopt(d.openAdded(path, mode, result));
  if (!movie.get()) return result;
  // The source is converted only after the movie has opened, so a path that cannot be opened
  // leaves the source as it was.
  MediaObj* assembly = d.buildAssembly(result);
  if (!assembly) return result;
  MorphScope morph(*assembly);
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: addSrc(%s,trackmask=0x%x,mode=%s)\n", d.copierId, path, trackMask, modeName(mode));
  updateInOut(movie->getDesc(), 0);
  for (unsigned i = 0; i < movie->getNumTracks(); ++i) {
    // The 32 mask bits repeat for higher tracks: bit 1 selects tracks 1, 33 and 65. Without the
    // modulo, a shift by 32 or more would be undefined.
    if ((trackMask & (1u << (i % 32))) == 0) continue;
    MediaTrackDesc const* track = movie->getTrack(i);
    OpResult copied;
    MediaTrackDesc* made = track ? assembly->copyClips(*track, copied) : nullptr;
    if (!made) {
      if (copied) copied = copierNotef(OpResult::WarningType, internalError, "addSourceTracks", __LINE__,
                                       kAssemblySource, "copier #%d: track %u cannot be added", d.copierId, i);
      return copied;
    }
    // The transfer list grows along with the assembly, one entry for each track added, and the new
    // entry takes over the track's precharge so that the copy knows which leading frames to leave
    // out.
    d.xferList.resize(d.xferList.size() + 1);
    d.xferList[d.xferList.size() - 1].range.precharge = track->getPrecharge();
    MediaTrackDesc* last = assembly->getTrack(assembly->getNumTracks() - 1);
    if (last) d.merge(track->getUserData(), last->getUserData(true), true);
  }
  if (MediaCopierImpl::listsQt7(movie->getClipProperties())) d.qt7ClipProperties = true;
  d.merge(static_cast<MediaObj const*>(movie.get())->getUserDataMovie(), assembly->getUserDataMovie(true), true);
  morph.end();
  // The value 1 needs both a full mask and a mode that was still 0. A first call with all bits set
  // gives 1; a second such call, or any partial mask, gives 2.
  d.userDataMode = d.userDataMode == 0 && trackMask == 0xFFFFFFFFu ? 1 : 2;
  return result;
}

// The common part of both addSourceTrack overloads. The track belongs to opened, so the caller has
// to keep that movie open until this returns.
OpResult MediaCopierImpl::addOneSourceTrack(char const* path, MediaObj* opened, MediaTrackDesc* track,
                                            MediaObj::ReadMode mode) {
  OpResult result;
  MediaObj* assembly = buildAssembly(result);
  if (!assembly) return result;
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: addSrc(%s,track %d,mode=%s)\n", copierId, path, static_cast<int>(track->indexOf()),
             modeName(mode));
  {
    // The inner block ends the morph before the transfer list and the user data are brought up to
    // date.
    MorphScope morph(*assembly);
    OpResult copied;
    if (!assembly->copyClips(*track, copied)) {
      if (copied) copied = copierNotef(OpResult::WarningType, MediaCopier::internalError, "addSourceTrack", __LINE__,
                                       kAssemblySource, "copier #%d: the track cannot be added", copierId);
      return copied;
    }
  }
  // Sized to the assembly's track count rather than grown by one, so tracks that came with the
  // converted source get entries too and the last entry belongs to the track just added.
  xferList.resize(assembly->getNumTracks());
  if (xferList.size() != 0) xferList[xferList.size() - 1].range.precharge = track->getPrecharge();
  if (MediaTrackDesc* last = assembly->getTrack(assembly->getNumTracks() - 1))
    merge(static_cast<MediaTrackDesc const*>(track)->getUserData(), last->getUserData(true), true);
  if (listsQt7(opened->getClipProperties())) qt7ClipProperties = true;
  merge(static_cast<MediaObj const*>(opened)->getUserDataMovie(), assembly->getUserDataMovie(true), true);
  owner.updateInOut(opened->getDesc(), 0);
  userDataMode = 2;
  return result;
}

OpResult MediaCopier::addSourceTrack(char const* path, unsigned index, MediaObj::ReadMode mode) {
  MediaCopierImpl& d = *impl_;
  OpResult result;
  OpenedMovie movie;
  movie.adopt(d.openAdded(path, mode, result));
  if (!movie.get()) return result;
  // Checked before the assembly is built, so a wrong index leaves the copier's source unconverted.
  if (index >= movie->getNumTracks()) {
    AutoPtr<char> const shown = PathParser::masked(path);
    return copierNotef(OpResult::WarningType, outOfRange, "addSourceTrack", __LINE__, kAssemblySource,
                       "track index out of bounds: %s has %u tracks, no track %u", shown.get(),
                       movie->getNumTracks(), index);
  }
  return d.addOneSourceTrack(path, movie.get(), movie->getTrack(index), mode);
}

OpResult MediaCopier::addSourceTrack(char const* path, MediaTrackEnum which, MediaObj::ReadMode mode) {
  MediaCopierImpl& d = *impl_;
  OpResult result;
  OpenedMovie movie;
  movie.adopt(d.openAdded(path, mode, result));
  if (!movie.get()) return result;
  MediaTrackDesc* track = movie->getTrack(which);
  if (!track) {
    AutoPtr<char> const shown = PathParser::masked(path);
    return copierNotef(OpResult::WarningType, outOfRange, "addSourceTrack", __LINE__, kAssemblySource,
                       "can't get source track: %s has no track %s", shown.get(), MediaNames::get(which).get());
  }
  return d.addOneSourceTrack(path, movie.get(), track, mode);
}

// ---- Appending ranges ----

OpResult MediaCopier::appendTrack(unsigned dstTrk, unsigned srcTrk, char const* path, unsigned inSrcFrame,
                                  unsigned outSrcFrame, MediaObj::ReadMode mode) {
  MediaCopierImpl& d = *impl_;
  unsigned const id = d.copierId;
  // What was to be appended, for the refusals: the file (its password
  // masked), the track and the frames.
  AutoPtr<char> const shown = PathParser::masked(path);
  // The in and out points are captured by value here because both variables are rewritten below
  // for a new track; a refusal should name the frames the caller asked for.
  auto refuse = [&, in = inSrcFrame, out = outSrcFrame](int code, unsigned line, char const* what) {
    char frames[48];
    if (out == kAppendToEnd) std::snprintf(frames, sizeof frames, "%u to its end", in);
    else std::snprintf(frames, sizeof frames, "%u to %u", in, out);
    return copierNotef(OpResult::WarningType, code, "appendTrack", line, kAssemblySource,
                       "copier #%d: appendTrack failed, %s (frames %s of track %u of %s, to track %u)", id, what,
                       frames, srcTrk, shown.get() ? shown.get() : "", dstTrk);
  };
  OpResult result;
  OpenedMovie movie;
  movie.adopt(d.openAdded(path, mode, result));
  if (!movie.get()) {
    if (copierTraceLevel() >= 1) debugMsg("copier #%d: appendTrack failed, cannot open %s\n", id, path ? path : "");
    return result;
  }
  MediaObj* assembly = d.buildAssembly(result);
  if (!assembly) {
    if (copierTraceLevel() >= 1) debugMsg("copier #%d: appendTrack failed, convertToNullObj() failed\n", id);
    return result;
  }
  // Equal points pass this test; an empty range is refused further down, when no frames turn out
  // to have been appended.
  if (outSrcFrame < inSrcFrame) return refuse(outOfRange, __LINE__, "outSrcFrame < inSrcFrame");
  if (srcTrk >= movie->getNumTracks()) return refuse(outOfRange, __LINE__, "source track doesn't exist in clip");
  unsigned const nTracks = assembly->getNumTracks();
  // A number equal to the track count is allowed and means a new track at the end.
  if (dstTrk > nTracks) return refuse(outOfRange, __LINE__, "destination track doesn't exist");
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: appendTrack(dstTrk %d srcTrk %d, %s,mode=%s)\n", id, static_cast<int>(dstTrk),
             static_cast<int>(srcTrk), path, modeName(mode));

  // Kept because inSrcFrame becomes 0 for a new track, while updateInOut at the end needs the
  // caller's value.
  unsigned const callerIn = inSrcFrame;
  MorphScope morph(*assembly);
  unsigned long long precharge = 0;   // P: frames before the in point the copy leaves out
  MediaTrackDesc* srcTrack = movie->getTrack(srcTrk);
  if (!srcTrack) return refuse(outOfRange, __LINE__, "source track doesn't exist in clip");
  OpResult created;
  // A new track keeps the frames before the in point and marks them as precharge instead of
  // trimming them. With no precharge of its own, frames 10 to 50 become precharge 10, in 0 and out
  // 40; the walk below then trims the clip at frame 50 and counts 40 frames.
  if (dstTrk == nTracks) {
    assembly->createTrack(*srcTrack, created);
    d.xferList.resize(assembly->getNumTracks());
    precharge = srcTrack->getPrecharge() + static_cast<unsigned long long>(inSrcFrame);
    if (outSrcFrame != kAppendToEnd) outSrcFrame -= inSrcFrame;
    inSrcFrame = 0;
    if (dstTrk < d.xferList.size()) d.xferList[dstTrk].range.precharge = static_cast<unsigned>(precharge);
  }
  MediaTrackDesc* dst = assembly->getTrack(dstTrk);
  if (!dst) {
    if (!created) return created;
    return refuse(internalError, __LINE__, "cannot get destination track");
  }
  created.discard();
  if (dst->getType() != srcTrack->getType())
    return refuse(unsupportedOperation, __LINE__, "source and destination tracks have different types");

  // Also 0 for an existing track without clips. Compatibility, translation and long-GOP checks
  // below depend on whether there is something to follow, not on whether the track is new.
  unsigned const already = dst->getNumClips();   // D
  MediaObj* translation = nullptr;
  // Bound to the pointer variable itself, so an object assigned later is released on each return
  // from here on. It has to last to the end of the method, since srcTrack may point into it.
  struct TranslationRef {
    MediaObj*& obj;
    ~TranslationRef() {
      if (obj) obj->release();
    }
  } translationRef{translation};
  // Audio following clips of another file type is presented through a translation to the type of
  // the destination's first clip. An empty destination track takes the source's type as it is.
  if (srcTrack->getType() == dataTypeAudio && already != 0 && srcTrack->getNumClips() != 0 &&
      srcTrack->getClip(0)->getFileType() != dst->getClip(0)->getFileType()) {
    if (d.copyType == reference) return refuse(unsupportedOperation, __LINE__, "can't do translations on referenced copies");
    OpResult tr;
    translation = movie->createTranslationObj(tr);
    if (translation) {
      translation->beginMorph();
      MediaTrackDesc* tt = translation->createTranslationTrack(srcTrk, dst->getClip(0)->getFileType(), tr);
      // Ended before the track is tested, so that the failure return does not leave the
      // translation object morphing.
      translation->endMorph();
      if (!tt) {
        if (tr) tr = refuse(internalError, __LINE__, "cannot create the translation track");
        return tr;
      }
      // From here on the clips walked, and the track user data merged at the end, are those of the
      // translated track.
      srcTrack = tt;
      d.usesTranslation = true;
    } else {
      tr.discard();   // without a translation object the track is used as it is
    }
  }

  if (srcTrack->getNumClips() == 0) return refuse(outOfRange, __LINE__, "in point has no clip");
  MediaClipDesc const* firstClip = srcTrack->getClip(0);
  unsigned const timeScale = assembly->getDesc().timeScale;
  // The in point in the assembly's time scale, by the first clip's rate. With a time scale of 600,
  // rate 25 and 1 tick per sample, frame 50 lies at 600 * 1 / 25 * 50 = 1200. A sample rate of 0
  // skips the division.
  FixedPoint<16u> inTime;
  if (firstClip->getSampleRate() != 0)
    inTime = FixedPoint<16u>(timeScale) * firstClip->getTicksPerSample() / firstClip->getSampleRate() * inSrcFrame;
  FixedPoint<16u> clipStart;
  MediaClipDesc const* startClip = static_cast<MediaTrackDesc const*>(srcTrack)->clipAt(inTime, clipStart);
  if (!startClip) return refuse(outOfRange, __LINE__, "in point has no clip");
  unsigned const k = startClip->indexOf();

  // A long-GOP picture can depend on pictures stored before it, so such a movie is accepted only
  // as the first content of a track.
  bool const longGop = movie->getMoviePrecharge() != 0 || movie->getVideoSequenceCoding() == sequenceLongGop;
  if (already != 0 && longGop) return refuse(unsupportedOperation, __LINE__, "can't append long-gop clips");
  if (already != 0) d.inOutConflict = true;

  // Turns the points from track frames into frames of clip k. With video clips of 100 and 80
  // frames, an in point of 130 falls in the second clip, before is 100 and inRel is 30, if the
  // movie's first frame is 0.
  long long before = 0;   // B
  for (unsigned c = 0; c < k; ++c) before += static_cast<long long>(srcTrack->getClip(c)->getLength());
  long long const ff = movie->get(MediaPropertyEnum::firstFrame).value();
  long long inRel = inSrcFrame == 0 ? -before : static_cast<long long>(inSrcFrame) - before - ff;
  bool const outBounded = outSrcFrame != kAppendToEnd;
  // The 0 of an unbounded range is just a filler; the uses of the out point below are guarded by
  // outBounded.
  long long outRel = outBounded ? static_cast<long long>(outSrcFrame) - before - ff : 0;
  if (already == 0 && ff != 0) d.firstFrame = static_cast<unsigned>(ff + inRel);
  if (longGop && inRel != 0 && already == 0 && d.xferList.size() != 0 &&
      d.xferList[d.xferList.size() - 1].range.precharge <= 29) {
    // q is the number of frames before the in point that stay in the clip as precharge, held
    // between 0 and 30. With precharge 0, an inRel of 100 gives q 30 and the trim starts at frame
    // 70; an inRel of 12 gives q 12 and it starts at frame 0.
    long long q = static_cast<long long>(precharge) + inRel;
    if (q > 30) q = 30;
    if (q < 0) q = 0;
    inRel = static_cast<long long>(precharge) + inRel - q;
    if (outBounded) outRel = static_cast<long long>(precharge) + outRel - q;
    d.xferList[d.xferList.size() - 1].range.precharge = static_cast<unsigned>(q);
  }

  // Tested after the rewrite for a new track: one taken from frame 10 to its end has in 0 and no
  // out by now, so its clips stay untrimmed and the precharge alone leaves out the first 10
  // frames.
  bool const ranged = inSrcFrame != 0 || outSrcFrame != kAppendToEnd;
  // Null when nothing precedes, which skips the compatibility test. The comparison is with the
  // clip that was last before this call, not with those appended by it.
  MediaClipDesc const* lastBefore = already ? dst->getClip(already - 1) : nullptr;
  long long appended = 0;   // A
  long long prechargeLeft = static_cast<long long>(precharge);
  long long end = static_cast<long long>(precharge) + outRel;   // the out point in the clip's frames
  for (unsigned c = k; c < srcTrack->getNumClips(); ++c) {
    MediaClipDesc const* clip = srcTrack->getClip(c);
    if (!clip) break;
    if (lastBefore && !compatibleClips(*lastBefore, *clip))
      return refuse(unsupportedOperation, __LINE__, "encoding, bitrate or sampleRate isn't compatible");
    OpResult copied;
    // The clip is copied whole and cut afterwards, so the frames and samples below are looked up
    // on the copy before it is trimmed.
    MediaClipDesc* made = dst->copyClip(*clip, copied);
    if (!made) {
      if (copierTraceLevel() >= 1) debugMsg("copier #%d: appendTrack failed, copyClip failed\n", id);
      if (copied) copied = refuse(internalError, __LINE__, "copyClip failed");
      return copied;
    }
    // L: the end of what this clip gives, in its own frames. The frames
    // before the in point of a new track stay in its first clips as
    // precharge, which the copy leaves out.
    long long const clipLength = static_cast<long long>(clipFrames(*assembly, *made));
    long long frames = clipLength;
    if (outBounded && end < frames) frames = end < 0 ? 0 : end;
    long long const from = inRel < 0 ? 0 : inRel;
    if (ranged) {
      // The points are turned from frames into sample positions, which for audio are far apart. A
      // start past the end is pulled back to the end, so the pair stays in order.
      SampleAndCount first = made->getSampleAndCount(static_cast<unsigned long long>(from < frames ? from : frames));
      SampleAndCount last = made->getSampleAndCount(static_cast<unsigned long long>(frames));
      // trim takes unsigned values, so positions that do not fit in 32 bits are not passed to it.
      if (first.sample <= 0xFFFFFFFFull && last.sample <= 0xFFFFFFFFull && first.sample <= last.sample)
        made->trim(static_cast<unsigned>(first.sample), static_cast<unsigned>(last.sample));
    }
    // Precharge can span several clips. With precharge 10, an end of 25 and clips of 8 and 20
    // frames, the first clip adds nothing and leaves 2 frames of precharge; in the second the end
    // lies at 17, so 17 - 2 = 15 frames count, which is 25 - 10.
    long long const firstKept = from > prechargeLeft ? from : prechargeLeft;
    if (frames > firstKept) appended += frames - firstKept;
    // The in point lies in the first clip walked; later ones are taken from their start.
    inRel = 0;
    prechargeLeft = prechargeLeft > clipLength ? prechargeLeft - clipLength : 0;
    // The walk ends at the out point.
    if (outBounded) {
      // Moves the out point into the next clip's own frames. At 0 or below, the range ended within
      // this clip or exactly at its end.
      end -= clipLength;
      if (end <= 0) break;
    }
  }
  morph.end();
  if (appended <= 0) return refuse(outOfRange, __LINE__, "there are no samples to copy");

  if (ranged) {
    unsigned const a = static_cast<unsigned>(appended);
    if (d.xferList.size() < dstTrk) {
      d.xferList.resize(assembly->getNumTracks());
      setTrackRange(dstTrk, 0, a);
    } else {
      if (d.xferList.size() <= dstTrk) d.xferList.resize(assembly->getNumTracks());
      if (dstTrk < d.xferList.size()) {
        // Ranged appends to one track add up: with a stored out of 40, another 25 frames make it
        // 65. The end marker counts as 0 because it is not a frame number.
        unsigned prevOut = d.xferList[dstTrk].range.out;
        d.xferList.setTrackRange(dstTrk, 0, a + (prevOut == kAppendToEnd ? 0 : prevOut));
      }
    }
  }
  updateInOut(movie->getDesc(), static_cast<unsigned>(static_cast<long long>(callerIn) - ff));
  if (MediaCopierImpl::listsQt7(movie->getClipProperties())) d.qt7ClipProperties = true;
  d.merge(static_cast<MediaTrackDesc const*>(srcTrack)->getUserData(), dst->getUserData(true), true);
  d.merge(static_cast<MediaObj const*>(movie.get())->getUserDataMovie(), assembly->getUserDataMovie(true), true);
  d.userDataMode = 2;
  return result;
}

OpResult MediaCopier::appendTracks(unsigned dstTrk, char const* path, unsigned inSrcFrame, unsigned outSrcFrame,
                                   MediaObj::ReadMode mode) {
  MediaCopierImpl& d = *impl_;
  OpResult result;
  OpenedMovie movie;
  movie.adopt(d.openAdded(path, mode, result));
  if (!movie.get()) return result;
  // Done once here so that a failed conversion is reported before any track is appended. The calls
  // of appendTrack below then find the source already an assembly.
  if (!d.buildAssembly(result)) return result;
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: appendTracks(dstTrk %d %s,mode=%s)\n", d.copierId, static_cast<int>(dstTrk), path,
             modeName(mode));
  if (dstTrk == kAppendToEnd) dstTrk = 0;
  for (unsigned i = 0; i < movie->getNumTracks(); ++i) {
    // Source track i goes to destination track dstTrk + i, and each call opens the path again for
    // itself. Going upwards matters: appendTrack creates a track only at the current end, so with
    // an assembly of no tracks and dstTrk 0, a movie of three tracks creates 0, 1 and 2 in turn.
    OpResult r = appendTrack(dstTrk + i, i, path, inSrcFrame, outSrcFrame, mode);
    // The first failure ends the walk; tracks appended before it stay in the assembly.
    if (!r) return r;
  }
  d.userDataMode = 2;
  return result;
}

// ---- A destination track of its own ----

OpResult MediaCopier::addDestTrack(char const* path, MediaTrackEnum which) {
  MediaCopierImpl& d = *impl_;
  MediaObj::ScopeHold src(d.source);
  MediaTrackDesc* track = src.valid() ? src->getTrack(which) : nullptr;
  if (!track || track->getNumClips() == 0 || !path || !*path)
    return copierNote(OpResult::WarningType, invalidSource, "addDestTrack", __LINE__, kAssemblySource, nullptr);
  // Comes after the checks of track and path, so that a refused call does not remove a file. What
  // lies at the path has to be gone before the writer is opened there.
  if (!d.remove(path))
    return copierNote(OpResult::WarningType, movieAlreadyExists, "addDestTrack", __LINE__, kAssemblySource, nullptr);
  MediaClipDesc const* first = track->getClip(0);
  OpResult result;
  OpenedMovie writer;
  writer.adopt(MediaObj::openWriter(path, true, result, containmentEmbedded, first->getFileType(), nullptr,
                                    static_cast<BasicIOTypes::SizeAdvice>(0)));
  if (!writer.get()) {
    if (result)
      result = copierNotef(OpResult::WarningType, destinationNotWritable, "addDestTrack", __LINE__, kAssemblySource,
                           "copier #%d: cannot open a writer at %s", d.copierId, path);
    return result;
  }
  MediaObj* dst = d.convertToNullObj(result, d.destination);
  // The file type is checked as well as the pointer, because tracks from separate writers can be
  // gathered only in a null media object.
  if (!dst || dst->getDesc().fileType != fileTypeNull) {
    if (result)
      result = copierNotef(OpResult::WarningType, internalError, "addDestTrack", __LINE__, kAssemblySource,
                           "copier #%d: the destination cannot hold a track of its own", d.copierId);
    // The writer may still be morphing after the open, so each way out from here ends that before
    // the reference is released.
    if (writer->isMorphing()) writer->endMorph();
    return result;
  }
  if (dst == d.destination) {
    // Already a null media object: the conversion took one more reference.
    dst->release();
  }
  d.destination = dst;
  // Requested before the track and its clip are created. The result is dropped, so a refused
  // request does not stop the track from being made.
  writer->requestClipProperties(d.clipProperties.c_str()).discard();
  MediaTrackDesc* writerTrack = writer->createTrack(*track, result);
  // The new clip is modelled on the source track's first clip, whose file type the writer was
  // opened with.
  MediaClipDesc* writerClip =
      writerTrack ? writerTrack->createClip(*first, containmentEmbedded, result) : nullptr;
  // Ended before the clip is tested, which covers the failure return as well, and before the
  // destination takes up the writer's track.
  if (writer->isMorphing()) writer->endMorph();
  if (!writerClip) {
    if (result)
      result = copierNotef(OpResult::WarningType, internalError, "addDestTrack", __LINE__, kAssemblySource,
                           "copier #%d: the track of %s cannot be made", d.copierId, path);
    return result;
  }
  // A null destination's track refers to the writer's track through its
  // clip proxies.
  MorphScope morph(*dst);
  MediaTrackDesc* dstTrack = dst->createTrack(*writerTrack, result);
  // If no track could be made, the clip stays null too, so the one test after the morph covers
  // both steps.
  MediaClipDesc* dstClip = dstTrack ? dstTrack->copyClip(*writerClip, result) : nullptr;
  morph.end();
  if (!dstClip && result)
    result = copierNotef(OpResult::WarningType, internalError, "addDestTrack", __LINE__, kAssemblySource,
                         "copier #%d: the destination track cannot be made", d.copierId);
  return result;
}
