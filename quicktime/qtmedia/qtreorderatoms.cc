// The atoms QuickTime players read to place reordered pictures of
// long-GOP video that is not described as plain MPEG: the composition
// shift ("cslg"), the partial-sync samples ("stps") and the sample
// dependencies ("sdtp"). Recording fills them as samples arrive.
#include "quicktime/qtframes/qtcompshift.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtsampledepend.h"

bool QtMediaTrackDesc::ReorderAtoms::wanted(QtSampleTable const& table) {
  // The walk finds the atoms present even while a required one is missing.
  table.valid();
  return table.getCtts() && !table.getCslg() && !table.getStps() && !table.getSdtp();
}

QtMediaTrackDesc::ReorderAtoms QtMediaTrackDesc::ReorderAtoms::create(BaseQtAtom const* stbl, unsigned shift,
                                                                      QtAtomCompTime const* ctts) {
  ReorderAtoms made;
  if (!stbl) return made;
  auto* cslg = new QtAtomCompShift(stbl);
  cslg->setShift(shift);
  if (ctts) ctts->setCompShift(shift);
  made.cslg = cslg;
  made.stps = new QtAtomSampleSync(stbl, true, qtFourCC("stps"));
  made.sdtp = new QtAtomSampleDepend(stbl);
  return made;
}
