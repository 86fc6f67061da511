// The tree's answers to the calls of the records floor's sparse lists
// (mxf/records/mxfrecordcalls.h), installed as this file loads.
#include "mxf/tree/mxfrecordanswers.h"

#include "mxf/records/mxfrecordcalls.h"
#include "mxf/tree/smpte377root.h"

namespace mxfrecordanswers_detail {

bool hasRip(MxfRootNode const& root) { return root.hasRip(); }
unsigned loadedPartitionCount(MxfRootNode const& root) { return root.getLoadedPartitionCount(); }

mxfrecordcalls::Calls const kCalls = {hasRip, loadedPartitionCount};

struct Install {
  Install() { mxfrecordcalls::install(&kCalls); }
} const install;

}  // namespace mxfrecordanswers_detail

void forceLinkMxfRecordAnswers() {}
