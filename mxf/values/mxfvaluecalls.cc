// The calls this floor's nodes, local sets and values make into the node
// tree, answered by what the tree installed.
#include "mxf/values/mxfvaluecalls.h"

#include <atomic>

#include "mxf/klv/mxfregistry.h"
#include "mxf/values/mxfrational.h"

namespace mxfvaluecalls_detail {
// Forwards calls to a table of function pointers that code above installs at run time, so this
// layer needs no link to the functions that answer. Each forwarder loads the table pointer once,
// tests that copy and calls through it, so an install in between cannot turn a tested pointer into
// null. With no table it gives a fixed answer: null, false, zero, an empty object or a default
// size, and a call without a result does nothing. Arguments pass through unchecked. The pointer is
// the only state here.
std::atomic<mxfvaluecalls::Calls const*> installed{nullptr};

// The acquire load pairs with the release store in install(): a thread that sees the pointer also
// sees the table entries written before it.
mxfvaluecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxfvaluecalls_detail

namespace mxfvaluecalls {

// Keeps the pointer, not a copy, so the table must outlive every call made through it. All entries
// must be filled, because the forwarders test only the table itself. Null brings back the fixed
// answers, and a later table replaces an earlier one.
void install(Calls const* c) { mxfvaluecalls_detail::installed.store(c, std::memory_order_release); }

// The 0 given without a table cannot be told from a serial of 0 that the table returns.
unsigned orderSerial(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->orderSerial(root) : 0;
}
// Without a table the request is dropped, not remembered for a later install.
void invalidateTreeOrder(MxfRootNode& root) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->invalidateTreeOrder(root);
}
MxfPartPackBase* smdPartition(MxfRootNode& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->smdPartition(root) : nullptr;
}
unsigned long long movieSize(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->movieSize(root) : 0;
}
bool showFileInPath(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->showFileInPath(root) : false;
}
// Null covers both a root without a file and a missing table, so callers test it before using it
// as a string.
char const* moviePath(MxfRootNode const& root) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->moviePath(root) : nullptr;
}
// The values come back as a copy, so a setter called afterwards does not change them; ask again
// after a change. The empty answer has hasEditUnits false and every number zero.
PageValues pageValues(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageValues(page) : PageValues();
}
// Without a table this gives the same false as a refusal by the record, and the value is not kept
// anywhere.
bool setEuOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setEuOffset(page, v, certainty) : false;
}
bool setNumEu(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setNumEu(page, v, certainty) : false;
}
// This setter alone takes no certainty, so the installed function has none to weigh.
bool setStreamOffset(MxfPagingInfo& page, unsigned long long v) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamOffset(page, v) : false;
}
bool setStreamEndOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamEndOffset(page, v, certainty) : false;
}
bool setStreamLength(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty certainty) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->setStreamLength(page, v, certainty) : false;
}
// A null node is a valid argument that detaches the record, and it is handed on like any other.
void setPageNode(MxfPagingInfo& page, MxfNode* node) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->setPageNode(page, node);
}
// Without a table both this and pageInList() are false, so a false from one does not prove the
// other true.
bool pageOwnedByNode(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageOwnedByNode(page) : false;
}
bool pageInList(MxfPagingInfo const& page) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->pageInList(page) : false;
}
void clearPageNode(MxfPagingInfo& page) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->clearPageNode(page);
}
// Without a table the record is not freed: the pointer is ignored and the caller still has it.
void destroyPage(MxfPagingInfo* page) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->destroyPage(page);
}
// A null result tells the caller to go on with the raw bytes in value, which is passed as const
// and left unchanged.
MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->makeIndexArray(owner, map, value) : nullptr;
}
void prefaceAddContainerMap(MxfPartPackBase& part, MxfTypes::ULPair const& label) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->prefaceAddContainerMap(part, label);
}


// ---- the node's reach into the floors above ----

MxfIndexer* indexerOfStream(MxfNode& node, StreamInstance* stream) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->indexerOfStream(node, stream) : nullptr;
}
// A reference cannot be null, so the shared empty registry stands in. It is not a fresh object per
// call: anything written through the result would be seen by every other caller that gets it.
MxfTypes::StreamRegistry& streamRegistry(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->streamRegistry(node) : MxfTypes::emptyStreamRegistry;
}
MxfDynFillerNode* partitionPad(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->partitionPad(node) : nullptr;
}
MxfRandomIdxNode* rip(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->rip(node) : nullptr;
}
// Without a table a node counts as not encoding, the same answer as for a node without a root.
bool isEncoding(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->isEncoding(node) : false;
}
bool hasRip(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->hasRip(node) : false;
}
bool uniquePartitionUse(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->uniquePartitionUse(node) : false;
}
// The fallback is a size, not zero. It repeats the root's default as a literal, so the two have to
// be changed together.
unsigned indexSize(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->indexSize(node) : 1800;
}
// As with indexSize(), 60 repeats a default of the root and has to follow it.
unsigned containerSize(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->containerSize(node) : 60;
}
// known tells a real offset of 0 from no answer, so it is written on the fallback path too;
// callers need not initialise it. With a table, setting it is left to the installed function.
unsigned long long nextPartitionOffset(MxfNode const& node, bool& known) {
  Calls const* c = mxfvaluecalls_detail::calls();
  if (c) return c->nextPartitionOffset(node, known);
  known = false;
  return 0;
}
void updateRip(MxfNode& node, MxfPartPackNode* p) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->updateRip(node, p);
}
// Nothing is stored when no table is there, so an offset given too early has to be given again.
void initPartitionOffset(MxfNode& node, MxfKlv const& key, unsigned long long offset) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->initPartitionOffset(node, key, offset);
}
MxfIndexer* addGc(MxfNode& node, MxfGcNode& gc) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->addGc(node, gc) : nullptr;
}
bool moveThisPartitionToFooter(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->moveThisPartitionToFooter(node) : false;
}
// delta is signed, so a partition may grow or shrink. False means that the change was not
// absorbed, and the caller has to deal with it.
bool absorbThisPartitionSizeChange(MxfNode& node, int delta) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->absorbThisPartitionSizeChange(node, delta) : false;
}
MxfPrefaceNode* preface(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->preface(node) : nullptr;
}
MxfMaterialPkgNode* materialPkg(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->materialPkg(node) : nullptr;
}
MxfContentStoreNode* contentStore(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->contentStore(node) : nullptr;
}
// umid is a pointer, unlike the ids of the lookups below, and null reaches the installed function
// as it is.
MxfSourcePkgNode* sourcePkg(MxfNode& node, UmidPair const* umid) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->sourcePkg(node, umid) : nullptr;
}
MxfIdentNode* ident(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->ident(node, id) : nullptr;
}
// Pointers in the table cannot share a name as overloads can, so the lookup by id has a name of
// its own beside contentStore().
MxfContentStoreNode* contentStoreById(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->contentStoreById(node, id) : nullptr;
}
MxfEsContainerInfoNode* esBox(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->esBox(node, id) : nullptr;
}
MxfMaterialPkgNode* materialPkgById(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->materialPkgById(node, id) : nullptr;
}
MxfSourcePkgNode* sourcePkgById(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->sourcePkgById(node, id) : nullptr;
}
// As with the other lookups by id, null means either no match or no table, and callers test it
// before use.
MxfSequenceNode* sequence(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->sequence(node, id) : nullptr;
}
MxfFileDescNode* fileDesc(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->fileDesc(node, id) : nullptr;
}
MxfTimeTrackNode* track(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->track(node, id) : nullptr;
}
MxfPackageMarkerNode* packageMarker(MxfNode& node, UuidPair const& id) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->packageMarker(node, id) : nullptr;
}
// Takes the clip beside the node that asks; both are passed by reference, so neither may be
// missing.
MxfIndexer* indexerOfClip(MxfNode& node, MxfSourceClipNode& clip) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->indexerOfClip(node, clip) : nullptr;
}
MxfEsContainerInfoNode* esContainerInfoNode(MxfNode& node, StreamInstance* stream) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->esContainerInfoNode(node, stream) : nullptr;
}
// The node is const but the descriptor is not, so a caller can change the descriptor through a
// node it may only read.
MxfFileDescNode* descriptorOfStream(MxfNode const& node, StreamInstance* stream) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->descriptorOfStream(node, stream) : nullptr;
}
MxfFileDescNode* descriptorOfPackage(MxfNode const& node, UmidPair const& umid) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->descriptorOfPackage(node, umid) : nullptr;
}
// The label is answered by pointer, which lets null say that there is none. It is not a copy, so
// the caller does not own it.
MxfTypes::ULPair const* gcLabel(MxfNode const& node, UmidPair const& umid) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->gcLabel(node, umid) : nullptr;
}
MxfTimeTrackNode* materialTcTrack(MxfNode& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->materialTcTrack(node) : nullptr;
}
// Returned by value, so the full Rational type must be visible here. Without a table the caller
// gets a default-constructed one and no other sign that the rate is unknown.
MxfTypes::Rational videoRate(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->videoRate(node) : MxfTypes::Rational();
}

}  // namespace mxfvaluecalls
