// The tree's answers to the calls of local sets and their values
// (mxf/values/mxfvaluecalls.h), installed as this file loads.
#include "mxf/values/mxfindexary.h"
#include "mxf/values/mxfnode.h"
#include "mxf/values/mxfvaluecalls.h"
#include "mxf/values/smpte377primer.h"

namespace mxfvalueanswers_detail {

void registerTag(MxfPrimerPackNode& primer, unsigned tag, MxfTypes::KnownLabel label) {
  primer.registerTag(tag, label);
}

MxfTypes::LocalSetMap* registerLabel(MxfPrimerPackNode& primer, MxfTypes::KnownLabel label) {
  return primer.registerTag(label);
}

MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value) {
  return owner ? new MxfIndexAryValue(*owner, map, value) : new MxfIndexAryValue(map, value);
}

char const* moviePath(MxfNode const& node) { return node.getMoviePath(); }

AutoPtr<char> atomPath(MxfNode const& node) { return node.getAtomPath(SmpteTypes::detailBrief); }

mxfvaluecalls::Calls const kCalls = {registerTag, registerLabel, makeIndexArray, moviePath, atomPath};

struct Install {
  Install() { mxfvaluecalls::install(&kCalls); }
} const install;

}  // namespace mxfvalueanswers_detail

void forceLinkMxfValueCalls() {}
