// QtAtomIO's path helpers that answer the atoms of the description and
// table floors: they sit above those atoms' classes (the tree reader in
// qtatoms/ declares them and needs none of them).
#include "quicktime/qtatoms/qtatomio.h"

#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qttables/qttrakref.h"

QtAtomDataAlias const* QtAtomIO::findMediaAlias(BaseQtAtom const& mdia, unsigned n) {
  return n ? dynamic_cast<QtAtomDataAlias const*>(mdia.findAtom("minf.dinf.dref.alis", n - 1)) : nullptr;
}
QtAtomSampleDesc const* QtAtomIO::findSampleDesc(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleDesc const*>(mdia.findAtom("minf.stbl.stsd"));
}
QtAtomTrakRef const* QtAtomIO::findTrackRef(BaseQtAtom const& trak) {
  return dynamic_cast<QtAtomTrakRef const*>(trak.findAtom("tref"));
}
QtAtomEditList const* QtAtomIO::findEditList(BaseQtAtom const& edts) {
  return dynamic_cast<QtAtomEditList const*>(edts.findAtom("elst"));
}
BaseQtAtom const* QtAtomIO::findMedia(QtAtomEditList const& elst) {
  BaseQtAtom const* edts = elst.getParent();
  BaseQtAtom const* trak = edts ? edts->getParent() : nullptr;
  return trak ? trak->findAtom("mdia") : nullptr;
}
QtAtomSampleTime const* QtAtomIO::findSampleTime(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleTime const*>(mdia.findAtom("minf.stbl.stts"));
}
QtAtomSampleTime const* QtAtomIO::findSampleTime(QtAtomEditList const& elst) {
  BaseQtAtom const* mdia = findMedia(elst);
  return mdia ? findSampleTime(*mdia) : nullptr;
}
QtAtomSampleSize const* QtAtomIO::findSampleSize(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleSize const*>(mdia.findAtom("minf.stbl.stsz"));
}
QtAtomSampleChunk const* QtAtomIO::findSampleChunk(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleChunk const*>(mdia.findAtom("minf.stbl.stsc"));
}
QtAtomSampleChunkOff const* QtAtomIO::findChunkOff(BaseQtAtom const& mdia) {
  BaseQtAtom const* a = mdia.findAtom("minf.stbl.stco");
  if (!a) a = mdia.findAtom("minf.stbl.co64");
  return dynamic_cast<QtAtomSampleChunkOff const*>(a);
}
