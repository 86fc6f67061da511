// Placeholder bodies of the MXF media object's reading side, replaced group
// by group as each is built. Every placeholder fails (code 3, functionality
// not implemented) or answers nothing; none reports success.
#include "mxf/mxfmediafile.h"
#include "mxf/mxflookup.h"
#include "mxf/smpte377root.h"

namespace mxfreadstubs_detail {
OpResult notBuilt() {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, mxfOpSubsystem,
                  OpCodeLocation("mxfreadstubs", "placeholder", __LINE__));
}
}  // namespace mxfreadstubs_detail

using mxfreadstubs_detail::notBuilt;

// ==== obj (object members, small operations, lifecycle, opening) ====
MxfMediaMovieDesc::MxfMediaMovieDesc(MxfMediaObj& obj, MediaFileType type, unsigned timeScale, bool writable)
    : PrivMovieDesc<MxfMediaObj>(obj, type, timeScale, writable, encodingUnknown, videoRateUnknown, 0) {}
OpResult MxfMediaMovieDesc::setSelectIn(unsigned long long) { return notBuilt(); }
OpResult MxfMediaMovieDesc::setSelectOut(unsigned long long) { return notBuilt(); }
MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, MxfRootNode* tree, unsigned long long, OpenAsReader, bool)
    : MxfMediaObj(file, mxfStyleGeneric, false) {
  delete tree;
  assembled_ = false;
}
MediaObj* MxfMediaObj::openReader(AutoRefPtr<BasicFileIO>, OpResult& result) {
  result = notBuilt();
  return nullptr;
}
void MxfMediaObj::updateMovieRate(MxfClipDesc&) {}
void MxfMediaObj::setVersion(unsigned long long, bool) {}
unsigned MxfMediaObj::getState() const { return 0; }
SwVersion MxfMediaObj::getMediaLayerVersion() const { return MediaObj::getMediaLayerVersion(); }
bool MxfMediaObj::tracksMustBeAligned() const { return false; }
OpResult MxfMediaObj::remove() { return notBuilt(); }
unsigned long long MxfMediaObj::getFrameLength() const { return MediaObj::getFrameLength(); }
bool MxfMediaObj::getFinalFrameLength(unsigned long long& length) const {
  length = ~0ull;
  return false;
}
MediaPropertyList const& MxfMediaObj::getProperties() const { return properties_; }
UserDataSet const* MxfMediaObj::getUserDataMovie() const { return nullptr; }
UserDataSet* MxfMediaObj::getUserDataMovie(bool) { return nullptr; }
void* MxfMediaObj::getParseRoot() { return root_.get(); }
AutoPtr<char> MxfMediaObj::toString(bool brief) const { return MediaObj::toString(brief); }
bool MxfMediaObj::notifyLength(MediaTrackDesc& track) { return MediaObj::notifyLength(track); }
bool MxfMediaObj::acceptReplacement(MediaObj const*) { return true; }
OpResult MxfMediaObj::setSelectIn(unsigned long long) { return notBuilt(); }
OpResult MxfMediaObj::setSelectOut(unsigned long long) { return notBuilt(); }
bool MxfMediaObj::mediaIoAllowed() const { return desc_.writable; }
void MxfMediaObj::setHasExternalMxf() { hasExternalMxf_ = true; }
bool MxfMediaObj::setWrapperCacheBlocks(BasicFileIO&, bool) { return true; }
bool MxfMediaObj::fileCloseForWriteCb() { return true; }

// ==== style (styles, debug variables, default-style watcher, registration) ====
DebuggerOn mxfPackageMarkerEncode("mxfPackageMarkerEncode", 1, DebuggerTypes::Init());
DebuggerOn mxfHeaderPad("mxfHeaderPad", 8192, DebuggerTypes::Init());
DebuggerOn mxfContainerSize("mxfContainerSize", 0, DebuggerTypes::Init());
DebuggerOn mxfIndexSize("mxfIndexSize", 0, DebuggerTypes::Init());
DebuggerOn mxfProxyIndexSize("mxfProxyIndexSize", 0, DebuggerTypes::Init());
DebuggerOn mxfLegacyEvtr("mxfLegacyEvtr", 0, DebuggerTypes::Init());
DebuggerOn mxfDefaultStyle("mxfDefaultStyle", 1, DebuggerTypes::Init());
MxfDebugWatcher::MxfDebugWatcher() : anchor_(*this, &MxfDebugWatcher::debugCb) {}
bool MxfDebugWatcher::debugCb(DebugRecord const&) { return true; }
MxfDebugWatcher mxfDebugWatcher;
char const* const* MxfMediaObj::getStyles() {
  static char const* const names[] = {nullptr};
  return names;
}
unsigned MxfMediaObj::getNumberOfStyles() { return 0; }
OpResult MxfMediaObj::requestStyle(char const*, bool) { return notBuilt(); }
bool MxfMediaObj::requestStyle(MxfFormatStyle) { return false; }
char const* MxfMediaObj::getStyle() const { return "generic"; }
char const* const* MxfMediaObj::getStyles(unsigned& count) const {
  count = 0;
  return getStyles();
}

// ==== track (track description) ====
VideoResolution const VideoResolution::resolutions[13] = {};
VideoResolution const* VideoResolution::lookup(unsigned, unsigned) { return nullptr; }
bool VideoResolution::is525i625i(unsigned) { return false; }
MxfTrackDesc::MxfTrackDesc(unsigned, MxfMediaObj& obj, MxfTimeTrackNode*, OpResult&)
    : MxfTrackDesc(obj, MediaClipParam()) {
  valid_ = false;
}
MxfFormatStyle MxfTrackDesc::getMxfStyle() const { return getNativeObj().getMxfStyle(); }
bool MxfTrackDesc::markModified(bool modified) { return modified; }
void MxfTrackDesc::setHasExternalMxf() { hasExternalMxf_ = true; }
void MxfTrackDesc::updDurationInactiveClips() {}
MxfTimeTrackNode* MxfTrackDesc::getMatPkgTrk() { return matPkgTrk_; }
MxfTimeTrackNode const* MxfTrackDesc::getMatPkgTrk() const { return matPkgTrk_; }
MxfTimeTrackNode* MxfTrackDesc::getSrcPkgTrk() { return srcPkgTrk_; }
MxfTimeTrackNode* MxfTrackDesc::getSourcePkgTcTrack() { return nullptr; }
MxfFileDescNode* MxfTrackDesc::getMxfDesc() { return nullptr; }
GenericUmid MxfTrackDesc::getSrcPkgUmid() const { return GenericUmid(); }
bool MxfTrackDesc::isMasterTrack() const { return false; }
MxfTrackDesc* MxfTrackDesc::getMasterTrack() { return nullptr; }
MxfTrackDesc const* MxfTrackDesc::getMasterTrack() const { return nullptr; }
MxfFileDescNode* MxfTrackDesc::getMasterMultiDesc() { return nullptr; }
void MxfTrackDesc::setTcSlave(MxfTimeTrackNode&) {}
MxfTypes::Rational MxfTrackDesc::getEditRate() const { return editRate_; }
FixedPoint<16u> MxfTrackDesc::getTrackLength() const { return FixedPoint<16u>(); }
unsigned long long MxfTrackDesc::getFrameLength() const { return getNativeObj().getFrameLength(); }
unsigned MxfTrackDesc::calcHeightAdjustment() const { return 1; }
bool MxfTrackDesc::needOriginShift() const { return false; }
MxfIndexer* MxfTrackDesc::getIndex() const { return nullptr; }
bool MxfTrackDesc::initExternalIndex(MxfIndexTableNode&) { return false; }
bool MxfTrackDesc::isVbe() const { return false; }
bool MxfTrackDesc::assemblyDone() { return false; }
void MxfTrackDesc::close(MediaIdRec*, MediaAgent) const {}
void MxfTrackDesc::clearTreeRefs() {}

// ==== clip (clip description on read, navigation, pairing) ====
MxfClipDesc::MxfClipDesc(unsigned, MxfSourceClipNode&, MxfTrackDesc& track, MxfDataDescNode&, OpResult& result)
    : MxfClipDesc(track, MediaClipParam()) {
  valid_ = false;
  result = notBuilt();
}
MxfClipDesc* MxfClipDesc::createMxfClipDesc(unsigned, MxfSourceClipNode&, MxfTrackDesc&, MxfDataDescNode&,
                                            OpResult& result) {
  result = notBuilt();
  return nullptr;
}
OpResult MxfClipDesc::initLookup() { return notBuilt(); }
unsigned long long MxfClipDesc::getIndexDuration() const { return 0; }
bool MxfClipDesc::isVbe() const { return false; }
MediaChromaSample MxfClipDesc::getChromaFromKlv(MxfYcDescNode const*) { return MediaChromaSample(0); }
MxfSourceClipNode* MxfClipDesc::getMatPkgClip(MxfTimeTrackNode*) { return nullptr; }
GenericUmid MxfClipDesc::getSrcPkgUmid() const { return GenericUmid(); }
MxfFormatStyle MxfClipDesc::getMxfStyle() const { return getNativeObj().getMxfStyle(); }
void MxfClipDesc::close(MediaAgent) {}
bool MxfClipDesc::canHaveSlave() const { return false; }
bool MxfClipDesc::canBeSlave() const { return false; }
MxfClipDesc* MxfClipDesc::findPair() const { return nullptr; }
MediaClipDesc const* MxfClipDesc::getSlaveClip() const { return nullptr; }
void MxfClipDesc::initReader(MxfFileDescNode&, MxfSourceClipNode&) {}
MediaContainment MxfClipDesc::recalcContainment() const { return MediaContainment(0); }
void MxfClipDesc::initMediaId() {}
void MxfClipDesc::setDecodeSampleRate() {}

// ==== length (clip length, precharge and duration) ====
long long MxfClipDesc::getMxfClipLength() const { return 0; }
bool MxfClipDesc::getFinalMxfClipLength(unsigned long long& length) const {
  length = ~0ull;
  return false;
}
unsigned long long MxfClipDesc::calcMxfDuration() const { return 0; }
unsigned long long MxfClipDesc::calcMxfPrecharge() const { return 0; }
unsigned long long MxfClipDesc::getMxfPrechargeSamples() const { return 0; }
unsigned long long MxfClipDesc::calcMxfPrechargeSamples() const { return 0; }
void MxfClipDesc::invalidateCachedPrecharge() const {}
unsigned long long MxfClipDesc::getMxfZeroPoint(MxfTimeTrackNode*& track) const {
  track = nullptr;
  return 0;
}
unsigned long long MxfClipDesc::getMxfStartPos() const { return 0; }
bool MxfClipDesc::assemblyDone() { return false; }
OpResult MxfClipDesc::acceptPrecharge() { return notBuilt(); }

// ==== map (picture and sound descriptor mapping) ====
MxfClipDesc::MxfClipDesc(unsigned, MxfSourceClipNode&, MxfTrackDesc& track, MxfPictDescNode&, OpResult& result)
    : MxfClipDesc(track, MediaClipParam()) {
  valid_ = false;
  result = notBuilt();
}
MxfClipDesc::MxfClipDesc(unsigned, MxfSourceClipNode&, MxfTrackDesc& track, MxfSoundDescNode&, OpResult& result)
    : MxfClipDesc(track, MediaClipParam()) {
  valid_ = false;
  result = notBuilt();
}
