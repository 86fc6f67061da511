// Placeholder bodies of the variable-size lookup base, replaced when it is
// built. Every placeholder fails or does nothing.
#include "mxf/mxfvbelookup.h"

namespace mxfvbestubs_detail {
// A warning with code 1 in the MXF subsystem, built anew on each call so that every caller owns
// its result.
OpResult fail() { return OpResult(OpResult::WarningType, 1, mxfOpSubsystem); }
}  // namespace mxfvbestubs_detail

MxfVbeLookup::MxfVbeLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}
MxfVbeLookup::MxfVbeLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {}
MxfVbeLookup::~MxfVbeLookup() {}
int MxfVbeLookup::setParams(MediaPropertyList const&) { return 0; }
// Failure is told twice, through the result and the false return; the sample descriptor is left
// unchanged.
bool MxfVbeLookup::addSamples(MediaRecordReq const&, MediaSampleDesc&, OpResult& result) {
  result = mxfvbestubs_detail::fail();
  return false;
}
// Only the return value tells of failure here, since the result argument is not written.
bool MxfVbeLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const { return false; }
OpResult MxfVbeLookup::init() { return mxfvbestubs_detail::fail(); }
bool MxfVbeLookup::assemblyDone() { return true; }
OpResult MxfVbeLookup::createKlv(MxfClipDesc&, MxfTrackSet&) { return mxfvbestubs_detail::fail(); }
// Succeeds where createKlv fails, so an update pass over this lookup goes on with nothing changed.
OpResult MxfVbeLookup::updateKlv(MxfClipDesc&) const { return OpResult(); }
OpResult MxfVbeLookup::createComplete() { return mxfvbestubs_detail::fail(); }
OpResult MxfVbeLookup::updateParam() const { return OpResult(); }
// Null is a regular answer from both descriptor getters and must be tested before use.
MxfMpegDescNode* MxfVbeLookup::getMpegDesc() const { return nullptr; }
MxfAvcSubDescNode* MxfVbeLookup::getAvcSubDesc() const { return nullptr; }
void MxfVbeLookup::setMaxB(unsigned) const {}
void MxfVbeLookup::setMaxGop(unsigned) const {}
void MxfVbeLookup::setConstantGop(bool) const {}
void MxfVbeLookup::setConstantB(bool) const {}
