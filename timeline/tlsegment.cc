/*
 * Answers questions about a stretch of timeline by passing them down to child segments, and
 * reshapes those child lists when the row is split, cut or filtered. Lookups walk the children and
 * stop at the first that has an answer, while a few ask the top child alone. Children are
 * reference-counted pointers, so one content segment may hang under several access segments, and a
 * change to its range shows in all of them. absorbSegmentsBelowThis and releaseToParents undo each
 * other; both find the parents through the track, so the segment must already be placed in the row
 * and lie on top.
 */
#include "timeline/tlsegment.h"

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "timeline/tlerrors.h"
#include "timeline/tltrack.h"

namespace Timeline {

namespace {
char const kAccessName[] = "access";
char const kSegSource[] = "tlmediaobjp";

OpResult segmentCannotRead(char const* function) {
  return OpResult(OpResult::WarningType, TlInternalError, tlOpSubsystem.getSubsystemId(),
                  OpCodeLocation(kSegSource, function, 0));
}
}  // namespace

// Only the pointer to the name is kept, so the text must live as long as the segment.
TlSegment::TlSegment(TlTrackDesc& track, Range const& range, char const* name)
    : RefCount(true, 0),
      name(name ? name : kAccessName),
      serial(track.allocSegmentSerial()),
      track(track),
      range(range) {}

TlSegment::~TlSegment() {
  track.removeReferences(*this);
  children.reset();
}

unsigned TlSegment::getTicksPerSample() const { return 0xFFFFFFFFu; }

unsigned TlSegment::getSampleRate() const { return 1; }

IdMap TlSegment::getIdMapAtTimeline(long long t, RolloutUsage usage) const {
  for (unsigned i = 0; i < children.size(); ++i) {
    IdMap map = children[i]->getIdMapAtTimeline(t, usage);
    if (map.mediaId) return map;
  }
  return IdMap();
}

MediaClipDesc* TlSegment::getProviderClipAtTimeline(AutoRefPtr<MediaObj>& obj, long long t, RolloutUsage usage) {
  for (unsigned i = 0; i < children.size(); ++i)
    if (MediaClipDesc* clip = children[i]->getProviderClipAtTimeline(obj, t, usage)) return clip;
  return nullptr;
}

long long TlSegment::findAudioAlignment(double seconds) {
  if (children.size() > 0) return children[0]->findAudioAlignment(seconds);
  // Adding 0.5 before the cast rounds to the nearest sample for times from zero up: at 48000 Hz,
  // 0.50001 s gives 24000.98 and so sample 24000.
  return static_cast<long long>(track.getSampleRate() * seconds + 0.5);
}

bool TlSegment::getClipIn(unsigned long long& clipIn) const {
  // Unlike the other lookups this one goes from the bottom child up, so the segment placed
  // earliest has the first say.
  for (unsigned i = children.size(); i-- > 0;)
    if (children[i]->getClipIn(clipIn)) return true;
  return false;
}

void TlSegment::getAllObj(MediaObjVec& out) {
  for (unsigned i = 0; i < children.size(); ++i) children[i]->getAllObj(out);
}

AutoRefPtr<MediaObj> TlSegment::getProviderObj() {
  for (unsigned i = 0; i < children.size(); ++i) {
    AutoRefPtr<MediaObj> obj = children[i]->getProviderObj();
    if (obj.get()) return obj;
  }
  return AutoRefPtr<MediaObj>();
}

void TlSegment::getAllTargetTracksLokd(TargetTrackVec& out) {
  for (unsigned i = 0; i < children.size(); ++i) children[i]->getAllTargetTracksLokd(out);
}

bool TlSegment::getTrackPropertiesLokd(SimplePropertyList& out) {
  bool any = false;
  // The call stands to the left of ||, so a child is still asked after an earlier one has
  // answered; swapping the operands would skip the rest.
  for (unsigned i = 0; i < children.size(); ++i) any = children[i]->getTrackPropertiesLokd(out) || any;
  return any;
}

bool TlSegment::calcZeroPoint(double& seconds) {
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->calcZeroPoint(seconds)) return true;
  return false;
}

bool TlSegment::getSampleAndCount(SampleAndCount& out, TlClipDesc const& clip, long long t) {
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->getSampleAndCount(out, clip, t)) return true;
  return false;
}

unsigned TlSegment::getSegContainment() const {
  for (unsigned i = 0; i < children.size(); ++i)
    if (unsigned c = children[i]->getSegContainment()) return c;
  return 0;
}

unsigned TlSegment::getEssenceWrapType() const {
  for (unsigned i = 0; i < children.size(); ++i)
    if (unsigned w = children[i]->getEssenceWrapType()) return w;
  return 0;
}

MediaOffsetSummary TlSegment::getProviderSummary() const {
  return children.size() > 0 ? children[0]->getProviderSummary() : MediaOffsetSummary();
}

void TlSegment::applyClipParam(MediaClipDesc& clip) const {
  if (children.size() > 0) children[0]->applyClipParam(clip);
}

// The warning returned here is what makes the access segment's read loop move on to its next
// child, so a content segment that cannot read needs no override.
OpResult TlSegment::vaRead(MediaReadReq const&, bool&) const { return segmentCannotRead("vaRead"); }

OpResult TlSegment::vsRead(MediaSampleInMovie const&, MediaIoBuf&, bool&) const {
  return segmentCannotRead("vsRead");
}

OpResult TlSegment::vaRead(MappedReadReq&, bool& handled) const {
  // Cleared before the check, because the OpResult returned below reports no failure and the
  // caller can only tell from this flag that no read was issued.
  handled = false;
  TL_CHECK(false, "vaRead");
  internalErrorMethod();
  return OpResult();
}

OpResult TlSegment::vaRead(MediaReadReq const& req) const {
  bool handled = false;
  for (unsigned i = 0; i < children.size(); ++i) {
    // A failed result means this child does not take such reads, and the next one is tried. A
    // success ends the search even with handled still false, so a lower child never gets a read
    // that one above it has claimed.
    if (!children[i]->vaRead(req, handled)) continue;
    if (handled) return OpResult();
    return tlWarning(TlUnknownError, "vaRead");
  }
  return tlWarning(TlInternalError, "vaRead");
}

OpResult TlSegment::vsRead(MediaSampleInMovie const& loc, MediaIoBuf& buf) const {
  bool handled = false;
  for (unsigned i = 0; i < children.size(); ++i) {
    if (!children[i]->vsRead(loc, buf, handled)) continue;
    if (handled) return OpResult();
    return tlWarning(TlUnknownError, "vsRead");
  }
  return tlWarning(TlInternalError, "vsRead");
}

bool TlSegment::contains(Range const& r, RolloutUsage usage) {
  if (range.intersect(r).length > 0) return true;
  // Rollout only reaches past the end. With a range of 100:50, a request for 160:1 goes on to the
  // children, while 90:5 is turned down here because it starts before 100.
  if (usage != UseRollout || r.start < range.start) return false;
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->contains(r, usage)) return true;
  return false;
}

bool TlSegment::intersects(Range const& r, RolloutUsage usage) {
  if (range.intersect(r).length > 0) return true;
  // No test on the start here, unlike contains: with UseRollout the children are asked about a
  // range before this segment too.
  if (usage != UseRollout) return false;
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->intersects(r, usage)) return true;
  return false;
}

OpResult TlSegment::subClip(Range const& r, double& precharge) {
  if (r.end() <= range.start || r.start >= range.end()) {
    // Length zero is the sign for removal: the parent's loop below, or the track's subClip, erases
    // the segment once this call returns. Its children are still cut, since they may reach into
    // other access segments.
    range.length = 0;
  } else {
    range = range.intersect(r);
  }
  // Only the access segment that starts at the cut takes in a child's
  // lead-in: a child that spans several access segments starts before all
  // but its first one, and those must keep their starts.
  bool const atCut = range.length > 0 && range.start == r.start;
  // From the last child up, so that removing one leaves the indexes still
  // to visit in place.
  for (unsigned i = children.size(); i-- > 0;) {
    AutoRefPtr<TlSegment> child = children[i];
    OpResult result = child->subClip(r, precharge);
    if (!result) return result;
    Range const cr = child->getTimelineRange();
    if (cr.length == 0) {
      children.erase(i);
      continue;
    }
    // A child may keep samples before the cut. With a cut at 100, a range of 100:50 and a child
    // that now starts at 98, this segment becomes 98:52, so its end stays at 150.
    if (atCut && cr.start < range.start) {
      range.length += static_cast<unsigned long long>(range.start - cr.start);
      range.start = cr.start;
    }
  }
  return OpResult();
}

void TlSegment::list(unsigned depth, Range const& r) const {
  AutoPtr<char> text = toString(r);
  infoMsg("%*s%s\n", static_cast<int>(depth * 2), "", text.get());
  // The children get this segment's range, not r, so each line shows the parent's stretch first
  // and then, after "within", the child's own range where the two differ.
  for (unsigned i = 0; i < children.size(); ++i) children[i]->list(depth + 1, range);
}

AutoPtr<char> TlSegment::toString() const {
  AutoPtr<char> r = track.toString(range, nullptr);
  FormatStr s("%s%u={%s}", name, serial, r.get());
  return s.releaseString();
}

AutoPtr<char> TlSegment::toString(Range const& r) const {
  AutoPtr<char> text = track.toString(r, &range);
  FormatStr s("%s%u={%s}", name, serial, text.get());
  return s.releaseString();
}

AutoPtr<char> TlSegment::getTlName() const {
  FormatStr s("%s.%s%u", track.getTimelineName(), name, serial);
  return s.releaseString();
}

// The children are shared, not cloned: afterwards both access segments point to the same content
// segments.
void TlSegment::copySegs(TlSegment& other) {
  for (unsigned i = 0; i < other.children.size(); ++i)
    if (other.children[i]->contains(*this)) children.push_back(other.children[i]);
}

void TlSegment::trimRight(unsigned long long n) {
  // The range shrinks first because the loop measures the children against it.
  range.trimRight(n);
  for (unsigned i = children.size(); i-- > 0;)
    if (!children[i]->contains(*this)) children.erase(i);
}

bool TlSegment::getChildren(Range const& r, TlSegmentVec& out) const {
  out.reset();
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->intersects(r, NoRollout)) out.push_back(children[i]);
  return out.size() > 0;
}

bool TlSegment::getParents(TlSegmentVec& out) {
  TlSegmentVec within;
  if (!track.getAccessWithin(range, within)) return false;
  for (unsigned i = 0; i < within.size(); ++i) {
    TlSegment* p = within[i].get();
    // Only the top place counts, so an access segment where a later segment covers this one is not
    // a parent.
    if (p->children.size() > 0 && p->children[0].get() == this) out.appendUniq(within[i]);
  }
  return out.size() > 0;
}

bool TlSegment::absorbSegmentsBelowThis(unsigned n) {
  TlSegmentVec parents;
  if (!getParents(parents)) {
    TL_CHECK(false, "absorbSegmentsBelowThis");
    return internalErrorReturn(false);
  }
  for (unsigned p = 0; p < parents.size(); ++p) {
    TlSegmentVec& siblings = parents[p]->children;
    unsigned j = 0;
    while (j < siblings.size() && siblings[j].get() != this) ++j;
    // The index stays put while the loop runs, since each erase moves the next sibling up into it.
    // With siblings F, a, b and n = 2, F takes a and then b, and the parent keeps F alone. With
    // fewer than n below, the loop just ends.
    unsigned at = j + 1;
    for (unsigned k = 0; k < n && at < siblings.size(); ++k) {
      AutoRefPtr<TlSegment> below = siblings[at];
      if (!below.get()) {
        TL_CHECK(false, "absorbSegmentsBelowThis");
        return internalErrorReturn(false);
      }
      appendSeg(below);
      siblings.erase(at);
    }
  }
  return true;
}

void TlSegment::releaseToParents() {
  TlSegmentVec parents;
  getParents(parents);
  for (unsigned p = 0; p < parents.size(); ++p) {
    TlSegment& parent = *parents[p];
    // Index 0 is this segment, as getParents returns no other parents. The parents' references go
    // here, so the caller must hold one of its own.
    parent.children.erase(0);
    unsigned at = 0;
    for (unsigned c = 0; c < children.size(); ++c) {
      if (parent.children.holds(children[c].get())) continue;
      if (children[c]->range.intersect(parent.range).length == 0) continue;
      // Counting at up keeps the children's order and puts them above what was already there: F, x
      // with F holding a, b becomes a, b, x.
      parent.children.insertAt(at++, children[c]);
    }
  }
  children.resize(0);
}

unsigned long long TlSegment::getClipIn() const {
  // Zero also stands for no answer from the children; callers that must tell the two apart use the
  // overload that returns bool.
  unsigned long long clipIn = 0;
  getClipIn(clipIn);
  return clipIn;
}

bool TlSegment::getMediaOffset(unsigned, TlClipDesc const&, MediaPlayReq const&, MediaSampleDesc&, bool&,
                               OpResult& result) {
  result = OpResult();
  return false;
}

bool TlSegment::getMediaOffset(TlClipDesc const& clip, MediaPlayReq const& req, MediaSampleDesc& desc,
                               OpResult& result) {
  bool handled = false;
  // The first child to take the request ends the search, and its handled flag is returned. False
  // can therefore mean that no child took it or that the one that did found no samples.
  for (unsigned i = 0; i < children.size(); ++i)
    if (children[i]->getMediaOffset(0, clip, req, desc, handled, result)) return handled;
  return false;
}

}  // namespace Timeline
