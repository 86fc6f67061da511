/*
 * Finds table atoms by dotted path under a track, edit or media atom and casts each hit to its
 * class. The cast passes a null search result through, so no lookup tests for a missing atom
 * first. The overload that starts at an edit list climbs to the track, then goes down through its
 * media atom.
 */
#include "quicktime/qttables/qttablepaths.h"

#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttrakref.h"

QtAtomTrakRef const* QtTablePaths::findTrackRef(BaseQtAtom const& trak) {
  return dynamic_cast<QtAtomTrakRef const*>(trak.findAtom("tref"));
}
QtAtomEditList const* QtTablePaths::findEditList(BaseQtAtom const& edts) {
  return dynamic_cast<QtAtomEditList const*>(edts.findAtom("elst"));
}
BaseQtAtom const* QtTablePaths::findMedia(QtAtomEditList const& elst) {
  // The track is two levels above the edit list; a missing parent at either step ends the climb
  // with null.
  BaseQtAtom const* edts = elst.getParent();
  BaseQtAtom const* trak = edts ? edts->getParent() : nullptr;
  return trak ? trak->findAtom("mdia") : nullptr;
}
QtAtomSampleTime const* QtTablePaths::findSampleTime(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleTime const*>(mdia.findAtom("minf.stbl.stts"));
}
QtAtomSampleTime const* QtTablePaths::findSampleTime(QtAtomEditList const& elst) {
  BaseQtAtom const* mdia = findMedia(elst);
  return mdia ? findSampleTime(*mdia) : nullptr;
}
QtAtomSampleSize const* QtTablePaths::findSampleSize(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleSize const*>(mdia.findAtom("minf.stbl.stsz"));
}
QtAtomSampleChunk const* QtTablePaths::findSampleChunk(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleChunk const*>(mdia.findAtom("minf.stbl.stsc"));
}
QtAtomSampleChunkOff const* QtTablePaths::findChunkOff(BaseQtAtom const& mdia) {
  BaseQtAtom const* a = mdia.findAtom("minf.stbl.stco");
  // Both offset tables are cast to one class, so callers need not know which of them the file has.
  if (!a) a = mdia.findAtom("minf.stbl.co64");
  return dynamic_cast<QtAtomSampleChunkOff const*>(a);
}
