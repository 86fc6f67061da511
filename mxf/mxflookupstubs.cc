// Placeholder bodies of the essence lookups, replaced group by group as
// each is built. Every placeholder fails or does nothing.
#include "mxf/mxflabels.h"
#include "mxf/mxflookup.h"
#include "mxf/mxfmpeglookup.h"
#include "mxf/mxfsysstream.h"
#include "streams/bitparse.h"

namespace mxflookupstubs_detail {
// Gives the operations that return an OpResult one shared failure: a warning with code 1 in the
// MXF subsystem.
OpResult fail() { return OpResult(OpResult::WarningType, 1, mxfOpSubsystem); }
}  // namespace mxflookupstubs_detail

// ==== labels, track creation, system stream, special readers ====
MxfMpegMap::MxfMpegMap(MxfTypes::KnownLabel label) : MxfTypes::ULPair(label) {}
// The constraint and the byte are ignored, so every map of this kind carries the same label
// whatever the caller asks for. The map and coding constructors below treat their arguments in the
// same way.
MxfMpegEsMap::MxfMpegEsMap(Constraint, unsigned char) : MxfMpegMap(MxfTypes::mpegEsMap) {}
MxfMpegEsMapV1::MxfMpegEsMapV1(Constraint, unsigned char) : MxfMpegMap(MxfTypes::mpegEsMapV1) {}
MxfAvcBsMap::MxfAvcBsMap(Constraint, unsigned char) : MxfMpegMap(MxfTypes::avcBsMap) {}
MxfAvcNalMap::MxfAvcNalMap(Constraint, unsigned char) : MxfMpegMap(MxfTypes::avcNalMap) {}
MxfD10Map::MxfD10Map(Rate, MediaType) : MxfTypes::ULPair(MxfTypes::d10Map) {}
MxfAvcBsCoding::MxfAvcBsCoding(Profile, Variant) : MxfTypes::ULPair(MxfTypes::kl1131) {}
MxfAlawEsMap::MxfAlawEsMap(bool) : MxfTypes::ULPair(MxfTypes::alawMap) {}
MxfBwfEsMap::MxfBwfEsMap(bool, bool) : MxfTypes::ULPair(MxfTypes::aesBwfMap) {}
MxfDvEsMap::MxfDvEsMap(Framerate, Bitrate, Standard, bool) : MxfTypes::ULPair(MxfTypes::dvMap) {}
MxfDvEsCoding::MxfDvEsCoding(Framerate, Bitrate, Standard) : MxfTypes::ULPair(MxfTypes::kl1143) {}
MxfJpeg2000EsMap::MxfJpeg2000EsMap(Wrapping) : MxfTypes::ULPair(MxfTypes::jpeg2000Map) {}
MxfJpeg2000EsCoding::MxfJpeg2000EsCoding(Profile, bool) : MxfTypes::ULPair(MxfTypes::kl1158) {}
MxfDnxHDEsMap::MxfDnxHDEsMap(bool) : MxfTypes::ULPair(MxfTypes::DnxHDMap) {}
MxfDnxHDEsCoding::MxfDnxHDEsCoding(fieldType, resolution, bitDepth, unsigned) : MxfTypes::ULPair(MxfTypes::kl1156) {}
// Neither the clip nor the track set is touched, so the set's nodes stay as the caller left them.
OpResult MxfMediaLookup::createMxfTrack(MxfClipDesc&, MxfTrackSet&) { return mxflookupstubs_detail::fail(); }
MxfSystemStream::MxfSystemStream(MxfMediaObj& obj) : mediaObj(obj) {}
MxfSystemStream::~MxfSystemStream() {}
// The indexer is not used, and false is the only sign the caller gets that nothing was set up.
bool MxfSystemStream::initEncode(MxfIndexer&) { return false; }
bool MxfSystemStream::createKlv(MxfPartPackNode&) { return false; }
// Track and clip are kept in 16 bits, so indexes must not exceed 65535.
SpecialReader::SpecialReader(MediaIdRec* id, unsigned track, unsigned clip)
    : mediaId(id), trackIndex(static_cast<uint16_t>(track)), clipIndex(static_cast<uint16_t>(clip)) {}
// Nothing is taken from the lookup: the reader gets no media id and stands at track 0, clip 0.
SpecialReader::SpecialReader(MxfMediaLookup const&) : mediaId(nullptr), trackIndex(0), clipIndex(0) {}
SpecialReader::~SpecialReader() {}
bool SpecialReader::vIsHandled(MediaReadReq const&) const { return true; }
// Answers false without asking vIsHandled(), so the true given there has no effect on callers of
// this method.
bool SpecialReader::isHandled(MediaReadReq const&) const { return false; }
// Stores the caller's callback and tag in this entry and answers the entry's link, which it leaves
// unchanged, so that a caller can move its list on to the following entry.
ConstantHeader::OrigReadInfo* ConstantHeader::OrigReadInfo::alloc(
    BridgeHook<BasicIOTypes::ReadNotify const&, bool> const* hook, void const* t) {
  origCb = hook;
  origTag = t;
  return next;
}
// The anchor ties vaReadCb() to this object, and the semaphore starts at zero. No info entries are
// created here; only their budget is noted.
ConstantHeader::ConstantHeader(MediaIdRec* id, unsigned track, unsigned clip, unsigned long long offset,
                               unsigned size, vendrix_OBUF* h, unsigned budget)
    : SpecialReader(id, track, clip), headerOffset(offset), headerSize(size), header(h),
      readDoneAnchor(*this, &ConstantHeader::vaReadCb), infoBudget(budget), infoSem(0) {}
ConstantHeader::~ConstantHeader() {}
// Fails before any read is started, so this call leaves no callback to wait for.
OpResult ConstantHeader::vaRead(MxfMediaObj const&, MediaReadReq const&) const { return mxflookupstubs_detail::fail(); }
// Overrides the base's true, so this reader claims no request.
bool ConstantHeader::vIsHandled(MediaReadReq const&) const { return false; }
bool ConstantHeader::vaReadCb(BasicIOTypes::ReadNotify const&) { return false; }
// Always null, whatever the budget, so a caller must be ready to get no entry. freeInfo()
// accordingly has nothing to take back.
ConstantHeader::OrigReadInfo* ConstantHeader::allocInfo(BridgeHook<BasicIOTypes::ReadNotify const&, bool> const*,
                                                        void const*) const {
  return nullptr;
}
void ConstantHeader::freeInfo(OrigReadInfo*) const {}

// ==== MPEG-2 descriptor ====
OpResult MxfMpegVideoLookup::createKlv(MxfClipDesc&, MxfTrackSet&) { return mxflookupstubs_detail::fail(); }
// Answers a default-constructed result, unlike createKlv(), which returns the shared warning. The
// clip is left as it is.
OpResult MxfMpegVideoLookup::updateKlv(MxfClipDesc&) const { return OpResult(); }
