// A partition pack's essence container batch grows as descriptors name
// their containers; defined here, beside the declaration of the pack's
// base, so that the metadata sets that add to it need nothing of the tree. The preface's copy
// of the batch is the tree's to reach (mxfvaluecalls).
#include "mxf/values/mxfvaluecalls.h"
#include "mxf/values/smpte377partbase.h"

void MxfPartPackBase::addContainerMap(ULPair const& label) {
  unsigned before = proto_.containers.size();
  proto_.containers.addUniqueItem(label);
  if (proto_.containers.size() != before) setDirty();
  mxfvaluecalls::prefaceAddContainerMap(*this, label);
}
