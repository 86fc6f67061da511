// Placeholders of the writer's operations while they are built; each group
// goes away as its own file lands.
#include "mxf/mxfbundle.h"
#include "mxf/mxfmanifest.h"
#include "mxf/mxfmediafile.h"
#include "mxf/mxfumidlabel.h"

namespace mxfwritestubs_detail {
OpResult notYet(char const* where) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, mxfOpSubsystem,
                  OpCodeLocation("mxfwritestubs", where, 0));
}
}  // namespace mxfwritestubs_detail
using mxfwritestubs_detail::notYet;

// ==== group open: writer opening and the object's bundle side ====
MxfMediaObj::MxfMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter, MediaContainment, OsPathId, char const*)
    : MxfMediaObj(file, mxfStyleGeneric, true) {}
MxfMediaObj::MxfMediaObj(OpenAsWriter) : MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, true) {}
void MxfMediaObj::updateBundlePath() const {}
OpResult MxfMediaObj::writeManifest() { return notYet("MxfMediaObj::writeManifest"); }
OpResult MxfMediaObj::writeShimFile(bool) { return notYet("MxfMediaObj::writeShimFile"); }
OpResult MxfMediaObj::removeBundle() { return notYet("MxfMediaObj::removeBundle"); }
bool MxfMediaObj::canHaveSideBandFiles() const { return false; }
void MxfMediaObj::getSideBandFiles(std::string& extraDir, std::list<std::string>& files) {
  MediaObj::getSideBandFiles(extraDir, files);
}
bool MxfMediaObj::acceptSideBandFiles(char const*, std::list<std::string> const&) const { return false; }


// ==== group create: track and clip creation ====
void MxfMediaObj::setNumTracks(unsigned) {}
MediaTrackDesc* MxfMediaObj::createTrack(MediaTrackDesc const&, OpResult& result) {
  result = notYet("MxfMediaObj::createTrack");
  return nullptr;
}
MediaClipDesc* MxfTrackDesc::createClip(MediaClipDesc const&, MediaContainment, OpResult& result) {
  result = notYet("MxfTrackDesc::createClip");
  return nullptr;
}
MxfClipDesc* MxfTrackDesc::createEmbeddedClip(MediaClipParam const&, OpResult& result) {
  result = notYet("MxfTrackDesc::createEmbeddedClip");
  return nullptr;
}
OpResult MxfTrackDesc::setParam(MediaTrackDesc const& source) {
  return MediaTrackDesc::setParam(source.getParam());
}
OpResult MxfTrackDesc::setParam(MediaClipParam const& param) { return MediaTrackDesc::setParam(param); }
OpResult MxfTrackDesc::setProperty(MediaProperty const& property) { return setLocalProperty(property); }
bool MxfTrackDesc::setAspectRatio(MediaAspectRatio ratio) { return MediaTrackDesc::setAspectRatio(ratio); }
bool MxfTrackDesc::setAspectRatio(MediaAspectRatio ratio, AspectRatio::ViaAFD via) {
  return MediaTrackDesc::setAspectRatio(ratio, via);
}
bool MxfTrackDesc::setAspectRatioIntern(MediaAspectRatio) { return false; }
MxfClipDesc::MxfClipDesc(unsigned, MxfTrackDesc& track, MediaClipDesc const& src, MediaContainment, OpResult& result)
    : MxfClipDesc(track, MediaClipParam(src)) {
  result = notYet("MxfClipDesc::MxfClipDesc");
  valid_ = false;
}
MxfClipDesc::MxfClipDesc(unsigned, MxfTrackDesc& track, MxfFormatStyle, MediaDataType, MediaEncodingType,
                         MediaContainment, OpResult& result)
    : MxfClipDesc(track, MediaClipParam()) {
  result = notYet("MxfClipDesc::MxfClipDesc");
  valid_ = false;
}
MxfClipDesc* MxfClipDesc::createMxfClipDesc(unsigned, MxfTrackDesc&, MediaClipDesc const&, MediaContainment,
                                            OpResult& result) {
  result = notYet("MxfClipDesc::createMxfClipDesc");
  return nullptr;
}
bool MxfClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
bool MxfClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}
OpResult MxfClipDesc::updateParam() { return notYet("MxfClipDesc::updateParam"); }
void MxfClipDesc::adviseCapacity(unsigned long long) {}
bool MxfClipDesc::markModified(bool modified) {
  if (modified) getNativeObj().markModified();
  return modified;
}
void MxfClipDesc::setHasExternalMxf() { hasExternalMxf_ = true; }
void MxfClipDesc::setRecordingExternalMxf(bool) const {}
void MxfClipDesc::flushExternalMxf(bool) {}
void MxfClipDesc::closeExternalMxf(MediaAgent) const {}
