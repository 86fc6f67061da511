// What the player and recorder ask of a clip: its timing, points and
// lengths, tracks and their media, timecode, UMID, user data, AFD, KLV
// transport and paths; and the clip's answers to the media objects it
// calls as their media agent.
#include <strings.h>

#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "gxf/media/gxfmediaobj.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfmediafile.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

namespace {

char const kClipNoPath[] = "**ERROR**";

// The select points the formats keep in the movie description: select
// in, select out and the out point that follows select out.
unsigned long long selectInOf(MediaMovieDesc const& desc) { return desc.reserved0; }
unsigned long long selectOutOf(MediaMovieDesc const& desc) { return desc.reserved1; }
unsigned long long furtherOutOf(MediaMovieDesc const& desc) { return desc.reserved2; }

char const* okText(bool ok) { return ok ? "ok" : "fail"; }

bool clipMiscTrace() { return clipFileDebug.on(clipFileBits::misc); }

// Copies text into buf, cut to size - 1 characters and terminated.
void copyCut(char* buf, unsigned size, char const* text) {
  // A missing or zero-sized buffer is left untouched, and a null text gives an empty string. With
  // size 8, a text of ten characters is cut to seven and the terminator takes the last byte.
  if (!buf || size == 0) return;
  size_t n = text ? strlen(text) : 0;
  if (n > size - 1) n = size - 1;
  if (n) memcpy(buf, text, n);
  buf[n] = '\0';
}

// The creation time of a movie in clock ticks: the one its format stored,
// else the file's.
long long clipCreationTicks(MediaObj const& obj) {
  MediaMovieDesc const& desc = obj.getDesc();
  // A time stored by the format wins even if it is zero. Only a movie of neither format is dated
  // by its file, and a file that does not exist gives zero.
  if (auto const* mxf = dynamic_cast<MxfMediaMovieDesc const*>(&desc)) return mxf->creationTime;
  if (auto const* gxf = dynamic_cast<GxfMediaMovieDesc const*>(&desc)) return gxf->creationTime;
  BasicIOTypes::Info info = FsFileIO::getInfo(obj.getPathId());
  return info.exists ? info.createTime : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Small values.

int PropShadow::get(MediaObj const* obj) const {
  // A value that was set wins over the movie from then on. Until then each call with a movie reads
  // the property again, taking zero if it is missing, and a call without a movie returns the last
  // value read.
  if (set_ || !obj) return value_;
  MediaProperty const* p = obj->getProperty(name_);
  value_ = p ? p->intValue() : 0;
  return value_;
}

VxVideoScan CClipFile::getVideoScan(unsigned lines) {
  // Heights 512 and 608, each 32 lines more than 480 and 576, map to the same scans as those.
  switch (lines) {
    case 1080: return vxVideoScan1080x1920;
    case 720: return vxVideoScan720x1280;
    case 480:
    case 512: return static_cast<VxVideoScan>(3);
    case 576:
    case 608: return static_cast<VxVideoScan>(4);
    default: return vxVideoScanInvalid;
  }
}

VxFrameStruct CClipFile::getFrameStruct(MediaVideoScanType scan) {
  if (scan == scanInterlaced) return vxFrameStructInterlace;
  if (scan == scanProgressive) return vxFrameStructProgressive;
  return vxFrameStructInvalid;
}

// Turns the path of a bundle directory into the path of the movie of the same name inside it: both
// "/a/clip" and "/a/clip/" become "/a/clip/clip.mxf", and "/a/clip.mxf" becomes
// "/a/clip.mxf/clip.mxf". The name must contain a slash that is not just the trailing one.
bool CClipFile::mapBundleNameToDefaultName(char* name, unsigned size) {
  if (!name) return false;
  size_t len = strlen(name);
  if (len < 2) return false;
  // The trailing slash is cut in the caller's buffer, and stays cut even if a later step returns
  // false.
  if (name[len - 1] == '/') name[--len] = '\0';
  bool const mxfEnding = len > 4 && strcasecmp(name + len - 4, ".mxf") == 0;
  char const* slash = strrchr(name, '/');
  if (!slash) return false;
  char const* end = name + len - (mxfEnding ? 4 : 0);
  std::string last(slash + 1, end > slash ? end : slash + 1);
  std::string result = std::string(name, len) + "/" + last + ".mxf";
  // size is that of the whole buffer, so the terminator has to fit too. The check comes before the
  // copy, and a result that is too long is not written.
  if (result.size() + 1 > size) return false;
  memcpy(name, result.c_str(), result.size() + 1);
  return true;
}

// ---------------------------------------------------------------------------
// Timing.

unsigned long long ClipFileImpl::framesToTicks(unsigned frame) const {
  MediaObj::ScopeHold hold(m_obj);
  // Ticks count from the first frame of the clip, not from frame zero. With a first frame of 100,
  // frame 125 lies 25 frames in, while frame 100 and anything before it give zero.
  long long rel = static_cast<long long>(frame) - m_firstFrame.get(hold.get());
  if (rel <= 0) return 0;
  // Rounded only after multiplying, so the fraction in the ticks of one frame counts in full over
  // a long clip.
  return (m_ticksPerFrame * rel).round().uint64Value();
}

// The reverse of framesToTicks: the rounded number of frames is added to the first frame, so zero
// ticks give the first frame itself. A negative result becomes zero.
unsigned ClipFileImpl::ticksToFrame(unsigned long long ticks) const {
  MediaObj::ScopeHold hold(m_obj);
  long long first = m_firstFrame.get(hold.get());
  long long frames = 0;
  // With no frame duration known the division is skipped, and any tick count maps to the first
  // frame.
  if (m_ticksPerFrame != FixedPoint<16u>(0)) frames = (FixedPoint<16u>(ticks) / m_ticksPerFrame).round().int64Value();
  long long frame = frames + first;
  return frame < 0 ? 0u : static_cast<unsigned>(frame);
}

VxFrameRate ClipFileImpl::getFrameRate() const {
  if (m_ticksPerSec == 0) return vxFrmRateInvalid;
  FixedPoint<16u> const t(m_ticksPerSec);
  FixedPoint<16u> const p = m_ticksPerFrame;
  // The bounds are strict, so a frame time of exactly a 30th of a second does not count as 29.97
  // and goes on to the table of exact rates below. The fractional rates are matched by range, as
  // their frame time need not be a round quotient.
  if (t / 30 < p && p < t / 29) return vxFrmRate2997;
  if (t / 60 < p && p < t / 59) return static_cast<VxFrameRate>(6);
  struct Exact {
    unsigned divisor;
    VxFrameRate rate;
  } const exact[] = {{25, vxFrmRate25}, {24, vxFrmRate24}, {30, vxFrmRate30}, {50, static_cast<VxFrameRate>(5)}};
  for (Exact const& e : exact)
    if (p == t / e.divisor) return e.rate;
  return vxFrmRateInvalid;
}

bool ClipFileImpl::getFrameRate(VxFrameRate* rate) const {
  VxFrameRate r = getFrameRate();
  // Written even when the rate is invalid; the return value tells the two cases apart.
  if (rate) *rate = r;
  return r != vxFrmRateInvalid;
}

FixedPoint<16u> ClipFileImpl::getFrameRateHz() const {
  // An unknown frame duration gives a rate of zero instead of a division by zero.
  if (m_ticksPerFrame == FixedPoint<16u>(0)) return FixedPoint<16u>(0);
  return FixedPoint<16u>(m_ticksPerSec) / m_ticksPerFrame;
}

// ---------------------------------------------------------------------------
// Points and lengths.

bool ClipFileImpl::getFirstFrame(unsigned* out) const {
  MediaObj::ScopeHold hold(m_obj);
  // Without a movie the answer is frame zero, and the call still succeeds.
  unsigned first = hold.valid() ? static_cast<unsigned>(m_firstFrame.get(hold.get())) : 0;
  if (out) *out = first;
  if (clipMiscTrace()) debugMsg("CCF%d.get1stF()-->%d\n", getSerial(), static_cast<int>(first));
  return true;
}

bool ClipFileImpl::setFirstFrame(unsigned frame) {
  MediaObj::ScopeHold hold(m_obj);
  // The shadow is set only after the movie has accepted the value, so a failed write leaves the
  // timing conversions on the old first frame.
  if (!hold.valid() || !CClipFile::setFirstFrame(hold.get(), frame)) return false;
  m_firstFrame.set(static_cast<int>(frame));
  return true;
}

bool ClipFileImpl::getDefaultIn(unsigned* out) const {
  // Cleared at once, so a caller that ignores the result reads zero when there is no movie.
  if (out) *out = 0;
  MediaObj::ScopeHold hold(m_obj);
  bool const ok = hold.valid();
  unsigned frame = 0;
  if (ok) {
    frame = ticksToFrame(selectInOf(hold->getDesc()));
    int first = m_firstFrame.get(hold.get());
    // The in point is never reported before the first frame. The comparison is made in a signed
    // type because the first frame may be negative and would otherwise turn into a huge unsigned
    // number.
    if (static_cast<long long>(frame) < first) frame = static_cast<unsigned>(first);
    if (out) *out = frame;
  }
  if (clipMiscTrace()) debugMsg("CCF%d.getDefIn()-->%s,%d\n", getSerial(), okText(ok), static_cast<int>(frame));
  return ok;
}

bool ClipFileImpl::setDefaultIn(unsigned frame) {
  MediaObj::ScopeHold hold(m_obj);
  bool ok = false;
  if (hold.valid()) {
    // The point is stored in ticks from the first frame, which getDefaultIn converts back. A frame
    // before the first one is therefore stored as zero ticks.
    OpResult result = hold->getDesc().setSelectIn(framesToTicks(frame));
    ok = static_cast<bool>(result);
    result.discard();
  }
  if (clipMiscTrace()) debugMsg("CCF%d.setDefIn(%d)-->%s\n", getSerial(), static_cast<int>(frame), okText(ok));
  return ok;
}

bool ClipFileImpl::getDefaultOut(unsigned* out) const {
  if (out) *out = 0;
  MediaObj::ScopeHold hold(m_obj);
  bool const ok = hold.valid();
  unsigned frame = 0;
  if (ok) {
    // This debug bit switches the source of the out point from select out to the point that
    // follows it.
    bool const final = clipFileDebug.on(clipFileBits::finalClipDuration);
    MediaMovieDesc const& desc = hold->getDesc();
    unsigned long long outTime = final ? furtherOutOf(desc) : selectOutOf(desc);
    // Zero ticks mean that no out point is set, so the clip's own length serves instead. With the
    // debug bit on, the final frame length takes precedence if the movie can give one, and is
    // converted to ticks first because the conversion below expects them.
    if (outTime == 0) {
      outTime = desc.getLength();
      unsigned long long frames = 0;
      if (final && hold->getFinalFrameLength(frames))
        outTime = frames * static_cast<unsigned long long>(m_ticksPerFrame.uint64Value());
    }
    frame = ticksToFrame(outTime);
    if (out) *out = frame;
  }
  if (clipMiscTrace()) debugMsg("CCF%d.getDefOut()-->%s,%d\n", getSerial(), okText(ok), static_cast<int>(frame));
  return ok;
}

bool ClipFileImpl::setDefaultOut(unsigned frame) {
  MediaObj::ScopeHold hold(m_obj);
  bool ok = false;
  if (hold.valid()) {
    // Like the in point, the out point is kept in ticks from the first frame. The result is read
    // as a bool before it is discarded.
    OpResult result = hold->getDesc().setSelectOut(framesToTicks(frame));
    ok = static_cast<bool>(result);
    result.discard();
  }
  if (clipMiscTrace()) debugMsg("CCF%d.setDefaultOut(%d)-->%s\n", getSerial(), static_cast<int>(frame), okText(ok));
  return ok;
}

bool ClipFileImpl::getLength(unsigned* out) const {
  if (out) *out = 0;
  MediaObj::ScopeHold hold(m_obj);
  bool const ok = hold.valid();
  long long length = 0;
  if (ok) {
    // The length is reported as the frame number at which the clip ends, not as a count from zero:
    // a first frame of 100 and 250 frames give 350.
    length = m_firstFrame.get(hold.get()) + static_cast<long long>(hold->getFrameLength());
    if (length < 0) length = 0;
    if (out) *out = static_cast<unsigned>(length);
  }
  if (clipMiscTrace()) debugMsg("CCF%d.getLen()-->%s,%d\n", getSerial(), okText(ok), static_cast<int>(length));
  return ok;
}

bool ClipFileImpl::getMaxFrames(unsigned* out) const {
  if (out) *out = 0;
  MediaObj::ScopeHold hold(m_obj);
  bool const ok = hold.valid();
  unsigned frames = 0;
  if (ok) {
    // This rate is used when the movie has no first video track or that track has no clip.
    // Otherwise the first clip's own media rate converts the maximum length into frames.
    FixedPoint<16u> rate = FixedPoint<16u>(29.97);
    MediaTrackDesc const* video = hold->getTrack(encodeMte(dataTypeVideo, 0));
    MediaClipDesc const* clip = video && video->getNumClips() ? video->getClip(0) : nullptr;
    if (clip) rate = clip->getMediaRate();
    frames = (hold->getMaxLength() * rate).uint32Value();
    if (out) *out = frames;
  }
  if (clipMiscTrace()) debugMsg("CCF%d.getMaxF()-->%s,%d\n", getSerial(), okText(ok), static_cast<int>(frames));
  return ok;
}

// ---------------------------------------------------------------------------
// Movie facts.

MediaFileType ClipFileImpl::getFileType() const {
  MediaObj::ScopeHold hold(m_obj);
  return hold.valid() ? hold->getDesc().fileType : fileTypeUnknown;
}

bool ClipFileImpl::getCreationTime(unsigned* seconds) const {
  if (seconds) *seconds = 0;
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  // Only a missing movie makes the call fail; a movie with no known creation time still returns
  // true.
  if (seconds) *seconds = Clock::ticksToSeconds(clipCreationTicks(*hold.get()));
  return true;
}

namespace {

unsigned clipCountTracks(MediaObj const& obj, MediaDataType type) {
  unsigned n = 0;
  for (unsigned i = 0, count = obj.getNumTracks(); i < count; ++i) {
    // A track the movie cannot return is skipped rather than counted.
    MediaTrackDesc const* t = obj.getTrack(i);
    if (t && t->getType() == type) ++n;
  }
  return n;
}

}  // namespace

bool ClipFileImpl::getNumVideoTracks(unsigned* n) const {
  MediaObj::ScopeHold hold(m_obj);
  // The count is zeroed when there is no movie, so it is always written if the caller asks for it.
  if (n) *n = hold.valid() ? clipCountTracks(*hold.get(), dataTypeVideo) : 0;
  return hold.valid();
}

bool ClipFileImpl::getNumAudioTracks(unsigned* n) const {
  MediaObj::ScopeHold hold(m_obj);
  if (n) *n = hold.valid() ? clipCountTracks(*hold.get(), dataTypeAudio) : 0;
  return hold.valid();
}

bool ClipFileImpl::getTimecode(VxTcData& tc) const {
  MediaObj::ScopeHold hold(m_obj);
  if (hold.valid() && hold->getTimecode().encodeVxTcData(tc)) return true;
  // A timecode that cannot be encoded is reset, so the caller does not go on with old or
  // half-written contents.
  tc.Init();
  return false;
}

char const* ClipFileImpl::getUmid() const {
  MediaObj::ScopeHold hold(m_obj);
  // The hold ends on return, so it does not protect the string handed out. The caller must see to
  // it that the movie outlives its use; the same goes for the user data sets, tracks and path
  // returned below.
  return hold.valid() ? hold->getUmid() : nullptr;
}

bool ClipFileImpl::setProxyUmid(ClipFileImpl const& source) {
  MediaObj::ScopeHold hold(m_obj);
  // Both movies are held for the whole call, since one is read while the other is changed.
  MediaObj::ScopeHold from(source.m_obj);
  if (!hold.valid() || !from.valid()) return false;
  OpResult result = hold->setProxyUmid(*from.get());
  bool const ok = static_cast<bool>(result);
  result.discard();
  return ok;
}

UserDataSet* ClipFileImpl::getUserData() {
  MediaObj::ScopeHold hold(m_obj);
  return hold.valid() ? hold->getUserDataMovie(true) : nullptr;
}

// Goes through the changing version, so a const clip gets the same set, asked for in the same way.
UserDataSet* ClipFileImpl::getUserData() const { return const_cast<ClipFileImpl*>(this)->getUserData(); }

UserDataSet const* ClipFileImpl::getUserDataTrack(unsigned track) const {
  MediaObj::ScopeHold hold(m_obj);
  // The cast picks the const overload of the movie, which takes no second argument, unlike the
  // call in the version below.
  return hold.valid() ? static_cast<MediaObj const*>(hold.get())->getUserDataTrack(track) : nullptr;
}

UserDataSet* ClipFileImpl::getUserDataTrack(unsigned track) {
  MediaObj::ScopeHold hold(m_obj);
  return hold.valid() ? hold->getUserDataTrack(track, true) : nullptr;
}

bool ClipFileImpl::replaceUserDataValue(char const* key, unsigned char const* data, unsigned size) {
  UserDataSet* set = getUserData();
  if (!set || !key) return false;
  OpResult result;
  // The new value is handed over in an AutoPtr, so it is not freed here whether or not the
  // replacement succeeds. The key is tested above, before a value is built with it.
  bool const ok = set->replace(AutoPtr<UserDataValue>(new UserDataBinary(key, data, size)), result);
  result.discard();
  return ok;
}

bool ClipFileImpl::replaceUserDataValue(char const* key, char const* value) {
  UserDataSet* set = getUserData();
  if (!set || !key) return false;
  OpResult result;
  bool const ok = set->replace(AutoPtr<UserDataValue>(new UserDataString(key, value)), result);
  result.discard();
  return ok;
}

bool ClipFileImpl::isVexmarMoviePriorTo(unsigned a, unsigned b, unsigned c, unsigned d) const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid() || !hold->isVexmarMovie()) return false;
  SwVersion version = hold->getMediaLayerVersion();
  // A movie without a valid version counts as older than any version asked about. Without a movie,
  // or if isVexmarMovie() denies it, the answer is false.
  return version.isNotValid() || version < SwVersion(a, b, c, d);
}

char const* ClipFileImpl::getPath() const {
  MediaObj::ScopeHold hold(m_obj);
  char const* path = hold.valid() ? hold->getPath(nullptr) : nullptr;
  // Callers can print the result directly, as it is never null.
  return path ? path : "<empty>";
}

// Looks at the first clip of each video track and then of each audio track, and returns false at
// the first one whose media has size zero. With no movie there is nothing to find missing, and the
// answer is true.
bool ClipFileImpl::isMediaPresent() const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return true;
  unsigned checked = 0;
  for (MediaDataType type : {dataTypeVideo, dataTypeAudio}) {
    for (unsigned n = 0;; ++n) {
      MediaTrackDesc const* track = hold->getTrack(encodeMte(type, n));
      // Tracks of a type are numbered without gaps as far as this loop goes: the first missing
      // number ends the type, and the search moves on to the next.
      if (!track) break;
      MediaClipDesc const* clip = track->getNumClips() ? track->getClip(0) : nullptr;
      if (!clip || clip->getTrack() != track) break;
      if (hold->getMediaSize(clip->getMediaId()) == 0) return false;
      // The counter runs on across both types. From the hundredth check onward, the loop for the
      // current type ends after the check just made.
      if (++checked > 99) break;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tracks and media.

MediaTrackDesc* ClipFileImpl::findTrack(MediaObj* obj, VxPlrTrackType type, unsigned n) const {
  // Accepts a null movie, so callers can pass on a hold without testing it first.
  return obj ? obj->getTrack(encodeMte(toMediaDataType(type), n)) : nullptr;
}

unsigned ClipFileImpl::playerMediaNum(MediaObj const& obj, MediaIdRec* id) const {
  unsigned index = obj.getMediaIndex(id);
  // When the header carries no media, the player numbers start one entry later in the movie's
  // index: index 1 becomes media 0. All lookups by media number must go through here to agree.
  return obj.mediaInHeader() ? index : index - 1;
}

MediaTrackDesc* ClipFileImpl::getTrack(VxPlrTrackType type, unsigned n) {
  MediaObj::ScopeHold hold(m_obj);
  return findTrack(hold.get(), type, n);
}

bool ClipFileImpl::getTrackNum(VxPlrTrackType type, unsigned n, unsigned* index) const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  unsigned i = hold->getTrackIndex(encodeMte(toMediaDataType(type), n));
  // The movie returns all ones for a track it does not have, which must not reach the caller as an
  // index.
  if (i == ~0u) return false;
  if (index) *index = i;
  return true;
}

bool ClipFileImpl::getMediaNum(VxPlrTrackType type, unsigned n, unsigned* media) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), type, n);
  MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
  // A clip can only have come from a valid movie, so the hold may be dereferenced after this test.
  if (!clip) return false;
  if (media) *media = playerMediaNum(*hold.get(), clip->getMediaId());
  return true;
}

bool ClipFileImpl::getMediaPath(VxPlrTrackType type, unsigned n, unsigned clip, fsPathBuf& path,
                                unsigned& numClips) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), type, n);
  if (!track) return false;
  // Set before the clip number is checked, so the caller learns how many clips there are even if
  // the one asked for does not exist.
  numClips = track->getNumClips();
  if (clip >= numClips) return false;
  MediaClipDesc const* c = track->getClip(clip);
  if (!c) return false;
  copyCut(path, sizeof(fsPathBuf), hold->getPath(c->getMediaId()));
  return true;
}

bool ClipFileImpl::getMediaType(VxPlrTrackType type, unsigned n, ZiRozidType* media, bool* intraMpeg) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), type, n);
  if (!track) return false;
  MediaClipDesc const* clip = track->getNumClips() ? track->getClip(0) : nullptr;
  // The first clip decides the encoding; a track with no clips yet answers with its own.
  MediaEncodingType encoding = clip ? clip->getEncoding() : track->getEncoding();
  if (media) *media = toZiRozidType(encoding);
  // All conditions must hold: an MPEG encoding, a first clip coded with intra pictures only, and
  // no precharge on the track. A track without clips is therefore never reported as intra.
  if (intraMpeg)
    *intraMpeg = isMpeg(encoding) && clip && clip->getSequenceCoding() == sequenceIntra && track->getPrecharge() == 0;
  return true;
}

bool ClipFileImpl::getMediaType(unsigned media, ZiRozidType* type) const {
  MediaObj::ScopeHold hold(m_obj);
  if (!hold.valid()) return false;
  MediaObj const& obj = *hold.get();
  for (unsigned i = 0, count = obj.getNumTracks(); i < count; ++i) {
    MediaTrackDesc const* track = obj.getTrack(i);
    for (unsigned c = 0, clips = track ? track->getNumClips() : 0; c < clips; ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      // Numbers are compared in the player's numbering, so a value from getMediaNum finds its clip
      // again. Clips without a media id are passed over before the number is worked out, and the
      // first match wins.
      if (!clip || !clip->getMediaId() || playerMediaNum(obj, clip->getMediaId()) != media) continue;
      if (type) *type = toZiRozidType(clip->getEncoding());
      return true;
    }
  }
  return false;
}

VxFrameStruct ClipFileImpl::getVideoFrameStruct(unsigned n) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), vxPlrTrackVideo, n);
  // The scan type comes from the track's parameters, so this works for a track without clips too.
  return track ? CClipFile::getFrameStruct(track->getParam().vscan) : vxFrameStructInvalid;
}

VxVideoFormat ClipFileImpl::getVideoFormat(unsigned n) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), vxPlrTrackVideo, n);
  if (!track) return vxVidFmtInvalid;
  MediaClipParam param = track->getParam();
  // The format is put together from three parts: the scan from the picture height, the frame
  // structure from the scan type, and the field rate from the frame rate.
  return getVidFmt(CClipFile::getVideoScan(param.height), CClipFile::getFrameStruct(param.vscan),
                   frameRateToFieldRate(CClipFile::getFrameRate(param.videoRate)));
}

unsigned char ClipFileImpl::getVideoAfd(unsigned n) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), vxPlrTrackVideo, n);
  MediaProperty const* afd = track ? track->getProperty(MediaPropertyEnum::propAfdValue) : nullptr;
  // 255 stands for no value, whether the track or only its property is missing.
  return afd ? static_cast<unsigned char>(afd->uintValue()) : 255;
}

bool ClipFileImpl::setVideoAfd(unsigned n, unsigned char afd) {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc* track = findTrack(hold.get(), vxPlrTrackVideo, n);
  if (!track) return false;
  TMediaProperty<S2016ActiveFmtDesc, unsigned, MediaPropertyEnum::propAfdValue> prop(
      static_cast<S2016ActiveFmtDesc>(afd));
  OpResult result = track->setProperty(prop);
  bool const ok = static_cast<bool>(result);
  result.discard();
  // Only a refusal by the track is logged; a missing track returns false silently above.
  if (!ok) errorMsg("Cannot set SMPTE 2016 Aspect ratio description: 0x%x\n", static_cast<unsigned>(afd));
  return ok;
}

bool ClipFileImpl::getKlvTransport(MediaTrackDesc const& track) const {
  unsigned index = track.indexOf();
  // Compares positions in the movie, not track numbers within a type. All ones in either member
  // means that no track is chosen for that kind.
  return index == m_klvVbiTrack || index == m_klvAncTrack;
}

// Chooses or releases the track that carries KLV for its kind. If ANC track 5 is chosen, turning
// on ANC track 6 fails until 5 is turned off, while turning off 6 succeeds and leaves 5 chosen. A
// track of any other encoding can be turned off but not on.
bool ClipFileImpl::setKlvTransport(MediaTrackDesc const& track, bool on) {
  unsigned index = track.indexOf();
  MediaEncodingType encoding = track.getEncoding();
  uint32_t* chosen = encoding == encodingS436mAnc   ? &m_klvAncTrack
                     : encoding == encodingS436mVbi ? &m_klvVbiTrack
                                                    : nullptr;
  // Only one track of each kind carries KLV; unchoosing a track that is
  // not chosen succeeds without a change.
  if (!chosen || (*chosen != ~0u && *chosen != index)) return !on;
  *chosen = on ? index : ~0u;
  return true;
}

bool ClipFileImpl::getKlvTransport(VxPlrTrackType type, unsigned n) const {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), type, n);
  // A missing track reads as not chosen, and in the setter below as a failure, even when turning
  // off.
  return track && getKlvTransport(*track);
}

bool ClipFileImpl::setKlvTransport(VxPlrTrackType type, unsigned n, bool on) {
  MediaObj::ScopeHold hold(m_obj);
  MediaTrackDesc const* track = findTrack(hold.get(), type, n);
  return track && setKlvTransport(*track, on);
}

// ---------------------------------------------------------------------------
// Paths and names.

bool ClipFileImpl::getClipPathId(OsPathId& id) const {
  MediaObj::ScopeHold hold(m_obj);
  // Without a movie the caller's id keeps its old value, so the return value has to be tested
  // first.
  if (hold.valid()) id = hold->getPathId();
  if (clipMiscTrace())
    debugMsg("CCF%d.getClipPathId-->%llx\n", getSerial(),
             hold.valid() ? static_cast<unsigned long long>(id.getId()) : 0ull);
  return hold.valid();
}

bool ClipFileImpl::getClipPath(char* buf, unsigned size) const {
  if (!buf || size == 0) return false;
  MediaObj::ScopeHold hold(m_obj);
  char const* path = hold.valid() ? hold->getPath(nullptr) : nullptr;
  bool const ok = path != nullptr;
  // On failure the buffer holds the error text rather than a path, so its contents alone do not
  // show success. A null or empty buffer is refused before this and gets nothing.
  copyCut(buf, size, ok ? path : kClipNoPath);
  if (clipMiscTrace()) debugMsg("CCF%d.getClipPath-->%s\n", getSerial(), buf);
  return ok;
}

bool ClipFileImpl::getClipPath(fsPathBuf& path) const { return getClipPath(path, sizeof(fsPathBuf)); }

bool ClipFileImpl::getClipName(char (&name)[256]) const {
  MediaObj::ScopeHold hold(m_obj);
  char const* path = hold.valid() ? hold->getPath(nullptr) : nullptr;
  if (path)
    CClipFile::pathToClipName(path, name);
  else
    copyCut(name, sizeof(name), kClipNoPath);
  if (clipMiscTrace()) debugMsg("CCF%d.getClipName-->%s\n", getSerial(), name);
  // As with getClipPath, the name holds the error text when this is false.
  return path != nullptr;
}

// ---------------------------------------------------------------------------
// The media agent.

GenericProperty<MediaAgentPropId> ClipFileImpl::getProperty(MediaAgentPropId id) const {
  // Switched on as a plain number, so that ids outside the ones listed reach the default and get
  // an invalid property.
  switch (static_cast<uint32_t>(id)) {
    case propDecodeDelayMapping: return GenericProperty<MediaAgentPropId>(id, m_decodeDelay != 0);
    case propIsWriter: return GenericProperty<MediaAgentPropId>(id, m_isWriter);
    case propAdjustedOffsets: return GenericProperty<MediaAgentPropId>(id, m_adjustedOffsets);
    default: {
      // The base property (0x70000001, value -1): not answered.
      GenericProperty<MediaAgentPropId> base;
      base.setInvalid();
      return base;
    }
  }
}

// Gives one of three answers: accepted, refused, or notHandled for an id the clip does not know.
// The time is taken once, before the cases, and passed on to the charge.
unsigned ClipFileImpl::answerProperty(GenericProperty<MediaAgentPropId> const& prop) {
  // The clock of cost control, so that reports and frames are timed alike.
  long long const now = ClipCost::now();
  switch (static_cast<uint32_t>(prop.propId())) {
    case propMayRead: return costVetoed() ? refused : accepted;
    // Media objects may read this property through getProperty but cannot change it.
    case propDecodeDelayMapping: return refused;
    case propIoOps:
      // Without cost control there is nothing to warn about.
      if (!m_clipCost) m_costWarned = true;
      // The charge decides the answer, with or without cost control.
      return chargeIoOps(prop.uintValue(), now);
    default: return notHandled;
  }
}

bool ClipFileImpl::setProperty(GenericProperty<MediaAgentPropId> const& prop) {
  // Refused and notHandled both become false here; a caller that must tell them apart needs
  // answerProperty.
  return answerProperty(prop) == accepted;
}

// ---------------------------------------------------------------------------
// The handle's queries.

VxFrameRate CClipFile::getFrameRate() const { return impl_->getFrameRate(); }
// These members forward to impl_ without testing it, so a handle must have its implementation
// before any of them is called. Results, and what happens without a movie, are those of the
// implementation.
bool CClipFile::getFrameRate(VxFrameRate* rate) const { return impl_->getFrameRate(rate); }
FixedPoint<16u> CClipFile::getFrameRateHz() const { return impl_->getFrameRateHz(); }
bool CClipFile::getFirstFrame(unsigned* out) const { return impl_->getFirstFrame(out); }
bool CClipFile::setFirstFrame(unsigned frame) { return impl_->setFirstFrame(frame); }
bool CClipFile::getDefaultIn(unsigned* out) const { return impl_->getDefaultIn(out); }
bool CClipFile::setDefaultIn(unsigned frame) { return impl_->setDefaultIn(frame); }
bool CClipFile::getDefaultOut(unsigned* out) const { return impl_->getDefaultOut(out); }
bool CClipFile::setDefaultOut(unsigned frame) { return impl_->setDefaultOut(frame); }
bool CClipFile::getLength(unsigned* out) const { return impl_->getLength(out); }
bool CClipFile::getMaxFrames(unsigned* out) const { return impl_->getMaxFrames(out); }
MediaFileType CClipFile::getFileType() const { return impl_->getFileType(); }
bool CClipFile::getCreationTime(unsigned* seconds) const { return impl_->getCreationTime(seconds); }
bool CClipFile::getNumVideoTracks(unsigned* n) const { return impl_->getNumVideoTracks(n); }
bool CClipFile::getNumAudioTracks(unsigned* n) const { return impl_->getNumAudioTracks(n); }
bool CClipFile::getTimecode(VxTcData& tc) const { return impl_->getTimecode(tc); }
char const* CClipFile::getUmid() const { return impl_->getUmid(); }
// The implementation is taken out of the other handle as well, so both handles need one.
bool CClipFile::setProxyUmid(CClipFile const& source) { return impl_->setProxyUmid(*source.impl_); }
UserDataSet* CClipFile::getUserData() { return impl_->getUserData(); }
// Constness of the handle does not extend to what impl_ points to, so the cast is needed to select
// the const overload. The const getUserDataTrack below does the same.
UserDataSet* CClipFile::getUserData() const { return static_cast<ClipFileImpl const&>(*impl_).getUserData(); }
UserDataSet const* CClipFile::getUserDataTrack(unsigned track) const {
  return static_cast<ClipFileImpl const&>(*impl_).getUserDataTrack(track);
}
UserDataSet* CClipFile::getUserDataTrack(unsigned track) { return impl_->getUserDataTrack(track); }
bool CClipFile::replaceUserDataValue(char const* key, unsigned char const* data, unsigned size) {
  return impl_->replaceUserDataValue(key, data, size);
}
bool CClipFile::replaceUserDataValue(char const* key, char const* value) {
  return impl_->replaceUserDataValue(key, value);
}
bool CClipFile::isVexmarMoviePriorTo(unsigned a, unsigned b, unsigned c, unsigned d) const {
  return impl_->isVexmarMoviePriorTo(a, b, c, d);
}
char const* CClipFile::getPath() const { return impl_->getPath(); }
bool CClipFile::isMediaPresent() const { return impl_->isMediaPresent(); }
MediaTrackDesc* CClipFile::getTrack(VxPlrTrackType type, unsigned n) { return impl_->getTrack(type, n); }
bool CClipFile::getTrackNum(VxPlrTrackType type, unsigned n, unsigned* index) const {
  return impl_->getTrackNum(type, n, index);
}
bool CClipFile::getMediaNum(VxPlrTrackType type, unsigned n, unsigned* media) const {
  return impl_->getMediaNum(type, n, media);
}
bool CClipFile::getMediaPath(VxPlrTrackType type, unsigned n, unsigned clip, fsPathBuf& path,
                             unsigned& numClips) const {
  return impl_->getMediaPath(type, n, clip, path, numClips);
}
bool CClipFile::getMediaType(VxPlrTrackType type, unsigned n, ZiRozidType* media, bool* intraMpeg) const {
  return impl_->getMediaType(type, n, media, intraMpeg);
}
bool CClipFile::getMediaType(unsigned media, ZiRozidType* type) const { return impl_->getMediaType(media, type); }
VxFrameStruct CClipFile::getVideoFrameStruct(unsigned n) const { return impl_->getVideoFrameStruct(n); }
VxVideoFormat CClipFile::getVideoFormat(unsigned n) const { return impl_->getVideoFormat(n); }
unsigned char CClipFile::getVideoAfd(unsigned n) const { return impl_->getVideoAfd(n); }
bool CClipFile::setVideoAfd(unsigned n, unsigned char afd) { return impl_->setVideoAfd(n, afd); }
bool CClipFile::getKlvTransport(MediaTrackDesc const& track) const { return impl_->getKlvTransport(track); }
bool CClipFile::setKlvTransport(MediaTrackDesc const& track, bool on) { return impl_->setKlvTransport(track, on); }
bool CClipFile::getKlvTransport(VxPlrTrackType type, unsigned n) const { return impl_->getKlvTransport(type, n); }
bool CClipFile::setKlvTransport(VxPlrTrackType type, unsigned n, bool on) {
  return impl_->setKlvTransport(type, n, on);
}
bool CClipFile::getClipPathId(OsPathId& id) const { return impl_->getClipPathId(id); }
bool CClipFile::getClipPath(char* buf, unsigned size) const { return impl_->getClipPath(buf, size); }
bool CClipFile::getClipPath(fsPathBuf& path) const { return impl_->getClipPath(path); }
bool CClipFile::getClipName(char (&name)[256]) const { return impl_->getClipName(name); }
