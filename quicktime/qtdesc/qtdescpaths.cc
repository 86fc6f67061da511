/*
 * Finds description atoms under a media atom by dotted path; reference n is index n - 1 for
 * findAtom, and 0 gives null.
 */
#include "quicktime/qtdesc/qtdescpaths.h"

#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"

QtAtomDataAlias const* QtDescPaths::findMediaAlias(BaseQtAtom const& mdia, unsigned n) {
  return n ? dynamic_cast<QtAtomDataAlias const*>(mdia.findAtom("minf.dinf.dref.alis", n - 1)) : nullptr;
}
QtAtomSampleDesc const* QtDescPaths::findSampleDesc(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleDesc const*>(mdia.findAtom("minf.stbl.stsd"));
}
