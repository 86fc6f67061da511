// What local sets and their values ask of the node tree they are read
// into and written from: the primer pack hands out the local tags, a
// segment's index entry array is the tree's own value class, and a value
// that does not fit its label names the node that holds it. These values
// sit below the tree, so they own these calls and the tree installs its
// answers as its code loads (mxf/tree/mxfvalueanswers.cc). Until then no
// tag is registered, an index entry array is kept as raw bytes and a node
// has no names.
#pragma once

#include "foundation/autoptr.h"
#include "mxf/klv/mxftypes.h"

class MxfNode;
class MxfPrimerPackNode;
class MxfSetValue;

namespace mxfvaluecalls {

// A label with a known tag: the primer adds an entry unless the tag has one.
void registerTag(MxfPrimerPackNode& primer, unsigned tag, MxfTypes::KnownLabel label);
// The label's record in the primer, with a new dynamic tag when it has
// none; null when no tag is left.
MxfTypes::LocalSetMap* registerLabel(MxfPrimerPackNode& primer, MxfTypes::KnownLabel label);
// The index entry array that value's bytes decode to, bound to owner when
// given (a segment); null when the tree is not there to make one.
MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value);
// The movie's path and the node's path in it, for messages.
char const* moviePath(MxfNode const& node);
AutoPtr<char> atomPath(MxfNode const& node);

// The tree's answers, one per call above.
struct Calls {
  void (*registerTag)(MxfPrimerPackNode& primer, unsigned tag, MxfTypes::KnownLabel label);
  MxfTypes::LocalSetMap* (*registerLabel)(MxfPrimerPackNode& primer, MxfTypes::KnownLabel label);
  MxfSetValue* (*makeIndexArray)(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value);
  char const* (*moviePath)(MxfNode const& node);
  AutoPtr<char> (*atomPath)(MxfNode const& node);
};
void install(Calls const* calls);

}  // namespace mxfvaluecalls

// The link anchor of the tree's answers: the root's constructor calls it,
// so a static link that makes trees keeps the answers.
void forceLinkMxfValueCalls();
