// The null media object, its tracks, clips and lookup.
#include "copier/nullmediaobj.h"

#include <set>

#include "copier/copierwatch.h"
#include "foundation/messages.h"
#include "media/mediaregistrar.h"
#include "media/mediaregistrarutil.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"

// The subsystem under which nullFailure and notRecorded below report, so that their results can be
// told apart from those of the real objects.
MediaCoreOpSubsystem nullOpSubsystem("NULL");

namespace {

char const kNullFile[] = "nullmediafile";
// An out point of this value means "up to the end of the real clip". The header writes the same
// number as the default of outPoint_ and out_, so the three must stay equal.
unsigned const kOpenOut = 0xFFFFFFFFu;

// Every failure of the null object: warning 1 of "NULL", with the
// operation and its place.
OpResult nullFailure(char const* function, unsigned line, char const* text = nullptr) {
  // A warning with the code internalError: these paths are reached by calls that the null object
  // does not support or by samples that it cannot map, not by faults in the media.
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::internalError, nullOpSubsystem,
                  OpCodeLocation(kNullFile, function, line), text);
}

// The null object's tracks refer to other movies' clips: samples are
// recorded in those movies, never through it.
OpResult notRecorded(char const* function, unsigned line) {
  // An error and not a warning, with its own code, so that a caller who tries to record can tell
  // this from the general failure above.
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, nullOpSubsystem,
                  OpCodeLocation(kNullFile, function, line),
                  "a track that refers to other movies' clips records no samples of its own");
}

// Registers the type's openers during static initialisation. Nothing refers to this object by
// name, so it takes effect only if the linker keeps this translation unit.
MediaFormatRegistration<NullMediaObj, NullMediaClipDesc> const nullMediaFileInit(fileTypeNull, 1, 0);

// The file types a null movie accepts, by data type.
MediaFileType const kAnyMediaTypes[] = {fileTypeDv,  fileTypeM2v,  fileTypeHdcam, fileType601, fileTypeDnxhd,
                                        fileTypeVbi, fileType436, fileTypeMpa,   fileTypeMp2,  fileTypeNull,
                                        fileTypeWav, fileTypeAc3,  fileTypeAes};
MediaFileType const kVideoTypes[] = {fileTypeDv, fileTypeM2v, fileTypeHdcam, fileType601, fileTypeDnxhd};
// Used for each data type other than unknown and video, so sound and the remaining types get the
// same list.
MediaFileType const kOtherTypes[] = {fileTypeDv,   fileTypeMpa, fileTypeMp2, fileTypeNull,
                                     fileTypeWav,  fileTypeAc3, fileTypeAes};

}  // namespace

// A call to this function makes the linker pull in this translation unit, and with it the
// registration above. It passes the request on to the copier watch for the same reason.
void forceLinkNullMediaObj() { forceLinkCopierWatch(); }

// ---- NullNullMediaLookup ----

NullNullMediaLookup::NullNullMediaLookup(NullMediaClipDesc& clip, MediaOffsetLookup* real)
    : MediaOffsetLookup(real ? real->getSummary() : MediaOffsetSummary()), clip_(clip), realLookup_(real) {}

NullNullMediaLookup::~NullNullMediaLookup() {}

// The constructor is private, so this is the way to make one. A null real lookup is accepted:
// offsets are then refused until setRealLookup supplies one.
NullNullMediaLookup* NullNullMediaLookup::create(NullMediaClipDesc& clip, MediaOffsetLookup* real) {
  return new NullNullMediaLookup(clip, real);
}

MediaClipDesc* NullNullMediaLookup::getClip() { return &clip_; }
MediaClipDesc const* NullNullMediaLookup::getClip() const { return &clip_; }

unsigned long long NullNullMediaLookup::getBaseOffset() const {
  // The acquire load pairs with the release store in setRealLookup, since another thread may
  // repoint the lookup while this one places samples. Each method loads the pointer once and works
  // on that copy.
  MediaOffsetLookup* real = realLookup_.load(std::memory_order_acquire);
  return real ? real->getBaseOffset() : 0;
}

unsigned NullNullMediaLookup::getFixedSize() const {
  MediaOffsetLookup* real = realLookup_.load(std::memory_order_acquire);
  return real ? real->getFixedSize() : 0;
}

SampleAndCount NullNullMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  // Sound takes the real clip's frames: a file whose frames state their own
  // sample counts (frame-wrapped MXF sound) places them, where the rounded
  // count would read some samples twice and others not at all.
  MediaOffsetLookup const* real = realLookup_.load(std::memory_order_acquire);
  MediaClipDesc const* realClip = real ? real->getClip() : nullptr;
  // The frame is counted from the null clip's in point, so the in frame is added before asking.
  // Clips that are not sound use the base class's calculation.
  SampleAndCount sc = realClip && realClip->getType() == dataTypeAudio
                          ? real->getSampleAndCount(*realClip, frame + clip_.getInFrame())
                          : MediaOffsetLookup::getSampleAndCount(clip, frame + clip_.getInFrame());
  // Turns the real sample back into one counted from the in point. With in 48000 at 48000 samples
  // and 25 frames per second the in frame is 25: frame 2 asks for real frame 27, sample 51840, and
  // yields 3840. The in frame is rounded, so the first frame may start before the in point; with
  // in 900 it starts at sample 0, and the test keeps the unsigned subtraction from wrapping.
  sc.sample = sc.sample > in_ ? sc.sample - in_ : 0;
  return sc;
}

bool NullNullMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample,
                                         OpResult& result) const {
  MediaOffsetLookup* real = realLookup_.load(std::memory_order_acquire);
  if (!real) {
    result = nullFailure("NullNullMediaLookup::getMediaOffset", __LINE__);
    return false;
  }
  // The request is rebuilt with the sample moved by the in point: with in 100, sample 5 is looked
  // up as real sample 105. The out point is not checked here.
  MediaPlayReq shifted(request.sample + in_, request.count, request.agent, request.wrapped,
                       request.adjustedOffsets);
  return real->getMediaOffset(shifted, sample, result);
}

// There is no offset table here to update; the offsets belong to the real lookup.
OpResult NullNullMediaLookup::update(MediaOffsetSummary const&) {
  return nullFailure("NullNullMediaLookup::update", __LINE__);
}

bool NullNullMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = notRecorded("NullNullMediaLookup::addSamples", __LINE__);
  return false;
}

// ---- NullMediaClipDesc ----

NullMediaClipDesc::NullMediaClipDesc(NullMediaTrackDesc& track, MediaClipDesc& real, unsigned index)
    : NativeClipDesc(track, containmentEmbedded), realClip_(&real), index_(index),
      changeAnchor_(*this, &NullMediaClipDesc::changeCb) {
  lookup_ = NullNullMediaLookup::create(*this, real.getLookup());
  MediaObj* realObj = real.getObj();
  // The clip keeps only a plain pointer to the real clip, so it holds a reference on the object
  // that owns it. The destructor gives it back.
  if (realObj) realObj->preserve();
  // Done before takeRealParams, so that whatever the video rate changes in the real clip is
  // already in the values copied below.
  if (MediaTrackDesc* realTrack = real.getTrack()) realTrack->inheritVideoRate(track.getVideoRate());
  takeRealParams(real);
  char const* path = realObj ? realObj->getPath(real.getMediaId()) : nullptr;
  // The id belongs to the null movie, though it carries the real path. It is not the real clip's
  // id, so a close has to translate it through proxyToRealId first. Without a path the id is made
  // from an empty string.
  setMediaId(getNativeObj().allocMediaId(path ? path : ""));
  // A reader of the real object's file, which follows the file as it is
  // re-read; without one the clip answers from the real clip alone.
  char const* moviePath = realObj ? realObj->getPath(nullptr) : nullptr;
  if (moviePath && *moviePath) {
    OpResult opened;
    MediaObj* reader = MediaObj::openReader(moviePath, MediaObj::readOnlyMode, opened);
    // Failing to open the reader is no failure of the clip, so the result is dropped and the proxy
    // stays empty.
    opened.discard();
    if (reader) {
      persistProxy_ = reader;
      MediaTrackDesc const* realTrack = real.getTrack();
      // Stored before the hook is set, so a change reported straight away already finds the right
      // track index.
      persistIndex_.store(realTrack ? realTrack->indexOf() : 0, std::memory_order_release);
      persistProxy_.set(static_cast<MediaObj::Persist::ChangedHook const*>(changeAnchor_));
    }
  }
}

NullMediaClipDesc::~NullMediaClipDesc() {
  // The hook goes first, so that letting go of the reader cannot call changeCb on a clip that is
  // being destroyed. The reference on the real object is released last, because realClip_ is
  // needed to find it.
  persistProxy_.set(static_cast<MediaObj::Persist::ChangedHook const*>(nullptr));
  persistProxy_ = static_cast<MediaObj*>(nullptr);
  lookup_ = static_cast<NullNullMediaLookup*>(nullptr);
  if (MediaObj* realObj = realClip_->getObj()) realObj->release();
}

// A copy taken once, at construction. Later the length is replaced by trim and updateLength, and
// the sample rate and ticks by setDefaultVideoRate.
void NullMediaClipDesc::takeRealParams(MediaClipDesc const& real) {
  setEncoding(real.getEncoding());
  setSequenceCoding(real.getSequenceCoding());
  setChroma(real.getChroma());
  setSampleRate(real.getSampleRate());
  setTicksPerSample(real.getTicksPerSample());
  setMaxBitsPerSample(real.getMaxBitsPerSample());
  setBitsPerUnit(real.getBitsPerUnit());
  setChannels(real.getChannels());
  setEndian(real.getEndian());
  setBitrate(real.getBitrate());
  setMinSamples(real.getMinSamples());
  setLength(real.getLength());
  setVscan(real.getVscan());
}

// Ignored, because the edits belong to the real clip. The edit numbers below are the real clip's
// own and are not shifted by the in point.
void NullMediaClipDesc::setNumEdits(unsigned) {}

unsigned NullMediaClipDesc::getNumEdits() const { return realClip_->getNumEdits(); }
MediaEditDesc* NullMediaClipDesc::getEdit(unsigned index) { return realClip_->getEdit(index); }
MediaEditDesc const* NullMediaClipDesc::getEdit(unsigned index) const {
  // The cast picks the const overload; realClip_ points to a non-const clip even inside a const
  // method.
  return static_cast<MediaClipDesc const*>(realClip_)->getEdit(index);
}

bool NullMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
                                  bool flag) const {
  return realClip_->fillBlack(buffer, first, second, flag);
}

SequenceCodingType NullMediaClipDesc::getSequenceCoding() const { return realClip_->getSequenceCoding(); }
bool NullMediaClipDesc::isSlave() const { return realClip_->isSlave(); }

MediaClipDesc const* NullMediaClipDesc::getSlaveClip() const {
  // The first answer is kept, even when it is null. Ask only after the slave's clip has been
  // copied into the null movie, since nothing resets slaveLooked_ afterwards.
  if (!slaveLooked_) {
    MediaClipDesc const* realSlave = static_cast<MediaClipDesc const*>(realClip_)->getSlaveClip();
    // The real slave is translated into the null clip that stands for it, so callers stay within
    // the null movie. The search covers all its tracks, as the slave may lie in another one.
    slaveClip_ = realSlave ? getNativeObj().findSlave(realSlave) : nullptr;
    slaveLooked_ = true;
  }
  return slaveClip_;
}

MediaClipDesc* NullMediaClipDesc::getSlaveClip() {
  return const_cast<MediaClipDesc*>(static_cast<NullMediaClipDesc const*>(this)->getSlaveClip());
}

// The real clip works out the rate, and its resulting values are copied back so that both clips
// agree. This changes the real clip as well.
void NullMediaClipDesc::setDefaultVideoRate(MediaVideoRate rate) {
  realClip_->setDefaultVideoRate(rate);
  setSampleRate(realClip_->getSampleRate());
  setTicksPerSample(realClip_->getTicksPerSample());
}

bool NullMediaClipDesc::setRealClip(MediaClipDesc& clip) {
  if (&clip == realClip_) return true;
  MediaObj* oldObj = realClip_->getObj();
  MediaObj* newObj = clip.getObj();
  // The new object is preserved before the old one is released. If both clips belong to the same
  // object, its count therefore cannot drop to zero in between.
  if (newObj) newObj->preserve();
  realClip_ = &clip;
  if (oldObj) oldObj->release();
  // The reader follows the new clip's object when it holds another file
  // (or none could be opened before).
  MediaObj::ScopeHold held(persistProxy_);
  // A clip from the same file keeps the reader that is already open, and with it the hook and the
  // track index. updateLength relies on this when it moves the clip to the reader's own last clip.
  if (newObj && (held.null() || held->getPathId() != newObj->getPathId())) {
    held = static_cast<MediaObj*>(nullptr);
    // A reference for the proxy, apart from the one taken above on behalf of realClip_.
    newObj->preserve();
    persistProxy_ = newObj;
    persistProxy_.set(static_cast<MediaObj::Persist::ChangedHook const*>(changeAnchor_));
    MediaTrackDesc const* track = clip.getTrack();
    persistIndex_.store(track ? track->indexOf() : 0, std::memory_order_release);
  }
  // Needed even when the reader stays, because the new clip has a lookup of its own. The in and
  // out points are left as they were.
  getNativeLookup()->setRealLookup(clip.getLookup());
  return true;
}

// An inverted range is refused before anything is stored, so the earlier points stay in force.
// Equal points are accepted and give a length of 0.
bool NullMediaClipDesc::trim(unsigned in, unsigned out) {
  if (in > out) return false;
  inPoint_ = in;
  outPoint_ = out;
  unsigned end = out;
  if (out == kOpenOut) {
    // The real clip's own length: a clip trimmed before keeps its real end.
    unsigned long long length = realClip_->getLength();
    // Limited to 32 bits, the width of the points. With in 100, an open out and a real length of
    // 1000, end is 1000 and the clip's length becomes 900.
    end = length > kOpenOut ? kOpenOut : static_cast<unsigned>(length);
  }
  // An in point beyond the real end gives a length of 0 and not a wrapped one.
  setLength(end > in ? end - in : 0);
  if (getType() == dataTypeAudio) {
    FixedPoint<16u> rate = getMediaRate();
    FixedPoint<16u> video = getNativeObj().getRealVideoRate();
    // Sound points count samples, so the in point is turned into video frames: 96000 samples at
    // 48000 per second and 25 frames per second make frame 50. A rate of 0 would divide by zero
    // and gives frame 0.
    inFrame_ = rate > FixedPoint<16u>()
                   ? static_cast<unsigned>((FixedPoint<16u>(in) / rate * video).round().uint64Value())
                   : 0;
  } else {
    inFrame_ = in;
  }
  // The lookup gets the resolved end, while outPoint_ keeps the open mark. updateLength needs that
  // mark to know that the clip may still grow.
  getNativeLookup()->trim(in, end);
  return true;
}

bool NullMediaClipDesc::getInOut(unsigned& in, unsigned& out) const {
  in = inPoint_;
  // The points as they were given to trim, so out may be the open mark and not a real sample
  // number.
  out = outPoint_;
  return true;
}

bool NullMediaClipDesc::getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where,
                                       OpResult& result) const {
  result = OpResult();
  NullNullMediaLookup* lookup = const_cast<NullMediaClipDesc*>(this)->getNativeLookup();
  if (!lookup) return false;
  NullMediaTrackDesc const& track = getNativeTrack();
  where.set(request.agent, getMediaId(), track.indexOf(), index_, getNativeObj().getPathId(), false);
  MediaTrackDesc const* readerTrack = nullptr;
  unsigned long long readerLength = 0;
  // The hold must last to the end of the method: readerTrack points into the reader and is used
  // again after the real clip has been asked.
  MediaObj::ScopeHold reader(persistProxy_);
  if (reader.valid()) {
    readerTrack = reader->getTrack(persistIndex_.load(std::memory_order_acquire));
    if (readerTrack) {
      // The reader's lookup is taken anew at each placement, so that samples added by a re-read
      // can be found. It is the clip at the real clip's index, in the reader's own copy of the
      // track.
      if (MediaClipDesc const* c = readerTrack->getClip(realClip_->indexOf()))
        lookup->setRealLookup(const_cast<MediaOffsetLookup*>(c->getLookup()));
      readerLength = readerTrack->getLength();
    }
  }
  MediaPlayReq shifted(request.sample + inPoint_, request.count, request.agent, request.wrapped,
                       request.adjustedOffsets);
  // The constructor call above does not pass on the frame number, so it is set separately. It
  // moves by the in frame, as sound counts samples and frames differently.
  if (request.hasFrameNumber()) shifted.setFrameNumber(request.getFrameNumber() + inFrame_);
  // The real clip fills in the place and may write its own numbers there. The null track and clip
  // indexes are put back afterwards, because proxyToReal uses them to find the real clip when the
  // sample is read.
  bool found = realClip_->getMediaOffset(shifted, where, result);
  where.track = static_cast<uint16_t>(track.indexOf());
  where.clip = static_cast<uint16_t>(index_);
  // The reader's track changed length while the sample was being placed, so the null track catches
  // up at once.
  if (readerLength != 0 && readerTrack->getLength() != readerLength)
    const_cast<NullMediaTrackDesc&>(track).updateLength(false);
  return found;
}

// Called through the hook on the reader. It updates the whole movie and not just this clip's
// track, and tells the caller whether any length changed.
bool NullMediaClipDesc::changeCb(MediaObj::Persist const&) { return getNativeObj().updateLength(false); }

// ---- NullMediaTrackDesc ----

NullMediaTrackDesc::ProxyTrack::ProxyTrack(MediaTrackDesc const& real) : real_(const_cast<MediaTrackDesc*>(&real)) {
  // Keeps the real track valid for as long as the null track exists, even while that has no clips
  // to hold the object themselves.
  if (MediaObj* obj = real_->getObj()) obj->preserve();
}

NullMediaTrackDesc::ProxyTrack::~ProxyTrack() {
  if (MediaObj* obj = real_->getObj()) obj->release();
}

NullMediaTrackDesc::NullMediaTrackDesc(NullMediaObj& obj, MediaTrackDesc const& real, unsigned index)
    : NativeTrackDesc(obj, real.getParam()), proxy_(real), index_(index), userData_(UserDataEnum::simpleStreamType) {
  setAspectRatio(real.getAspectRatio());
  inheritVideoRate(real.getVideoRate());
  updateLength(false);
}

// The clips go while the track is still whole, since they were built with a reference to it.
NullMediaTrackDesc::~NullMediaTrackDesc() { clips_.clear(); }

// A null clip needs a real one to stand for, so clips are made only by copyClip.
MediaClipDesc* NullMediaTrackDesc::createClip(MediaClipParam const&, OpResult& result) {
  result = nullFailure("NullMediaTrackDesc::createClip", __LINE__);
  return nullptr;
}

MediaClipDesc* NullMediaTrackDesc::getClip(unsigned index) { return getNullClip(index); }
MediaClipDesc const* NullMediaTrackDesc::getClip(unsigned index) const { return getNullClip(index); }

MediaClipDesc* NullMediaTrackDesc::copyClip(MediaClipDesc const& real, OpResult& result) {
  // Clips may be added only while the movie is being built. That lets later reads use the vector
  // without a lock.
  if (!getNativeObj().ensureMorphing("copyClip")) {
    result = nullFailure("NullMediaTrackDesc::copyClip", __LINE__);
    return nullptr;
  }
  // The index is the clip's place in the vector. Clips are only appended, so the index stays valid
  // and proxyToReal can use it directly.
  clips_.push_back(std::make_unique<NullMediaClipDesc>(*this, const_cast<MediaClipDesc&>(real),
                                                       static_cast<unsigned>(clips_.size())));
  MediaClipDesc::noteLayoutChange();
  getNativeObj().updateLength(false);
  result = OpResult();
  return clips_.back().get();
}

MediaPropertyList const* NullMediaTrackDesc::getProperties() const {
  return static_cast<MediaTrackDesc const*>(proxy_.getRealTrack())->getProperties();
}

// The rate goes to the real track too, so both count in the same frames. The constructor calls
// this as well, which is why proxy_ must be initialised by then.
void NullMediaTrackDesc::inheritVideoRate(MediaVideoRate rate) {
  MediaTrackDesc::inheritVideoRate(rate);
  proxy_.getRealTrack()->inheritVideoRate(rate);
}

FixedPoint<16u> NullMediaTrackDesc::getMaxLength() const {
  // The whole 24-per-second frames in 2^32 - 1 samples at 48,012 per second.
  unsigned long long frames = 4294967295ull * 24 / 48012;
  // The division above drops the part frame and leaves 2,146,946 frames, which is about 89,456
  // seconds or just under 25 hours. Rounding down keeps the sample count within 32 bits.
  return FixedPoint<16u>(frames) / 24u;
}

unsigned long long NullMediaTrackDesc::getFrameLength() const {
  if (clips_.empty()) return 0;
  NullMediaClipDesc const& last = *clips_.back();
  MediaObj::ScopeHold reader(last.getPersistProxy());
  if (reader.valid())
    if (MediaTrackDesc const* t = reader->getTrack(last.getPersistIndex())) t->getFrameLength();
  return MediaTrackDesc::getFrameLength();
}

bool NullMediaTrackDesc::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = notRecorded("NullMediaTrackDesc::addSamples", __LINE__);
  return false;
}

// May be null when the real track has no object, so callers test it.
MediaObj* NullMediaTrackDesc::getProxyObj() const { return proxy_.getRealTrack()->getObj(); }

MediaTimecode NullMediaTrackDesc::getTimecode() const {
  MediaObj* obj = getProxyObj();
  MediaTimecode tc = obj ? obj->getTimecode() : MediaTimecode();
  // A track without clips has no in point to add.
  if (clips_.empty()) return tc;
  unsigned in = 0, out = 0;
  clips_.front()->getInOut(in, out);
  if (in == kOpenOut) return tc;
  // The copy starts at its first clip's in point, so the real start moves on by that many frames:
  // with an in frame of 50, the first frame shown is the real movie's fiftieth after its start.
  return tc + static_cast<int>(clips_.front()->getInFrame());
}

// Compares addresses and not contents, so it finds only a clip that was made from this very real
// clip.
NullMediaClipDesc* NullMediaTrackDesc::findSlave(MediaClipDesc const* real) const {
  for (auto const& c : clips_)
    if (c->getRealClip() == real) return c.get();
  return nullptr;
}

MediaIdRec* NullMediaTrackDesc::proxyToRealId(MediaIdRec* id) const {
  for (auto const& c : clips_)
    if (c->getMediaId() == id) return c->getRealClip()->getMediaId();
  return nullptr;
}

OpResult NullMediaTrackDesc::closeProxy(MediaIdRec* id, MediaAgent agent) const {
  MediaObj* obj = getProxyObj();
  if (!obj) return OpResult();
  if (!id) return obj->close(nullptr, agent);
  MediaIdRec* realId = proxyToRealId(id);
  // An id that is not of this track counts as success. NullMediaObj::close asks each track in
  // turn, and only the one that knows the id acts on it.
  return realId ? obj->close(realId, agent) : OpResult();
}

// Only the last clip's reader is asked, as that is where a growing source gets longer. Without
// clips, a reader or its track, nothing changes and the answer is false.
bool NullMediaTrackDesc::updateLength(bool force) {
  if (clips_.empty()) return false;
  NullMediaClipDesc& last = *clips_.back();
  MediaObj::ScopeHold reader(last.getPersistProxy());
  if (reader.null()) return false;
  MediaTrackDesc* t = reader->getTrack(last.getPersistIndex());
  if (!t) return false;
  unsigned long long length = t->getLength();
  // lastLength_ holds the reader's length in the reader's own time scale, cut to 32 bits as here.
  // force skips the test for when the null movie's scale has changed but the reader's length has
  // not.
  if (!force && static_cast<unsigned>(length) == lastLength_) return false;
  NullMediaObj& obj = getNativeObj();
  unsigned readerScale = reader->getDesc().timeScale;
  unsigned long long mine = length;
  // Converted only when the scales differ, so equal scales involve no rounding.
  if (readerScale != obj.getDesc().timeScale)
    mine = obj.getDesc().convertFrom(FixedPoint<16u>(length), readerScale).round().uint64Value();
  updateDecodedLength(mine);
  unsigned in = 0, out = 0;
  last.getInOut(in, out);
  // Once the movie is built, a last clip with an open end follows the reader's last clip. If that
  // has grown to 1500 and in is 100, the null clip becomes 1400 long. A clip with a fixed out
  // point keeps its length.
  if (!obj.isMorphing() && out == kOpenOut && t->getNumClips() != 0) {
    MediaClipDesc* tl = t->getClip(t->getNumClips() - 1);
    unsigned long long tlLength = tl->getLength();
    last.setLength(tlLength > in ? tlLength - in : 0);
    // From here on the clip stands for the reader's clip, whose length and lookup follow the
    // recording. Later calls find the same clip and return at once.
    last.setRealClip(*tl);
  }
  lastLength_ = static_cast<unsigned>(length);
  return true;
}

bool NullMediaTrackDesc::proxyToReal(MediaSampleInMovie const& sample, MediaSampleInMovie& mapped,
                                     MediaObj const*& obj) const {
  // The clip number comes with the sample, so it is checked before it is used as a subscript.
  if (sample.clip >= clips_.size()) {
    warningMsg("NullMediaTrackDesc::proxyToReal: track %u has %u clips, sample names clip %u\n", index_,
               static_cast<unsigned>(clips_.size()), static_cast<unsigned>(sample.clip));
    return false;
  }
  MediaClipDesc const* real = clips_[sample.clip]->getRealClip();
  MediaTrackDesc const* realTrack = real->getTrack();
  MediaObj const* realObj = real->getObj();
  mapped = sample;
  // Puts the real numbers over the null ones. If clip 2 of null track 1 stands for clip 5 of real
  // track 0, a sample marked 1 and 2 leaves here marked 0 and 5.
  mapped.set(sample.agent, real->getMediaId(), realTrack ? realTrack->indexOf() : 0, real->indexOf(),
             realObj ? realObj->getPathId() : OsPathId(), false);
  obj = realObj;
  // A real clip without an object also gives false, though without a warning. Callers may use obj
  // only after true.
  return realObj != nullptr;
}

// ---- NullMediaObj ----

NullMediaObj::NullMediaObj()
    : MediaObj(0, cacheRef),
      desc_(*this, fileTypeNull, 2997, false, encodingUnknown, videoRateUnknown, 0),
      userData_(UserDataEnum::simpleStreamType) {
  allocMediaId("<virtual>");
}

NullMediaObj::~NullMediaObj() { tracks_.clear(); }

MediaObj* NullMediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = nullFailure("NullMediaObj::openReader", __LINE__);
  return nullptr;
}

MediaObj* NullMediaObj::openFileWriter(char const*, OpResult& result, MediaContainment, MediaFileType, bool,
                                       BasicIOTypes::SizeAdvice, char const*) {
  result = nullFailure("NullMediaObj::openFileWriter", __LINE__);
  return nullptr;
}

// The requested type is ignored. The movie starts without tracks, which createTrack and copyClips
// then add.
MediaObj* NullMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new NullMediaObj;
}

MediaTrackDesc const* NullMediaObj::getTrack(unsigned index) const { return getNullTrack(index); }
MediaTrackDesc* NullMediaObj::getTrack(unsigned index) { return getNullTrack(index); }

MediaTrackDesc* NullMediaObj::createTrack(MediaClipParam const&, OpResult& result) {
  result = nullFailure("NullMediaObj::createTrack", __LINE__, "can't create tracks that are not proxies");
  return nullptr;
}

MediaTrackDesc* NullMediaObj::createTrack(MediaTrackDesc const& real, OpResult& result) {
  if (!ensureMorphing("createTrack")) {
    result = nullFailure("NullMediaObj::createTrack", __LINE__);
    return nullptr;
  }
  // While the movie has no standard yet, the first track that knows its video rate decides the
  // time scale. Lengths taken earlier are in the old scale, so they are forced through the
  // conversion again.
  if (desc_.standard == videoRateUnknown && real.getVideoRate() != videoRateUnknown) {
    if (MediaObj const* realObj = real.getObj()) desc_.timeScale = realObj->getDesc().timeScale;
    updateLength(true);
  }
  tracks_.push_back(std::make_unique<NullMediaTrackDesc>(*this, real, static_cast<unsigned>(tracks_.size())));
  NullMediaTrackDesc* track = tracks_.back().get();
  MediaClipDesc::noteLayoutChange();
  notifyLength(*track);
  updateLength(false);
  result = OpResult();
  return track;
}

// Copies a whole real track. When a clip fails, the new track and the clips copied so far stay in
// the movie, so after a null return the movie should not be taken as unchanged.
MediaTrackDesc* NullMediaObj::copyClips(MediaTrackDesc const& real, OpResult& result) {
  MediaTrackDesc* made = createTrack(real, result);
  if (!made) return nullptr;
  NullMediaTrackDesc* track = static_cast<NullMediaTrackDesc*>(made);
  unsigned n = real.getNumClips();
  for (unsigned i = 0; i < n; ++i) {
    MediaClipDesc const* clip = real.getClip(i);
    if (!clip || !track->copyClip(*clip, result)) {
      // A missing clip leaves the success from the previous step in result, so a failure is put
      // there. A failure from copyClip is kept, as it says more.
      if (result) result = nullFailure("NullMediaObj::copyClips", __LINE__, "a clip could not be copied");
      return nullptr;
    }
  }
  if (n == 0) {
    // The empty track stays; nothing can be read from it.
    result = nullFailure("NullMediaObj::copyClips", __LINE__, "track has no clips");
    return nullptr;
  }
  MediaClipDesc const* last = real.getClip(n - 1);
  // The null movie reports the path id of the real file with the highest bitrate among the tracks'
  // last clips. On a tie the earlier track wins.
  if (last->getBitrate() > maxBitrate_) {
    maxBitrate_ = last->getBitrate();
    if (MediaObj const* lastObj = last->getObj()) pathId_ = lastObj->getPathId(last->getMediaId());
  }
  updateLength(false);
  return track;
}

// There is no early exit: each track must be brought up to date even when one has already changed.
bool NullMediaObj::updateLength(bool force) const {
  bool changed = false;
  for (auto const& t : tracks_)
    if (t->updateLength(force)) changed = true;
  return changed;
}

unsigned long long NullMediaObj::getFrameLength() const {
  // Sources may have grown since the last call, so the lengths are refreshed before they are
  // compared.
  updateLength(false);
  unsigned long long longest = 0;
  for (auto const& t : tracks_) {
    unsigned long long n = t->getFrameLength();
    if (n > longest) longest = n;
  }
  return longest;
}

MediaTimecode NullMediaObj::getTimecode() const {
  if (tracks_.empty()) return MediaObj::getTimecode();
  return tracks_.front()->getTimecode();
}

// One real object that has finished recording, or one clip without an object, is enough for false.
bool NullMediaObj::isRecording() const {
  for (auto const& t : tracks_)
    for (unsigned i = 0; i < t->getNumClips(); ++i) {
      MediaObj const* realObj = t->getNullClip(i)->getRealClip()->getObj();
      if (!realObj || !realObj->getDesc().recording) return false;
    }
  return true;
}

OpResult NullMediaObj::reread() const {
  std::set<MediaObj const*> done;
  for (auto const& t : tracks_)
    for (unsigned i = 0; i < t->getNumClips(); ++i) {
      MediaObj const* realObj = t->getNullClip(i)->getRealClip()->getObj();
      // Clips often share an object, and the set makes sure that each is re-read once: ten clips
      // from two movies cause two re-reads.
      if (!realObj || !done.insert(realObj).second) continue;
      // Failures are dropped so that one unreadable source does not keep the others from being
      // re-read. The caller therefore gets success in any case.
      realObj->reread().discard();
    }
  return OpResult();
}

OpResult NullMediaObj::close(MediaIdRec* id, MediaAgent agent) const {
  OpResult last;
  for (auto const& t : tracks_) {
    OpResult r = t->closeProxy(id, agent);
    // A failure does not stop the loop, so the remaining tracks still close their files. Of
    // several failures the last is returned, and the one before it is discarded first.
    if (!r) {
      last.discard();
      last = r;
    }
  }
  return last;
}

OpResult NullMediaObj::vaRead(MediaReadReq const& request) const {
  NullMediaTrackDesc const* track = getNullTrack(request.sample.track);
  if (!track) return nullFailure("NullMediaObj::vaRead", __LINE__);
  MediaSampleInMovie mapped;
  MediaObj const* real = nullptr;
  if (!track->proxyToReal(request.sample, mapped, real)) return nullFailure("NullMediaObj::vaRead", __LINE__);
  // A copy, because the caller's request must keep its null numbers. Only the sample is replaced;
  // the rest goes to the real object as it came.
  MediaReadReq forwarded(request);
  forwarded.sample = mapped;
  return real->vaRead(forwarded);
}

OpResult NullMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  NullMediaTrackDesc const* track = getNullTrack(sample.track);
  if (!track) return nullFailure("NullMediaObj::vsRead", __LINE__);
  MediaSampleInMovie mapped;
  MediaObj const* real = nullptr;
  if (!track->proxyToReal(sample, mapped, real)) return nullFailure("NullMediaObj::vsRead", __LINE__);
  return real->vsRead(mapped, buffer);
}

OpResult NullMediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  NullMediaTrackDesc const* track = getNullTrack(sample.track);
  MediaSampleInMovie mapped;
  MediaObj const* real = nullptr;
  if (!track || !track->proxyToReal(sample, mapped, real)) {
    // The buffer is handed over with the call, so it is freed here when no real object can be
    // found to take it. The caller must not use it again in either case.
    if (buffer) obufFree(buffer);
    return nullFailure("NullMediaObj::vaWrite", __LINE__);
  }
  return const_cast<MediaObj*>(real)->vaWrite(mapped, buffer);
}

OpResult NullMediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  NullMediaTrackDesc const* track = getNullTrack(sample.track);
  if (!track) return nullFailure("NullMediaObj::vsWrite", __LINE__);
  MediaSampleInMovie mapped;
  MediaObj const* real = nullptr;
  if (!track->proxyToReal(sample, mapped, real)) return nullFailure("NullMediaObj::vsWrite", __LINE__);
  // The mapping returns a const object because reads share it; the cast lets the write through to
  // the real movie.
  return const_cast<MediaObj*>(real)->vsWrite(mapped, buffer);
}

void NullMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  if (type == dataTypeUnknown)
    types.assign(std::begin(kAnyMediaTypes), std::end(kAnyMediaTypes));
  else if (type == dataTypeVideo)
    types.assign(std::begin(kVideoTypes), std::end(kVideoTypes));
  else
    types.assign(std::begin(kOtherTypes), std::end(kOtherTypes));
}

// The first track's real object speaks for the whole movie; the other tracks are not asked.
char const* NullMediaObj::getStyle() const {
  MediaObj* obj = tracks_.empty() ? nullptr : tracks_.front()->getProxyObj();
  return obj ? obj->getStyle() : nullptr;
}

char const* const* NullMediaObj::getStyles(unsigned& count) const {
  MediaObj* obj = tracks_.empty() ? nullptr : tracks_.front()->getProxyObj();
  if (!obj) {
    count = 0;
    return nullptr;
  }
  return obj->getStyles(count);
}

// A null argument finds nothing. Otherwise the tracks are searched in order and the first match is
// returned.
NullMediaClipDesc* NullMediaObj::findSlave(MediaClipDesc const* real) const {
  if (!real) return nullptr;
  for (auto const& t : tracks_)
    if (NullMediaClipDesc* c = t->findSlave(real)) return c;
  return nullptr;
}

MediaObj* NullMediaObj::sideBandObject() const {
  MediaObj* candidate = nullptr;
  for (auto const& t : tracks_) {
    MediaObj* obj = t->getProxyObj();
    if (!obj) continue;
    if (!candidate) {
      if (!obj->canHaveSideBandFiles()) return nullptr;
      candidate = obj;
    } else if (obj != candidate) {
      break;
    }
  }
  return candidate;
}

bool NullMediaObj::canHaveSideBandFiles() const {
  MediaObj* obj = sideBandObject();
  return obj && obj->canHaveSideBandFiles();
}

bool NullMediaObj::acceptSideBandFiles(char const* path, std::list<std::string> const& files) const {
  MediaObj* obj = sideBandObject();
  return obj && obj->acceptSideBandFiles(path, files);
}

// Side-band files are reported only if the tracks lead to one and the same object. With different
// objects, or none, the list is emptied and path is left alone; a movie without tracks changes
// neither.
void NullMediaObj::getSideBandFiles(std::string& path, std::list<std::string>& files) {
  if (tracks_.empty()) return;
  MediaObj* one = nullptr;
  for (auto const& t : tracks_) {
    MediaObj* obj = t->getProxyObj();
    if (!obj) continue;
    if (one && obj != one) {
      files.clear();
      return;
    }
    one = obj;
  }
  if (!one) {
    files.clear();
    return;
  }
  one->getSideBandFiles(path, files);
}
