// Growing a recording movie's tables ahead of its samples, by doubling
// them.
#include "foundation/clock.h"
#include "foundation/messages.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmediatypes.h"

namespace qtresize_detail {

// The capacity a recording's tables get at their first growth.
constexpr unsigned firstResizeSeconds = 60;

// Shared by every movie of the process, seeded from the clock on first use.
Rand& migrationRand() {
  static Rand rand(static_cast<uint32_t>(Clock::nowRelative()));
  return rand;
}

// The last clip's lookup of a track; null without clips or lookup.
QtMediaLookup const* lastLookup(QtMediaTrackDesc const& track) {
  unsigned const n = track.getNumClips();
  MediaClipDesc const* clip = n ? track.getClip(n - 1) : nullptr;
  return clip ? dynamic_cast<QtMediaLookup const*>(clip->getLookup()) : nullptr;
}

}  // namespace qtresize_detail

// The tables grow to twice what they hold, never less than the settings'
// minimum nor less than a first step of a minute, and never past the
// longest length a track allows. Each move of a growing header leaves its
// old place (and its backup slot) between the media: grown by doubling,
// those places add up to about the header itself, where steps sized for
// the better part of an hour left megabytes behind a movie of seconds.
FixedPoint<16u> QuicktimeMediaObj::resizeTarget(TimeCapacity const& total, QtResizeReq& reasons) const {
  using namespace qtresize_detail;
  if (total.seconds >= total.longestLength) {
    reasons.clear(QtResizeReq::smpl);
    if (reasons.none()) return FixedPoint<16u>();
    return total.longestLength;
  }
  FixedPoint<16u> n = total.seconds * 2u;
  if (n < FixedPoint<16u>(qtMinResizeSeconds.get())) n = FixedPoint<16u>(qtMinResizeSeconds.get());
  if (n < FixedPoint<16u>(firstResizeSeconds)) n = FixedPoint<16u>(firstResizeSeconds);
  if (n > total.longestLength) n = total.longestLength;
  return n;
}

QtResizeAction QuicktimeMediaObj::checkForResize() {
  using namespace qtresize_detail;
  migrationRand();
  QtAtomMoov const* moov = m_tree ? QtAtomIO::findMovieAtom(*m_tree) : nullptr;
  if (!moov) return QtResizeAction();
  QtResizeReq reasons = moov->resetResizeNeeded();
  if (reasons.none()) return QtResizeAction();
  // The header goes to disk before the tables grow, so that the file holds
  // a complete movie while its header is rewritten larger; a relocation or
  // a changed layout asks not to write the old one.
  if (reasons.isSet(QtResizeReq::reszNoFlush)) {
    reasons.clear(QtResizeReq::reszNoFlush);
  } else {
    OpResult written = writeHeader();
    written.discard();
  }

  if (reasons.only(QtResizeReq::trk | QtResizeReq::ud)) {
    QtResizeAction action;
    if (reasons.isSet(QtResizeReq::trk))
      for (QtMediaTrackDesc const* t : m_tracks) action += t->addAtoms();
    if (reasons.isSet(QtResizeReq::ud)) action += m_tree->resizeUserData();
    return action;
  }

  TimeCapacity total;
  bool advised = false, unadvised = false;
  for (QtMediaTrackDesc const* t : m_tracks) {
    QtMediaLookup const* lookup = lastLookup(*t);
    if (!lookup) continue;
    total += TimeCapacity(lookup->getCapacity(), *lookup->getClip());
    (lookup->getCapacityAdvice() == FixedPoint<16u>() ? unadvised : advised) = true;
  }
  // A movie of known length (a copy) whose advice fell short doubles its
  // tables: the steps of a recording would size them for the better part
  // of an hour, and leave that room between its media.
  FixedPoint<16u> seconds;
  if (advised && !unadvised) {
    seconds = total.seconds * 2u;
    if (seconds < FixedPoint<16u>(1)) seconds = FixedPoint<16u>(1);
  } else {
    seconds = resizeTarget(total, reasons);
  }
  if (reasons.none()) return QtResizeAction();

  QtResizeAction action(QtResizeAction::resize);
  if (reasons.isSet(QtResizeReq::ud)) action += m_tree->resizeUserData();
  for (QtMediaTrackDesc const* t : m_tracks) {
    VexmarPosix::ScopeLock<Lock> hold(t->getLok());
    QtMediaLookup const* lookup = lastLookup(*t);
    if (!lookup) continue;
    if (reasons.isSet(QtResizeReq::edts)) lookup->addEditCapacity();
    if (reasons.isSet(QtResizeReq::smpl)) lookup->setSampleCapacity(seconds);
    if (reasons.isSet(QtResizeReq::stsc)) lookup->addChunkCapacity();
    if (reasons.isSet(QtResizeReq::trk)) action += t->addAtoms();
  }
  if (quicktimeDbg.on(qtDbgResize0) && !m_tracks.empty())
    debugMsg("QT: resize %s from %lld frames to %d seconds\n", messagePath(),
             static_cast<long long>(m_tracks[0]->getFrameLength()), static_cast<unsigned>(seconds.uint64Value()));
  return action;
}
