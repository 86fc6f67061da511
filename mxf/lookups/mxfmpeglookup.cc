// The MPEG-2 video lookup: binding to its element, the intra/long-GOP
// decision after a file is assembled, the read path with display and
// temporal offsets, the record path that learns the GOP structure, and the
// picture coding label of the descriptor.
#include "mxf/lookups/mxfmpeglookup.h"

#include <algorithm>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mediaclipparam.h"
#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/klv/smptetypes.h"
#include "streams/bitparse.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"

namespace mxfmpeglookup_detail {

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;
constexpr unsigned kRandomAccess = 0x80;
// Reference types of I pictures: a random-access point, or an I picture
// that needs pictures before it (open GOP).
constexpr unsigned char kRefClosedI = 14;
constexpr unsigned char kRefOpenI = 10;
// Reference type bit of a random-access picture on record.
constexpr unsigned char kRefRandomAccess = 0x04;

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

// The D-10 coding labels by standard and bit rate.
struct ImxRow {
  MediaVideoRate rate;
  unsigned height;
  MxfTypes::KnownLabel upTo30, above40, otherwise;
};
ImxRow const kImxRows[] = {
    {videoRate2997, 512, MxfTypes::kl1059, MxfTypes::kl1055, MxfTypes::kl1057},
    {videoRate25, 608, MxfTypes::kl1058, MxfTypes::kl1054, MxfTypes::kl1056},
};

}  // namespace mxfmpeglookup_detail

// The kind keeps the answers it gives (getMediaOffset).
MxfMpegVideoLookup::MxfMpegVideoLookup(MxfClipDesc& clip)
    : MxfMediaLookup(clip), parseAnchor(*this, &MxfMpegVideoLookup::parseFrame) {
  keepsPlaces_ = true;
}

MxfMpegVideoLookup::MxfMpegVideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label), parseAnchor(*this, &MxfMpegVideoLookup::parseFrame) {
  keepsPlaces_ = true;
  if (MxfPartPackNode* part = desc.getThisPartition()) {
    containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMap);
    if (!containerEntry_) containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMapV1);
  }
}

MxfMpegVideoLookup::~MxfMpegVideoLookup() {}

// ---- binding ----

OpResult MxfMpegVideoLookup::init() {
  using namespace mxfmpeglookup_detail;
  if (!ok_) return warning(1, "init", __LINE__);
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer: the element is registered with the media object.
    if (hasMxfStyle(mxfStyleEvtr)) {
      elemIdInfo_ = clip_->registerId(MxfTypes::cpPictureItem, MxfTypes::EssenceElemType(0x01));
    } else {
      elemIdInfo_ = clip_->registerId(MxfTypes::gcPictureItem, MxfTypes::EssenceElemType(0x06),
                                      MxfTypes::EssenceElemType(0x05));
      if (hasMxfStyle(mxfStyleAs02)) clip_->forceFrameWrap();
    }
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  MxfTypes::CbeAffinity const affinity = hasMxfStyle(mxfStyleEvtr) ? MxfTypes::cbeIfPadded : MxfTypes::alwaysVbe;
  if (!bindReadElement(*ix, affinity, MxfTypes::picEsElem)) return warning(2, "init", __LINE__);
  ix->setParser(elemId_, parseAnchor);
  setReadSummary(*ix);
  return OpResult();
}

// ---- intra or long GOP ----

bool MxfMpegVideoLookup::assemblyDone() {
  using namespace mxfmpeglookup_detail;
  MxfIndexer* ix = getIndex();
  MxfMpegDescNode* desc = getMpegDesc();
  if (!ix || !desc) return true;
  MxfLookupTrack& track = clip_->getOwnerTrack();

  bool count = false;    // learn the P and B counts from the first GOP
  bool unsure = false;   // the label does not settle the coding
  MxfTypes::ULPair const* label = desc->getPictCodingUL();
  if (label && MxfMpegEsCoding(label).isMpeg2()) {
    switch (MxfMpegEsCoding(label).getGopStructure()) {
      case MxfMpegEsCoding::gopLong:
      case MxfMpegEsCoding::gopNoIFrames:
        setSequenceCoding(sequenceLongGop);
        ix->setElemReordered(elemId_, true, false);
        ix->invalidateLookupCache();
        count = desc->getMaxGop() == 0 || desc->getBPictCount() == 0;
        break;
      case MxfMpegEsCoding::gopD10:
      case MxfMpegEsCoding::gopIFrameOnly:
        if (getSequenceCoding() == sequenceLongGop) unsure = count = true;
        break;
      default:
        unsure = count = true;
        break;
    }
  } else {
    unsure = count = true;
  }

  // The first GOP: its longest P run and longest B run.
  GopSurvey g;
  if (count || unsure || ix->isScanned()) {
    g = surveyFirstGop(*ix, true);
    if (unsure && g.longGop()) setSequenceCoding(sequenceLongGop);
    if (!g.longGop()) setSequenceCoding(sequenceIntra);
  }
  unsigned const maxP = g.maxP, maxB = g.maxB;

  bool recorded = false;
  if (count && g.longGop()) {
    recorded = true;
    setSequenceCoding(sequenceLongGop);
    publishGopCounts(g);
  }

  if (getSequenceCoding() == sequenceLongGop) {
    track.setProperty(MediaPropertyList::DecodeDelayProp(1));
    ix->setElemReordered(elemId_, true, false);
    ix->invalidateLookupCache();
  }

  if ((!label || recorded) && klvDebug.on(kKlvErrors)) {
    AutoPtr<char> where = desc->getAtomPath();
    AutoPtr<char> text = label ? label->toString() : AutoPtr<char>();
    char const* path = clip_->getOwnerMovie().getPath(nullptr);
    debugMsg("%s:%s mpeg picture coding UL=%s; looks like %s,P/B=%d/%d\n", path ? path : "", where.get(),
             text.get() ? text.get() : "nil", MediaNames::get(getSequenceCoding()), static_cast<int>(maxP),
             static_cast<int>(maxB));
  }
  return true;
}

// ---- read ----

bool MxfMpegVideoLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                        OpResult& result) const {
  using namespace mxfmpeglookup_detail;
  result = OpResult();
  if (!ok_) return false;
  MxfIndexer* ix = getIndex();
  if (!ix) {
    result = mxfLookupNote(OpResult::ErrorType, 1, "getMediaOffset", __LINE__);
    return false;
  }
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample), request.count, 0, 0, 0,
                    false);
  if (!essenceAvailable(request)) return false;
  req.decodeDelay = clip_->getOwnerTrack().get(MediaPropertyEnum::decodeDelay).value();

  bool frameN = false;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    // What the answer depends on, taken before the indexer is asked: an
    // answer kept with it is given again only while it stays.
    SequenceCodingType const coding = getSequenceCoding();
    uint64_t const stamp = placeStamp(*ix, coding);
    bool const found = ix->findLokd(req, readKl);
    unloadPartitionTask();
    SizeAndOff const& r = req.result;
    if (!found && r.size < 0 && readKl) return unreadableElement(result, __LINE__);
    if (!found) {
      // The sample just past the indexed end, for a client that may want it.
      frameN = r.eu == static_cast<unsigned long long>(ix->getDuration()) && request.agent != nullptr;
    } else {
      sample.set(1, static_cast<unsigned long long>(request.sample), r.offset, static_cast<unsigned>(r.size), 0,
                 false);
      sample.dataSample = r.anchorEu;
      sample.tcAvail = r.tcExpected;
      bool const tcWritten = r.timecode.isValid();
      if (tcWritten) sample.timecode = getMediaTc(r.timecode, clip_->getMediaRate());
      sample.info.setEncoding(mxfIndexFlagsToSct(r.flags));

      unsigned const eu = static_cast<unsigned>(r.eu);
      int const shift = request.adjustedOffsets ? static_cast<int>(req.decodeDelay) : 0;
      auto learn = [this](SizeAndOff const& a) {
        if (a.displayKnown) offsets.setDisplayOffset(static_cast<unsigned>(a.eu), a.displayOffset);
        if (a.temporalKnown) offsets.setTemporalOffset(static_cast<unsigned>(a.eu), a.temporalOffset);
      };
      learn(r);
      if (!offsets.hasKnownTemporalOffset(eu, shift)) {
        // The pictures decoded before this one say where it is shown.
        unsigned long long before = r.eu;
        for (unsigned i = 0; i <= req.decodeDelay && before > 0; ++i) {
          SizeAndOffReq back(request.agent, elemId_, --before, request.count, 0, 0, 0, false);
          back.decodeDelay = req.decodeDelay;
          if (!ix->findLokd(back, false)) break;
          learn(back.result);
          if (offsets.hasKnownTemporalOffset(eu, shift)) break;
        }
      }
      if (offsets.hasKnownDisplayOffset(eu, shift)) sample.info.setDisplayOffset(offsets.getDisplayOffset(eu, shift));
      if (offsets.hasKnownTemporalOffset(eu, shift))
        sample.info.setTemporalOffset(offsets.getTemporalOffset(eu, shift));
      // Every picture of an intra clip is a random-access point, also where
      // the index carries no flags (constant-size edit units).
      if (MxfTypes::getFrameType(r.flags) == 0)
        sample.info.setRefType((r.flags & kRandomAccess) || coding == sequenceIntra ? kRefClosedI : kRefOpenI);
      // Without readKl an unknown (negative) size is no failure.
      if (r.size == 0 || (r.size < 0 && readKl)) return unreadableElement(result, __LINE__);
      // An answer with offsets still to be learnt may change: not kept.
      if (readKl && sample.info.hasDisplayOffset() && sample.info.hasTemporalOffset() && mayKeepPlace(request, *ix))
        keepPlace(request, *ix, stamp, sample, tcWritten);
      return true;
    }
  }
  if (frameN) return getMediaOffsetFrameN(*clip_, request, sample, result);
  return false;
}

// ---- record ----

SizeAndOffReq MxfMpegVideoLookup::reserveRequest(MediaRecordReq const& request) {
  using namespace mxfmpeglookup_detail;
  bool const intra = getSequenceCoding() == sequenceIntra;
  if (intra) lastAnchorSample = request.sample;
  SampleInfo const& info = request.info;
  unsigned char flags = sctToMxfIndexFlags(info.getEncoding(), 0);
  bool const randomAccess = (info.getRefType() & kRefRandomAccess) != 0;
  // An unknown coding type is random access only when the reference type
  // says so; an I picture when it says so or the clip is intra.
  if (flags == 0xC0 && !randomAccess) flags = 0x40;
  if (flags == 0x40 && (randomAccess || intra)) flags = 0xC0;
  SizeAndOffReq req(MediaAgent(), elemId_, request.sample, request.count, static_cast<int>(info.getSize()),
                    request.byteOffset, flags, request.hasByteOffset);
  SizeAndOff& r = req.result;
  if (info.hasDisplayOffset()) {
    r.displayOffset = static_cast<int8_t>(info.getDisplayOffset());
    r.displayKnown = true;
  }
  if (info.hasTemporalOffset()) {
    r.temporalOffset = static_cast<int8_t>(info.getTemporalOffset());
    r.temporalKnown = true;
  }
  r.anchorEu = lastAnchorSample;
  if (request.timecode.isValid()) r.timecode = getMxfTimecode(request.timecode);
  return req;
}

void MxfMpegVideoLookup::learnGop(SampleCodingType type, unsigned long long sample) {
  bool const intra = getSequenceCoding() == sequenceIntra;
  // A B run ends at the next anchor; its longest length is recorded once,
  // from the second run on (the first may be cut short).
  auto closeBRun = [this] {
    if (bRunCount.cycle() > 1 && !bRunCount.isMaxRecorded()) setMaxB(bRunCount.getMax(true));
  };
  switch (type) {
    case codingB:
      if (intra) resetCodingType(sequenceLongGop, nullptr);
      gopCount++;
      bRunCount++;
      break;
    case codingP:
      lastAnchorSample = sample;
      if (intra) resetCodingType(sequenceLongGop, nullptr);
      gopCount++;
      pCount++;
      closeBRun();
      break;
    case codingI: {
      // An I picture closes the GOP it ends.
      lastAnchorSample = sample;
      gopCount++;
      pCount.cycle();
      closeBRun();
      if (gopCount.cycle() < 2) break;
      if (!gopCount.isMaxRecorded()) setMaxGop(gopCount.getMax(true));
      bool const constant = gopCount.isConstant() && pCount.isConstant();
      if (constant != constantGop) {
        constantGop = constant;
        setConstantGop(constant);
      }
      break;
    }
    default:
      break;
  }
}

bool MxfMpegVideoLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  if (clip_->getContainer() == containmentEmbedded && elemId_.getItemType() == 0) {
    result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::internalError, "MxfMpegVideoLookup::addSamples", __LINE__,
                              "the clip has no essence element to write into");
    return false;
  }
  SizeAndOffReq req = reserveRequest(request);
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  essenceTracker_.notifyAdd(request);
  {
    // What the GOP shows goes into the descriptor set, which a flush on
    // another thread lays out and writes under the object's lock.
    VexmarPosix::ScopeLock<MxfLookupMovie::Lock> hold(clip_->getOwnerMovie().getLok());
    learnGop(request.info.getEncoding(), request.sample);
  }
  setNumSamples(request.sample + request.count);
  SampleInfo info = request.info;
  info.setSize(static_cast<unsigned>(req.result.size));
  sample.set(request.count, request.sample, req.result.offset, info, 0, false);
  sample.dataSample = request.sample;
  return true;
}

// ---- coding label ----

void MxfMpegVideoLookup::resetCodingType(SequenceCodingType coding, MxfMpegDescNode* desc) const {
  nonConst()->setSequenceCoding(coding);
  if (!desc) desc = getMpegDesc();
  if (!desc) return;
  MxfTypes::KnownLabel const imx = getImxCodingType();
  if (imx != MxfTypes::KnownLabel(0)) {
    desc->setPictEsCoding(imx);
    return;
  }
  MxfMpegEsCoding::GopStructure const gop =
      coding == sequenceLongGop ? MxfMpegEsCoding::gopLong : MxfMpegEsCoding::gopIFrameOnly;
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  MxfMpegEsCoding::LevelAndProfile lp =
      MxfMpegEsCoding::toMxfLevelAndProfile(track.get(MediaPropertyEnum::levelAndProfile).value());
  if (lp == static_cast<MxfMpegEsCoding::LevelAndProfile>(~0u))
    lp = MxfMpegEsCoding::toMxfLevelAndProfile(calcMpegLevelAndProfile(
        track.getWidth(), track.getHeight(), clip_->getChroma(), clip_->getBitrate(), track.getVideoRate(), true));
  desc->setPictEsCoding(MxfMpegEsCoding(lp, gop));
  if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, coding == sequenceLongGop, false);
}

void MxfMpegVideoLookup::resetCodingType(MxfMpegDescNode* desc) const {
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  bool const longGop = track.get(MediaPropertyEnum::pPictCount).value() != 0 ||
                       track.get(MediaPropertyEnum::bPictCount).value() != 0;
  resetCodingType(longGop ? sequenceLongGop : sequenceIntra, desc);
}

MxfTypes::KnownLabel MxfMpegVideoLookup::getImxCodingType() const {
  using namespace mxfmpeglookup_detail;
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  unsigned const height = track.getHeight(), bitrate = clip_->getBitrate();
  if (track.getWidth() != 720 || height < 512 || height > 608) return MxfTypes::KnownLabel(0);
  if (bitrate < 25000000 || bitrate > 55000000) return MxfTypes::KnownLabel(0);
  if (track.get(MediaPropertyEnum::bPictCount).value() != 0 || track.get(MediaPropertyEnum::pPictCount).value() != 0)
    return MxfTypes::KnownLabel(0);
  MediaVideoRate const rate = clip_->getOwnerMovie().getVideoRate();
  for (ImxRow const& row : kImxRows)
    if (row.rate == rate && row.height == height)
      return bitrate <= 30000000 ? row.upTo30 : bitrate > 40000000 ? row.above40 : row.otherwise;
  return MxfTypes::KnownLabel(0);
}

// ---- small operations ----

void MxfMpegVideoLookup::setMaxB(unsigned n) const {
  clip_->getOwnerTrack().setProperty(MediaPropertyList::BPictCountProp(n));
}

void MxfMpegVideoLookup::setMaxGop(unsigned n) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setMaxGop(static_cast<unsigned short>(n & 0xFFFF));
}

void MxfMpegVideoLookup::setConstantB(bool b) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setConstantB(b);
}

void MxfMpegVideoLookup::setConstantGop(bool b) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setConstantGop(b);
}

MxfMpegDescNode* MxfMpegVideoLookup::getMpegDesc() const { return dynamic_cast<MxfMpegDescNode*>(clip_->getMxfDesc()); }

OpResult MxfMpegVideoLookup::createComplete() { return setDecodeBitrate(); }

void MxfMpegVideoLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }

OpResult MxfMpegVideoLookup::updateParam() const { return updateKlv(*clip_); }
