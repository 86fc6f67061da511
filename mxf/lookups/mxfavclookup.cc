// The variable-size AVC lookup: binding to its element and its frame parser
// on read, the slice-type parser that tells an access unit's coding type
// while the essence is scanned, the display order of long-GOP AVC whose
// index does not give it, the AVC picture coding label of the track's
// profile, and the descriptor of a new track.
#include "mxf/lookups/mxfavclookup.h"

#include <algorithm>

#include "codecs/avc/avcslice.h"
#include "codecs/avc/nalunit.h"
#include "fileio/basicfileio.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mediaproperty.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/lookups/mxfavcorder.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "streams/dynamicbcp.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"

namespace mxfavclookup_detail {

using M = MxfTypes;

// Bytes of a slice's payload read for its first two header fields.
constexpr unsigned long long kSliceHeadBytes = 3;
// The reference hint that marks an I picture as a random-access point.
constexpr unsigned char kIdrHint = 0x04;

// NAL unit types that carry a coded slice: non-IDR and partitions (1-4),
// IDR (5), auxiliary coded picture (19).
bool carriesSlice(unsigned type) { return (type >= 1 && type <= 5) || type == 19; }

// The coding type c becomes after a slice of slice_type t: P raises to P, B
// to B, I sets I only when nothing was found; SP, SI and unknown values
// change nothing.
SampleCodingType raise(SampleCodingType c, unsigned t) {
  switch (t) {
    case 0:
    case 5: return c < codingP ? codingP : c;
    case 1:
    case 6: return c < codingB ? codingB : c;
    case 2:
    case 7: return c == codingUnknown ? codingI : c;
    default: return c;
  }
}

struct ProfileRow {
  unsigned profileIdc;
  unsigned char profileByte;
};
constexpr ProfileRow kProfiles[] = {
    {66, 0x11}, {77, 0x20}, {88, 0x30}, {100, 0x40}, {110, 0x50}, {122, 0x60}, {144, 0x70},
};
constexpr unsigned char kUnknownProfileByte = 0x11;

// The GOP size of the proxy style's MPEG descriptor, and the frame layout of
// the AVC descriptor, by video rate.
struct RateRow {
  MediaVideoRate rate;
  unsigned short proxyGop;
  unsigned char frameLayout;
};
constexpr RateRow kRates[] = {
    {videoRate25, 12, 1},
    {videoRate50, 12, 0},
    {videoRate2997, 15, 1},
    {videoRate5994, 15, 0},
};

RateRow const* rateRowOf(MediaVideoRate rate) {
  for (RateRow const& r : kRates)
    if (r.rate == rate) return &r;
  return nullptr;
}

// The aspect ratio of a picture: the track's when it names one, else
// guessed from the raster.
M::Rational aspectOf(MediaAspectRatio aspect, unsigned width, unsigned height) {
  if (aspect == aspect4x3) return M::Rational(4, 3);
  if (aspect == aspect16x9) return M::Rational(16, 9);
  if (width == 352 && (height == 240 || height == 288)) return M::Rational(16, 9);
  if (width == height) return M::Rational(1, 1);
  unsigned long long const w = width, h = height;
  if (w * 3 == h * 4) return M::Rational(4, 3);
  if (w * 9 == h * 16) return M::Rational(16, 9);
  if (width == 0 || height == 0) return M::Rational(1, 1);
  return M::Rational(width, height).reduce();
}

// The frames of the display order: located through the stream's indexer
// (under its lock, with the clip's decode delay, as the lookup's own
// requests are) and read from the agent's file.
class IndexFrames : public MxfAvcDisplayOrder::Frames {
public:
  IndexFrames(MxfIndexer& ix, M::ElemId const& id, MediaAgent agent, unsigned delay)
      : ix_(ix), id_(id), agent_(agent), delay_(delay) {}

  bool locate(unsigned long long eu, bool withSize, MxfAvcDisplayOrder::Located& out) override {
    SizeAndOffReq req(agent_, id_, eu, 1, 0, 0, 0, false);
    req.decodeDelay = delay_;
    if (!ix_.findLokd(req, withSize)) return false;
    SizeAndOff const& r = req.result;
    out.offset = r.offset;
    out.size = r.size;
    out.flags = r.flags;
    out.temporalKnown = r.temporalKnown;
    out.temporal = r.temporalOffset;
    return true;
  }
  unsigned read(MxfAvcDisplayOrder::Located const& at, unsigned n, unsigned char* into) override {
    if (!fp_.get()) fp_ = ix_.getFp(agent_);
    if (!fp_.get() || n > 0x7FFFFFFFu) return 0;
    int const got = fp_->read(at.offset, into, static_cast<int>(n));
    return got > 0 ? static_cast<unsigned>(got) : 0;
  }

private:
  MxfIndexer& ix_;
  M::ElemId id_;
  MediaAgent agent_;
  unsigned delay_;
  AutoRefPtr<BasicFileIO> fp_;
};

}  // namespace mxfavclookup_detail

MxfH264Lookup::MxfH264Lookup(MxfClipDesc& clip)
    : MxfVbeLookup(clip), parseAnchor(*this, &MxfH264Lookup::parseFrame) {}

MxfH264Lookup::MxfH264Lookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfVbeLookup(clip, desc, label), parseAnchor(*this, &MxfH264Lookup::parseFrame) {
  if (MxfPartPackNode* part = desc.getThisPartition()) {
    containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMap);
    if (!containerEntry_) containerEntry_ = part->getContainerMap(MxfTypes::mpegEsMapV1);
    if (!containerEntry_) containerEntry_ = part->getContainerMap(MxfTypes::avcNalMap);
    if (!containerEntry_) containerEntry_ = part->getContainerMap(MxfTypes::avcBsMap);
  }
}

MxfH264Lookup::~MxfH264Lookup() {}

OpResult MxfH264Lookup::init() {
  OpResult res = MxfVbeLookup::init();
  if (!res) return res;
  if (MxfIndexer* ix = getIndex()) {
    // A scan hands the parser the element's whole value.
    if (MxfTypes::ElemInfoXtra* elem = ix->setParser(elemId_, parseAnchor)) elem->parseWholeValue = true;
  }
  return OpResult();
}

// ---- display order ----

bool MxfH264Lookup::reordersAvc() const {
  // A recording knows its pictures' order and gives it to the index.
  return !essenceTracker_.isRecording() && getIndex() && getSequenceCoding() == sequenceLongGop &&
         clip_->getEncoding() == encodingAvc;
}

MxfAvcDisplayOrder& MxfH264Lookup::displayOrder() const {
  if (!order.get()) order = AutoPtr<MxfAvcDisplayOrder>(new MxfAvcDisplayOrder);
  return *order;
}

bool MxfH264Lookup::assemblyDone() {
  bool const done = MxfVbeLookup::assemblyDone();
  if (!reordersAvc()) return done;
  MxfIndexer& ix = *getIndex();
  MxfLookupTrack& track = clip_->getOwnerTrack();
  unsigned const delay = track.get(MediaPropertyEnum::decodeDelay).value();
  mxfavclookup_detail::IndexFrames frames(ix, elemId_, MediaAgent(), delay);
  int const first = displayOrder().firstBlockDelay(frames);
  if (first > 0 && static_cast<unsigned>(first) > delay) {
    if (UserDataSet* user = track.getUserData(true))
      user->setAttributes(KnownKey(UserDataEnum::decodeDelayKeyKind), UserDataEnum::softAttribute);
    track.setProperty(MediaPropertyList::DecodeDelayProp(static_cast<unsigned>(first)));
    // Answers cached with the old delay are stale.
    ix.invalidateLookupCache();
  }
  return done;
}

bool MxfH264Lookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                   OpResult& result) const {
  using Source = MxfAvcDisplayOrder::Source;
  if (!MxfVbeLookup::getMediaOffset(request, sample, readKl, result)) return false;
  if (!reordersAvc()) return true;
  MxfIndexer& ix = *getIndex();
  unsigned const delay = clip_->getOwnerTrack().get(MediaPropertyEnum::decodeDelay).value();
  unsigned const bias = request.adjustedOffsets ? delay : 0;
  unsigned long long const eu = static_cast<unsigned long long>(request.sample);
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
  mxfavclookup_detail::IndexFrames frames(ix, elemId_, request.agent, delay);
  MxfAvcDisplayOrder::Answer const a = displayOrder().find(frames, eu, bias);
  if (a.source == Source::index) return true;
  sample.info.setDisplayOffset(a.display);
  sample.info.setTemporalOffset(a.temporal);
  sample.dataSample = a.anchor;
  sample.info.adjustAnchorStatus(bias == 0 ? static_cast<int>(delay) : 0);
  if (a.cause != MxfAvcDisplayOrder::Cause::none) {
    char const* path = clip_->getOwnerMovie().getPath(nullptr);
    result = MxfAvcDisplayOrder::noteOf(a, eu, path ? path : "");
  }
  return true;
}

// ---- the frame parser ----

MxfTypes::ParsedValues MxfH264Lookup::parseFrame(MxfTypes::ElemParse& parse) {
  using namespace mxfavclookup_detail;
  if (!parse.buf) return MxfTypes::parsedNothing;
  if (!parser.get()) parser = AutoPtr<DynamicBcp>(new DynamicBcp("avcparse", true));
  DynamicBcp& bcp = *parser;
  // Only this element's value: the buffer may hold the next item too.
  unsigned long long const bytes = std::min<unsigned long long>(parse.buf->nOccupied(), parse.bytes);
  initSgl_t list(parse.buf->ptrBegin(), static_cast<unsigned>(std::min<unsigned long long>(bytes, ~0u)));
  bcp.setList(1, &list);

  SampleCodingType c = codingUnknown;
  bool idr = false;
  AvcParse::Nal_unit nal;
  AvcParse::Nal_unit::Payload payload;
  AvcParse::Slice_header slice;
  // Each prefix found moves the parser past it, and the search gives up at
  // the end of the value, so the walk ends.
  while (AvcParse::nextStartCodePrefix(bcp, 1) != 0) {
    nal.decode(bcp);
    if (!carriesSlice(static_cast<unsigned>(nal.nal_unit_type.get()))) continue;
    if (nal.nal_unit_type.get() == AvcParse::nalSliceIdr) idr = true;
    if (!nal.getPayload(bcp, payload, kSliceHeadBytes, 0)) break;
    slice.reset();
    c = raise(c, slice.decode_slice_type(payload));
  }
  // Nothing of the parser's may point at the caller's buffer after the call.
  payload.reset(false);
  bcp.setList(0, nullptr);
  if (c == codingUnknown) return MxfTypes::parsedNothing;

  // An IDR picture is a random-access point: decoding may start there.
  parse.flags = MxfTypes::IndexEntryFlags(sctToMxfIndexFlags(c, idr && c == codingI ? kIdrHint : 0));
  if (c != codingI && getSequenceCoding() == sequenceIntra) {
    setSequenceCoding(sequenceLongGop);
    if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, true, true);
  }
  return MxfTypes::parsedFlags;
}

// ---- coding label ----

unsigned char MxfH264Lookup::profileByteOf(unsigned profileIdc) {
  using namespace mxfavclookup_detail;
  for (ProfileRow const& r : kProfiles)
    if (r.profileIdc == profileIdc) return r.profileByte;
  return kUnknownProfileByte;
}

void MxfH264Lookup::resetCodingType(MxfYcDescNode* desc) const {
  MxfLookupTrack const& track = clip_->getOwnerTrack();
  bool const longGop = track.get(MediaPropertyEnum::pPictCount).value() != 0 ||
                       track.get(MediaPropertyEnum::bPictCount).value() != 0;
  resetCodingType(longGop ? sequenceLongGop : sequenceIntra, desc);
}

void MxfH264Lookup::resetCodingType(SequenceCodingType coding, MxfYcDescNode* desc) const {
  nonConst()->setSequenceCoding(coding);
  if (!desc) desc = getMpegDesc();
  if (!desc) return;
  unsigned const profileIdc = clip_->getOwnerTrack().get(MediaPropertyEnum::levelAndProfile).value() & 0xFFFF;
  desc->setPictEsCoding(MxfMpegEsCoding(static_cast<MxfMpegEsCoding::AvcProfile>(profileByteOf(profileIdc)),
                                        static_cast<MxfMpegEsCoding::AvcLevel>(1)));
  if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, coding == sequenceLongGop, true);
}

// ---- descriptor ----

MxfFileDescNode* MxfH264Lookup::createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const {
  using namespace mxfavclookup_detail;
  MediaTrackDesc const& trackDesc = clip.getOwnerTrack();
  unsigned const width = trackDesc.getWidth(), height = trackDesc.getHeight();
  MediaVideoRate const rate = clip.getVideoRate();
  RateRow const* rateRow = rateRowOf(rate);
  bool const proxy = hasMxfStyle(mxfStyleAmberfinProxy);

  MxfMpegMap::Constraint const wrapping =
      elemIdInfo_ && elemIdInfo_->isClipWrap() ? MxfMpegMap::clipWrapped : MxfMpegMap::frameWrapped;
  MxfAvcNalMap const container(wrapping, 0);

  MxfYcDescNode* desc;
  if (proxy) {
    MxfMpegDescNode* mpeg = new MxfMpegDescNode(set.getDescParent());
    if (clip.getBitrate() != 0) mpeg->setBitRate(clip.getBitrate());
    // A field dominance and a second field's line only for pictures made
    // of fields: the descriptor says what the essence is.
    if (clip.getVscan() != scanProgressive) {
      mpeg->setFirstField(1);
      mpeg->setVideoLineMap(15, 328);
    } else {
      // A whole frame: one line map entry, no second field.
      mpeg->setVideoLineMap(15, 0);
    }
    mpeg->setContent(M::MpegContentType(1));
    if (rateRow) mpeg->setMaxGop(rateRow->proxyGop);
    else warningMsg("MxfMpegVideoLookup::createKlv: unexpected AmberfinProxy frame rate %d\n", static_cast<int>(rate));
    mpeg->setProfileAndLevel(0);
    mpeg->setSingleSequence(false);
    mpeg->setConstantB(false);
    mpeg->setLowDelay(false);
    mpeg->setClosedGop(false);
    mpeg->setConstantGop(false);
    desc = mpeg;
  } else {
    desc = new MxfYcDescNode(set.getDescParent());
    MxfAvcSubDescNode* sub = new MxfAvcSubDescNode(desc);
    if (clip.getBitrate() != 0) sub->setBitRate(clip.getBitrate());
    sub->setDecodeDelay(static_cast<unsigned char>(trackDesc.get(MediaPropertyEnum::decodeDelay).value() & 0xFF));
    // The rate's layout, unless the clip says its pictures are progressive:
    // the descriptor says what the essence is.
    if (clip.getVscan() == scanProgressive) desc->setFrameLayout(0);
    else if (rateRow) desc->setFrameLayout(rateRow->frameLayout);
    else warningMsg("MxfMpegVideoLookup::createKlv: unexpected frame rate %d\n", static_cast<int>(rate));
  }
  desc->setDpyHeight(static_cast<int>(height));
  desc->setDpyWidth(width);
  desc->setAspectRatio(aspectOf(trackDesc.getAspectRatio(), width, height));

  set.setDescriptor(desc);
  if (MxfTimeTrackNode* track = set.track) {
    desc->setLinkedTrackId(track->getTrackId());
    desc->setSampleRate(track->getEditRate());
  }
  desc->setEsContainer(container);
  if (proxy) desc->setFrameLayout(0);

  desc->setStoredHeight(height);
  desc->setStoredWidth(width);
  desc->setSampledHeight(height);
  desc->setSampledWidth(width);
  desc->setDepth(8);
  clip.setChromaKlv(*desc, M::ChromaSiting(255));
  resetCodingType(desc);
  return desc;
}
