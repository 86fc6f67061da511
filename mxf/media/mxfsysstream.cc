// The system item stream of a new file, and the special readers that take
// over reads of one clip: the constant header answers the first range of a
// two-range frame read from memory and reads only the second range.
#include "mxf/media/mxfsysstream.h"

#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfsysitem.h"

namespace mxfsysstream_detail {

// The value bytes that the system metadata pack, the package metadata set
// and the set's filler share in a content package's system item.
constexpr unsigned kCpSystemValueBytes = 472;

// A system element's set-up record: always of constant size, carrying the
// edit unit's timecode, without a bit rate, a pad size or an offset
// callback.
void describeSystemElem(MxfTypes::ElemInfoInit& init, MxfContentElemNode* node) {
  init.affinity = MxfTypes::alwaysCbe;
  init.carriesTc = true;
  init.bitrate = 0;
  init.padSize = 0;
  init.size = static_cast<uint32_t>(node->getValueLength());
  init.node = node;
}

}  // namespace mxfsysstream_detail

// ---- MxfSystemStream ----

MxfSystemStream::MxfSystemStream(MxfMediaObj& obj) : mediaObj(obj) {}

MxfSystemStream::~MxfSystemStream() {}

bool MxfSystemStream::initEncode(MxfIndexer& indexer) {
  sysIndexer = &indexer;
  if (mediaObj.hasMxfStyle(mxfStyleRdd9)) {
    sysElem = mediaObj.registerId(MxfTypes::cpSysMetadata);
    pkgElem = mediaObj.registerId(MxfTypes::cpPkgMetadata);
  } else {
    sysElem = mediaObj.registerId(MxfTypes::gcElem1);
  }
  return true;
}

bool MxfSystemStream::createKlv(MxfPartPackNode&) {
  using mxfsysstream_detail::describeSystemElem;
  if (!sysElem || !sysIndexer) return false;

  if (!mediaObj.hasMxfStyle(mxfStyleRdd9)) {
    MxfGcSysMetaSetNode* set = new MxfGcSysMetaSetNode();
    set->addTimecode();
    MxfTypes::ElemInfoInit init(sysElem->getId(), nullptr);
    describeSystemElem(init, set);
    return sysIndexer->addElem(init, false);
  }

  MxfCpSysMetadataPack* pack = new MxfCpSysMetadataPack(sysElem->getId());
  pack->setRate(mediaObj.getMxfVideoRate());
  pack->setLabel(MxfTypes::ULPair(MxfTypes::genericMap));
  pack->setAudioVideo();
  unsigned long long const packLength = pack->getValueLength();
  MxfTypes::ElemInfoInit first(sysElem->getId(), nullptr);
  describeSystemElem(first, pack);
  if (!sysIndexer->addElem(first, false)) return false;

  // Without the package set's id there is nothing to register it under.
  if (!pkgElem) return false;
  MxfCpSysMetaSetNode* set = new MxfCpSysMetaSetNode(pkgElem->getId());
  unsigned long long const setLength = set->getValueLength();
  MxfTypes::ElemInfoInit second(pkgElem->getId(), nullptr);
  describeSystemElem(second, set);
  // The set's slot takes what the pack leaves of the system item.
  second.pad = true;
  second.padSize = static_cast<uint32_t>(mxfsysstream_detail::kCpSystemValueBytes - packLength - setLength);
  return sysIndexer->addElem(second, false);
}

// ---- SpecialReader ----

namespace mxfsysstream_detail {

MediaClipDesc const& clipOf(MxfMediaLookup const& lookup) { return *lookup.getClip(); }

}  // namespace mxfsysstream_detail

SpecialReader::SpecialReader(MediaIdRec* id, unsigned track, unsigned clip)
    : mediaId(id), trackIndex(static_cast<uint16_t>(track)), clipIndex(static_cast<uint16_t>(clip)) {}

SpecialReader::SpecialReader(MxfMediaLookup const& lookup)
    : SpecialReader(mxfsysstream_detail::clipOf(lookup).getMediaId(),
                    mxfsysstream_detail::clipOf(lookup).getTrack()->indexOf(),
                    mxfsysstream_detail::clipOf(lookup).indexOf()) {}

SpecialReader::~SpecialReader() {}

bool SpecialReader::vIsHandled(MediaReadReq const&) const { return true; }

bool SpecialReader::isHandled(MediaReadReq const& request) const {
  MediaSampleInMovie const& s = request.sample;
  return s.mediaId == mediaId && s.track == trackIndex && s.clip == clipIndex && vIsHandled(request);
}

// ---- ConstantHeader ----

ConstantHeader::OrigReadInfo* ConstantHeader::OrigReadInfo::alloc(
    BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* hook, void const* t) {
  origCb = hook;
  origTag = t;
  return next;
}

ConstantHeader::ConstantHeader(MediaIdRec* id, unsigned track, unsigned clip, unsigned long long offset,
                               unsigned size, vendrix_OBUF* h, unsigned budget)
    : SpecialReader(id, track, clip), headerOffset(offset), headerSize(size), header(h),
      readDoneAnchor(*this, &ConstantHeader::vaReadCb), infoBudget(budget), infoSem(0) {}

ConstantHeader::~ConstantHeader() {
  while (OrigReadInfo* info = freeInfos) {
    freeInfos = info->getNext();
    delete info;
  }
  obufFree(header);
}

bool ConstantHeader::vIsHandled(MediaReadReq const& request) const {
  MediaSampleInMovie const& s = request.sample;
  return header && s.numChunks == 2 && s.chunks[0].offset == headerOffset && s.chunks[0].size == headerSize;
}

OpResult ConstantHeader::vaRead(MxfMediaObj const& obj, MediaReadReq const& request) const {
  OrigReadInfo* info = allocInfo(request.hook.get(), request.tag);
  // Only the second range comes from the file.
  MediaSampleInMovie sample = request.sample;
  sample.chunks[0] = sample.chunks[1];
  sample.numChunks = 1;
  sample.info.setSize(sample.chunks[0].size);
  MediaReadReq redirected(readDoneAnchor, request.allocId, info, request.fragmentary, request.cacheL2R, sample);
  OpResult result = obj.vaRead(redirected);
  // A one-range read that the object refuses is never completed: its
  // record goes back at once, or the pool would lose it for good.
  if (!result) freeInfo(info);
  return result;
}

bool ConstantHeader::vaReadCb(BasicIOTypes::ReadNotify const& notice) {
  OrigReadInfo* info = static_cast<OrigReadInfo*>(const_cast<void*>(notice.tag));
  if (!info) {
    obufFree(notice.obuf);
    return false;
  }
  // Copied out first: once back in the pool the record serves other reads.
  KeptHook<BridgeHook<BasicIOTypes::ReadNotify const&, bool>> hook(info->cb());
  void const* tag = info->tag();
  freeInfo(info);

  BasicIOTypes::ReadNotify out(notice.obuf, tag);
  out.error = notice.error;
  if (notice.error == 0) {
    vendrix_OBUF* front = obufDup(header);
    if (!obufInsert(notice.obuf, front, 0)) {
      obufFree(front);
      obufFree(notice.obuf);
      out.obuf = nullptr;
      out.error = -1;
    }
  }
  if (!hook) {
    obufFree(out.obuf);
    return false;
  }
  return hook->callCb(out);
}

ConstantHeader::OrigReadInfo* ConstantHeader::allocInfo(BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* hook,
                                                        void const* tag) const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(infoLock);
  // infoSem counts the free records that no waiter has claimed yet, so a
  // count taken here or by a waiter always finds a record on the list.
  if (!infoSem.trylock()) {
    if (infoBudget != 0) {
      OrigReadInfo* made = new OrigReadInfo();
      made->free(freeInfos);
      freeInfos = made;
      --infoBudget;
    } else {
      hold.unlock();
      infoSem.wait();
      hold.lock();
    }
  }
  OrigReadInfo* taken = freeInfos;
  freeInfos = taken->alloc(hook, tag);
  taken->free(nullptr);
  return taken;
}

void ConstantHeader::freeInfo(OrigReadInfo* info) const {
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(infoLock);
  info->free(freeInfos);
  freeInfos = info;
  infoSem.post();
}
