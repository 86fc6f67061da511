// The DNxHD lookup: the twin of the DV lookup with a picture element of
// its own, labels chosen by scan, resolution, bit depth and frame size, and
// the CDCI raster by scan type.
#include "foundation/messages.h"
#include "mediaproperty.h"
#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"

namespace mxfdnxhdlookup_detail {

using M = MxfTypes;

// The frame layout codes createKlv writes: the whole picture in one piece, or the two fields
// stored apart, in which case the heights written beside it are those of one field.
constexpr unsigned kFullFrame = 0, kSeparateFields = 1;
// The compression ids from 1235 on whose frames carry 10-bit samples: one
// bit per id (1235, 1241 and 1250).
constexpr unsigned kFirstId = 1235, kTenBitIds = 0x8041;

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

}  // namespace mxfdnxhdlookup_detail

MxfDnxHDLookup::MxfDnxHDLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfDnxHDLookup::MxfDnxHDLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::DnxHDMap);
}

MxfDnxHDLookup::~MxfDnxHDLookup() {}

unsigned MxfDnxHDLookup::getBitDepth() const {
  using namespace mxfdnxhdlookup_detail;
  MediaPropertyList const* props = clip_->getOwnerTrack().getProperties();
  MediaProperty const* id = props ? props->get(MediaPropertyEnum::propDnxhdCompressionId) : nullptr;
  if (!id) return 8;
  // The subtraction is unsigned, so an id below 1235 wraps to a huge value and fails the range
  // test, which also keeps the shift inside the 16-bit mask. Id 1241 gives bit 6, and 0x8041 >> 6
  // is 0x201 with its low bit set, so the depth is 10; id 1237 gives bit 2, which is clear, so it
  // is 8.
  unsigned const bit = id->uintValue() - kFirstId;
  return bit < 16 && ((kTenBitIds >> bit) & 1) ? 10 : 8;
}

MxfTypes::ULPair const& MxfDnxHDLookup::getDnxHDMap() const {
  // The wrap type is read only when the label object is made. A first call before the wrapping is
  // settled would keep the wrong label for as long as this lookup lives.
  if (!esMap.get()) esMap = AutoPtr<MxfDnxHDEsMap>(new MxfDnxHDEsMap(getWrapType() == MxfTypes::clipWrap));
  return esMap->ul();
}

MxfTypes::ULPair const& MxfDnxHDLookup::getDnxHDEsCoding() const {
  if (!esCoding.get()) {
    MediaTrackDesc const& track = clip_->getOwnerTrack();
    // Stays 0 when the clip is neither interlaced nor progressive, and is passed on as the field
    // type all the same.
    unsigned scan = 0;
    if (clip_->getVscan() == scanInterlaced) scan = MxfDnxHDEsCoding::interlaced;
    if (clip_->getVscan() == scanProgressive) scan = MxfDnxHDEsCoding::progressive;
    unsigned const width = track.getWidth(), height = track.getHeight();
    MxfDnxHDEsCoding::resolution const res = width == 1920 && height == 1080  ? MxfDnxHDEsCoding::res1920x1080
                                             : width == 1280 && height == 720 ? MxfDnxHDEsCoding::res1280x720
                                                                              : MxfDnxHDEsCoding::otherRes;
    MxfDnxHDEsCoding::bitDepth const depth = getBitDepth() == 8 ? MxfDnxHDEsCoding::depth8 : MxfDnxHDEsCoding::depth10;
    esCoding = AutoPtr<MxfDnxHDEsCoding>(
        new MxfDnxHDEsCoding(MxfDnxHDEsCoding::fieldType(scan), res, depth, clip_->getMaxBitsPerSample() / 8));
  }
  return esCoding->ul();
}

OpResult MxfDnxHDLookup::init() {
  using namespace mxfdnxhdlookup_detail;
  if (clip_->getOwnerTrack().getType() != dataTypeVideo) return warning(1, "init", __LINE__);
  if (!ok_) return warning(1, "init", __LINE__);
  // Only a reader has an index here and can bind its element at once. A writer leaves with
  // elemIdInfo_ alone, from which createKlv later takes the element id.
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer: the picture element is registered with the media object.
    elemIdInfo_ = clip_->registerId(MxfTypes::gcPictureItem, MxfTypes::EssenceElemType(0x0D),
                                    MxfTypes::EssenceElemType(0x0C));
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  // A failed binding clears ok_, and mxfconstsize::read then turns down each later request before
  // it asks the index anything.
  if (!ix->setElemProperties(MxfTypes::alwaysCbe, elemId_, MxfTypes::picEsElem, durationAnchor_)) {
    ok_ = false;
    return warning(2, "init", __LINE__);
  }
  // Has to follow the binding above: summaryOf finds the element's size through elemId_.
  MediaOffsetSummary::set(mxfconstsize::summaryOf(*this, *ix, true));
  return OpResult();
}

bool MxfDnxHDLookup::assemblyDone() { return static_cast<bool>(setDecodeBitrate()); }

bool MxfDnxHDLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                    OpResult& result) const {
  return mxfconstsize::read(*this, request, sample, readKl, result, false, true,
                            "%s dnxhd: unexpected embedded dnxhd w/ invalid element id\n");
}

bool MxfDnxHDLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  return mxfconstsize::record(*this, request, sample, result);
}

OpResult MxfDnxHDLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfdnxhdlookup_detail;
  OpResult res;
  MxfYcDescNode* desc =
      mxfconstsize::newDescriptor(*this, clip, set, elemId_, &offsetAnchor_, "MxfDnxHDLookup::createKlv", res);
  if (!desc) return res;
  // Both labels are worked out from the lookup's own clip, whereas the raster below is taken from
  // the clip passed in.
  desc->setEsContainer(getDnxHDMap());
  desc->setPictEsCoding(getDnxHDEsCoding());

  MediaTrackDesc const& track = clip.getOwnerTrack();
  unsigned const width = track.getWidth(), height = track.getHeight();
  // An interlaced 1080-line clip is described by one field, 540 lines high; a progressive one
  // keeps its full height. With any other scan value the layout, the heights and the line map are
  // not written at all.
  switch (clip.getVscan()) {
    case scanInterlaced:
      desc->setFrameLayout(kSeparateFields);
      desc->setDpyHeight(static_cast<int>(height / 2));
      desc->setStoredHeight(height / 2);
      desc->setSampledHeight(height / 2);
      desc->setVideoLineMap(21, 584);
      break;
    case scanProgressive:
      desc->setFrameLayout(kFullFrame);
      desc->setDpyHeight(static_cast<int>(height));
      desc->setStoredHeight(height);
      desc->setSampledHeight(height);
      desc->setVideoLineMap(height == 720 ? 26 : 42, 0);
      break;
    default:
      break;
  }
  desc->setDepth(getBitDepth());
  desc->setAspectRatio(getAspectRatio());
  desc->setDpyWidth(width);
  desc->setStoredWidth(width);
  desc->setSampledWidth(width);
  mxfconstsize::setCommonPicture(clip, *desc);
  desc->setImageAlignOff(8192);
  // The clip is handed the descriptor as the last step, after its values are set; the failure
  // return above comes before this.
  clip.setMxfDesc(desc);
  return OpResult();
}

OpResult MxfDnxHDLookup::createComplete() { return OpResult(); }

void MxfDnxHDLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
