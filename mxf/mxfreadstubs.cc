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
