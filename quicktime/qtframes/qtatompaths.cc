// QtAtomIO's path helpers that answer the atoms of the frame floor: they sit
// above those atoms' classes (the tree reader in qtatoms/ declares them and
// needs none of them).
#include "quicktime/qtatoms/qtatomio.h"

#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"

QtAtomSampleSync const* QtAtomIO::findSampleSync(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleSync const*>(mdia.findAtom("minf.stbl.stss"));
}
QtAtomCompTime const* QtAtomIO::findCompTime(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomCompTime const*>(mdia.findAtom("minf.stbl.ctts"));
}
