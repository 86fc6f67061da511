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

// ==== MPEG-2 descriptor ====
OpResult MxfMpegVideoLookup::createKlv(MxfClipDesc&, MxfTrackSet&) { return mxflookupstubs_detail::fail(); }
OpResult MxfMpegVideoLookup::updateKlv(MxfClipDesc&) const { return OpResult(); }
