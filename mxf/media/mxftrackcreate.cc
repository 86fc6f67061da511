// Tracks and clips of a new MXF file as the caller makes them: the track
// count, new tracks from parameters or from another movie's track (with the
// encodings the D-10 and RDD 9 styles accept), new clips that embed or
// refer to another movie's essence, embedded 436M data clips, and the
// parameters, properties and aspect ratio a track receives afterwards.
//
// A track whose essence is written into an external MXF file passes its
// parameter, property and aspect-ratio changes on to that file's track;
// what the external track answers never changes our answer.
#include <memory>
#include <string>
#include <vector>

#include "audio/audiostreamdesc.h"
#include "codecs/avc/avcibufhandler.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaobj.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"

namespace mxftrackcreate_detail {

using M = MxfTypes;
typedef VexmarPosix::ScopeLock<MxfMediaObj::Lock> Hold;

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxftrackcreate", where, line), text);
}

// The AVC NAL unit prefix value that stands for "none".
constexpr unsigned kNoNalPrefix = 0xFFFFFFFFu;
// The AFD value that clears the aspect ratio it gave, and its aspect flag.
constexpr unsigned kAfdNone = 255;
constexpr unsigned kAfdWide = 0x04;

// The encodings a D-10 or RDD 9 file can carry.
MediaEncodingType const kStrictStyleEncodings[] = {
    encodingMpeg, encodingPcm, encodingAes3, encodingALaw, encodingVbi, encodingS436mVbi, encodingS436mAnc,
};

bool strictStyleAllows(MediaEncodingType encoding) {
  for (MediaEncodingType e : kStrictStyleEncodings)
    if (e == encoding) return true;
  return false;
}

// New tracks need a writable movie that is being morphed.
bool mayCreateTrack(MxfMediaObj& obj, OpResult& result) {
  if (!obj.getDesc().writable) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::fileNotWritable, "MxfMediaObj::createTrack", __LINE__);
    return false;
  }
  if (!obj.ensureMorphing("createTrack")) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfMediaObj::createTrack", __LINE__);
    return false;
  }
  return true;
}

// A property value of a numeric kind (strings and blocks hold pointers).
bool isNumeric(MediaProperty const& p) {
  return p.getType() != MediaProperty::typeString && p.getType() != MediaProperty::typeMemory &&
         p.getType() != MediaProperty::typeNone;
}

// Whether a track's AVC units stand behind NAL length fields.
bool nalLengthFramed(MediaTrackDesc const& track) {
  MediaProperty const* nal = track.getProperty(MediaPropertyEnum::propAvcNalUnitPrefix);
  return nal && isNumeric(*nal) && nal->uintValue() != 0 && nal->uintValue() != kNoNalPrefix;
}

// The track of the external MXF file that takes this track's essence: when
// the track has one, its first clip's lookup is external and has a target.
MxfTrackDesc* externalTarget(MxfTrackDesc& track, MxfExternalLookup*& lookup) {
  lookup = nullptr;
  if (!track.getHasExternalMxf() || track.getNumClips() == 0) return nullptr;
  MxfMediaClip* first = track.getMxfClip(0);
  lookup = first ? dynamic_cast<MxfExternalLookup*>(first->getMxfLookup()) : nullptr;
  return lookup ? dynamic_cast<MxfTrackDesc*>(lookup->getTargetTrack()) : nullptr;
}

// Runs change on the external target track, if any, holding its object.
template <class F>
void forwardToExternal(MxfTrackDesc& track, F change) {
  MxfExternalLookup* lookup = nullptr;
  if (!externalTarget(track, lookup)) return;
  MediaObj::ScopeHold hold = lookup->getTargetObj();
  if (MxfTrackDesc* target = dynamic_cast<MxfTrackDesc*>(lookup->getTargetTrack())) change(*target);
}

// The picture size the "Other" aspect ratio is reduced from: the display
// size, else the sampled size, else the stored size; false when none is
// whole.
bool pictureSize(MxfPictDescNode const& d, unsigned& width, unsigned& height) {
  width = d.getDpyWidth();
  height = d.getDpyHeight();
  if (width == 0 || height == 0) {
    width = d.getSampledWidth();
    height = d.getSampledHeight();
  }
  if (width == 0 || height == 0) {
    width = d.getStoredWidth();
    height = d.getStoredHeight();
  }
  return width != 0 && height != 0;
}

// A new last track with the parameters given (clip parameters or another
// track's); the parameters' own result is not looked at.
template <class Params>
MediaTrackDesc* appendTrack(MxfMediaObj& obj, Params const& params, OpResult& result) {
  Hold hold(obj.getLok());
  obj.markModified();
  unsigned const k = obj.getNumTracks();
  obj.setNumTracks(k + 1);
  MxfTrackDesc* track = obj.getNativeTrack(k);
  if (!track) {
    result = note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfMediaObj::createTrack", __LINE__);
    return nullptr;
  }
  track->setParam(params).discard();
  result = OpResult();
  return track;
}

}  // namespace mxftrackcreate_detail

// ---- tracks ----

void MxfMediaObj::setNumTracks(unsigned n) {
  if (!ensureMorphing("setNumTracks")) return;
  mxftrackcreate_detail::Hold hold(lock_);
  markModified();
  if (n > tracks_.size()) {
    tracks_.reserve(n);
    for (unsigned i = static_cast<unsigned>(tracks_.size()); i < n; ++i) {
      OpResult made;
      tracks_.push_back(new MxfTrackDesc(i, *this, nullptr, made));
      made.discard();
    }
    return;
  }
  while (tracks_.size() > n) {
    delete tracks_.back();
    tracks_.pop_back();
  }
}

MediaTrackDesc* MxfMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  namespace d = mxftrackcreate_detail;
  if (!d::mayCreateTrack(*this, result)) return nullptr;
  return d::appendTrack(*this, param, result);
}

MediaTrackDesc* MxfMediaObj::createTrack(MediaTrackDesc const& source, OpResult& result) {
  namespace d = mxftrackcreate_detail;
  if (!d::mayCreateTrack(*this, result)) {
    noteRefusedSetup();
    return nullptr;
  }
  // AES3 sound (D-10's eight-channel elements) is kept as AES3 only in the
  // D-10 styles; every other style stores PCM, and AES3 words stored as PCM
  // samples would be noise. It is refused there, not stored as the other.
  if (source.getType() == dataTypeAudio && source.getEncoding() == encodingAes3 && !hasMxfStyle(mxfStyleEvtr)) {
    FormatStr text(
        "%s: AES3 sound is kept only in the D-10 (evtr) styles; the %s style stores PCM and AES3 is not "
        "converted",
        PathParser::masked(getPath(nullptr)).get(), getStyle());
    result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::createTrack",
                     __LINE__, text.get());
    noteRefusedSetup();
    return nullptr;
  }
  // AAC frames would be stored in a sound wrapping that other readers take
  // for PCM, and there is no AAC decoder to store the sound as PCM: a copy
  // would lose it, so it is refused before anything is written.
  if (source.getType() == dataTypeAudio && source.getEncoding() == encodingAac) {
    MediaClipDesc const* clip = source.getNumClips() ? source.getClip(0) : nullptr;
    FormatStr text("%s: aac sound is not copied into MXF: its frames have no wrapping there that other readers "
                   "decode, and it is not decoded to PCM (source track %u: aac sound, %u channel(s) at %u Hz; MXF "
                   "takes sound as PCM, A-law or AES3)",
                   PathParser::masked(getPath(nullptr)).get(), source.indexOf(), clip ? clip->getChannels() : 0u,
                   clip ? clip->getSampleRate() : 0u);
    result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::createTrack",
                     __LINE__, text.get());
    noteRefusedSetup();
    return nullptr;
  }
  // This file's AVC is a byte stream (start codes); units behind NAL
  // length fields are framed anew by the caller (the copier translates
  // them), never stored as they are.
  if (source.getEncoding() == encodingAvc && d::nalLengthFramed(source)) {
    FormatStr text("%s: avc with NAL length fields is stored in MXF as a byte stream only",
                   PathParser::masked(getPath(nullptr)).get());
    result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::createTrack",
                     __LINE__, text.get());
    noteRefusedSetup();
    return nullptr;
  }
  // Sound beyond the one bound of every sound description is not written.
  MediaClipDesc const* first = source.getType() == dataTypeAudio && source.getNumClips() ? source.getClip(0) : nullptr;
  AudioStreamDesc::Description beyond;
  if (first && AudioStreamDesc::beyondLimits(first->getSampleRate(), first->getBitsPerUnit(), first->getChannels(),
                                             beyond)) {
    FormatStr text("%s: %s", PathParser::masked(getPath(nullptr)).get(), beyond.text);
    result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::createTrack",
                     __LINE__, text.get());
    noteRefusedSetup();
    return nullptr;
  }
  if (hasMxfStyle(mxfStyleEvtr) || hasMxfStyle(mxfStyleRdd9)) {
    MediaEncodingType const encoding = source.getEncoding();
    if (!d::strictStyleAllows(encoding)) {
      FormatStr text("%s: %s track not allowed in %s style clip", PathParser::masked(getPath(nullptr)).get(),
                     MediaNames::get(encoding), getStyle());
      result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "MxfMediaObj::createTrack",
                       __LINE__, text.get());
      noteRefusedSetup();
      return nullptr;
    }
  }
  return d::appendTrack(*this, source, result);
}

// ---- clips ----

MediaClipDesc* MxfTrackDesc::createClip(MediaClipParam const& param, OpResult& result) {
  namespace d = mxftrackcreate_detail;
  d::Hold hold(getLok());
  // Only 436M data is embedded from bare parameters.
  if (param.fileType == fileTypeMxf) return createEmbeddedClip(param, result);
  MxfMediaObj& obj = getNativeObj();
  if (obj.getIntendedContainment() != containmentEmbedded) {
    result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createClip", __LINE__,
                     "expected embedded containment");
    return nullptr;
  }
  // A writer of the essence's own format, without a file, describes the
  // clip; the new clip embeds what it describes.
  AutoReleasePtr<MediaObj> pattern(MediaObj::openObj(param.fileType, result));
  if (!pattern.get()) {
    errorMsg("%s: failed to create template %s media\n", "createClip", MediaNames::get(param.encoding));
    if (result.success())
      result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createClip",
                       __LINE__);
    return nullptr;
  }
  MediaTrackDesc* t = pattern->createTrack(param, result);
  MediaClipDesc* c = t ? t->createClip(param, result) : nullptr;
  if (!c) {
    pattern->remove().discard();
    // Null is never a success.
    if (result.success())
      result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createClip",
                       __LINE__);
    return nullptr;
  }
  setParam(*t).discard();
  return createClip(*c, containmentEmbedded, result);
}

MediaClipDesc* MxfTrackDesc::createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) {
  namespace d = mxftrackcreate_detail;
  d::Hold hold(getLok());
  MxfMediaObj& obj = getNativeObj();
  // A low-latency file carries its essence in itself.
  if (obj.hasMxfStyle(mxfStyleLowLatency)) containment = containmentEmbedded;
  unsigned const k = getNumClips();
  std::unique_ptr<MxfMediaClip> clip(MxfMediaClip::createMxfClipDesc(k, *this, source, containment, result));
  if (!clip || !clip->isValid()) {
    obj.noteRefusedSetup();
    return nullptr;
  }
  clip->setContainer(containment);
  char const* path = nullptr;
  if (containment == containmentEmbedded) {
    path = obj.getPath(nullptr);
  } else if (MediaObj const* sourceObj = source.getObj()) {
    path = sourceObj->getPath(source.getMediaId());
  }
  if (!path) {
    result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createClip", __LINE__);
    return nullptr;
  }
  // The path may live in a media file list that the new id grows.
  std::string const place(path);
  result = clip->setParam(MediaClipParam(source));
  if (!result) {
    obj.noteRefusedSetup();
    return nullptr;
  }
  clip->setMediaId(obj.allocMediaId(place.c_str()));
  clip->setNumEdits(1);
  MediaOffsetLookup const* from = source.getLookup();
  if (MxfMediaLookup* lookup = clip->getMxfLookup(); lookup && from) {
    if (!from->getStreamHeaders().empty()) lookup->takeStreamHeaders(from->getStreamHeaders());
    lookup->appendChainedLookup(const_cast<MediaOffsetLookup*>(from));
    lookup->update(from->getSummary()).discard();
  }
  MxfMediaClip* made = addClip(clip.release());
  updDurationInactiveClips();
  obj.updateMovieRate(*made);
  markModified(true);
  return made;
}

MxfMediaClip* MxfTrackDesc::createEmbeddedClip(MediaClipParam const& param, OpResult& result) {
  namespace d = mxftrackcreate_detail;
  d::Hold hold(getLok());
  MxfMediaObj& obj = getNativeObj();
  if (obj.getIntendedContainment() == MediaContainment(0)) obj.setIntendedContainment(containmentEmbedded);
  if (obj.getIntendedContainment() == containmentByRef) {
    result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported,
                     "MxfTrackDesc::createEmbeddedClip", __LINE__, "Unable to create OP-1b with internal essence");
    return nullptr;
  }
  if (param.encoding != encodingS436mVbi && param.encoding != encodingS436mAnc) {
    result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createEmbeddedClip",
                     __LINE__);
    return nullptr;
  }
  unsigned const k = getNumClips();
  std::unique_ptr<MxfMediaClip> clip(::createEmbeddedClip<Mxf436mClipDesc>(k, *this, getMxfStyle(), getType(),
                                                                          param.encoding, containmentEmbedded, result));
  if (!clip || !clip->isValid()) return nullptr;
  result = clip->setParam(param);
  if (!result) return nullptr;
  char const* path = obj.getPath(nullptr);
  if (!path) {
    result = d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::createEmbeddedClip",
                     __LINE__);
    return nullptr;
  }
  // A movie without a file name leaves the clip without a media file.
  if (*path) {
    std::string const place(path);
    clip->setMediaId(obj.allocMediaId(place.c_str()));
  }
  clip->setNumEdits(1);
  MxfMediaClip* made = addClip(clip.release());
  updDurationInactiveClips();
  obj.updateMovieRate(*made);
  markModified(true);
  return made;
}

// ---- parameters and properties ----

OpResult MxfTrackDesc::setParam(MediaTrackDesc const& source) {
  namespace d = mxftrackcreate_detail;
  // A NAL unit prefix of its own cannot be written into this file's AVC.
  if (d::nalLengthFramed(source))
    return d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfTrackDesc::setParam", __LINE__);
  d::Hold hold(getLok());
  OpResult r = MediaTrackDesc::setParam(source);
  if (!r) return r;
  markModified(true);
  d::forwardToExternal(*this, [&](MxfTrackDesc& target) { target.setParam(source).discard(); });
  for (MxfMediaClip* c : clips_) {
    OpResult u = c->updateParam();
    if (!u) return u;
  }
  return OpResult();
}

OpResult MxfTrackDesc::setParam(MediaClipParam const& param) {
  mxftrackcreate_detail::Hold hold(getLok());
  OpResult r = MediaTrackDesc::setParam(param);
  markModified(r.success());
  return r;
}

OpResult MxfTrackDesc::setProperty(MediaProperty const& property) {
  OpResult r = setLocalProperty(property);
  if (!r) return r;
  mxftrackcreate_detail::forwardToExternal(*this,
                                           [&](MxfTrackDesc& target) { target.setProperty(property).discard(); });
  return OpResult();
}

OpResult MxfTrackDesc::setLocalProperty(MediaProperty const& property) {
  namespace d = mxftrackcreate_detail;
  MediaProperty p(property);
  // "No prefix" is stored as 0.
  if (p.getName() == MediaPropertyEnum::propAvcNalUnitPrefix && d::isNumeric(p) && p.uintValue() == d::kNoNalPrefix)
    p = MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, 0u);
  d::Hold hold(getLok());
  OpResult r = MediaTrackDesc::setProperty(p);
  if (!r) return r;
  markModified(true);
  if (p.getName() == MediaPropertyEnum::propAfdValue && d::isNumeric(p)) {
    // Bit 2 of the AFD byte tells the picture's aspect ratio.
    unsigned const afd = p.uintValue();
    if (afd == d::kAfdNone)
      setAspectRatio(aspectUnknown, AspectRatio::ViaAFD());
    else
      setAspectRatio(afd & d::kAfdWide ? aspect16x9 : aspect4x3, AspectRatio::ViaAFD());
  }
  return r;
}

// ---- aspect ratio ----

bool MxfTrackDesc::setAspectRatio(MediaAspectRatio ratio) {
  if (getType() != dataTypeVideo) return false;
  if (!MediaTrackDesc::setAspectRatio(ratio)) return false;
  return setAspectRatioIntern(getAspectRatio());
}

bool MxfTrackDesc::setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD via) {
  if (getType() != dataTypeVideo) return false;
  if (!MediaTrackDesc::setAspectRatio(ratio, via)) return false;
  return setAspectRatioIntern(getAspectRatio());
}

bool MxfTrackDesc::setAspectRatioIntern(MediaAspectRatio ratio) {
  namespace d = mxftrackcreate_detail;
  if (!matPkgTrk_) return false;
  MxfPictDescNode* pict = dynamic_cast<MxfPictDescNode*>(matPkgTrk_->getTrackDesc());
  if (!pict) return false;
  switch (ratio) {
  case aspect4x3: pict->setAspectRatio(d::M::Rational(4, 3)); break;
  case aspect16x9: pict->setAspectRatio(d::M::Rational(16, 9)); break;
  case aspectOther: {
    unsigned width = 0, height = 0;
    if (!d::pictureSize(*pict, width, height)) return false;
    pict->setAspectRatio(d::M::Rational(width, height).reduce());
    break;
  }
  default: break;  // "Unknown" leaves the item as it is
  }
  markModified(true);
  d::forwardToExternal(*this, [&](MxfTrackDesc& target) { target.setAspectRatio(ratio); });
  return true;
}
