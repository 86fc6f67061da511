// The tree's answers to the calls of the values floor's nodes, local sets
// and values (mxf/values/mxfvaluecalls.h), installed as this file loads.
#include "mxf/tree/mxfvalueanswers.h"

#include "bufferio/fsfileio.h"
#include "mxf/records/mxfpaging.h"
#include "mxf/tree/mxfnodeanswers.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/tree/mxfindexary.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvaluecalls.h"

namespace mxfvalueanswers_detail {

using M = MxfTypes;
using mxfvaluecalls::PageValues;

// These free functions wrap members of the root and of the paging record, so that their plain
// addresses can fill kCalls. They hold no state, and a reference parameter must name a live
// object.
unsigned orderSerial(MxfRootNode const& root) { return root.getOrderSerial(); }
void invalidateTreeOrder(MxfRootNode& root) { root.invalidateTreeOrder(); }
MxfPartPackBase* smdPartition(MxfRootNode& root) { return root.getSmdPartition(); }
unsigned long long movieSize(MxfRootNode const& root) { return root.getMovieSize(); }
bool showFileInPath(MxfRootNode const& root) { return root.showFileInPath(); }

char const* moviePath(MxfRootNode const& root) {
  AutoRefPtr<BasicFileIO> fp = root.getFp(MediaAgent());
  // The root keeps its own reference, so the path outlives this one.
  return fp.get() ? fp->getPath() : nullptr;
}

// A copy of the record's state at this moment: a later change to the page does not show in it, so
// a caller that has set something must ask again.
PageValues pageValues(MxfPagingInfo const& p) {
  PageValues v;
  v.hasEditUnits = p.hasEditUnits();
  v.euOffset = p.getEuOffset();
  v.numEditUnits = p.getNumEditUnits();
  v.streamOffset = p.getStreamOffset();
  v.streamLength = p.getStreamLength();
  v.streamEndOffset = p.getStreamEndOffset();
  return v;
}

// The setters that take a certainty also pass callerNode as the caller, since these calls arrive
// from the values floor's nodes. Another caller value would misstate where the number came from.
bool setEuOffset(MxfPagingInfo& p, unsigned long long v, M::Certainty c) { return p.setEuOffset(v, c, M::callerNode); }
bool setNumEu(MxfPagingInfo& p, unsigned long long v, M::Certainty c) { return p.setNumEu(v, c, M::callerNode); }
// The stream offset is passed on alone, without certainty or caller.
bool setStreamOffset(MxfPagingInfo& p, unsigned long long v) { return p.setStreamOffset(v); }
bool setStreamEndOffset(MxfPagingInfo& p, unsigned long long v, M::Certainty c) {
  return p.setStreamEndOffset(v, c, M::callerNode);
}
bool setStreamLength(MxfPagingInfo& p, unsigned long long v, M::Certainty c) {
  return p.setStreamLength(v, c, M::callerNode);
}
void setPageNode(MxfPagingInfo& p, MxfNode* node) { p.setMxfNode(node); }
bool pageOwnedByNode(MxfPagingInfo const& p) { return p.isOwnedByMxfNode(); }
// A page counts as listed as long as it has a parent list.
bool pageInList(MxfPagingInfo const& p) { return p.getParentList() != nullptr; }
void clearPageNode(MxfPagingInfo& p) { p.clearMxfNode(); }
// The pointer is dead afterwards; null does nothing.
void destroyPage(MxfPagingInfo* p) { delete p; }

// With an owner the array is built on that node, without one from map and value alone. Either way
// the caller gets a newly allocated object that nothing here keeps or deletes.
MxfSetValue* makeIndexArray(MxfNode* owner, M::LocalSetMap const& map, MxfSetValue const& value) {
  return owner ? new MxfIndexAryValue(*owner, map, value) : new MxfIndexAryValue(map, value);
}

void prefaceAddContainerMap(MxfPartPackBase& part, M::ULPair const& label) {
  // A partition without a preface drops the label silently.
  if (MxfPrefaceNode* p = part.getPreface()) p->addContainerMap(label);
}

// The entries are matched to the fields of mxfvaluecalls::Calls by position alone. Swapping two of
// the same signature, such as setEuOffset and setNumEu, would still compile and send each value to
// the wrong setter, so a new call must go in at the same place here as in the struct. The table
// has static storage, so the installed pointer stays valid while the program runs.
mxfvaluecalls::Calls const kCalls = {
    orderSerial, invalidateTreeOrder, smdPartition,    movieSize,         showFileInPath, moviePath,
    pageValues,  setEuOffset,         setNumEu,        setStreamOffset,   setStreamEndOffset,
    setStreamLength, setPageNode,     pageOwnedByNode, pageInList,        clearPageNode,  destroyPage,
    makeIndexArray, prefaceAddContainerMap,
    // the node's reach into the floors above
    mxfnodeanswers::indexerOfStream, mxfnodeanswers::streamRegistry, mxfnodeanswers::partitionPad,
    mxfnodeanswers::rip, mxfnodeanswers::isEncoding, mxfnodeanswers::hasRip, mxfnodeanswers::uniquePartitionUse,
    mxfnodeanswers::indexSize, mxfnodeanswers::containerSize, mxfnodeanswers::nextPartitionOffset,
    mxfnodeanswers::updateRip, mxfnodeanswers::initPartitionOffset, mxfnodeanswers::addGc,
    mxfnodeanswers::moveThisPartitionToFooter, mxfnodeanswers::absorbThisPartitionSizeChange,
    mxfnodeanswers::preface, mxfnodeanswers::materialPkg, mxfnodeanswers::contentStore, mxfnodeanswers::sourcePkg,
    mxfnodeanswers::ident, mxfnodeanswers::contentStoreById, mxfnodeanswers::esBox, mxfnodeanswers::materialPkgById,
    mxfnodeanswers::sourcePkgById, mxfnodeanswers::sequence, mxfnodeanswers::fileDesc, mxfnodeanswers::track,
    mxfnodeanswers::packageMarker, mxfnodeanswers::indexerOfClip, mxfnodeanswers::esContainerInfoNode,
    mxfnodeanswers::descriptorOfStream, mxfnodeanswers::descriptorOfPackage, mxfnodeanswers::gcLabel,
    mxfnodeanswers::materialTcTrack, mxfnodeanswers::videoRate};

// The constructor of this static object does the installing. Its order against static objects of
// other files is not fixed, so their constructors must not count on these answers.
struct Install {
  Install() { mxfvaluecalls::install(&kCalls); }
} const install;

}  // namespace mxfvalueanswers_detail

// Empty on purpose: naming it from another file makes the linker take this object file out of a
// static library, and the Install object with it. Without such a reference the answers could be
// left out of the program.
void forceLinkMxfValueAnswers() {}
