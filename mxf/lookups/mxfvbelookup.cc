// The variable-size essence lookup base: binding to its element, the first
// GOP survey after assembly, the read path with its memory of display and
// temporal offsets, the record path that numbers edit units itself and
// learns the GOP structure, and the header metadata of a new track.
#include "mxf/lookups/mxfvbelookup.h"

#include <algorithm>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"

namespace mxfvbelookup_detail {

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;
// Index entry flags: a random-access picture; a B picture that is
// referenced by others.
constexpr unsigned kRandomAccess = 0x80;
constexpr unsigned kReferencedB = 0x04;
// Reference types of an I picture: a random-access point, or one that
// needs pictures before it.
constexpr unsigned char kRefClosedI = 14;
constexpr unsigned char kRefOpenI = 10;
constexpr unsigned char kRefReferencedB = 2;

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

// The first sub-descriptor of the descriptor that is an AVC one.
MxfAvcSubDescNode* avcSubDescOf(MxfFileDescNode* desc) {
  for (unsigned i = 0; desc && i < desc->getSubDescCount(); ++i)
    if (MxfAvcSubDescNode* avc = dynamic_cast<MxfAvcSubDescNode*>(desc->getSubDesc(i))) return avc;
  return nullptr;
}

}  // namespace mxfvbelookup_detail

MxfVbeLookup::MxfVbeLookup(MxfClipDesc& clip) : MxfMediaLookup(clip), offsets(32) {}

MxfVbeLookup::MxfVbeLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label), offsets(32) {}

MxfVbeLookup::~MxfVbeLookup() {}

int MxfVbeLookup::setParams(MediaPropertyList const&) { return 0; }

// ---- binding ----

OpResult MxfVbeLookup::init() {
  using mxfvbelookup_detail::warning;
  if (!ok_) return warning(1, "init", __LINE__);
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer: the element is registered with the media object.
    elemIdInfo_ = clip_->registerId(getGcItemType(), getClipWrapType(), getFrameWrapType());
    if (hasMxfStyle(mxfStyleAs02)) clip_->forceFrameWrap();
    setSequenceCoding(getDefaultSeqCoding());
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  if (!bindReadElement(*ix, MxfTypes::alwaysVbe, getElemType())) return warning(2, "init", __LINE__);
  ix->setElemReordered(elemId_, true, bFrameMayBeAnchor());
  setReadSummary(*ix);
  return OpResult();
}

// ---- the first GOP ----

bool MxfVbeLookup::assemblyDone() {
  using namespace mxfvbelookup_detail;
  MxfIndexer* ix = getIndex();
  if (!ix || !dynamic_cast<MxfYcDescNode*>(clip_->getMxfDesc())) return true;
  MxfLookupTrack& track = clip_->getOwnerTrack();
  setSequenceCoding(sequenceIntra);

  // The longest B run, the P pictures since the I picture (B pictures do
  // not end that run), and the largest temporal offset, up to the I
  // picture that follows P or B pictures.
  GopSurvey const g = surveyFirstGop(*ix, false);
  unsigned const maxP = g.maxP, maxB = g.maxB;
  int const maxTemporal = g.maxTemporal;

  if (maxP + maxB != 0) {
    setSequenceCoding(sequenceLongGop);
    publishGopCounts(g);
    if (klvDebug.on(kKlvErrors)) {
      AutoPtr<char> where = clip_->getMxfDesc()->getAtomPath();
      char const* path = clip_->getOwnerMovie().getPath(nullptr);
      debugMsg("%s:%s MPEG-4 picture coding UL=%s; P/B=%d/%d\n", path ? path : "", where.get() ? where.get() : "",
               MediaNames::get(getSequenceCoding()), static_cast<int>(maxP), static_cast<int>(maxB));
    }
  }

  if (maxTemporal > 0 && static_cast<unsigned>(maxTemporal) > track.get(MediaPropertyEnum::decodeDelay).value()) {
    if (UserDataSet* user = track.getUserData(true))
      user->setAttributes(KnownKey(UserDataEnum::decodeDelayKeyKind), UserDataEnum::softAttribute);
    track.setProperty(MediaPropertyList::DecodeDelayProp(static_cast<unsigned>(maxTemporal)));
    // Answers cached with the old delay are stale.
    ix->invalidateLookupCache();
  }
  return true;
}

// ---- read ----

bool MxfVbeLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                  OpResult& result) const {
  using namespace mxfvbelookup_detail;
  result = OpResult();
  MxfIndexer* ix = getIndex();
  if (!ok_ || !ix) return false;
  if (request.sample < 0) return false;
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample), request.count, 0, 0, 0,
                    false);
  if (!essenceAvailable(request)) return false;
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  unsigned const trackDelay = track.get(MediaPropertyEnum::decodeDelay).value();
  req.decodeDelay = trackDelay;

  // The audio of a frame-wrapped stream is stored one video frame's worth
  // per edit unit: the sample names the frame it falls in.
  unsigned const ticks = clip_->getTicksPerSample(), rate = clip_->getSampleRate();
  if (ix->getWrapType() == MxfTypes::frameWrap && ticks > 1 && rate > 0 && track.getType() == dataTypeAudio) {
    if (request.hasFrameNumber()) {
      req.result.eu = static_cast<unsigned long long>(request.getFrameNumber());
    } else {
      FixedPoint<16u> const frame =
          FixedPoint<16u>(static_cast<unsigned long long>(request.sample)) * ticks / rate *
          clip_->getOwnerMovie().getRealVideoRate();
      req.result.eu = frame.rawValue() > 0 ? frame.uint64Value() : 0;
    }
  }
  unsigned long long const eu = req.result.eu;
  unsigned const slot = static_cast<unsigned>(eu);

  // A picture answer places the edit units it counts; sound keeps the
  // samples asked for, which its edit unit holds.
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  unsigned count = track.getType() == dataTypeAudio ? request.count : ix->answerUnits(eu, request.count);
  req.result.count = count;
  if (!ix->findLokd(req, readKl)) return req.result.size < 0 && readKl ? unreadableElement(result, __LINE__) : false;
  SizeAndOff const& r = req.result;

  if (count == 0 && r.size > 0) count = 1;
  else if (count != 0 && r.size == 0) count = 0;
  sample.set(count, static_cast<unsigned long long>(request.sample), r.offset,
             r.size > 0 ? static_cast<unsigned>(r.size) : 0u, 0, false);
  sample.dataSample = r.anchorEu;
  sample.info.setEncoding(mxfIndexFlagsToSct(r.flags));
  // After set, which clears the flag.
  sample.tcAvail = ix->hasTimecodeItem();
  if (sample.tcAvail && r.timecode.isValid()) sample.timecode = getMediaTc(r.timecode, clip_->getMediaRate());

  int const delay = request.adjustedOffsets ? static_cast<int>(trackDelay) : 0;
  auto learn = [this](unsigned at, SizeAndOff const& a) {
    if (a.displayKnown) offsets.setDisplayOffset(at, a.displayOffset);
    if (a.temporalKnown) offsets.setTemporalOffset(at, a.temporalOffset);
  };
  learn(slot, r);
  if (!offsets.hasKnownTemporalOffset(slot, delay)) {
    // The pictures stored before this one say where it is shown.
    unsigned long long before = eu;
    for (unsigned i = 0; i <= trackDelay && before > 0; ++i) {
      SizeAndOffReq back(request.agent, elemId_, --before, request.count, 0, 0, 0, false);
      back.decodeDelay = trackDelay;
      if (!ix->findLokd(back, false)) break;
      learn(static_cast<unsigned>(before), back.result);
      if (offsets.hasKnownTemporalOffset(slot, delay)) break;
    }
  }
  if (offsets.hasKnownDisplayOffset(slot, delay)) sample.info.setDisplayOffset(offsets.getDisplayOffset(slot, delay));
  if (offsets.hasKnownTemporalOffset(slot, delay))
    sample.info.setTemporalOffset(offsets.getTemporalOffset(slot, delay));
  sample.info.adjustAnchorStatus(delay == 0 ? static_cast<int>(trackDelay) : 0);

  switch (MxfTypes::getFrameType(r.flags)) {
    case 3:
      if (r.flags & kReferencedB) sample.info.setRefType(sample.info.getRefType() | kRefReferencedB);
      break;
    case 0:
      sample.info.setRefType((r.flags & kRandomAccess) ? kRefClosedI : kRefOpenI);
      break;
    default:
      break;
  }
  if (r.size <= 0 && r.count != 0) return unreadableElement(result, __LINE__);
  return true;
}

// ---- record ----

bool MxfVbeLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  if (clip_->getContainer() == containmentEmbedded && elemId_.getItemType() == 0) {
    result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::internalError, "MxfVbeLookup::addSamples", __LINE__,
                              "the clip has no essence element to write into");
    return false;
  }
  SampleInfo const& info = request.info;
  unsigned const flags = isMpeg(clip_->getEncoding()) ? sctToMxfIndexFlags(info.getEncoding(), info.getRefType()) : 0;
  // The edit unit is the next one of this element, whatever sample number
  // the request names.
  SizeAndOffReq req(MediaAgent(), elemId_, nextEu++, 1, static_cast<int>(info.getSize()), request.byteOffset, flags,
                    request.hasByteOffset);
  SizeAndOff& r = req.result;
  if (request.timecode.isValid()) r.timecode = getMxfTimecode(request.timecode);
  if (info.hasDisplayOffset()) {
    r.displayOffset = static_cast<int8_t>(info.getDisplayOffset());
    r.displayKnown = true;
  }
  if (info.hasTemporalOffset()) {
    r.temporalOffset = static_cast<int8_t>(info.getTemporalOffset());
    r.temporalKnown = true;
  }
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  essenceTracker_.notifyAdd(request);

  // The distance back to the anchor picture stored before this one.
  unsigned long long d = 0;
  if (getSequenceCoding() == sequenceLongGop) {
    // A B run ends at the next anchor; its longest length is published
    // once, from the second run on (the first may be cut short).
    auto closeBRun = [this] {
      unsigned const run = bRunCount.getCount();
      if (bRunCount.cycle() >= 2 && !bRunCount.isMaxRecorded()) setMaxB(bRunCount.getMax(true));
      return run;
    };
    switch (info.getEncoding()) {
      case codingB:
        gopCount++;
        bRunCount++;
        d = bRunCount.getCount();
        break;
      case codingP:
        gopCount++;
        pCount++;
        d = closeBRun() + 1ull;
        break;
      case codingI: {
        gopCount++;
        pCount.cycle();
        d = closeBRun() + 1ull;
        if (gopCount.cycle() >= 2) {
          if (!gopCount.isMaxRecorded()) setMaxGop(gopCount.getMax(true));
          bool const constant = gopCount.isConstant() && pCount.isConstant();
          if (constant != constantGop) {
            constantGop = constant;
            setConstantGop(constant);
          }
        }
        break;
      }
      default:
        break;
    }
  }

  setNumSamples(request.sample + request.count);
  SampleInfo placed = info;
  placed.setSize(r.size > 0 ? static_cast<unsigned>(r.size) : 0u);
  sample.set(request.count, request.sample, r.offset, placed, 0, false);
  // Pictures before the first anchor have none earlier: their own.
  sample.dataSample = request.sample >= d ? request.sample - d : request.sample;
  return true;
}

// ---- header metadata ----

OpResult MxfVbeLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using mxfvbelookup_detail::warning;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  if (!set.track) return warning(1, "createKlv", __LINE__);
  if (set.clips.size()) set.clips[0]->setDataDef(getDataRef());
  if (set.sequence) set.sequence->setDataDef(getDataRef());

  // The element is registered once, by the lookup's own clip.
  if (&clip == clip_) {
    MxfIndexer* ix = getIndex();
    if (!ix || !elemIdInfo_) return warning(1, "createKlv", __LINE__);
    elemId_ = elemIdInfo_->getId();
    MxfTypes::ElemInfoInit init(elemId_, offsetAnchor_);
    init.affinity = MxfTypes::alwaysVbe;
    init.indexed = true;
    init.bitrate = clip.getBitrate();
    init.size = clip.getMaxBitsPerSample() / 8;
    init.label = getElemType();
    if (hasMxfStyle(mxfStyleAs02)) ix->setWrapType(MxfTypes::frameWrap);
    if (!ix->addElem(init, false)) return warning(2, "createKlv", __LINE__);
    if (!ix->getElemInfo(elemId_)) return warning(1, "createKlv", __LINE__);
  }
  set.track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  clip.setMxfDesc(createDescNode(clip, set));
  return OpResult();
}

OpResult MxfVbeLookup::updateKlv(MxfClipDesc& clip) const {
  if (MxfPictDescNode* pict = dynamic_cast<MxfPictDescNode*>(clip.getMxfDesc())) {
    MxfLookupTrack const& track = clip.getOwnerTrack();
    unsigned const width = track.getWidth(), height = track.getHeight();
    pict->setDpyHeight(static_cast<int>(height));
    pict->setStoredHeight(height);
    pict->setDpyWidth(width);
    pict->setStoredWidth(width);
    if (MxfMpegDescNode* mpeg = dynamic_cast<MxfMpegDescNode*>(pict)) {
      mpeg->setBitRate(clip.getBitrate());
      clip.setChromaKlv(*mpeg, MxfTypes::ChromaSiting(255));
    } else if (MxfYcDescNode* cdci = dynamic_cast<MxfYcDescNode*>(pict)) {
      clip.setChromaKlv(*cdci, MxfTypes::ChromaSiting(255));
      if (MxfAvcSubDescNode* avc = mxfvbelookup_detail::avcSubDescOf(cdci)) {
        avc->setBitRate(clip.getBitrate());
        avc->setDecodeDelay(static_cast<unsigned char>(track.get(MediaPropertyEnum::decodeDelay).value() & 0xFF));
      }
    }
  }
  // Both descriptors follow the parameters: the own clip's too.
  if (&clip != clip_ && clip_) return updateKlv(*clip_);
  return OpResult();
}

OpResult MxfVbeLookup::createComplete() { return setDecodeBitrate(); }

OpResult MxfVbeLookup::updateParam() const { return updateKlv(*clip_); }

// ---- descriptor values ----

MxfMpegDescNode* MxfVbeLookup::getMpegDesc() const { return dynamic_cast<MxfMpegDescNode*>(clip_->getMxfDesc()); }

MxfAvcSubDescNode* MxfVbeLookup::getAvcSubDesc() const { return mxfvbelookup_detail::avcSubDescOf(clip_->getMxfDesc()); }

void MxfVbeLookup::setMaxB(unsigned n) const {
  clip_->getOwnerTrack().setProperty(MediaPropertyList::BPictCountProp(n));
}

void MxfVbeLookup::setMaxGop(unsigned n) const {
  unsigned short const gop = static_cast<unsigned short>(n & 0xFFFF);
  if (MxfMpegDescNode* mpeg = getMpegDesc()) mpeg->setMaxGop(gop);
  else if (MxfAvcSubDescNode* avc = getAvcSubDesc()) avc->setMaxGop(gop);
}

void MxfVbeLookup::setConstantGop(bool b) const {
  if (MxfMpegDescNode* mpeg = getMpegDesc()) mpeg->setConstantGop(b);
  else if (MxfAvcSubDescNode* avc = getAvcSubDesc()) avc->setConstantGop(b);
}

void MxfVbeLookup::setConstantB(bool b) const {
  if (MxfMpegDescNode* mpeg = getMpegDesc()) mpeg->setConstantB(b);
  else if (MxfAvcSubDescNode* avc = getAvcSubDesc()) avc->setConstantB(b);
}
