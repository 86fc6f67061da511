// The lookup of a clip without usable essence: the clip exists, its init
// succeeds, every sample read and write fails, and a new file cannot be
// completed with it.
#include "mxf/lookups/mxflookup.h"

namespace mxfnulllookup_detail {

OpResult warning(char const* function, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, function, line,
                       "clip without usable essence");
}

}  // namespace mxfnulllookup_detail

MxfNullMediaLookup::MxfNullMediaLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfNullMediaLookup::~MxfNullMediaLookup() {}

OpResult MxfNullMediaLookup::init() { return OpResult(); }

bool MxfNullMediaLookup::assemblyDone() { return true; }

MxfTypes::Rational MxfNullMediaLookup::getPreferredRate() const { return MxfTypes::Rational(1, 1); }

bool MxfNullMediaLookup::getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const {
  // The search reports the failure itself; the caller's result stays.
  OpResult failed = mxfnulllookup_detail::warning("MxfNullMediaLookup::getMediaOffset", __LINE__);
  failed.deliverNote(true);
  return false;
}

OpResult MxfNullMediaLookup::createKlv(MxfClipDesc&, MxfTrackSet&) {
  return mxfnulllookup_detail::warning("MxfNullMediaLookup::createKlv", __LINE__);
}

OpResult MxfNullMediaLookup::createComplete() {
  return mxfnulllookup_detail::warning("MxfNullMediaLookup::createComplete", __LINE__);
}

// The buffer stays with the caller.
bool MxfNullMediaLookup::write(MediaSampleInMovie const&, vendrix_OBUF*) { return false; }

bool MxfNullMediaLookup::write(MediaSampleInMovie const&, MediaIoBuf const&) { return false; }

void MxfNullMediaLookup::close(MediaAgent) const {}

bool MxfNullMediaLookup::read(MediaReadReq const&) { return false; }

bool MxfNullMediaLookup::read(MediaSampleInMovie const&, MediaIoBuf&) { return false; }
