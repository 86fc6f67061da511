// The clip of a new MXF file: made from another movie's clip (its lookup a
// writer of that essence) or from a style, data type and encoding; its
// parameters afterwards and what its lookup is told of them; its edit
// count, capacity advice, and the control of the external MXF file that
// may hold its essence (the chroma items of its CDCI descriptor and the
// external-file flag are on the lookups' floor, mxf/lookups/mxfclipdesc.cc).
#include <string>

#include "codecs/avc/avcibufhandler.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaobj.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"

namespace mxfclipwrite_detail {

OpResult note(OpResult::Type type, int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfclipwrite", where, line), text);
}

bool is436m(MediaEncodingType e) { return e == encodingS436mVbi || e == encodingS436mAnc; }

// 436M data in an RDD 9 file comes in samples that, with their 40 bytes of
// element header, fill whole 512-byte blocks.
constexpr unsigned long long k436mElementHeader = 40;
constexpr unsigned long long k436mBlock = 512;

// The styles whose files may refer to external 436M essence.
MxfFormatStyle const kExternal436mStyles[] = {mxfStyleAs02, mxfStyleAs02_2009, mxfStyleAs02_2011,
                                              mxfStyleAs02Essence};

bool allowsExternal436m(MxfFormatStyle style) {
  for (MxfFormatStyle s : kExternal436mStyles)
    if (s == style) return true;
  return false;
}

}  // namespace mxfclipwrite_detail

// ---- construction ----

MxfMediaClip::MxfMediaClip(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src, MediaContainment containment,
                         OpResult& result)
    : MxfClipDesc(track, containment), index_(index) {
  valid_ = false;
  lookup_ = AutoReleasePtr<MxfMediaLookup>(MxfMediaLookup::createWriter(track, *this, src));
  // A source that has media is referred to, not copied.
  if (containment == containmentByRef && lookup_.get())
    if (MediaOffsetLookup const* from = src.getLookup())
      if (from->getSummary().endOffset != 0) lookup_->setReferenceCopy(true);
  result = initLookup();
  valid_ = result.success();
}

MxfMediaClip::MxfMediaClip(unsigned index, MxfTrackDesc& track, MxfFormatStyle style, MediaDataType type,
                         MediaEncodingType encoding, MediaContainment containment, OpResult& result)
    : MxfClipDesc(track, containment), index_(index) {
  valid_ = false;
  lookup_ = AutoReleasePtr<MxfMediaLookup>(
      MxfMediaLookup::createLocalWriter(*this, style, type, encoding, sequenceIntra));
  setEncoding(encoding);
  result = initLookup();
  valid_ = result.success();
}

MxfMediaClip* MxfMediaClip::createMxfClipDesc(unsigned index, MxfTrackDesc& track, MediaClipDesc const& src,
                                            MediaContainment containment, OpResult& result) {
  namespace d = mxfclipwrite_detail;
  result = OpResult();
  MxfFormatStyle const style = track.getMxfStyle();
  MediaEncodingType const encoding = src.getEncoding();
  if (d::is436m(encoding)) {
    MxfMediaObj& obj = track.getNativeObj();
    if (containment == containmentEmbedded) {
      if ((style & mxfStyleRdd9) == mxfStyleRdd9)
        if (MediaOffsetLookup const* from = src.getLookup()) {
          unsigned long long const size = from->getSummary().sampleSize + d::k436mElementHeader;
          if (size % d::k436mBlock != 0) {
            FormatStr text("%s: 436M track must have a sample size that is a multiple of 512 bytes (size = %d)",
                           obj.getPath(nullptr), static_cast<int>(size));
            result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported,
                             "MxfClipDesc::createMxfClipDesc", __LINE__, text.get());
            return nullptr;
          }
        }
      return createEmbeddedClip<Mxf436mClipDesc>(index, track, style, track.getType(), encoding, containment,
                                                 result);
    }
    if (!d::allowsExternal436m(style)) {
      FormatStr text("%s: reference to external %s track unsupported", PathParser::masked(obj.getPath(nullptr)).get(),
                     MediaNames::get(encoding));
      result = d::note(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported,
                       "MxfClipDesc::createMxfClipDesc", __LINE__, text.get());
      return nullptr;
    }
  }
  return new MxfMediaClip(index, track, src, containment, result);
}

bool MxfMediaClip::initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate) {
  if (mxfclipwrite_detail::is436m(encoding)) return ::initVideo<Mxf436mClipDesc>(param, encoding, rate);
  return false;
}

bool MxfMediaClip::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}

// ---- parameters ----

OpResult MxfMediaClip::setParam(MediaClipParam const& param) {
  namespace d = mxfclipwrite_detail;
  MediaClipParam const current(*this);
  if (current == param && current.bitrate == param.bitrate && param.getParams().getPropertyCount() == 0)
    return OpResult();
  OpResult r = MediaClipDesc::setParam(param);
  if (!r) return r;
  if (param.encoding == encodingAes3) setAes3Declared(param.extraParams[0], param.extraParams[1]);
  MxfMediaLookup* lookup = getMxfLookup(targetIfExternal);
  if (!lookup) return d::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "MxfClipDesc::setParam", __LINE__);
  MxfTypes::Rational const rate = lookup->getPreferredRate();
  setSampleRate(static_cast<unsigned>(rate.getNumerator64()));
  setTicksPerSample(static_cast<unsigned>(rate.getDenominator64()));
  lookup->setParams(param.getParams());
  r = lookup->updateKlv(*this);
  if (!r) return r;
  if (AvciBufHandler* handler = lookup->getAvciBufHandler()) handler->setVscan(param.vscan);
  markModified(true);
  return OpResult();
}

OpResult MxfMediaClip::updateParam() {
  MxfMediaLookup* own = getMxfLookup(ownLookup);
  if (!own)
    return mxfclipwrite_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError,
                                     "MxfClipDesc::updateParam", __LINE__);
  OpResult r = own->updateParam();
  if (!r) return r;
  if (MxfMediaLookup* target = getMxfLookup(targetOnly)) return target->updateParam();
  return OpResult();
}

void MxfMediaClip::setNumEdits(unsigned count) {
  if (!getNativeObj().ensureMorphing("setNumEdits")) return;
  unsigned const now = edits_.size();
  if (count == now) return;
  if (count < now) {
    unsigned long long length = 0;
    for (unsigned i = 0; i < count; ++i) length += edits_[i].getLength();
    setLength(length);
  }
  edits_.resize(count);
  markModified(true);
}

void MxfMediaClip::adviseCapacity(unsigned long long samples) {
  MxfMediaLookup* lookup = getNativeLookup();
  if (!lookup) return;
  // In seconds of the sample rate; a rate of 0 advises nothing.
  unsigned const rate = getSampleRate();
  FixedPoint<16u> const seconds = rate ? FixedPoint<16u>(samples) / rate : FixedPoint<16u>();
  lookup->adviseCapacity(seconds);
  getNativeObj().adviseSeconds(seconds);
}

bool MxfMediaClip::markModified(bool modified) {
  if (modified) getNativeObj().markModified();
  return modified;
}

// ---- the external MXF file of the essence ----

void MxfMediaClip::setRecordingExternalMxf(bool on) const {
  if (!hasExternalMxf_) return;
  if (MxfMediaLookup const* lookup = getNativeLookup()) lookup->setRecordingExternalMxf(on);
}

void MxfMediaClip::flushExternalMxf(bool block) {
  if (!hasExternalMxf_) return;
  if (MxfMediaLookup* lookup = getNativeLookup()) lookup->flushExternalMxf(block);
}

void MxfMediaClip::closeExternalMxf(MediaAgent agent) const {
  // Unlike close, whether the clip knows of an external file does not
  // matter here.
  if (MxfMediaLookup const* lookup = getNativeLookup()) lookup->closeExternalMxf(agent);
}
