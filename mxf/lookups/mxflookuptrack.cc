// The first step of every lookup's header metadata: the timeline track of
// the clip in the file's source package, its sequence and its one source
// clip, with the edit rate the clip's wrapping calls for.
#include "mxf/lookups/mxflookup.h"
#include "mxf/values/mxfvalues.h"
#include "mxf/sets/smpte377struct.h"

namespace mxflookuptrack_detail {

OpResult warning(int code, unsigned line) {
  return mxfLookupNote(OpResult::WarningType, code, "MxfMediaLookup::createMxfTrack", line);
}

// The rate of a clip's samples: its sample rate over its ticks per sample.
MxfTypes::Rational sampleRateOf(MxfClipDesc const& clip) {
  return MxfTypes::Rational(clip.getSampleRate(), clip.getTicksPerSample());
}

}  // namespace mxflookuptrack_detail

OpResult MxfMediaLookup::createMxfTrack(MxfClipDesc& clip, MxfTrackSet& ts) {
  using mxflookuptrack_detail::warning;
  if (!ts.package) return warning(1, __LINE__);
  ts.track = ts.package->createTrack(0);
  // A package outside a partition has no track id to give.
  if (!ts.track) return warning(1, __LINE__);

  MxfTypes::Rational rate;
  if (clip.isSlave()) {
    MxfClipDesc const* master = clip.getMasterClip();
    if (!master) return warning(1, __LINE__);
    rate = mxflookuptrack_detail::sampleRateOf(*master);
  } else {
    MxfMediaLookup const* lookup = clip.getMxfLookup(MxfClipDesc::ownLookup);
    if (!lookup) return warning(1, __LINE__);
    switch (lookup->getWrapType()) {
    case MxfTypes::clipWrap:
    case MxfTypes::externalWrap: rate = mxflookuptrack_detail::sampleRateOf(clip); break;
    case MxfTypes::frameWrap: rate = clip.getOwnerMovie().getMxfVideoRate(); break;
    default: return warning(3, __LINE__);
    }
  }
  ts.track->setEditRate(rate);
  ts.track->setOrigin(0);

  ts.sequence = ts.track->createSequence();
  ts.sequence->setDuration(-1);
  // One source clip at the start of the essence, open ended, with no
  // source further up.
  MxfSourceClipNode* source = ts.sequence->createClip();
  ts.clips.push_back(source);
  source->setStartPos(0);
  source->setDuration(-1);
  source->setPackageUmidZero();
  source->setTrackId(0);
  clip.setSrcPkgClip(source);
  return OpResult();
}
