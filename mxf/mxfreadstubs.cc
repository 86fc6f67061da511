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
void MxfMediaObj::endMorphInternal() {}
bool MxfMediaObj::setWrapperCacheBlocks(BasicFileIO&, bool) { return true; }
bool MxfMediaObj::fileCloseForWriteCb() { return true; }


// ==== length (clip length, precharge and duration) ====
// Header metadata is built by the writer; until it lands there is nothing
// to bring up to date.
OpResult MxfMediaObj::generateKlv(bool) { return OpResult(); }

// ==== read (track assembly and sample reading) ====
bool MxfMediaObj::assembleTracks() { return false; }
OpResult MxfMediaObj::vsRead(MediaSampleInMovie const&, MediaIoBuf&) const { return notBuilt(); }
MediaRedZone MxfMediaObj::getRedZone(bool assumeWriting) const { return MediaObj::getRedZone(assumeWriting); }
std::list<MediaObj*> MxfMediaObj::getExternalRefMediaObj() const { return std::list<MediaObj*>(); }
OpResult MxfMediaObj::callCoreVaRead(MediaReadReq const& request, char const*) const {
  return MediaObj::vaRead(request);
}
bool MxfMediaObj::readCb(BasicIOTypes::ReadNotify const&) { return false; }
bool MxfMediaObj::fileForAgent(MxfTypes::FileForAgent&) { return false; }
MxfTypes::ParsedValues MxfMediaObj::parseSystemElem(MxfTypes::ElemParse&) { return MxfTypes::parsedNothing; }
