// The MPEG-4 visual lookup: binding to its element, the intra/long-GOP
// decision after a file is assembled, the read path with its anchor walk,
// the record path that learns the group structure, the VOP parser of
// essence scans, and the descriptor of a new file (proxy CDCI or MPEG).
#include "mxf/lookups/mxfmpeg4lookup.h"

#include <algorithm>

#include "codecs/mpeg4/mpeg4parse.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "media/mediacoreerror.h"
#include "mediaclipparam.h"
#include "mediaproperty.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/klv/smptetypes.h"
#include "streams/bitparse.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"

namespace mxfmpeg4lookup_detail {

using M = MxfTypes;

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;
// Signal standard "progressive 525/625" and frame layout "full frame".
constexpr unsigned kSignalProgressive = 2;
constexpr unsigned char kFullFrame = 0;
// Descriptor items the proxy form leaves out: vertical subsampling and
// color siting.
constexpr unsigned kTagVerticalSubsampling = 0x3308;
constexpr unsigned kTagColorSiting = 0x3303;
// Octet 7 of a label: its version.
constexpr unsigned kVersionOctet = 7;

OpResult warning(int code, char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, function, line);
}

// The picture's aspect ratio from its size: CIF-wide pictures are shown
// 16:9, a missing dimension gives 1:1, the rest their own ratio.
M::Rational aspectOf(unsigned width, unsigned height) {
  if (width == 352 && (height == 240 || height == 288)) return M::Rational(16, 9);
  if (width == 0 || height == 0) return M::Rational(1, 1);
  return M::Rational(static_cast<int>(width), static_cast<int>(height)).reduce();
}

// The VOP types of the index: I (0) or P (2) are anchors.
bool isAnchorFlags(unsigned flags) {
  unsigned const type = M::getFrameType(flags);
  return type == 0 || type == 2;
}

}  // namespace mxfmpeg4lookup_detail

MxfMpeg4VideoLookup::MxfMpeg4VideoLookup(MxfClipDesc& clip)
    : MxfMediaLookup(clip), parseAnchor(*this, &MxfMpeg4VideoLookup::parseFrame) {}

MxfMpeg4VideoLookup::MxfMpeg4VideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label), parseAnchor(*this, &MxfMpeg4VideoLookup::parseFrame) {
  if (MxfPartPackNode* part = desc.getThisPartition()) {
    containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMap);
    if (!containerEntry_) containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMapV1);
  }
}

MxfMpeg4VideoLookup::~MxfMpeg4VideoLookup() {}

int MxfMpeg4VideoLookup::setParams(MediaPropertyList const& properties) {
  int n = 0;
  for (unsigned i = 0; i < properties.getPropertyCount(); ++i)
    if (MediaProperty const* p = properties.get(i))
      if (p->getName() == MediaPropertyEnum::propLevelAndProfile) ++n;
  return n;
}

// ---- binding ----

OpResult MxfMpeg4VideoLookup::init() {
  using namespace mxfmpeg4lookup_detail;
  if (!ok_) return warning(1, "init", __LINE__);
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer: the element is registered with the media object, and a
    // new clip starts long-GOP.
    elemIdInfo_ = clip_->registerId(MxfTypes::gcPictureItem, MxfTypes::EssenceElemType(0x06),
                                    MxfTypes::EssenceElemType(0x05));
    if (hasMxfStyle(mxfStyleAs02)) clip_->forceFrameWrap();
    setSequenceCoding(sequenceLongGop);
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  if (!bindReadElement(*ix, MxfTypes::alwaysVbe, MxfTypes::picEsElem)) return warning(2, "init", __LINE__);
  ix->setParser(elemId_, parseAnchor);
  setReadSummary(*ix);
  return OpResult();
}

// ---- intra or long GOP ----

bool MxfMpeg4VideoLookup::assemblyDone() {
  using namespace mxfmpeg4lookup_detail;
  MxfIndexer* ix = getIndex();
  MxfYcDescNode* desc = dynamic_cast<MxfYcDescNode*>(clip_->getMxfDesc());
  if (!ix || !desc) return true;
  setSequenceCoding(sequenceIntra);

  // The first group: its longest P run and longest B run. An edit unit the
  // index does not know is passed over.
  GopSurvey const g = surveyFirstGop(*ix, false);
  if (!g.longGop()) return true;

  setSequenceCoding(sequenceLongGop);
  publishGopCounts(g);
  unsigned const maxP = g.maxP, maxB = g.maxB;
  if (klvDebug.on(kKlvErrors)) {
    AutoPtr<char> where = desc->getAtomPath();
    char const* path = clip_->getOwnerMovie().getPath(nullptr);
    debugMsg("%s:%s MPEG-4 picture coding UL=%s; P/B=%d/%d\n", path ? path : "", where.get(),
             MediaNames::get(getSequenceCoding()), static_cast<int>(maxP), static_cast<int>(maxB));
  }
  return true;
}

// ---- read ----

bool MxfMpeg4VideoLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                         OpResult& result) const {
  using namespace mxfmpeg4lookup_detail;
  result = OpResult();
  if (!ok_) return false;
  MxfIndexer* ix = getIndex();
  if (!ix) return false;
  if (!essenceAvailable(request)) return false;
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample), request.count, 0, 0, 0,
                    false);

  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  if (!ix->findLokd(req, readKl)) return false;
  SizeAndOff const& r = req.result;
  sample.set(1, static_cast<unsigned long long>(request.sample), r.offset, static_cast<unsigned>(r.size), 0, false);
  sample.tcAvail = ix->hasTimecodeItem();
  if (sample.tcAvail && r.timecode.isValid()) sample.timecode = getMediaTc(r.timecode, clip_->getMediaRate());
  sample.info.setEncoding(mxfIndexFlagsToSct(r.flags));
  sample.dataSample = static_cast<unsigned long long>(request.sample);
  if (r.size == 0) return false;

  // A VOP's anchor is the nearest anchor VOP before it; where the index
  // does not know an earlier edit unit, the VOP stays its own anchor.
  if (getSequenceCoding() == sequenceLongGop) {
    for (unsigned long long eu = r.eu; eu-- > 0;) {
      SizeAndOffReq back(request.agent, elemId_, eu, 1, 0, 0, 0, false);
      if (!ix->findLokd(back, false)) break;
      if (isAnchorFlags(back.result.flags)) {
        sample.dataSample = eu;
        break;
      }
    }
  }
  return true;
}

// ---- record ----

SizeAndOffReq MxfMpeg4VideoLookup::reserveRequest(MediaRecordReq const& request) const {
  SampleInfo const& info = request.info;
  // The reference type as the recorder gave it: an I-VOP is random access
  // only when the recorder says so (0 does not).
  unsigned char const flags = sctToMxfIndexFlags(info.getEncoding(), info.refType);
  SizeAndOffReq req(MediaAgent(), elemId_, request.sample, request.count, static_cast<int>(info.getSize()),
                    request.byteOffset, flags, request.hasByteOffset);
  SizeAndOff& r = req.result;
  // No display or temporal offset is passed: MPEG-4 visual has no B-VOP
  // pyramids, so the coding types alone give the display order (each
  // anchor is shown after the B-VOPs stored behind it), which the index
  // works out. A source's own offsets may leave a hole where a cut took a
  // B-VOP, which an index cannot hold.
  r.anchorEu = request.sample;
  if (request.timecode.isValid()) r.timecode = getMxfTimecode(request.timecode);
  return req;
}

unsigned MxfMpeg4VideoLookup::learnGov(SampleCodingType type) {
  bool const intra = getSequenceCoding() == sequenceIntra;
  // A B run ends at the next anchor; its longest length is recorded once,
  // from the second run on (the first may be cut short). The anchor that
  // closes a run lies just before the run.
  auto closeBRun = [this]() -> unsigned {
    unsigned const run = bRunCount.getCount();
    if (bRunCount.cycle() > 1 && !bRunCount.isMaxRecorded()) setMaxB(bRunCount.getMax(true));
    return run + 1;
  };
  switch (type) {
    case codingB:
      if (intra) resetCodingType(sequenceLongGop, nullptr);
      gopCount++;
      bRunCount++;
      return bRunCount.getCount();
    case codingP:
      if (intra) resetCodingType(sequenceLongGop, nullptr);
      gopCount++;
      pCount++;
      return closeBRun();
    case codingI: {
      // An I-VOP closes the group it ends.
      gopCount++;
      pCount.cycle();
      unsigned const back = closeBRun();
      if (gopCount.cycle() > 1) {
        if (!gopCount.isMaxRecorded()) setMaxGov(gopCount.getMax(true));
        bool const constant = gopCount.isConstant() && pCount.isConstant();
        if (constant != constantGov) {
          constantGov = constant;
          setConstantGov(constant);
        }
      }
      return back;
    }
    default:
      return 0;
  }
}

void MxfMpeg4VideoLookup::takeStreamHeaders(std::vector<unsigned char> bytes) { headers = std::move(bytes); }

bool MxfMpeg4VideoLookup::takeLeadingBytes(MediaSampleInMovie const& sample, std::vector<unsigned char>& bytes) {
  {
    std::lock_guard<std::mutex> hold(headedLock);
    if (headed.erase(sample.sample) == 0) return false;
  }
  bytes = headers;
  return !bytes.empty();
}

bool MxfMpeg4VideoLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  result = OpResult();
  // A stream starts at an I-VOP: the P- and B-VOPs before the first one
  // have nothing to be decoded from, and the index could not place them.
  SampleCodingType const type = request.info.getEncoding();
  if (!recorded && (type == codingP || type == codingB)) {
    FormatStr text("%s: MPEG-4 visual track %u: the first VOP recorded (sample %llu) is a %s-VOP; a stream in MXF "
                   "starts at an I-VOP",
                   clip_->getOwnerMovie().getPath(nullptr), clip_->getOwnerTrack().indexOf(),
                   static_cast<unsigned long long>(request.sample), type == codingP ? "P" : "B");
    result = mxfLookupNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "addSamples", __LINE__,
                           text.get());
    return false;
  }
  if (clip_->getContainer() == containmentEmbedded && elemId_.getItemType() == 0) {
    result = mxfRecordRefusal(clip_, MediaCoreOpSubsystem::internalError, "MxfMpeg4VideoLookup::addSamples", __LINE__,
                              "the clip has no essence element to write into");
    return false;
  }
  // An MXF stream has no place for a decoder configuration: each I-VOP of
  // a source that kept its headers apart carries them, so that a decoder
  // may start at any of them. A write by reference takes the bytes as
  // they lie and gets none.
  MediaRecordReq grown = request;
  bool const lead = request.count == 1 && request.info.getEncoding() == codingI && !request.hasByteOffset &&
                    !headers.empty();
  if (lead) grown.info.setSize(request.info.getSize() + static_cast<unsigned>(headers.size()));
  SizeAndOffReq req = reserveRequest(grown);
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  recorded = true;
  if (lead) {
    std::lock_guard<std::mutex> hold(headedLock);
    headed.insert(request.sample);
  }
  essenceTracker_.notifyAdd(request);
  unsigned back = 0;
  {
    // What the GOV shows goes into the descriptor set, which a flush on
    // another thread lays out and writes under the object's lock.
    VexmarPosix::ScopeLock<MxfLookupMovie::Lock> hold(clip_->getOwnerMovie().getLok());
    back = learnGov(request.info.getEncoding());
  }
  setNumSamples(request.sample + request.count);
  SampleInfo info = request.info;
  info.setSize(static_cast<unsigned>(req.result.size));
  sample.set(request.count, request.sample, req.result.offset, info, 0, false);
  // The first VOP has no earlier anchor and is its own.
  sample.dataSample = request.sample >= back ? request.sample - back : request.sample;
  return true;
}

// ---- the scan's parser ----

MxfTypes::ParsedValues MxfMpeg4VideoLookup::parseFrame(MxfTypes::ElemParse& parse) {
  using namespace Mpeg4Parse;
  if (!parse.buf) return MxfTypes::parsedNothing;
  if (!bitParser.get() || !vos.get() || !gov.get()) {
    bitParser = AutoPtr<BitChunkParser>(new (std::nothrow) BitChunkParser());
    vos = AutoPtr<VisualObjectSequence>(new (std::nothrow) VisualObjectSequence());
    gov = AutoPtr<GroupOfVop>(new (std::nothrow) GroupOfVop());
    if (!bitParser.get() || !vos.get() || !gov.get()) {
      bitParser = AutoPtr<BitChunkParser>();
      vos = AutoPtr<VisualObjectSequence>();
      gov = AutoPtr<GroupOfVop>();
      return MxfTypes::parsedNothing;
    }
  }
  BitChunkParser& p = *bitParser;
  // Only the bytes of this element's value: the window may hold the next
  // item too.
  simpleSgl_s segment;
  segment.start = parse.buf->ptrBegin();
  segment.length = std::min<unsigned long long>(parse.buf->nOccupied(), parse.bytes);
  p.setList(1, &segment);

  // Every start code found moves the parser past it, so the loop ends with
  // the input.
  bool vop = false;
  while (!vop) {
    Mp4StartCodeVal const code = nextStartCode(p);
    if (code == scvNone) break;
    if (code == scvVop) {
      vop = vos->videoObjectLayer().isPresent();
    } else if (code == scvVisualObjectSequence) {
      vos->decode(p);
    } else if (code == scvVisualObjectSequenceEnd) {
      vos->reset();
    } else if (code == scvVisualObject) {
      // The visual object reads its own start code.
      if (p.pushBackBytes(4)) vos->visual_object.decode(p);
    } else if (code <= scvVideoObjectLast) {
      unsigned const whole = video_object_start_code + static_cast<unsigned>(code);
      if (whole <= video_object_start_code_last) {
        vos->videoObjectLayer().decode(p, vos->visual_object.visual_object_verid.get());
      } else {
        vos->visual_object.visual_object_start_code.reset();
        invalidateParser(p);
      }
    } else if (code == scvGroupOfVop) {
      gov->decode(p);
    }
  }
  SampleCodingType type = codingUnknown;
  if (vop) {
    VideoObjectPlane plane;
    plane.decode(p, VideoObjectLayer(vos->videoObjectLayer()));
    switch (plane.vop_coding_type.get()) {
      case vopI: type = codingI; break;
      case vopP: type = codingP; break;
      case vopB: type = codingB; break;
      default: break;
    }
  }
  // Nothing of the parser's may point at the caller's buffer after the call.
  p.setList(0, nullptr);
  if (type == codingUnknown) return MxfTypes::parsedNothing;
  // Hints: every I-VOP is random access, every B-VOP a reference.
  parse.flags = MxfTypes::IndexEntryFlags(sctToMxfIndexFlags(type, 0x0E));
  return MxfTypes::parsedFlags;
}

// ---- coding label ----

void MxfMpeg4VideoLookup::resetCodingType(SequenceCodingType coding, MxfYcDescNode* desc) const {
  nonConst()->setSequenceCoding(coding);
  // The index describes the order of the VOPs whatever the descriptor's
  // form: long-GOP VOPs are stored out of display order.
  if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, coding == sequenceLongGop, false);
  if (!desc) desc = getMpegDesc();
  if (!desc) return;
  // One fixed label whatever the essence: Advanced Real-time Simple, L4.
  desc->setPictEsCoding(MxfMpegEsCoding(MxfMpegEsCoding::Mpeg4Profile(2), MxfMpegEsCoding::Mpeg4Level(4)));
}

void MxfMpeg4VideoLookup::resetCodingType(MxfYcDescNode* desc) const {
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  bool const longGop = track.get(MediaPropertyEnum::pPictCount).value() != 0 ||
                       track.get(MediaPropertyEnum::bPictCount).value() != 0;
  resetCodingType(longGop ? sequenceLongGop : sequenceIntra, desc);
}

// ---- small operations ----

void MxfMpeg4VideoLookup::setMaxB(unsigned n) const {
  // The media object's count, not the track's.
  clip_->getOwnerMovie().setProperty(MediaPropertyList::BPictCountProp(n)).discard();
}

void MxfMpeg4VideoLookup::setMaxGov(unsigned n) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setMaxGop(static_cast<unsigned short>(n & 0xFFFF));
}

void MxfMpeg4VideoLookup::setConstantGov(bool b) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setConstantGop(b);
}

void MxfMpeg4VideoLookup::setConstantB(bool b) const {
  if (MxfMpegDescNode* desc = getMpegDesc()) desc->setConstantB(b);
}

MxfMpegDescNode* MxfMpeg4VideoLookup::getMpegDesc() const {
  return dynamic_cast<MxfMpegDescNode*>(clip_->getMxfDesc());
}

OpResult MxfMpeg4VideoLookup::createComplete() { return setDecodeBitrate(); }

OpResult MxfMpeg4VideoLookup::updateParam() const { return updateKlv(*clip_); }

// ---- descriptor of a new file ----

OpResult MxfMpeg4VideoLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfmpeg4lookup_detail;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfTimeTrackNode* track = set.track;
  if (!track) return warning(1, "createKlv", __LINE__);
  if (set.clips.size()) set.clips[0]->setDataDef(M::pictEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::pictEssenceTrack);

  // The element is registered once, by the lookup's own clip.
  if (&clip == clip_) {
    MxfIndexer* indexer = getIndex();
    if (!indexer || !elemIdInfo_) return warning(1, "createKlv", __LINE__);
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    init.affinity = M::alwaysVbe;
    init.indexed = true;
    init.bitrate = clip.getBitrate();
    init.size = clip.getMaxBitsPerSample() / 8;
    init.label = M::picEsElem;
    if (!indexer->addElem(init, false)) return warning(2, "createKlv", __LINE__);
    if (!indexer->getElemInfo(elemId_)) return warning(1, "createKlv", __LINE__);
  }
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));

  MxfMpegMap::Constraint const wrapping =
      elemIdInfo_ && elemIdInfo_->isClipWrap() ? MxfMpegMap::clipWrapped : MxfMpegMap::frameWrapped;
  MxfMpegEsMap label(wrapping, 1);
  MediaTrackDesc const& trackDesc = clip.getOwnerTrack();
  unsigned const width = trackDesc.getWidth(), height = trackDesc.getHeight();

  bool const proxy = mogXdcamProxy.on();
  MxfYcDescNode* desc = nullptr;
  if (proxy) {
    label.setOctet(kVersionOctet, 1);
    desc = new MxfYcDescNode(set.getDescParent());
    desc->setVideoLineMap(21, 584);
  } else {
    MxfMpegDescNode* mpeg = new MxfMpegDescNode(set.getDescParent());
    if (clip.getBitrate() != 0) mpeg->setBitRate(clip.getBitrate());
    mpeg->setSignalStd(M::SignalStd(kSignalProgressive));
    mpeg->setDpyHeight(static_cast<int>(height));
    mpeg->setDpyWidth(width);
    mpeg->setYcSwap(false);
    mpeg->setPaddingBits(0);
    mpeg->setBlackLevel(16);
    mpeg->setWhiteLevel(235);
    mpeg->setColorRange(225);
    desc = mpeg;
  }
  desc->setAspectRatio(aspectOf(width, height));
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  desc->setSampleRate(track->getEditRate());
  desc->setEsContainer(label);
  desc->setFrameLayout(kFullFrame);
  desc->setStoredHeight(height);
  desc->setStoredWidth(width);
  desc->setDepth(8);
  resetCodingType(desc);
  clip.setChromaKlv(*desc, M::ChromaSiting(255));
  if (proxy) {
    desc->removeTag(kTagVerticalSubsampling);
    desc->removeTag(kTagColorSiting);
  }
  clip.setMxfDesc(desc);
  return OpResult();
}

OpResult MxfMpeg4VideoLookup::updateKlv(MxfClipDesc& clip) const {
  using namespace mxfmpeg4lookup_detail;
  if (MxfMpegDescNode* desc = dynamic_cast<MxfMpegDescNode*>(clip.getMxfDesc())) {
    MediaTrackDesc const& track = clip.getOwnerTrack();
    unsigned const width = track.getWidth(), height = track.getHeight();
    desc->setBitRate(clip.getBitrate());
    desc->setSignalStd(M::SignalStd(kSignalProgressive));
    desc->setFrameLayout(kFullFrame);
    desc->setDpyHeight(static_cast<int>(height));
    desc->setDpyWidth(width);
    desc->setStoredHeight(height);
    desc->setStoredWidth(width);
    desc->setBitRate(clip.getBitrate());
    resetCodingType(desc);
    clip.setChromaKlv(*desc, M::ChromaSiting(255));
  }
  // Both descriptors follow the parameters: the own clip's too.
  if (&clip != clip_ && clip_) return updateKlv(*clip_);
  return OpResult();
}
