// The DV video lookup: the label parameters worked out from the clip, the
// element binding and read path of constant-size frames (shared with the
// DNxHD lookup), the record path, and the CDCI descriptor with the DV
// raster of a new file.
#include "mxf/lookups/mxfdvlookup.h"

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"

namespace mxfdvlookup_detail {

using M = MxfTypes;

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;

constexpr unsigned kSignal525625 = 1, kSignalHd1125 = 4, kSignalHd750 = 5;
constexpr unsigned kFullFrame = 0, kSeparateFields = 1;

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

// The DV raster by frame rate code and height: the two 720-line rates are
// progressive, every other raster interlaced with fields of half the
// height.
struct DvRaster {
  unsigned signalStd, frameLayout, line1, line2;
  bool fields;
};

// The frame rate code is tested before the height, because 720 lines would otherwise fall through
// to the 1125-line row. Heights are upper bounds: 480 takes the 525-line row, 576 the 625-line row
// and 1080 the last one. The fields flag tells createKlv to halve the height.
DvRaster dvRasterOf(unsigned framerate, unsigned height) {
  if (framerate == MxfDvEsParam::fr720p5994 || framerate == MxfDvEsParam::fr720p50)
    return {kSignalHd750, kFullFrame, 26, 0, false};
  if (height <= 525) return {kSignal525625, kSeparateFields, 23, 285, true};
  if (height <= 625) return {kSignal525625, kSeparateFields, 23, 335, true};
  return {kSignalHd1125, kSeparateFields, 21, 584, true};
}

// The stored width of 100 Mb/s DV (horizontally subsampled) by video rate.
unsigned dv100StoredWidth(MediaVideoRate rate) {
  // 1280 is the answer for every rate not named here, 29.97 included: a 1920-wide picture at 29.97
  // is stored 1280 wide, and at 25 it is stored 1440 wide.
  if (rate == videoRate50 || rate == videoRate5994) return 960;
  if (rate == videoRate25) return 1440;
  return 1280;
}

}  // namespace mxfdvlookup_detail

// ---- shared by the constant-size picture kinds ----

MediaOffsetSummary mxfconstsize::summaryOf(MxfMediaLookup const& lookup, MxfIndexer& ix, bool elementSize) {
  MxfClipDesc const& clip = *lookup.getMxfClip();
  unsigned size = 0;
  // The element's own size counts only in a frame-wrapped stream. An element that is missing or
  // reports 0 leaves size at 0, which the edit-unit size then replaces.
  if (elementSize && ix.getWrapType() == MxfTypes::frameWrap) {
    unsigned pos = 0;
    if (MxfTypes::ElemInfoXtra* elem = ix.getElemInfo(lookup.getElemId(), pos)) size = elem->size();
  }
  if (size == 0) size = ix.getEditUnitSize();
  char const* path = clip.getOwnerMovie().getPath(clip.getMediaId());
  long long const fileSize = path ? FsFileIO::size(path) : 0;
  long long const duration = ix.getDuration();
  MediaOffsetSummary summary;
  // A negative duration or file size becomes 0 here; cast straight to unsigned it would turn into
  // an enormous length.
  summary.set(size, ix.getFileOffset(0, MediaAgent()), duration > 0 ? static_cast<unsigned long long>(duration) : 0,
              fileSize > 0 ? static_cast<unsigned long long>(fileSize) : 0);
  return summary;
}

bool mxfconstsize::read(MxfMediaLookup const& lookup, MediaPlayReq const& request, MediaSampleDesc& sample,
                        bool readKl, OpResult& result, bool checkEnd, bool checkAvailability, char const* debugText) {
  using namespace mxfdvlookup_detail;
  // Cleared first, and set again only when there is no index. The other refusals below return
  // false with result still clear, so a caller has to look at the return value as well.
  result = OpResult();
  MxfIndexer* ix = lookup.getIndex();
  if (!ix) {
    result = mxfLookupNote(OpResult::ErrorType, 1, "getMediaOffset", __LINE__);
    return false;
  }
  if (!lookup.isOk()) return false;
  MxfClipDesc const& clip = *lookup.getMxfClip();
  // The frames the answer places are the frames it counts.
  unsigned count = 0;
  {
    // The lock covers just this question and is taken again for the search further down, so
    // essenceAvailable runs in between without holding it.
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    count = ix->answerUnits(static_cast<unsigned long long>(request.sample), request.count);
  }
  if (checkEnd) {
    long long const end = request.sample + count;
    // Both ends must be passed before the request is refused. Frames 98 to 102 give an end of 103:
    // with 100 samples in the summary and a clip length of 105 they are let through, with a length
    // of 102 they are not. An end equal to either limit passes.
    if (end > static_cast<long long>(lookup.numSamples) && end > static_cast<long long>(clip.getLength()))
      return false;
  }
  M::ElemId const& id = lookup.getElemId();
  // An item type of 0 means the element id was not bound to a real element, so there is nothing to
  // search the index for.
  if (clip.getContainer() == containmentEmbedded && id.getItemType() == 0) {
    if (klvDebug.on(kKlvErrors)) {
      char const* path = clip.getOwnerMovie().getPath(nullptr);
      debugMsg(debugText, path ? path : "");
    }
    return false;
  }
  // Asks for the trimmed count from answerUnits, not for the count in the request, so that the
  // offset and size found belong to the same frames that the sample reports.
  SizeAndOffReq req(request.agent, id, static_cast<unsigned long long>(request.sample), count, 0, 0, 0, false);
  if (checkAvailability && !lookup.essenceAvailable(request)) return false;
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  bool const found = ix->findLokd(req, readKl);
  // Runs whether or not the search succeeded, and still under the lock, which is why it stands
  // before the early return.
  lookup.unloadPartitionTask();
  if (!found) return false;
  SizeAndOff const& r = req.result;
  sample.set(count, static_cast<unsigned long long>(request.sample), r.offset, static_cast<unsigned>(r.size), 0, false);
  sample.tcAvail = r.tcExpected;
  // Without a valid timecode in the index this function assigns none.
  if (r.timecode.isValid()) sample.timecode = MxfMediaLookup::getMediaTc(r.timecode, clip.getMediaRate());
  // A size of 0 counts as a failure even though the sample has been filled in by now.
  return r.size != 0;
}

bool mxfconstsize::record(MxfMediaLookup& lookup, MediaRecordReq const& request, MediaSampleDesc& sample,
                          OpResult& result) {
  // The frame's size and, if the caller gave one, its byte offset go in; the offset and the final
  // size come back in req.result.
  SizeAndOffReq req(MediaAgent(), lookup.getElemId(), request.sample, request.count,
                    static_cast<int>(request.info.getSize()), request.byteOffset, 0, request.hasByteOffset);
  // Stored in the result part before the call, so that the indexer receives the timecode along
  // with the reservation.
  if (request.timecode.isValid()) req.result.timecode = MxfMediaLookup::getMxfTimecode(request.timecode);
  // Picks the overload that takes an index request, not the virtual one that called this function,
  // so there is no recursion. On failure neither the tracker nor the sample count hears of the
  // frames.
  if (!lookup.addSamples(req, result)) return false;
  lookup.getEssenceTracker().notifyAdd(request);
  // The count is the end of this record: one frame recorded at sample 10 makes it 11.
  lookup.setNumSamples(request.sample + request.count);
  // A copy, because the request is const and the size reported must be the one the indexer
  // reserved, which may differ from the size asked for.
  SampleInfo info = request.info;
  info.setSize(static_cast<unsigned>(req.result.size));
  sample.set(request.count, request.sample, req.result.offset, info, 0, false);
  sample.dataSample = request.sample;
  return true;
}

MxfYcDescNode* mxfconstsize::newDescriptor(MxfMediaLookup& lookup, MxfClipDesc& clip, MxfTrackSet& set,
                                           MxfTypes::ElemId& elemId,
                                           MxfTypes::ElemInfoInit::OffsetHook const* offsetHook,
                                           char const* function, OpResult& result) {
  using namespace mxfdvlookup_detail;
  // Comes first because it fills set.track, which is tested and used below.
  result = lookup.createMxfTrack(clip, set);
  if (!result) return nullptr;
  MxfIndexer* ix = lookup.getIndex();
  MxfElemIdInfo const* info = lookup.getElemIdInfo();
  MxfTimeTrackNode* track = set.track;
  if (!ix || !info || !track) {
    result = warning(MediaCoreOpSubsystem::internalError, function, __LINE__);
    return nullptr;
  }
  // The element is registered once, by the lookup's own clip.
  if (&clip == lookup.getMxfClip()) {
    elemId = info->getId();
    M::ElemInfoInit init(elemId, offsetHook);
    init.affinity = M::alwaysCbe;
    init.indexed = true;
    init.bitrate = clip.getBitrate();
    // Until the summary names the frame size, the clip's largest frame is
    // every frame's size; a size of 0 would index each edit unit as its
    // key and length alone.
    init.size = lookup.getFixedSize();
    // The clip counts in bits and the index in bytes: a largest frame of 1152000 bits gives 144000
    // bytes.
    if (init.size == 0) init.size = clip.getMaxBitsPerSample() / 8;
    init.label = M::picEsElem;
    // A refused element ends the call before a descriptor is made, so none is left behind in the
    // set.
    if (!ix->addElem(init, false)) {
      result = warning(MediaCoreOpSubsystem::unknownError, function, __LINE__);
      return nullptr;
    }
  }
  // The track number is derived from the element id, and is what ties this track to its elements
  // in the file.
  track->setTrackNum(static_cast<unsigned>(elemId.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::pictEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::pictEssenceTrack);
  MxfYcDescNode* desc = new MxfYcDescNode(set.getDescParent());
  // The set receives the new descriptor here; the pointer returned is for the caller to fill in,
  // not to delete.
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  desc->setSampleRate(track->getEditRate());
  return desc;
}

void mxfconstsize::setCommonPicture(MxfClipDesc const& clip, MxfYcDescNode& desc) {
  clip.setChromaKlv(desc, MxfTypes::ChromaSiting(255));
  desc.setYcSwap(false);
  desc.setPaddingBits(0);
  // The 8-bit video levels: black at 16, white at 235, and 225 chroma levels, from 16 to 240
  // inclusive.
  desc.setBlackLevel(16);
  desc.setWhiteLevel(235);
  desc.setColorRange(225);
}

// ---- DV ----

MxfDvVideoLookup::MxfDvVideoLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfDvVideoLookup::MxfDvVideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  // The container entry is looked up only if the descriptor knows its partition; otherwise
  // containerEntry_ is left as the base class made it.
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::dvMap);
}

MxfDvVideoLookup::~MxfDvVideoLookup() {}

unsigned MxfDvVideoLookup::getDvBitrate() const {
  unsigned const bitrate = clip_->getBitrate();
  // Tested from the highest rate down, since each test is a lower bound: 28.8 Mb/s fails the first
  // two and counts as 25. Testing 25 first would catch the 50 and 100 Mb/s formats too.
  if (bitrate >= 100000000u) return MxfDvEsParam::br100;
  if (bitrate >= 50000000u) return MxfDvEsParam::br50;
  if (bitrate >= 25000000u) return MxfDvEsParam::br25;
  return 0;
}

unsigned MxfDvVideoLookup::getDvFramerate() const {
  unsigned const height = clip_->getOwnerTrack().getHeight();
  // At 25 and 29.97 the height separates standard from high definition: 576 lines at 25 are 625i,
  // 1080 lines are 1080i50. At 50 and 59.94 the height is not looked at, and any other rate, such
  // as 24, gives 0.
  switch (clip_->getVideoRate()) {
    case videoRate25: return height <= 625 ? MxfDvEsParam::fr625i : MxfDvEsParam::fr1080i50;
    case videoRate2997: return height <= 525 ? MxfDvEsParam::fr525i : MxfDvEsParam::fr1080i5994;
    case videoRate50: return MxfDvEsParam::fr720p50;
    case videoRate5994: return MxfDvEsParam::fr720p5994;
    default: return 0;
  }
}

unsigned MxfDvVideoLookup::getDvStandard() const {
  // Any one of three signs is enough: the track's own DVCPRO mark, a bitrate that consumer DV does
  // not reach, or 4:1:1 chroma at 25 frames, where IEC DV uses 4:2:0.
  bool const dvBased = clip_->getOwnerTrack().get(MediaPropertyEnum::dvcPro).value() != 0 ||
                       clip_->getBitrate() >= 50000000u ||
                       (clip_->getVideoRate() == videoRate25 && clip_->getChroma() == chroma411);
  return dvBased ? MxfDvEsParam::smpte314 : MxfDvEsParam::iec61834;
}

MxfTypes::ULPair const& MxfDvVideoLookup::getDvMap() const {
  // Bitrate, frame rate, standard and wrapping are read on the first call only, so the clip must
  // be complete by then. The DV audio lookup takes its container label from here too, which gives
  // both tracks the same one.
  if (!esMap.get())
    esMap = AutoPtr<MxfDvEsMap>(new MxfDvEsMap(MxfDvEsParam::Framerate(getDvFramerate()),
                                               MxfDvEsParam::Bitrate(getDvBitrate()),
                                               MxfDvEsParam::Standard(getDvStandard()),
                                               getWrapType() == MxfTypes::clipWrap));
  return esMap->ul();
}

MxfTypes::ULPair const& MxfDvVideoLookup::getDvEsCoding() const {
  // Kept in the same way as the container label, but the wrapping plays no part in it.
  if (!esCoding.get())
    esCoding = AutoPtr<MxfDvEsCoding>(new MxfDvEsCoding(MxfDvEsParam::Framerate(getDvFramerate()),
                                                        MxfDvEsParam::Bitrate(getDvBitrate()),
                                                        MxfDvEsParam::Standard(getDvStandard())));
  return esCoding->ul();
}

OpResult MxfDvVideoLookup::init() {
  using namespace mxfdvlookup_detail;
  if (clip_->getOwnerTrack().getType() != dataTypeVideo) return warning(1, "init", __LINE__);
  if (!ok_) return warning(1, "init", __LINE__);
  // Having no index marks a writer, whose element id is taken from elemIdInfo_ in createKlv. A
  // reader goes on to bind its element and needs elemId_ set before both the binding and the
  // summary.
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer: the compound element is registered with the media object.
    elemIdInfo_ = clip_->registerId(MxfTypes::gcCompoundItem, MxfTypes::EssenceElemType(0x02),
                                    MxfTypes::EssenceElemType(0x01));
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  if (!ix->setElemProperties(MxfTypes::alwaysCbe, elemId_, MxfTypes::compoundEsElem, durationAnchor_)) {
    // From here on the shared read path refuses this lookup's requests through isOk().
    ok_ = false;
    return warning(2, "init", __LINE__);
  }
  MediaOffsetSummary::set(mxfconstsize::summaryOf(*this, *ix, true));
  return OpResult();
}

bool MxfDvVideoLookup::assemblyDone() { return static_cast<bool>(setDecodeBitrate()); }

bool MxfDvVideoLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                      OpResult& result) const {
  return getMediaOffsetInt(request, sample, readKl, result, false);
}

bool MxfDvVideoLookup::getMediaOffsetInt(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                         OpResult& result, bool skipAvailability) const {
  // The end check is always on for DV. The availability check is dropped only for the audio
  // lookup's record path, which needs the place of a frame whose essence may not be written yet.
  return mxfconstsize::read(*this, request, sample, readKl, result, true, !skipAvailability,
                            "%s dv: unexpected embedded dv w/ invalid element id\n");
}

bool MxfDvVideoLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  return mxfconstsize::record(*this, request, sample, result);
}

OpResult MxfDvVideoLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfdvlookup_detail;
  OpResult res;
  MxfYcDescNode* desc =
      mxfconstsize::newDescriptor(*this, clip, set, elemId_, &offsetAnchor_, "MxfDvVideoLookup::createKlv", res);
  // Null means the track, the element or the index failed; res already holds the warning.
  if (!desc) return res;
  desc->setEsContainer(getDvMap());
  desc->setPictEsCoding(getDvEsCoding());

  MediaTrackDesc const& track = clip.getOwnerTrack();
  unsigned const width = track.getWidth(), height = track.getHeight();
  DvRaster const raster = dvRasterOf(getDvFramerate(), height);
  // Interlaced rasters are described by one field: 1080 becomes 540 and 576 becomes 288, while a
  // 720-line progressive picture stays at 720.
  unsigned const written = raster.fields ? height / 2 : height;
  desc->setSignalStd(M::SignalStd(raster.signalStd));
  desc->setFrameLayout(static_cast<unsigned char>(raster.frameLayout));
  desc->setVideoLineMap(raster.line1, raster.line2);
  desc->setAspectRatio(getAspectRatio());
  desc->setDpyHeight(static_cast<int>(written));
  desc->setStoredHeight(written);
  desc->setDpyWidth(width);
  // Only the stored width shrinks at 100 Mb/s; the display width keeps the picture's full width. A
  // 1280-wide picture at 50 frames is shown 1280 wide but stored 960 wide.
  desc->setStoredWidth(clip.getBitrate() >= 100000000u ? dv100StoredWidth(clip.getVideoRate()) : width);
  mxfconstsize::setCommonPicture(clip, *desc);
  desc->setDepth(8);
  clip.setMxfDesc(desc);
  return OpResult();
}

// Nothing is added at completion: createKlv has already written the labels and the raster.
OpResult MxfDvVideoLookup::createComplete() { return OpResult(); }

// Adds nothing to the base class's release; the two label objects stay with the lookup.
void MxfDvVideoLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
