// The AAC and JPEG 2000 lookups: their descriptors on write, and the JPEG
// 2000 reader's survey of frame sizes, bit rate and chroma format.
#include "mxf/lookups/mxfaacj2klookup.h"

#include <cstdint>

#include "foundation/fixedpoint.h"
#include "mediaclipparam.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"

namespace mxfaacj2klookup_detail {

using M = MxfTypes;

// The survey counts frames up to this many of the large ones; frames of at
// most kSmallFrame bytes count as small.
constexpr unsigned kSurveyLarge = 128;
constexpr long long kSmallFrame = 2047;

// The declared bit rate of a codestream's broadcast profile and level.
struct RsizRate {
  unsigned rsiz;
  unsigned bitrate;
};
RsizRate const kRsizRates[] = {
    {17, 200000000u}, {18, 200000000u}, {19, 200000000u}, {20, 400000000u},
    {21, 800000000u}, {37, 800000000u}, {54, 1600000000u},
};

unsigned rateOfRsiz(unsigned rsiz) {
  for (RsizRate const& r : kRsizRates)
    if (r.rsiz == rsiz) return r.bitrate;
  return 0;
}

// The chroma format of three components: the first at full resolution,
// the other two sampled alike.
struct ChromaRow {
  unsigned x, y;
  MediaChromaSample chroma;
  bool cdciOnly;
};
ChromaRow const kChromaRows[] = {
    {1, 1, chroma444, true},
    {2, 1, chroma422, false},
    {2, 2, chroma420, false},
    {4, 1, chroma411, false},
};

// The chroma format the sub-descriptor's component sampling tells;
// chromaNone when it tells none.
MediaChromaSample chromaOf(MxfJpeg2000SubDescNode const& sub, bool cdci) {
  if (sub.getCsiz() != 3) return chromaNone;
  MxfMultiElem<M::PictureComponent> const* comps = sub.getComponentSizingArray();
  // The array must hold the three components it is said to hold.
  if (!comps || comps->size() < 3) return chromaNone;
  M::PictureComponent const& c0 = (*comps)[0];
  M::PictureComponent const& c1 = (*comps)[1];
  M::PictureComponent const& c2 = (*comps)[2];
  if (c0.getXRsiz() != 1 || c0.getYRsiz() != 1) return chromaNone;
  for (ChromaRow const& row : kChromaRows) {
    bool const both = c1.getXRsiz() == row.x && c1.getYRsiz() == row.y && c2.getXRsiz() == row.x &&
                      c2.getYRsiz() == row.y;
    if (both) return !row.cdciOnly || cdci ? row.chroma : chromaNone;
  }
  return chromaNone;
}

unsigned clamp32(unsigned long long v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(v); }

// Frame layout and video line map of a new picture by scan and height.
struct Raster {
  unsigned char layout;
  unsigned line1, line2;
};
Raster rasterOf(bool interlaced, unsigned height) {
  if (interlaced) {
    if (height <= 525) return {1, 23, 286};
    if (height <= 625) return {1, 23, 336};
    if (height == 1080) return {1, 21, 584};
    return {1, 1, height / 2};
  }
  if (height <= 625) return {0, 46, 0};
  if (height == 720) return {0, 26, 0};
  if (height == 1080) return {0, 42, 0};
  return {0, 1, 0};
}

}  // namespace mxfaacj2klookup_detail

// ---- AAC ----

MxfAacLookup::MxfAacLookup(MxfClipDesc& clip) : MxfVbeLookup(clip) {}

MxfAacLookup::MxfAacLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfVbeLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::aesBwfMap);
}

MxfAacLookup::~MxfAacLookup() {}

MxfFileDescNode* MxfAacLookup::createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const {
  using M = MxfTypes;
  auto* desc = new MxfMpegAudioDescNode(set.getDescParent(), M::mpegAudioEssence);
  set.setDescriptor(desc);
  if (set.track) desc->setLinkedTrackId(set.track->getTrackId());
  // One edit unit is one AAC frame.
  desc->setSampleRate(M::Rational(clip.getSampleRate(), clip.getTicksPerSample()));
  desc->setAudioRate(M::Rational(clip.getSampleRate(), 1));
  bool const clipWrapped = elemIdInfo_ && elemIdInfo_->isClipWrap();
  desc->setEsContainer(MxfBwfEsMap(clipWrapped, hasMxfStyle(mxfStyleRdd9)));
  desc->setAudioCoding(M::kl1175);
  desc->setLocked(false);
  desc->setChannelCount(clip.getChannels());
  desc->setQuantBits(clip.getBitsPerUnit());
  desc->setBitRate(clip.getBitrate());
  return desc;
}

// ---- JPEG 2000 ----

MxfJpeg2000Lookup::MxfJpeg2000Lookup(MxfClipDesc& clip) : MxfVbeLookup(clip) {}

MxfJpeg2000Lookup::MxfJpeg2000Lookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfVbeLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::jpeg2000Map);
}

MxfJpeg2000Lookup::~MxfJpeg2000Lookup() {}

OpResult MxfJpeg2000Lookup::init() {
  OpResult res = MxfVbeLookup::init();
  if (res)
    if (MxfIndexer* ix = getIndex()) ix->setElemReordered(elemId_, false, false);
  return res;
}

bool MxfJpeg2000Lookup::assemblyDone() {
  using namespace mxfaacj2klookup_detail;
  setSequenceCoding(sequenceIntra);
  MxfIndexer* ix = getIndex();
  if (!ix) return true;

  // The frame sizes: the first 128 large frames, or every frame when there
  // are fewer. Sums in 64 bits: 4K frames pass 2 MB.
  unsigned long long largeCount = 0, largeSum = 0, smallCount = 0, smallSum = 0, largest = 0;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    long long const duration = ix->getDuration();
    for (long long eu = 0; eu < duration; ++eu) {
      SizeAndOffReq req(MediaAgent(), elemId_, static_cast<unsigned long long>(eu), 1, 0, 0, 0, false);
      if (!ix->findLokd(req, true)) break;
      long long const s = req.result.size;
      if (s > 0 && static_cast<unsigned long long>(s) > largest) largest = static_cast<unsigned long long>(s);
      if (s > kSmallFrame) {
        ++largeCount;
        largeSum += static_cast<unsigned long long>(s);
      } else {
        ++smallCount;
        if (s > 0) smallSum += static_cast<unsigned long long>(s);
      }
      if (largeCount >= kSurveyLarge || smallCount >= kSurveyLarge) break;
    }
  }
  unloadPartitionTask();
  if (largeCount < kSurveyLarge) {
    largeSum += smallSum;
    largeCount += smallCount;
  }
  unsigned long long const average = largeCount ? largeSum * 8 / largeCount : 0;
  clip_->setBitsPerUnit(clamp32(average));
  // The largest frame in bits plus 20 %.
  clip_->setMaxBitsPerSample(clamp32(largest * 960 / 100));

  MxfFileDescNode* desc = clip_->getMxfDesc();
  if (!desc) return true;
  unsigned bitrate = 0;
  if (auto* sub = dynamic_cast<MxfJpeg2000SubDescNode*>(desc->getSubDesc(MxfTypes::Jpeg2000SubDescriptor, 0))) {
    bitrate = rateOfRsiz(static_cast<unsigned>(sub->getRsiz()));
    if (clip_->getChroma() == chromaNone) {
      MediaChromaSample const chroma = chromaOf(*sub, dynamic_cast<MxfYcDescNode*>(desc) != nullptr);
      if (chroma != chromaNone) clip_->setChroma(chroma);
    }
  }
  if (bitrate == 0)
    bitrate = clamp32((desc->getSampleRate().getFixed16() * FixedPoint<16u>(average)).uint64Value());
  clip_->setBitrate(bitrate);
  return true;
}

MxfFileDescNode* MxfJpeg2000Lookup::createDescNode(MxfClipDesc& clip, MxfTrackSet& set) const {
  using namespace mxfaacj2klookup_detail;
  MediaTrackDesc const& track = clip.getOwnerTrack();
  unsigned const width = track.getWidth(), height = track.getHeight();
  bool const interlaced = clip.getVscan() == scanInterlaced;

  MxfJpeg2000EsMap const label(elemIdInfo_ && elemIdInfo_->isClipWrap() ? MxfJpeg2000EsMap::clipWrapped
                                                                         : MxfJpeg2000EsMap::frameWrapped);
  auto* desc = new MxfYcDescNode(set.getDescParent());
  set.setDescriptor(desc);
  if (set.track) {
    desc->setLinkedTrackId(set.track->getTrackId());
    desc->setSampleRate(set.track->getEditRate());
  }
  desc->setEsContainer(label);
  desc->setPictEsCoding(MxfJpeg2000EsCoding(MxfJpeg2000EsCoding::none, false));
  desc->setSignalStd(M::SignalStd(0));
  Raster const raster = rasterOf(interlaced, height);
  desc->setFrameLayout(raster.layout);
  desc->setVideoLineMap(raster.line1, raster.line2);
  // Interlaced pictures are stored whole, not as fields.
  desc->setStoredHeight(height);
  desc->setStoredWidth(width);
  desc->setAspectRatio(getAspectRatio());
  desc->setDepth(10);
  clip.setChromaKlv(*desc, M::ChromaSiting(255));
  return desc;
}
