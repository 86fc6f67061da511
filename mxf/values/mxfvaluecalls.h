// What the nodes, local sets and values of this floor ask of the floors
// built over them: the root keeps the tree's naming order, the partition
// that holds the header metadata, the movie's file and size and whether
// paths name the file; a node's paging record (mxf/records/) keeps its
// stream and edit-unit values; and a segment's index entry array is the
// tree's own value class. These sit below the tree, so they own these calls
// and the tree installs its answers as its code loads
// (mxf/tree/mxfvalueanswers.{h,cc}; the root's constructor and every maker
// of paging records above the records floor name its anchor, as only they
// make what the calls reach). Until then an index entry array is kept as
// raw bytes; nothing else can be asked without a root or a record.
#pragma once

#include "mxf/klv/mxftypes.h"

class MxfNode;
class MxfRootNode;
class MxfPartPackBase;
class MxfPartPackNode;
class MxfPagingInfo;
class MxfSetValue;
class MxfKlv;
class MxfIndexer;
class MxfGcNode;
class MxfDynFillerNode;
class MxfRandomIdxNode;
class MxfPrefaceNode;
class MxfIdentNode;
class MxfContentStoreNode;
class MxfEsContainerInfoNode;
class MxfMaterialPkgNode;
class MxfSourcePkgNode;
class MxfTimeTrackNode;
class MxfSequenceNode;
class MxfSourceClipNode;
class MxfPackageMarkerNode;
class MxfFileDescNode;

namespace mxfvaluecalls {

// ---- the root ----

unsigned orderSerial(MxfRootNode const& root);
void invalidateTreeOrder(MxfRootNode& root);
MxfPartPackBase* smdPartition(MxfRootNode& root);
unsigned long long movieSize(MxfRootNode const& root);
bool showFileInPath(MxfRootNode const& root);
// The path of the root's file; null without a file.
char const* moviePath(MxfRootNode const& root);

// ---- a node's paging record ----

// The record's values as a node answers them.
struct PageValues {
  bool hasEditUnits = false;
  unsigned long long euOffset = 0, numEditUnits = 0, streamOffset = 0, streamLength = 0, streamEndOffset = 0;
};
PageValues pageValues(MxfPagingInfo const& page);
// The setters, as a node calls them; false when the record refused.
bool setEuOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
bool setNumEu(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
bool setStreamOffset(MxfPagingInfo& page, unsigned long long v);
bool setStreamEndOffset(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
bool setStreamLength(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
// The node the record belongs to (null: none).
void setPageNode(MxfPagingInfo& page, MxfNode* node);
// Whether the record belongs to its node alone (a list keeps it otherwise).
bool pageOwnedByNode(MxfPagingInfo const& page);
bool pageInList(MxfPagingInfo const& page);
// A record in a list forgets its node and keeps the node's last offset.
void clearPageNode(MxfPagingInfo& page);
void destroyPage(MxfPagingInfo* page);

// ---- a partition ----

// The preface of the partition's header metadata (none: nothing) lists the
// essence container label too, as the partition's own batch does.
void prefaceAddContainerMap(MxfPartPackBase& part, MxfTypes::ULPair const& label);

// ---- values ----

// The index entry array that value's bytes decode to, bound to owner when
// given (a segment); null when the tree is not there to make one.
MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value);

// ---- the node's reach into the floors above ----

// The answers of the node's members of the same names (mxfnode.h), which
// reach what the root keeps (its records and indexers, settings and
// partition offsets), the partition's growable filler, the layout steps
// that the root takes for the header metadata, and the header-metadata
// sets. Until the tree is there a node answers as it does without a root:
// null, false, nothing, or the root's defaults.
using StreamInstance = MxfTypes::StreamInstance;
using UuidPair = MxfTypes::UuidPair;
using UmidPair = MxfTypes::UmidPair;
MxfIndexer* indexerOfStream(MxfNode& node, StreamInstance* stream);
MxfTypes::StreamRegistry& streamRegistry(MxfNode& node);
MxfDynFillerNode* partitionPad(MxfNode& node);
MxfRandomIdxNode* rip(MxfNode& node);
bool isEncoding(MxfNode const& node);
bool hasRip(MxfNode const& node);
bool uniquePartitionUse(MxfNode const& node);
unsigned indexSize(MxfNode const& node);
unsigned containerSize(MxfNode const& node);
unsigned long long nextPartitionOffset(MxfNode const& node, bool& known);
void updateRip(MxfNode& node, MxfPartPackNode* p);
void initPartitionOffset(MxfNode& node, MxfKlv const& key, unsigned long long offset);
MxfIndexer* addGc(MxfNode& node, MxfGcNode& gc);
bool moveThisPartitionToFooter(MxfNode& node);
bool absorbThisPartitionSizeChange(MxfNode& node, int delta);
MxfPrefaceNode* preface(MxfNode& node);
MxfMaterialPkgNode* materialPkg(MxfNode& node);
MxfContentStoreNode* contentStore(MxfNode& node);
MxfSourcePkgNode* sourcePkg(MxfNode& node, UmidPair const* umid);
MxfIdentNode* ident(MxfNode& node, UuidPair const& id);
MxfContentStoreNode* contentStoreById(MxfNode& node, UuidPair const& id);
MxfEsContainerInfoNode* esBox(MxfNode& node, UuidPair const& id);
MxfMaterialPkgNode* materialPkgById(MxfNode& node, UuidPair const& id);
MxfSourcePkgNode* sourcePkgById(MxfNode& node, UuidPair const& id);
MxfSequenceNode* sequence(MxfNode& node, UuidPair const& id);
MxfFileDescNode* fileDesc(MxfNode& node, UuidPair const& id);
MxfTimeTrackNode* track(MxfNode& node, UuidPair const& id);
MxfPackageMarkerNode* packageMarker(MxfNode& node, UuidPair const& id);
MxfIndexer* indexerOfClip(MxfNode& node, MxfSourceClipNode& clip);
MxfEsContainerInfoNode* esContainerInfoNode(MxfNode& node, StreamInstance* stream);
MxfFileDescNode* descriptorOfStream(MxfNode const& node, StreamInstance* stream);
MxfFileDescNode* descriptorOfPackage(MxfNode const& node, UmidPair const& umid);
MxfTypes::ULPair const* gcLabel(MxfNode const& node, UmidPair const& umid);
MxfTimeTrackNode* materialTcTrack(MxfNode& node);
MxfTypes::Rational videoRate(MxfNode const& node);

// The tree's answers, one per call above.
struct Calls {
  unsigned (*orderSerial)(MxfRootNode const& root);
  void (*invalidateTreeOrder)(MxfRootNode& root);
  MxfPartPackBase* (*smdPartition)(MxfRootNode& root);
  unsigned long long (*movieSize)(MxfRootNode const& root);
  bool (*showFileInPath)(MxfRootNode const& root);
  char const* (*moviePath)(MxfRootNode const& root);
  PageValues (*pageValues)(MxfPagingInfo const& page);
  bool (*setEuOffset)(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
  bool (*setNumEu)(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
  bool (*setStreamOffset)(MxfPagingInfo& page, unsigned long long v);
  bool (*setStreamEndOffset)(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
  bool (*setStreamLength)(MxfPagingInfo& page, unsigned long long v, MxfTypes::Certainty c);
  void (*setPageNode)(MxfPagingInfo& page, MxfNode* node);
  bool (*pageOwnedByNode)(MxfPagingInfo const& page);
  bool (*pageInList)(MxfPagingInfo const& page);
  void (*clearPageNode)(MxfPagingInfo& page);
  void (*destroyPage)(MxfPagingInfo* page);
  MxfSetValue* (*makeIndexArray)(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value);
  void (*prefaceAddContainerMap)(MxfPartPackBase& part, MxfTypes::ULPair const& label);
  MxfIndexer* (*indexerOfStream)(MxfNode& node, StreamInstance* stream);
  MxfTypes::StreamRegistry& (*streamRegistry)(MxfNode& node);
  MxfDynFillerNode* (*partitionPad)(MxfNode& node);
  MxfRandomIdxNode* (*rip)(MxfNode& node);
  bool (*isEncoding)(MxfNode const& node);
  bool (*hasRip)(MxfNode const& node);
  bool (*uniquePartitionUse)(MxfNode const& node);
  unsigned (*indexSize)(MxfNode const& node);
  unsigned (*containerSize)(MxfNode const& node);
  unsigned long long (*nextPartitionOffset)(MxfNode const& node, bool& known);
  void (*updateRip)(MxfNode& node, MxfPartPackNode* p);
  void (*initPartitionOffset)(MxfNode& node, MxfKlv const& key, unsigned long long offset);
  MxfIndexer* (*addGc)(MxfNode& node, MxfGcNode& gc);
  bool (*moveThisPartitionToFooter)(MxfNode& node);
  bool (*absorbThisPartitionSizeChange)(MxfNode& node, int delta);
  MxfPrefaceNode* (*preface)(MxfNode& node);
  MxfMaterialPkgNode* (*materialPkg)(MxfNode& node);
  MxfContentStoreNode* (*contentStore)(MxfNode& node);
  MxfSourcePkgNode* (*sourcePkg)(MxfNode& node, UmidPair const* umid);
  MxfIdentNode* (*ident)(MxfNode& node, UuidPair const& id);
  MxfContentStoreNode* (*contentStoreById)(MxfNode& node, UuidPair const& id);
  MxfEsContainerInfoNode* (*esBox)(MxfNode& node, UuidPair const& id);
  MxfMaterialPkgNode* (*materialPkgById)(MxfNode& node, UuidPair const& id);
  MxfSourcePkgNode* (*sourcePkgById)(MxfNode& node, UuidPair const& id);
  MxfSequenceNode* (*sequence)(MxfNode& node, UuidPair const& id);
  MxfFileDescNode* (*fileDesc)(MxfNode& node, UuidPair const& id);
  MxfTimeTrackNode* (*track)(MxfNode& node, UuidPair const& id);
  MxfPackageMarkerNode* (*packageMarker)(MxfNode& node, UuidPair const& id);
  MxfIndexer* (*indexerOfClip)(MxfNode& node, MxfSourceClipNode& clip);
  MxfEsContainerInfoNode* (*esContainerInfoNode)(MxfNode& node, StreamInstance* stream);
  MxfFileDescNode* (*descriptorOfStream)(MxfNode const& node, StreamInstance* stream);
  MxfFileDescNode* (*descriptorOfPackage)(MxfNode const& node, UmidPair const& umid);
  MxfTypes::ULPair const* (*gcLabel)(MxfNode const& node, UmidPair const& umid);
  MxfTimeTrackNode* (*materialTcTrack)(MxfNode& node);
  MxfTypes::Rational (*videoRate)(MxfNode const& node);
};
void install(Calls const* calls);

}  // namespace mxfvaluecalls
