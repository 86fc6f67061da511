/*
 * Walks the clips of the selected tracks, puts each clip and its real clip to mxfReferenceRefusal,
 * and turns the first refusal into a copier error.
 */
#include "copier/copyreference.h"

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "foundation/bitset.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfreferable.h"

namespace copyreference {

OpResult refusal(MediaObj const& source, MediaFileType destination, Bitset const* mask) {
  // Any other destination type gets OK without a look at the source.
  if (destination != fileTypeMxf) return OpResult();
  for (unsigned i = 0; i < source.getNumTracks(); ++i) {
    // A masked-out track becomes null, which ends the clip loop before its first pass.
    MediaTrackDesc const* track = mask && !mask->get(i) ? nullptr : source.getTrack(i);
    for (unsigned c = 0; track && c < track->getNumClips(); ++c) {
      MediaClipDesc const* clip = track->getClip(c);
      // A clip of a derived movie holds the samples of its real clip.
      for (MediaClipDesc const* holder : {clip, clip ? clip->getRealClip() : nullptr}) {
        if (!holder) continue;
        OpResult refused = mxfReferenceRefusal(*holder);
        if (refused.success()) continue;
        OpResult::Note const* why = refused.getNote();
        // The reason's text comes from refused, so the answer is built before refused is
        // discarded.
        OpResult const answer =
            copierNote(OpResult::ErrorType, MediaCopier::unsupportedOperation, "refusal", __LINE__, "copyreference",
                       why ? why->getText() : nullptr);
        refused.discard();
        return answer;
      }
    }
  }
  return OpResult();
}

}  // namespace copyreference
