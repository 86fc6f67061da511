/*
 * Each lookup follows a fixed dotted path below the media atom and narrows the atom found with
 * dynamic_cast, so callers must check for null.
 */
#include "quicktime/qtframes/qtframepaths.h"

#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"

QtAtomSampleSync const* QtFramePaths::findSampleSync(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomSampleSync const*>(mdia.findAtom("minf.stbl.stss"));
}
QtAtomCompTime const* QtFramePaths::findCompTime(BaseQtAtom const& mdia) {
  return dynamic_cast<QtAtomCompTime const*>(mdia.findAtom("minf.stbl.ctts"));
}
