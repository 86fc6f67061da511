// The 436M lookup: binding to the data element of a stream being read,
// registration of a new stream's element and its data descriptor, the
// record path with its prewrapped samples, the offset search, and the
// lookup's factories.
#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "mxf/lookups/mxf436mlookup.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"

namespace mxf436mlookup_detail {

using M = MxfTypes;

// Key and 4-byte BER length in front of every 436M value.
constexpr unsigned kKl = 20;
// Two of them in an ANC slot: the element's and the fill's.
constexpr unsigned kAncKls = 2 * kKl;
// A wrapped ANC sample reserves the smallest element: its line count. The
// caller's KLV brings its own fill.
constexpr int kWrappedAncReserve = 2;

OpResult note(OpResult::Type type, int code, char const* function, unsigned line) {
  return mxfLookupNote(type, code, function, line);
}

// A missing path and a size of zero or less both come back as 0, so the unsigned result never
// carries a negative error value into the offset summary.
unsigned long long fileSizeOf(MxfClipDesc& clip) {
  char const* path = clip.getOwnerMovie().getPath(clip.getMediaId());
  long long const size = path ? FsFileIO::size(path) : 0;
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

}  // namespace mxf436mlookup_detail

// ---- construction ----

Mxf436mLookup::Mxf436mLookup(MxfClipDesc& clip, MxfTypes::EssenceElemType type) : MxfMediaLookup(clip) {
  elemId_ = MxfTypes::ElemId(MxfTypes::gcDataItem, 1, type, 1);
  // Any type other than 1 is taken as ANC. isAnc() looks only at this label, so the choice made
  // here later settles the padding, the affinity and the kind of descriptor.
  containerLabel_ = type == MxfTypes::EssenceElemType(1) ? MxfTypes::vbiDataMap : MxfTypes::ancPacketMap;
}

Mxf436mLookup::Mxf436mLookup(MxfClipDesc& clip, MxfFileDescNode const& desc, MxfTypes::KnownLabel container)
    : MxfMediaLookup(clip, desc, container) {
  if (MxfPartPackNode const* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(container);
}

Mxf436mLookup::~Mxf436mLookup() {}

// ---- binding ----

OpResult Mxf436mLookup::init() {
  using namespace mxf436mlookup_detail;
  // A lookup already marked as failed is refused here, and the failures below that clear ok_ make
  // a later call stop at this check too.
  if (!ok_) return note(OpResult::ErrorType, 1, "init", __LINE__);
  MxfIndexer* ix = getIndex();
  if (!ix) {
    // A writer before its header metadata: the element keeps the id it was
    // given, and data goes before picture in every edit unit.
    elemIdInfo_ = clip_->registerIdVerbatim(elemId_);
    clip_->getOwnerMovie().registerIndexItemOrder(
        M::ItemOrder(M::ItemIndex(2), M::itemUnassigned, M::ItemIndex(1), M::itemUnassigned));
    // The writer leaves without a sample size or offsets. createKlv later needs the elemIdInfo_
    // registered here to add the element to the indexer.
    return OpResult();
  }

  elemId_ = clip_->getMxfElemId();
  unsigned s = 0;
  if (ix->getWrapType() != M::externalWrap) {
    // The lock covers the element pointer for as long as its fields are read, and is released
    // before the element's properties are set below.
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    M::ElemInfoXtra const* elem = ix->getElemInfo(elemId_);
    if (!elem) {
      ok_ = false;
      return note(OpResult::ErrorType, 2, "init", __LINE__);
    }
    if (elem->pad() && elem->padSize != 0) {
      // A padded slot holds two KLs besides its values, so 40 bytes or fewer leave no room for
      // data, and the unsigned subtraction below would wrap round.
      if (elem->padSize <= kAncKls) {
        ok_ = false;
        return note(OpResult::ErrorType, 1, "init", __LINE__);
      }
      // This undoes ancPaddedSize(): a slot of 1064 bytes gives a sample size of 1024.
      s = elem->padSize - kAncKls;
    } else {
      s = elem->size();
    }
  }
  // Externally wrapped streams included: nothing to size the samples by.
  if (s == 0) return note(OpResult::ErrorType, 1, "init", __LINE__);
  // A VBI element has one constant size. An ANC element varies and only its padded slot is
  // constant, so its affinity depends on the padding.
  M::CbeAffinity const affinity = isAnc() ? M::cbeIfPadded : M::alwaysCbe;
  if (!ix->setElemProperties(affinity, elemId_, M::dataEsElem, durationAnchor_)) {
    ok_ = false;
    return note(OpResult::WarningType, 2, "init", __LINE__);
  }
  long long const duration = ix->getDuration();
  // The summary starts from the offset of edit unit 0. A negative duration is passed on as 0
  // rather than turned into a huge unsigned count.
  MediaOffsetSummary::set(s, ix->getFileOffset(0, MediaAgent()),
                          duration > 0 ? static_cast<unsigned long long>(duration) : 0, fileSizeOf(*clip_));
  return OpResult();
}

bool Mxf436mLookup::assemblyDone() {
  setDecodeBitrate().discard();
  return true;
}

OpResult Mxf436mLookup::createComplete() { return OpResult(); }

// ---- record ----

bool Mxf436mLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  using namespace mxf436mlookup_detail;
  // The tracker hears of every request, including those refused below.
  essenceTracker_.notifyAdd(request);
  result = OpResult();
  if (request.count != 1) {
    result = note(OpResult::ErrorType, 1, "addSamples", __LINE__);
    return false;
  }
  // Reduced to 0 or 1 so that it compares directly with prewrapped_, whose starting value of 255
  // differs from both and sends the first sample into the branch below.
  uint8_t const wrapped = request.wrapped ? 1 : 0;
  if (wrapped != prewrapped_) {
    // One stream is all wrapped or all bare: the first sample decides.
    if (prewrapped_ != 255) {
      result = note(OpResult::ErrorType, 1, "addSamples", __LINE__);
      return false;
    }
    MxfIndexer* ix = getIndex();
    if (!ix) {
      result = note(OpResult::ErrorType, 1, "addSamples", __LINE__);
      return false;
    }
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    M::ElemInfoXtra* elem = ix->getElemInfo(elemId_);
    if (!elem) {
      result = note(OpResult::ErrorType, 1, "addSamples", __LINE__);
      return false;
    }
    // Set only once the element is found, so a failure above leaves the stream undecided. The
    // element's own flag changes under the same lock, which keeps the two in step.
    prewrapped_ = wrapped;
    elem->isPrewrapped(prewrapped_ != 0);
  }
  int size = wrapped && isAnc() ? kWrappedAncReserve : static_cast<int>(request.info.getSize());
  SizeAndOffReq req(MediaAgent(), elemId_, request.sample, 1, size, request.byteOffset, 0, request.hasByteOffset);
  if (!MxfMediaLookup::addSamples(req, result)) {
    // The base class may refuse without giving a reason. An error is then supplied, so that false
    // never goes out with a successful result.
    if (result.success()) result = note(OpResult::ErrorType, 2, "addSamples", __LINE__);
    else result.deliverNote(true);
    return false;
  }
  long long offset = static_cast<long long>(req.result.offset);
  size = req.result.size;
  // The offset found is that of the value, 20 bytes past the key: a value at 5020 is reported as
  // 5000.
  if (wrapped) {
    // The caller writes from the key on.
    if (offset > 0) offset -= kKl;
    // An ANC caller gets the whole slot, fill included: 1064 bytes for a sample size of 1024. A
    // VBI size grows by its one KL only.
    if (isAnc()) size = static_cast<int>(ancPaddedSize());
    else if (size >= 0) size += kKl;
  }
  // Sample numbers start at 0, so adding sample 9 gives a count of 10.
  setNumSamples(request.sample + 1);
  SampleInfo info = request.info;
  info.setSize(static_cast<unsigned>(size));
  sample.set(1, request.sample, static_cast<unsigned long long>(offset), info, 0, false);
  sample.dataSample = request.sample;
  return true;
}

// ---- read ----

bool Mxf436mLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool forOffset,
                                   OpResult& result) const {
  using namespace mxf436mlookup_detail;
  result = OpResult();
  // This refusal, like the ones for a missing indexer, unavailable essence or a failed search,
  // returns false with result still clear. Callers must test the return value as well.
  if (request.count != 1) return false;
  MxfIndexer* ix = getIndex();
  if (!ix || !essenceAvailable(request)) return false;
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample), 1, 0, 0, 0, false);
  unsigned long long offset = 0;
  int size = 0;
  {
    // One lock spans the search and the later look at the element's padding, so both describe the
    // same index state.
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    if (!ix->findLokd(req, forOffset)) return false;
    offset = req.result.offset;
    size = req.result.size;
    if (request.wrapped) {
      // Whole KLVs: only frame-wrapped elements have their own.
      if (getWrapType() != M::frameWrap) {
        result = note(OpResult::ErrorType, 2, "getMediaOffset", __LINE__);
        return false;
      }
      if (offset >= kKl) offset -= kKl;
      if (size >= 0) size += kKl;
      M::ElemInfoXtra const* elem = ix->getElemInfo(elemId_);
      // For a padded element the slot size replaces the sum above, so that the read also takes in
      // the fill that follows the value.
      if (elem && elem->pad() && elem->padSize != 0) size = static_cast<int>(elem->padSize);
    }
  }
  sample.set(1, static_cast<unsigned long long>(request.sample), offset, static_cast<unsigned>(size), 0,
             request.wrapped);
  sample.dataSample = sample.sample;
  // An edit unit of size zero returns false even though sample has been filled in.
  return size != 0;
}

// ---- header metadata ----

OpResult Mxf436mLookup::createKlv(MxfClipDesc& clip, MxfTrackSet& set) {
  using namespace mxf436mlookup_detail;
  OpResult r = createMxfTrack(clip, set);
  if (!r) {
    r.deliverNote(true);
    return r;
  }
  // Only the lookup's own clip registers the element. Another clip passed in gets its track and
  // descriptor from the elemId_ already held.
  if (&clip == clip_) {
    // The size must be known before this point, since both the ANC slot and the constant VBI
    // element are computed from it.
    if (sampleSize == 0) return note(OpResult::ErrorType, 1, "createKlv", __LINE__);
    MxfIndexer* ix = getIndex();
    if (!ix || !elemIdInfo_) return note(OpResult::ErrorType, 1, "createKlv", __LINE__);
    if (getWrapType() != M::frameWrap) return note(OpResult::ErrorType, 1, "createKlv", __LINE__);
    ix->setWrapType(M::frameWrap);
    elemId_ = elemIdInfo_->getId();
    M::ElemInfoInit init(elemId_, offsetAnchor_);
    // The ANC element has no fixed size of its own, hence 0. The constant is padSize, from which
    // init() recovers the sample size on reading.
    if (isAnc()) {
      init.affinity = M::forceCbeIfPadded;
      init.pad = true;
      init.padSize = ancPaddedSize();
      init.size = 0;
    } else {
      init.affinity = M::alwaysCbe;
      init.pad = false;
      init.size = sampleSize;
    }
    init.indexed = true;
    // False while the state is still undecided; addSamples corrects the element's flag when the
    // first sample arrives.
    init.prewrapped = isPrewrapped();
    init.bitrate = clip.getBitrate();
    init.label = M::dataEsElem;
    if (!ix->addElem(init, true)) return note(OpResult::ErrorType, 2, "createKlv", __LINE__);
  }
  MxfTimeTrackNode* track = set.track;
  if (!track) return note(OpResult::ErrorType, 1, "createKlv", __LINE__);
  // The track number is derived from the element id, which ties the track to its elements in the
  // essence, so elemId_ must be final by now.
  track->setTrackNum(static_cast<unsigned>(elemId_.getTrackNumber()));
  if (set.clips.size()) set.clips[0]->setDataDef(M::dataEssenceTrack);
  if (set.sequence) set.sequence->setDataDef(M::dataEssenceTrack);

  Mxf436mDescNode* desc = new Mxf436mDescNode(
      set.getDescParent(), isAnc() ? Mxf436mDescNode::ancPacketData : Mxf436mDescNode::vbiData);
  desc->setEsContainer(M::ULPair(containerLabel_));
  set.setDescriptor(desc);
  desc->setLinkedTrackId(track->getTrackId());
  // One element is stored per edit unit, so the descriptor's sample rate is the track's edit rate.
  desc->setSampleRate(track->getEditRate());
  clip.setMxfDesc(desc);
  return OpResult();
}

// ---- factories ----

template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfTypes::EssenceElemType type) {
  return new Mxf436mLookup(clip, type);
}

template <>
MxfMediaLookup* newMxfLookup<Mxf436mLookup>(MxfClipDesc& clip, MxfFileDescNode& desc,
                                            MxfTypes::KnownLabel container) {
  return new Mxf436mLookup(clip, desc, container);
}
