// The calls local sets and their values make into the node tree, answered
// by what the tree installed.
#include "mxf/values/mxfvaluecalls.h"

#include <atomic>

namespace mxfvaluecalls_detail {
std::atomic<mxfvaluecalls::Calls const*> installed{nullptr};

mxfvaluecalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }
}  // namespace mxfvaluecalls_detail

namespace mxfvaluecalls {

void install(Calls const* c) { mxfvaluecalls_detail::installed.store(c, std::memory_order_release); }

void registerTag(MxfPrimerPackNode& primer, unsigned tag, MxfTypes::KnownLabel label) {
  if (Calls const* c = mxfvaluecalls_detail::calls()) c->registerTag(primer, tag, label);
}

MxfTypes::LocalSetMap* registerLabel(MxfPrimerPackNode& primer, MxfTypes::KnownLabel label) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->registerLabel(primer, label) : nullptr;
}

MxfSetValue* makeIndexArray(MxfNode* owner, MxfTypes::LocalSetMap const& map, MxfSetValue const& value) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->makeIndexArray(owner, map, value) : nullptr;
}

char const* moviePath(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->moviePath(node) : "";
}

AutoPtr<char> atomPath(MxfNode const& node) {
  Calls const* c = mxfvaluecalls_detail::calls();
  return c ? c->atomPath(node) : AutoPtr<char>();
}

}  // namespace mxfvaluecalls
