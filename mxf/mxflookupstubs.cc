// Placeholder bodies of the essence lookups, replaced group by group as
// each is built. Every placeholder fails or does nothing.
#include "mxf/mxflabels.h"
#include "mxf/mxflookup.h"
#include "mxf/mxfmpeglookup.h"
#include "mxf/mxfsysstream.h"
#include "streams/bitparse.h"

namespace mxflookupstubs_detail {
OpResult fail() { return OpResult(OpResult::WarningType, 1, mxfOpSubsystem); }
}  // namespace mxflookupstubs_detail

// ==== base (lookup fields, read path, look-ahead, timecode) ====
DebuggerOn mxfPadAvciAudio("mxfPadAvciAudio", 32, DebuggerTypes::Init());
DebuggerOn mogXdcamProxy("mogXdcamProxy", 1, DebuggerTypes::Init());
OpResult mxfLookupNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxflookup", function, line), text);
}
MxfMediaLookup::MxfMediaLookup(MxfClipDesc& clip, MxfFileDescNode const&, MxfTypes::KnownLabel label)
    : MediaOffsetLookup(MediaOffsetSummary()), clip_(&clip), containerLabel_(label),
      offsetAnchor_(*this, &MxfMediaLookup::offsetCb), durationAnchor_(*this, &MxfMediaLookup::durationUpdateCb),
      readAnchor_(*this, &MxfMediaLookup::readCb), essenceTracker_(clip.getTrack()->indexOf(), false), wrReqAlloc_("MxfWrReq.alloc", 0),
      wrReqFree_("MxfWrReq.free", 0) {}
MxfMediaLookup::MxfMediaLookup(MxfClipDesc& clip)
    : MediaOffsetLookup(MediaOffsetSummary()), clip_(&clip), containerLabel_(MxfTypes::KnownLabel(0)),
      offsetAnchor_(*this, &MxfMediaLookup::offsetCb), durationAnchor_(*this, &MxfMediaLookup::durationUpdateCb),
      readAnchor_(*this, &MxfMediaLookup::readCb), essenceTracker_(clip.getTrack()->indexOf(), true), wrReqAlloc_("MxfWrReq.alloc", 0),
      wrReqFree_("MxfWrReq.free", 0) {}
MxfMediaLookup::~MxfMediaLookup() { drainWriteReqs(); }
MediaClipDesc* MxfMediaLookup::getClip() { return clip_; }
MediaClipDesc const* MxfMediaLookup::getClip() const { return clip_; }
unsigned long long MxfMediaLookup::getBaseOffset() const { return baseOffset; }
unsigned MxfMediaLookup::getFixedSize() const { return sampleSize; }
bool MxfMediaLookup::getMediaOffset(MediaPlayReq const& r, MediaSampleDesc& s, OpResult& res) const {
  return getMediaOffset(r, s, true, res);
}
bool MxfMediaLookup::getFrameInfo(MediaPlayReq const& r, MediaSampleDesc& s, OpResult& res) const {
  return getMediaOffset(r, s, false, res);
}
OpResult MxfMediaLookup::adviseLookAhead(MediaPlayReq const&, bool, vendrix_obAllocationId_t) {
  return mxflookupstubs_detail::fail();
}
bool MxfMediaLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = OpResult();
  return false;
}
OpResult MxfMediaLookup::update(MediaOffsetSummary const& summary) {
  MediaOffsetSummary::set(summary);
  return OpResult();
}
MediaOffsetSummary MxfMediaLookup::getSummary() const { return *this; }
bool MxfMediaLookup::durationUpdateCb(MxfTypes::DurationUpdateEvent const&) { return false; }
bool MxfMediaLookup::isPrewrapped() const { return false; }
MxfTypes::Rational MxfMediaLookup::getPreferredRate() const { return MxfTypes::Rational(1, 1); }
GenericUmid MxfMediaLookup::getSrcPkgUmid() const { return GenericUmid(); }
AvciBufHandler* MxfMediaLookup::getAvciBufHandler() { return nullptr; }
OpResult MxfMediaLookup::setDecodeBitrate() { return OpResult(); }
OpResult MxfMediaLookup::updateKlv(MxfClipDesc&) const { return OpResult(); }
bool MxfMediaLookup::isVbe() const { return false; }
void MxfMediaLookup::releaseKlv() {}
OpResult MxfMediaLookup::updateParam() const { return OpResult(); }
void MxfMediaLookup::setRecordingExternalMxf(bool) const {}
void MxfMediaLookup::flushExternalMxf(bool) {}
void MxfMediaLookup::closeExternalMxf(MediaAgent) const {}
unsigned long long MxfMediaLookup::getIndexDuration() const { return ~0ull; }
void MxfMediaLookup::close(MediaAgent) const {}
void MxfMediaLookup::setSequenceCoding(SequenceCodingType coding) { clip_->setSequenceCoding(coding); }
MxfIndexer* MxfMediaLookup::getIndex() const { return indexer_ ? indexer_ : getIndexHiveSlow(); }
MxfIndexer* MxfMediaLookup::getIndexHiveSlow() const { return indexer_; }
SequenceCodingType MxfMediaLookup::getSequenceCoding() const { return clip_->MediaClipDesc::getSequenceCoding(); }
bool MxfMediaLookup::hasMxfStyle(MxfFormatStyle style) const { return clip_->hasMxfStyle(style); }
MxfTypes::EsWrapType MxfMediaLookup::getWrapType() const { return wrapType_; }
MxfTypes::EsWrapType MxfMediaLookup::getWrapTypeSlow() const { return wrapType_; }
bool MxfMediaLookup::essenceAvailable(MediaPlayReq const& request) const { return essenceTracker_.isAvailable(request); }
unsigned long long MxfMediaLookup::getMediaFileSize(bool) const { return 0; }
bool MxfMediaLookup::offsetOutOfBounds(unsigned long long) const { return true; }
void MxfMediaLookup::unloadPartitionTask() const {}
MxfTypes::Rational MxfMediaLookup::getAspectRatio() const { return MxfTypes::Rational(4, 3); }
GenericUmid MxfMediaLookup::getPkgUmid(MxfGenericPkgNode const*) { return GenericUmid(); }
MxfTypes::S12MTimecode MxfMediaLookup::getMxfTimecode(MediaTimecode const&) { return MxfTypes::S12MTimecode(); }
MediaTimecode MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode const&, unsigned) { return MediaTimecode(); }
MediaTimecode MxfMediaLookup::getMediaTc(MxfTypes::S12MTimecode const&, FixedPoint<16u>) { return MediaTimecode(); }
bool MxfMediaLookup::readCb(BasicIOTypes::ReadNotify const&) { return true; }

// ==== queue (write requests) ====
bool MxfMediaLookup::write(MediaSampleInMovie const&, vendrix_OBUF*) { return false; }
bool MxfMediaLookup::write(MediaSampleInMovie const&, MediaIoBuf const&) { return false; }
void MxfMediaLookup::notifyWrite(MediaSampleInMovie const&) {}
bool MxfMediaLookup::addSamples(SizeAndOffReq&, OpResult& result) {
  result = mxflookupstubs_detail::fail();
  return false;
}
MxfMediaLookup::WriteReq* MxfMediaLookup::allocWriteReq(SizeAndOff const&, OpResult& result) {
  result = mxflookupstubs_detail::fail();
  return nullptr;
}
bool MxfMediaLookup::offsetCb(MxfTypes::GcOffsetEvent const&) { return true; }
MxfMediaLookup::WriteReq* MxfMediaLookup::findWriteReqLokd(MxfTypes::GcOffsetEvent const&) { return nullptr; }
MxfMediaLookup::WriteReq* MxfMediaLookup::findWriteReqLokd(MediaSampleInMovie const&) { return nullptr; }
void MxfMediaLookup::freeWriteReqLokd(WriteReq&) {}
void MxfMediaLookup::dumpWriteReq() {}
AutoPtr<char> MxfMediaLookup::getWriteReqName() const { return AutoPtr<char>(); }
unsigned MxfMediaLookup::getPendingWriteCount() const { return 0; }
void MxfMediaLookup::drainWriteReqs() {}
MxfMediaLookup::WriteReq::WriteReq() : node(*this) {}
MxfMediaLookup::WriteReq::~WriteReq() {}
void MxfMediaLookup::WriteReq::init(SizeAndOff const&) {}
bool MxfMediaLookup::WriteReq::set(MxfTypes::GcOffsetEvent const&) { return false; }
bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const&) { return false; }
bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const&, vendrix_OBUF*) { return false; }
bool MxfMediaLookup::WriteReq::set(MediaSampleInMovie const&, MediaIoBuf const&) { return false; }
bool MxfMediaLookup::WriteReq::hasOffset() const { return false; }
bool MxfMediaLookup::WriteReq::matches(MxfTypes::GcOffsetEvent const&) const { return false; }
bool MxfMediaLookup::WriteReq::matches(MediaSampleInMovie const&) const { return false; }
void MxfMediaLookup::WriteReq::adjustOffset(int) {}
void MxfMediaLookup::WriteReq::reset() {}
OpResult MxfMediaLookup::WriteReq::write(MediaObj&) { return mxflookupstubs_detail::fail(); }
AutoPtr<char> MxfMediaLookup::WriteReq::toString() const { return AutoPtr<char>(); }

// ==== factories, external and null lookups ====
MxfMediaLookup* MxfMediaLookup::createReader(MxfClipDesc& clip, MxfFileDescNode&, MxfSourceClipNode&) {
  return new MxfNullMediaLookup(clip);
}
MxfMediaLookup* MxfMediaLookup::createProxyReader(MxfClipDesc& clip, MxfFileDescNode&, MxfSourceClipNode&,
                                                  char const*) {
  return new MxfNullMediaLookup(clip);
}
MxfMediaLookup* MxfMediaLookup::createWriter(MxfTrackDesc&, MxfClipDesc& clip, MediaClipDesc const&) {
  return new MxfNullMediaLookup(clip);
}
MxfMediaLookup* MxfMediaLookup::createLocalWriter(MxfClipDesc& clip, MxfFormatStyle, MediaDataType,
                                                  MediaEncodingType, SequenceCodingType) {
  return new MxfNullMediaLookup(clip);
}
MxfMediaLookup* MxfMediaLookup::createProxyWriter(MxfClipDesc& clip, MxfClipDesc&) {
  return new MxfNullMediaLookup(clip);
}
MxfNullMediaLookup::MxfNullMediaLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
MxfNullMediaLookup::~MxfNullMediaLookup() {}
OpResult MxfNullMediaLookup::init() { return OpResult(); }
bool MxfNullMediaLookup::assemblyDone() { return true; }
MxfTypes::Rational MxfNullMediaLookup::getPreferredRate() const { return MxfTypes::Rational(1, 1); }
bool MxfNullMediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const {
  return false;
}
OpResult MxfNullMediaLookup::createKlv(MxfClipDesc&, MxfTrackSet&) { return mxflookupstubs_detail::fail(); }
OpResult MxfNullMediaLookup::createComplete() { return mxflookupstubs_detail::fail(); }
bool MxfNullMediaLookup::write(MediaSampleInMovie const&, vendrix_OBUF*) { return false; }
bool MxfNullMediaLookup::write(MediaSampleInMovie const&, MediaIoBuf const&) { return false; }
void MxfNullMediaLookup::close(MediaAgent) const {}
bool MxfNullMediaLookup::read(MediaReadReq const&) { return false; }
bool MxfNullMediaLookup::read(MediaSampleInMovie const&, MediaIoBuf&) { return false; }
MxfMediaLookup* MxfClipDesc::getMxfLookup(ProxyHandling handling) const {
  MxfMediaLookup* own = const_cast<MxfMediaLookup*>(getNativeLookup());
  return handling == targetLookupOnly ? nullptr : own;
}

// ==== labels, track creation, system stream, special readers ====
MxfMpegMap::MxfMpegMap(MxfTypes::KnownLabel label) : MxfTypes::ULPair(label) {}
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
OpResult MxfMediaLookup::createMxfTrack(MxfClipDesc&, MxfTrackSet&) { return mxflookupstubs_detail::fail(); }
MxfSystemStream::MxfSystemStream(MxfMediaObj& obj) : mediaObj(obj) {}
MxfSystemStream::~MxfSystemStream() {}
bool MxfSystemStream::initEncode(MxfIndexer&) { return false; }
bool MxfSystemStream::createKlv(MxfPartPackNode&) { return false; }
SpecialReader::SpecialReader(MediaIdRec* id, unsigned track, unsigned clip)
    : mediaId(id), trackIndex(static_cast<uint16_t>(track)), clipIndex(static_cast<uint16_t>(clip)) {}
SpecialReader::SpecialReader(MxfMediaLookup const&) : mediaId(nullptr), trackIndex(0), clipIndex(0) {}
SpecialReader::~SpecialReader() {}
bool SpecialReader::vIsHandled(MediaReadReq const&) const { return true; }
bool SpecialReader::isHandled(MediaReadReq const&) const { return false; }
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
ConstantHeader::~ConstantHeader() {}
OpResult ConstantHeader::vaRead(MxfMediaObj const&, MediaReadReq const&) const { return mxflookupstubs_detail::fail(); }
bool ConstantHeader::vIsHandled(MediaReadReq const&) const { return false; }
bool ConstantHeader::vaReadCb(BasicIOTypes::ReadNotify const&) { return false; }
ConstantHeader::OrigReadInfo* ConstantHeader::allocInfo(BridgeHook<BasicIOTypes::ReadNotify const&, bool> const*,
                                                        void const*) const {
  return nullptr;
}
void ConstantHeader::freeInfo(OrigReadInfo*) const {}

// ==== MPEG-2 video lookup ====
unsigned char sctToMxfIndexFlags(SampleCodingType, unsigned char) { return 0xC0; }
SampleCodingType mxfIndexFlagsToSct(unsigned) { return codingUnknown; }
MxfMpegVideoLookup::MxfMpegVideoLookup(MxfClipDesc& clip)
    : MxfMediaLookup(clip), parseAnchor(*this, &MxfMpegVideoLookup::parseFrame) {}
MxfMpegVideoLookup::MxfMpegVideoLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label), parseAnchor(*this, &MxfMpegVideoLookup::parseFrame) {}
MxfMpegVideoLookup::~MxfMpegVideoLookup() {}
bool MxfMpegVideoLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = mxflookupstubs_detail::fail();
  return false;
}
bool MxfMpegVideoLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const {
  return false;
}
OpResult MxfMpegVideoLookup::init() { return mxflookupstubs_detail::fail(); }
bool MxfMpegVideoLookup::assemblyDone() { return true; }
OpResult MxfMpegVideoLookup::createComplete() { return mxflookupstubs_detail::fail(); }
void MxfMpegVideoLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
OpResult MxfMpegVideoLookup::updateParam() const { return OpResult(); }
MxfTypes::ParsedValues MxfMpegVideoLookup::parseFrame(MxfTypes::ElemParse&) { return MxfTypes::parsedNothing; }
void MxfMpegVideoLookup::resetCodingType(SequenceCodingType, MxfMpegDescNode*) const {}
void MxfMpegVideoLookup::resetCodingType(MxfMpegDescNode*) const {}
MxfTypes::KnownLabel MxfMpegVideoLookup::getImxCodingType() const { return MxfTypes::KnownLabel(0); }
void MxfMpegVideoLookup::setMaxB(unsigned) const {}
void MxfMpegVideoLookup::setMaxGop(unsigned) const {}
void MxfMpegVideoLookup::setConstantB(bool) const {}
void MxfMpegVideoLookup::setConstantGop(bool) const {}
MxfMpegDescNode* MxfMpegVideoLookup::getMpegDesc() const { return nullptr; }
