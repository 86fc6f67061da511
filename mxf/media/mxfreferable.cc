/*
 * Tests a source clip's wrapping through its MXF index and, for the one wrapping it turns down,
 * builds an error from the clip's file path and track number.
 */
#include "mxf/media/mxfreferable.h"

#include "foundation/formatstr.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/media/mxfmediafile.h"

OpResult mxfReferenceRefusal(MediaClipDesc const& source) {
  MxfClipDesc const* clip = dynamic_cast<MxfClipDesc const*>(&source);
  MxfIndexer const* index = clip ? clip->getIndex() : nullptr;
  // A clip that is not MXF fails the cast and ends here with a null index, so it passes, as does
  // an MXF clip that has no index.
  if (!index || index->getWrapType() != MxfTypes::frameWrap) return OpResult();
  MediaObj const* obj = source.getObj();
  char const* path = obj ? obj->getPath(nullptr) : nullptr;
  MediaTrackDesc const* track = source.getTrack();
  // A missing path prints as empty text and a missing track as 0, since a null pointer must not
  // reach %s.
  FormatStr text("%s: track %u holds frame-wrapped MXF essence (a key and length before every frame); a reference "
                 "copy into MXF needs essence that runs on without gaps (clip-wrapped MXF or a raw essence file): "
                 "copy it flattened instead",
                 path ? path : "", track ? track->indexOf() : 0u);
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, mxfOpSubsystem,
                  OpCodeLocation("mxfreferable", "mxfReferenceRefusal", __LINE__), text.get());
}
