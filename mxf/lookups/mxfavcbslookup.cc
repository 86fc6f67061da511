// The AVC-Intra lookup: frames of one constant size whose 512-byte block of
// parameter sets is kept or left out per file by the lookup's buffer
// handler. Binding to the element and the frame size on read, the block the
// essence carries, the read and record paths, the summary handed over from
// outside, and the MPEG descriptor with the AVC-Intra coding label of a new
// track.
#include <cstring>

#include "codecs/avc/avcilibrary.h"
#include "codecs/avc/avcimodes.h"
#include "codecs/avc/avcsps.h"
#include "codecs/avc/nalunit.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mxf/lookups/mxfavclookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "streams/dynamicbcp.h"

namespace mxfavcbslookup_detail {

using M = MxfTypes;

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;
// The block of parameter sets in front of an AVC-Intra picture.
constexpr unsigned kSpsPpsBlock = 512;
// Class 50 up to this bit rate, class 100 above: only for a clip whose
// chroma and raster tell nothing.
constexpr unsigned kClass50MaxBitrate = 99999999;
// The access unit delimiter in front of the block; where the PPS starts in
// the block.
constexpr unsigned kDelimiter = 6;
constexpr unsigned kPpsInBlock = 250;

// Whether the bytes at p open a NAL unit of the type (four-byte start code).
bool opensNal(unsigned char const* p, unsigned type) {
  return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && (p[4] & 0x1F) == type;
}

// The class of the frames of an AVC-Intra mode: each frame size, with or
// without the block, belongs to the modes of one class.
bool classOfFrameSize(unsigned size, bool& class50) {
  for (P2AvciMode const& m : c_P2AvciModes)
    if (size != 0 && (m.naluSize() == size || m.naluSize_withSPS_PPS() == size)) {
      class50 = m.profile == profileHigh10;
      return true;
    }
  return false;
}

// What the SPS of each class says: profile, chroma format and the widths
// its pictures are coded at.
struct SpsClassRow {
  AvcParse::Profile_idc profile;
  AvcParse::Chroma_format_idc chroma;
  unsigned width720, width1080;
  bool class50;
};
constexpr SpsClassRow kSpsClasses[] = {
    {profileHigh10, chroma420Idc, 960, 1440, true},
    {profileHigh422, chroma422Idc, 1280, 1920, false},
};

// The class the SPS of a parameter-set block names; false when it names
// none (or cannot be read).
bool classOfSps(unsigned char const* block, bool& class50) {
  initSgl_t list(const_cast<unsigned char*>(block), kSpsPpsBlock);
  DynamicBcp bcp("avcisps", true);
  bcp.setList(1, &list);
  AvcParse::Nal_unit nal;
  AvcParse::Nal_unit::Payload payload;
  AvcParse::Seq_parameter_set_rbsp sps;
  bool read = AvcParse::nextStartCodePrefix(bcp, 1) != 0;
  if (read) nal.decode(bcp);
  read = read && nal.nal_unit_type.get() == AvcParse::nalSps && nal.getPayload(bcp, payload, 0, 0);
  if (read) sps.decode(payload);
  payload.reset(false);
  bcp.setList(0, nullptr);
  if (!read || !sps.isPresent()) return false;
  unsigned const width = (static_cast<unsigned>(sps.pic_width_in_mbs_minus1.get()) + 1) * 16;
  for (SpsClassRow const& r : kSpsClasses)
    if (sps.profile_idc.get() == r.profile && sps.chroma_format_idc.get() == r.chroma &&
        (width == r.width720 || width == r.width1080)) {
      class50 = r.class50;
      return true;
    }
  return false;
}

// The class of the essence: class 100 is 4:2:2 at full width, class 50
// is 4:2:0 stored 1440 or 960 wide (shown 1920 or 1280 wide, so a full
// width tells nothing). The chroma the clip carries came from the source's
// essence description; a stored width of class 50 tells the rest; the bit
// rate is the last witness, and a missing one (0) is none. False when
// nothing tells. Only for a clip whose essence tells nothing yet.
bool describedClass50(MxfClipDesc const& clip, unsigned width, bool& class50) {
  MediaChromaSample const chroma = clip.getChroma();
  if (chroma == chroma422 || chroma == chroma420) {
    class50 = chroma == chroma420;
    return true;
  }
  if (width == 1440 || width == 960) {
    class50 = true;
    return true;
  }
  if (clip.getBitrate() == 0) return false;
  class50 = clip.getBitrate() <= kClass50MaxBitrate;
  return true;
}

// The class the essence tells: its frame size and the SPS of the block it
// keeps, which must agree; without either, what the clip describes. The
// answer's text says why none is known.
bool avcIntraClass50(MxfClipDesc const& clip, unsigned width, unsigned frameSize, unsigned char const* block,
                     bool& class50, FormatStr& why) {
  bool bySize = false, bySps = false;
  bool const sized = classOfFrameSize(frameSize, bySize);
  bool const coded = block && classOfSps(block, bySps);
  if (sized && coded && bySize != bySps) {
    why.format("its %u-byte frames are of class %d, its parameter sets of class %d", frameSize, bySize ? 50 : 100,
               bySps ? 50 : 100);
    return false;
  }
  if (sized || coded) {
    class50 = sized ? bySize : bySps;
    return true;
  }
  if (describedClass50(clip, width, class50)) return true;
  why.cat("no frame size, parameter set, chroma, raster or bit rate tells it");
  return false;
}

OpResult note(OpResult::Type type, int code, char const* function, unsigned line) {
  return mxfLookupNote(type, code, function, line);
}

// The coding label's variant octet by video rate and scan.
struct VariantRow {
  MediaVideoRate rate;
  unsigned progressive, other;
};
constexpr VariantRow kVariants[] = {
    {videoRate25, 4, 2},
    {videoRate2997, 3, 1},
    {videoRate50, 9, 9},
    {videoRate5994, 8, 8},
};

unsigned variantOf(MediaVideoRate rate, bool progressive) {
  for (VariantRow const& r : kVariants)
    if (r.rate == rate) return progressive ? r.progressive : r.other;
  return 0;
}

}  // namespace mxfavcbslookup_detail

MxfAvcBsLookup::MxfAvcBsLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) { initBufHandler(); }

MxfAvcBsLookup::MxfAvcBsLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::avcBsMap);
  reading_ = true;
  initBufHandler();
}

MxfAvcBsLookup::~MxfAvcBsLookup() {}

void MxfAvcBsLookup::initBufHandler() {
  AvciBufHandler::AvciStyle const style = clip_->getOwnerMovie().getIntendedContainment() == containmentByRef
                                              ? AvciBufHandler::StyleByRef
                                              : AvciBufHandler::StyleEmbedded;
  bufHandler = AutoPtr<AvciBufHandler>(new AvciBufHandler(style, clip_->getVscan()));
  if (mxfPreserveSPS.get() != 0) bufHandler->setWritingStyle(AvciBufHandler::AddSpsPps);
}

AvciBufHandler* MxfAvcBsLookup::getAvciBufHandler() {
  if (reading_) learnEssenceBlock();
  return bufHandler.get();
}

// The first frame is placed and its first 518 bytes read: the delimiter,
// then the block when the frame size has one and the SPS and PPS stand
// where the block holds them. A frame not yet in the file is looked for
// again at the next question.
void MxfAvcBsLookup::learnEssenceBlock() {
  using namespace mxfavcbslookup_detail;
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(learnLock_);
  if (learnt_ || !ok_) return;
  MediaPlayReq const request(0, 1, MediaAgent(), false);
  MediaSampleInMovie place(MediaAgent(), clip_->getMediaId(), clip_->getOwnerTrack().indexOf(), clip_->indexOf(),
                           OsPathId(0));
  OpResult placed;
  bool const found = clip_->getMediaOffset(request, place, placed);
  placed.discard();
  if (!found) return;
  unsigned const size = place.chunks[0].size;
  if (place.numChunks != 1 || !AvciBufHandler::sampleHasSPS_PPS(size)) {
    learnt_ = true;
    return;
  }
  place.info.setSize(kDelimiter + kSpsPpsBlock);
  place.chunks[0].size = kDelimiter + kSpsPpsBlock;
  MediaIoBuf head;
  OpResult read = clip_->getOwnerMovie().vsRead(place, head);
  if (!read || head.size() != kDelimiter + kSpsPpsBlock) {
    read.discard();
    return;
  }
  learnt_ = true;
  unsigned char const* frame = head.getMem();
  unsigned char const* block = frame + kDelimiter;
  if (!opensNal(frame, AvcParse::nalAud) || !opensNal(block, AvcParse::nalSps) ||
      !opensNal(block + kPpsInBlock, AvcParse::nalPps))
    return;
  // The standard block of the frame size and scan, when the scan tells one.
  MediaVideoScanType const scan = clip_->getVscan();
  unsigned char const* standard = scan == scanInterlaced || scan == scanProgressive
                                      ? AvciDataLibrary::instance().getSPS_PPS_Data(scan, size)
                                      : nullptr;
  bufHandler->setEssenceBlock(block, standard && memcmp(standard + kDelimiter, block, kSpsPpsBlock) == 0);
}

// The dictionary names each class and variant of the coding, and a label of
// another version octet resolves to the same row when it is read.
bool MxfAvcBsLookup::isAvcIntra() const {
  auto const* pict = dynamic_cast<MxfPictDescNode const*>(clip_->getMxfDesc());
  if (!pict) return false;
  return isAvcIntraCoding(pict->getPictCoding());
}

// ---- binding ----

OpResult MxfAvcBsLookup::init() {
  using namespace mxfavcbslookup_detail;
  if (clip_->getOwnerTrack().getType() != dataTypeVideo) return note(OpResult::WarningType, 1, "init", __LINE__);
  if (!ok_) return note(OpResult::ErrorType, 1, "init", __LINE__);
  MxfIndexer* ix = getIndex();
  if (!ix) {
    elemIdInfo_ = clip_->registerId(M::gcPictureItem, M::EssenceElemType(6), M::EssenceElemType(5));
    return OpResult();
  }

  elemId_ = clip_->getMxfElemId();
  M::CbeAffinity affinity = M::alwaysCbe;
  M::ElemInfoXtra* elem = nullptr;
  M::EsWrapType const wrap = ix->getWrapType();
  if (wrap != M::externalWrap) {
    elem = ix->getElemInfo(elemId_);
    if (!elem) {
      ok_ = false;
      return note(OpResult::ErrorType, 1, "init", __LINE__);
    }
    elem->padded = elem->pad() && wrap == M::frameWrap;
    if (!elem->cbe) affinity = elem->affinity;
  }
  bool const avci = isAvcIntra();
  // AVC under a coding label other than AVC-Intra's may have predicted
  // pictures: a copy of it must go to a long-GOP writer, never to the
  // AVC-Intra one, which takes only frames of the class sizes.
  if (!avci) setSequenceCoding(sequenceLongGop);
  if (avci || ix->isAllCbe() || ix->isP2()) affinity = M::alwaysCbe;
  if (!ix->setElemProperties(affinity, elemId_, M::picEsElem, durationAnchor_)) {
    ok_ = false;
    return note(OpResult::ErrorType, 2, "init", __LINE__);
  }

  setReadSummary(*ix);

  if (affinity == M::alwaysCbe) {
    unsigned s = 0;
    if (wrap == M::frameWrap) {
      if (!elem) {
        unsigned position = 0;
        elem = ix->getElemInfo(elemId_, position);
      }
      if (elem && (avci || !elem->pad())) s = elem->size();
    } else {
      s = ix->getEditUnitSize();
    }
    if (s == 0) {
      ok_ = false;
      return note(OpResult::ErrorType, 2, "init", __LINE__);
    }
    // Another product's frames carry the block in the stored size; what is
    // reported leaves it out, as this library writes them.
    if (AvciBufHandler::sampleHasSPS_PPS(s) && !clip_->getOwnerMovie().isVexmarMovie()) s -= kSpsPpsBlock;
    MediaOffsetSummary::set(s, baseOffset, numSamples, endOffset);
  }
  return OpResult();
}

bool MxfAvcBsLookup::assemblyDone() { return setDecodeBitrate().success(); }

// ---- read ----

bool MxfAvcBsLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                    OpResult& result) const {
  using namespace mxfavcbslookup_detail;
  result = OpResult();
  MxfIndexer* ix = getIndex();
  // A failed binding leaves nothing to read.
  if (!ix || !ok_) return false;
  if (clip_->getContainer() == containmentEmbedded && elemId_.getItemType() == 0) {
    if (klvDebug.on(kKlvErrors)) {
      char const* path = clip_->getOwnerMovie().getPath(nullptr);
      debugMsg("%s AvcBs: unexpected embedded AVC w/ invalid element id\n", path ? path : "");
    }
    return false;
  }
  // The frames the answer places are the frames it counts.
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample), request.count, 0, 0, 0,
                    false);
  if (!essenceAvailable(request)) return false;
  unsigned count = 0;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    count = req.result.count = ix->answerUnits(static_cast<unsigned long long>(request.sample), request.count);
    if (!ix->findLokd(req, readKl)) {
      // The caller's result does not carry it; the note goes to whoever
      // listens for notes nobody takes.
      OpResult lost = note(OpResult::WarningType, 2, "getMediaOffset", __LINE__);
      lost.deliverNote(true);
      return false;
    }
  }
  SizeAndOff const& r = req.result;
  sample.set(count, static_cast<unsigned long long>(request.sample), r.offset, static_cast<unsigned>(r.size), 0, false);
  sample.tcAvail = r.tcExpected;
  if (r.timecode.isValid()) sample.timecode = getMediaTc(r.timecode, clip_->getMediaRate());
  return r.size != 0;
}

// ---- record ----

bool MxfAvcBsLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  using namespace mxfavcbslookup_detail;
  result = OpResult();
  unsigned long long offset = request.byteOffset;
  unsigned size = request.info.getSize();
  bool offsetGiven = request.hasByteOffset;
  auto fail = [this, &result] {
    result.deliverNote(true);
    ok_ = false;
    return false;
  };
  if (clip_->getOwnerMovie().getIntendedContainment() != containmentByRef) {
    // Frames inside the file: sizes as they will be written.
    result = bufHandler->adjustSampleSize(size, 1);
    if (!result) return fail();
  } else {
    if (request.sample == 0) {
      if (!request.hasByteOffset) {
        // The external file starts with the block unless every frame
        // carries its own: the first frame lies behind it. The indexer
        // takes the place only when it is given, and counts every later
        // frame from it.
        offset = bufHandler->getWritingStyle() != AvciBufHandler::AddSpsPps ? kSpsPpsBlock : 0;
        offsetGiven = true;
      } else if (static_cast<unsigned long long>(sampleSize) + kSpsPpsBlock == size) {
        size -= kSpsPpsBlock;
        if (offset == 0) offset = kSpsPpsBlock;
      }
    }
    if (!request.hasByteOffset) {
      // Every frame, the first one included, is placed as it lies behind
      // the block: the frames of one constant size.
      result = bufHandler->adjustSampleSize(size, 1);
      if (!result) return fail();
    }
  }
  SizeAndOffReq req(MediaAgent(), elemId_, request.sample, request.count, static_cast<int>(size), offset, 0,
                    offsetGiven);
  if (request.timecode.isValid()) req.result.timecode = getMxfTimecode(request.timecode);
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  essenceTracker_.notifyAdd(request);
  setNumSamples(request.sample + request.count);
  SampleInfo info = request.info;
  info.setSize(static_cast<unsigned>(req.result.size));
  sample.set(request.count, request.sample, req.result.offset, info, 0, false);
  sample.dataSample = request.sample;
  return true;
}

OpResult MxfAvcBsLookup::update(MediaOffsetSummary const& summary) {
  using namespace mxfavcbslookup_detail;
  unsigned s = summary.sampleSize;
  unsigned long long base = summary.baseOffset;
  if (!referenceCopy_) {
    OpResult res = bufHandler->adjustSampleSize(s, 1);
    if (!res) {
      ok_ = false;
      res.deliverNote(true);
      return res;
    }
  }
  if (clip_->getOwnerMovie().getIntendedContainment() == containmentByRef) {
    bool const withBlock = referenceCopy_ ? AvciBufHandler::sampleHasSPS_PPS(s)
                                          : bufHandler->getWritingStyle() == AvciBufHandler::AddSpsPps;
    base = withBlock ? 0 : kSpsPpsBlock;
  }
  MediaOffsetSummary::set(s, base, summary.numSamples, summary.endOffset);
  return OpResult();
}

// ---- descriptor ----

OpResult MxfAvcBsLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxfavcbslookup_detail;
  OpResult res = createMxfTrack(clip, set);
  if (!res) return res;
  MxfIndexer* indexer = getIndex();
  if (!indexer || !elemIdInfo_) return note(OpResult::WarningType, 1, "createKlv", __LINE__);
  MxfTimeTrackNode* track = set.track;
  if (!track) return note(OpResult::WarningType, 1, "createKlv", __LINE__);

  // The element is registered once, by the lookup's own clip.
  if (&clip == clip_) {
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    init.affinity = M::alwaysCbe;
    init.indexed = true;
    init.bitrate = clip.getBitrate();
    init.size = sampleSize;
    init.label = M::picEsElem;
    if (!indexer->addElem(init, false)) return note(OpResult::WarningType, 2, "createKlv", __LINE__);
  }
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::pictEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::pictEssenceTrack);

  MxfMpegMap::Constraint const wrapping =
      elemIdInfo_->isClipWrap() ? MxfMpegMap::clipWrapped : MxfMpegMap::frameWrapped;
  MxfMpegDescNode* desc = new MxfMpegDescNode(set.getDescParent());
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  desc->setSampleRate(track->getEditRate());
  unsigned const bitrate = clip.getBitrate();
  if (bitrate != 0) desc->setBitRate(bitrate);
  desc->setEsContainer(MxfAvcBsMap(wrapping, 1));

  MediaTrackDesc const& trackDesc = clip.getOwnerTrack();
  unsigned const w = trackDesc.getWidth();
  unsigned h = trackDesc.getHeight();
  MediaVideoScanType const scan = clip.getVscan();
  bool const progressive = scan == scanProgressive;
  if (progressive) {
    desc->setContent(M::MpegContentType(1));
    desc->setFrameLayout(0);
    if (h == 720) desc->setVideoLineMap(26, 0);
    else desc->setVideoLineMap(42, 0);
  } else if (scan == scanInterlaced || h != 720) {
    desc->setContent(M::MpegContentType(2));
    desc->setFrameLayout(1);
    desc->setVideoLineMap(21, 584);
    h /= 2;
  }

  bool class50 = false;
  FormatStr why;
  if (!avcIntraClass50(clip, w, sampleSize, bufHandler->getEssenceBlock(), class50, why)) {
    FormatStr text("%s: the AVC-Intra class of the clip is not known (%s)",
                   clip.getOwnerMovie().getPath(nullptr) ? clip.getOwnerMovie().getPath(nullptr) : "", why.get());
    return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::operationUnsupported, mxfOpSubsystem,
                    OpCodeLocation("mxfavcbslookup", "createKlv", __LINE__), text.get());
  }
  MxfAvcBsCoding::Profile const profile = class50 ? MxfAvcBsCoding::class50 : MxfAvcBsCoding::class100;
  desc->setPictEsCoding(
      MxfAvcBsCoding(profile, static_cast<MxfAvcBsCoding::Variant>(variantOf(clip.getVideoRate(), progressive))));

  desc->setStoredWidth(w);
  desc->setStoredHeight(h);
  desc->setAspectRatio(getAspectRatio());
  desc->setDepth(10);
  desc->setChromaSubH(2);
  desc->setChromaSubV(class50 ? 2 : 1);
  if (class50) {
    desc->setDpyHeight(static_cast<int>(h));
    bool const lines720 = h == 720;
    desc->setDpyWidth(lines720 ? 1280 : 1920);
    desc->setStoredWidth(lines720 ? 960 : 1440);
  }
  clip.setMxfDesc(desc);
  return OpResult();
}
