// Placeholders of the writer's operations while they are built; each group
// goes away as its own file lands.
#include "mxf/mxfbundle.h"
#include "mxf/mxfmanifest.h"
#include "mxf/mxfmediafile.h"
#include "mxf/mxfumidlabel.h"

namespace mxfwritestubs_detail {
// The location text names the operation that was asked for, so a report can be traced to its
// method; the line is given as 0. Each result is a warning carrying the not-implemented code.
OpResult notYet(char const* where) {
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::notImplemented, mxfOpSubsystem,
                  OpCodeLocation("mxfwritestubs", where, 0));
}
}  // namespace mxfwritestubs_detail
using mxfwritestubs_detail::notYet;

// ==== group bundle: the bundle directory, manifest and shim ====
MxfBundleEntry::MxfBundleEntry(char const* path, bool readOnly) : path_(path ? path : ""), readOnly_(readOnly) {}
MxfBundleEntry::~MxfBundleEntry() = default;
// A null path is stored as empty text, and the bundle starts out not valid.
MxfBundle::MxfBundle(char const* path) : path_(path ? path : ""), valid_(false) {}
bool MxfBundle::hasRequiredXmlFiles() { return false; }
bool MxfBundle::updateFileList() { return false; }
bool MxfBundle::getDirectoryList(char const*, int, int) { return false; }
OpResult MxfBundle::setProtection(bool) { return notYet("MxfBundle::setProtection"); }
OpResult MxfBundle::setProtection(bool, char const*, int, int) { return notYet("MxfBundle::setProtection"); }
OpResult MxfBundle::removeBundle() { return notYet("MxfBundle::removeBundle"); }
OpResult MxfBundle::removeDirectory(char const*, int, int) { return notYet("MxfBundle::removeDirectory"); }
Serializable::~Serializable() = default;
// A null path becomes empty text. The form starts as uuidForm whatever the identifier holds.
MxfManifestFile::FileElement::FileElement(char const* path, GenericUmid identifier, Role role,
                                          unsigned long long size)
    : path_(path ? path : ""), identifier_(identifier), role_(role), size_(size), form_(uuidForm) {}
MxfManifestFile::FileElement::~FileElement() = default;
AutoPtr<char> MxfManifestFile::FileElement::getString(Role) const { return AutoPtr<char>(); }
bool MxfManifestFile::FileElement::serialize(XmlWriter*, XmlNode*) { return false; }
AutoPtr<char> MxfManifestFile::FileElement::toString() const { return AutoPtr<char>(); }
MxfManifestFile::MxfManifestFile() = default;
// The list holds plain pointers that the manifest owns, so they have to be deleted here by hand.
MxfManifestFile::~MxfManifestFile() { clearFileList(); }
void MxfManifestFile::init(char const*, GenericUuid const&, char const*, Clock::Calendar) {}
void MxfManifestFile::setBundleName(char const*) {}
// Takes ownership and deletes the element at once, without entering it in the list. The caller
// must not use the pointer afterwards, and it must have come from new; null is harmless.
void MxfManifestFile::addFileElement(FileElement* element) { delete element; }
void MxfManifestFile::clearFileList() {
  for (FileElement* e : files_) delete e;
  // Emptying the list after the deletes keeps a later call, such as the one from the destructor,
  // from deleting the same elements twice.
  files_.clear();
}
bool MxfManifestFile::serialize(XmlWriter*, XmlNode*) { return false; }
AutoPtr<char> MxfManifestFile::toString() const { return AutoPtr<char>(); }
MxfShimFile::MxfShimFile() = default;
MxfShimFile::~MxfShimFile() = default;
bool MxfShimFile::serialize(XmlWriter*, XmlNode*) { return false; }

// ==== group smd: header metadata creation ====
void MxfUmidLabel::add(MediaTrackDesc const&) {}
OpResult MxfMediaObj::createTree() { return notYet("MxfMediaObj::createTree"); }
OpResult MxfMediaObj::createTreeLocked() { return notYet("MxfMediaObj::createTreeLocked"); }
OpResult MxfMediaObj::createSmd(MxfRootNode*) { return notYet("MxfMediaObj::createSmd"); }
// There is no result argument to carry a reason, so null is the only sign that no track was made.
MxfTimeTrackNode* MxfMediaObj::createTimecodeTrack(MxfSourcePkgNode*) { return nullptr; }
OpResult MxfTrackDesc::createKlv(MxfTrackSet&) { return notYet("MxfTrackDesc::createKlv"); }
OpResult MxfClipDesc::createKlv(MxfTrackSet&) { return notYet("MxfClipDesc::createKlv"); }

// ==== group upkeep: header upkeep, flush and close ====
bool MxfMediaObj::writeHeader() { return true; }
// The update steps report success with nothing done, unlike the create steps above, so a caller
// that stops on failure passes through them.
OpResult MxfMediaObj::updateTreeLocked() { return OpResult(); }
OpResult MxfMediaObj::updateAllLocked() { return OpResult(); }
bool MxfMediaObj::updateHeaderLocked(MediaTrackDesc const*) { return true; }
OpResult MxfMediaObj::createComplete() { return OpResult(); }
void MxfMediaObj::releaseKlv() {}
// Registration is kept in the object's element id table; this form passes both essence types on as
// given.
MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType first,
                                       MxfTypes::EssenceElemType second) {
  return elemIds_.registerId(item, first, second);
}
MxfElemIdInfo* MxfMediaObj::registerId(MxfTypes::GcItemType item, MxfTypes::EssenceElemType type) {
  // With a single essence type the first one is passed as 0 and the given type goes second, so
  // both overloads end in the same table call.
  return elemIds_.registerId(item, MxfTypes::EssenceElemType(0), type);
}
// Null means that nothing was registered. The clip's method of the same name forwards here and so
// returns null as well.
MxfElemIdInfo* MxfMediaObj::registerIdVerbatim(MxfTypes::ElemId const&) { return nullptr; }
void MxfMediaObj::forceFrameWrap() { elemIds_.forceFrameWrap(); }
bool MxfMediaObj::registerIndexItemOrder(MxfTypes::ItemOrder const&) { return false; }
void MxfMediaObj::flushInternalLocked(MediaIdRec*, MediaAgent, bool) {}
// Goes straight to the base close; closeInternalLocked is not called from here.
OpResult MxfMediaObj::close(MediaIdRec* mediaId, MediaAgent agent) const { return MediaObj::close(mediaId, agent); }
OpResult MxfMediaObj::closeInternalLocked(MediaIdRec*, MediaAgent) { return OpResult(); }
void MxfMediaObj::flushExternalMxf(MediaTrackDesc*, bool) {}
void MxfMediaObj::closeExternalMxf(MediaIdRec*, MediaAgent) {}
unsigned MxfMediaObj::getMetadataCacheBytes(unsigned, bool) const { return 0; }
unsigned MxfMediaObj::getInternalEssenceCacheBytes() const { return 0; }
unsigned MxfMediaObj::getEssenceBitrate() const { return 0; }
OpResult MxfTrackDesc::createComplete() { return OpResult(); }
void MxfTrackDesc::releaseKlv() {}
OpResult MxfClipDesc::createComplete() { return OpResult(); }
void MxfClipDesc::releaseKlv() {}
// The clip has no header of its own to build: the request goes to its media object, whose
// generateKlv ignores the flag and returns a default result.
OpResult MxfClipDesc::generateKlv(bool forceHeaderWrite) { return getNativeObj().generateKlv(forceHeaderWrite); }
MxfElemIdInfo* MxfClipDesc::registerIdVerbatim(MxfTypes::ElemId const& id) {
  return getNativeObj().registerIdVerbatim(id);
}

// ==== group create: track and clip creation ====
void MxfMediaObj::setNumTracks(unsigned) {}
// Overwrites whatever the result held and returns null, so callers must test the pointer before
// using the track.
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
// Only the parameters of the source track are taken over, not its clips or user data.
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
// The delegated constructor runs first and builds the whole object from the source's parameters;
// the body then marks it. A constructor cannot return a failure, so it is told through the result
// and valid_, and the caller must check one of them before using the clip. The leading number and
// the containment are ignored.
MxfClipDesc::MxfClipDesc(unsigned, MxfTrackDesc& track, MediaClipDesc const& src, MediaContainment, OpResult& result)
    : MxfClipDesc(track, MediaClipParam(src)) {
  result = notYet("MxfClipDesc::MxfClipDesc");
  // Has to come after the delegation, which may set the flag itself.
  valid_ = false;
}
// Starts from default parameters: the format style, data type and encoding passed in do not reach
// the object. It ends not valid, as above.
MxfClipDesc::MxfClipDesc(unsigned, MxfTrackDesc& track, MxfFormatStyle, MediaDataType, MediaEncodingType,
                         MediaContainment, OpResult& result)
    : MxfClipDesc(track, MediaClipParam()) {
  result = notYet("MxfClipDesc::MxfClipDesc");
  valid_ = false;
}
// Allocates nothing, so on this failure the caller has no clip to delete, unlike with a direct
// construction.
MxfClipDesc* MxfClipDesc::createMxfClipDesc(unsigned, MxfTrackDesc&, MediaClipDesc const&, MediaContainment,
                                            OpResult& result) {
  result = notYet("MxfClipDesc::createMxfClipDesc");
  return nullptr;
}
// The parameters come in by a changeable reference but are left as they were; false is the only
// effect.
bool MxfClipDesc::initVideo(MediaClipParam&, MediaEncodingType, MediaVideoRate) { return false; }
bool MxfClipDesc::initAudio(MediaClipParam&, MediaEncodingType, MediaVideoRate, unsigned, unsigned, unsigned) {
  return false;
}
OpResult MxfClipDesc::updateParam() { return notYet("MxfClipDesc::updateParam"); }
void MxfClipDesc::adviseCapacity(unsigned long long) {}
// Only a true is passed up to the media object. A false does not clear a mark set earlier: after
// true and then false the object has been marked once and never unmarked. The return value is the
// argument, not the object's state.
bool MxfClipDesc::markModified(bool modified) {
  if (modified) getNativeObj().markModified();
  return modified;
}
// Works one way only: the flag takes no argument and cannot be lowered through this method.
void MxfClipDesc::setHasExternalMxf() { hasExternalMxf_ = true; }
void MxfClipDesc::setRecordingExternalMxf(bool) const {}
void MxfClipDesc::flushExternalMxf(bool) {}
void MxfClipDesc::closeExternalMxf(MediaAgent) const {}

// ==== group record: recording and sample writes ====
OpResult MxfMediaObj::forceOp1aPrecharge(unsigned) { return notYet("MxfMediaObj::forceOp1aPrecharge"); }
// Null stands for no lookup for the sample, whatever sample is asked for.
MxfMediaLookup* MxfMediaObj::getLookup(MediaSampleInMovie const&) const { return nullptr; }
OpResult MxfMediaObj::setRecording(bool recording) { return MediaObj::setRecording(recording); }
OpResult MxfTrackDesc::setPrecharge(unsigned frames) { return MediaTrackDesc::setPrecharge(frames); }
// Ends in the same base call as setPrecharge, so forcing 2 frames and setting 2 frames do the
// same.
OpResult MxfTrackDesc::forcePrecharge(unsigned frames) { return MediaTrackDesc::setPrecharge(frames); }
OpResult MxfTrackDesc::setTargetRollout(unsigned frames) { return MediaTrackDesc::setTargetRollout(frames); }
OpResult MxfTrackDesc::beginRollout() { return MediaTrackDesc::beginRollout(); }
// Sample and result are passed by reference to the base, so whatever it fills in reaches the
// caller unchanged.
bool MxfTrackDesc::addSamples(MediaRecordReq const& request, MediaSampleInMovie& sample, OpResult& result) {
  return MediaTrackDesc::addSamples(request, sample, result);
}
void MxfTrackDesc::updatePackageDurations() {}
void MxfTrackDesc::setRecordingExternalMxf(bool) const {}
void MxfTrackDesc::flushExternalMxf(bool) {}
void MxfTrackDesc::closeExternalMxf(MediaIdRec*, MediaAgent) const {}
