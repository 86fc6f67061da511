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
class MxfPagingInfo;
class MxfSetValue;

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
};
void install(Calls const* calls);

}  // namespace mxfvaluecalls
