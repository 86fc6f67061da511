// What the records of an essence stream ask of the node tree built over
// them: a sparse list pages its oldest pages out only while its root has a
// random index pack and more partitions than a limit are in memory. The
// root is the tree's, so this floor owns these calls and the tree installs
// its answers as its code loads (mxf/tree/mxfrecordanswers.{h,cc}; the
// constructors of the index and container lists name its anchor, as every
// list is one of them). Until then a list pages nothing out.
#pragma once

class MxfRootNode;

namespace mxfrecordcalls {

// Whether the root has a random index pack.
bool hasRip(MxfRootNode const& root);
// The partitions in memory that are not waiting to be unloaded.
unsigned loadedPartitionCount(MxfRootNode const& root);

// The tree's answers, one per call above.
struct Calls {
  bool (*hasRip)(MxfRootNode const& root);
  unsigned (*loadedPartitionCount)(MxfRootNode const& root);
};
void install(Calls const* calls);

}  // namespace mxfrecordcalls
