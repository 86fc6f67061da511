// The calls the user-data sets make into the user-data floor above them,
// answered by what that floor installed.
#include "mxf/media/mxfuserdatacalls.h"

#include <atomic>

#include "media/mediacoreerror.h"
#include "mxf/lookups/mxflookuphost.h"

namespace mxfuserdatacalls_detail {
// Null until install() is called, which every call below must allow for.
std::atomic<mxfuserdatacalls::Calls const*> installed{nullptr};

// The acquire load pairs with the exchange in install(), so a thread that sees the pointer also
// sees the table's contents.
mxfuserdatacalls::Calls const* calls() { return installed.load(std::memory_order_acquire); }

OpResult unsupported(char const* where, unsigned line) {
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, mxfOpSubsystem,
                  OpCodeLocation("mxfuserdatacalls", where, line),
                  "the MXF user data is not linked: the metadata is not changed");
}
}  // namespace mxfuserdatacalls_detail

namespace mxfuserdatacalls {

// Only the pointer is kept, so the table must outlive its use.
Calls const* install(Calls const* c) {
  return mxfuserdatacalls_detail::installed.exchange(c, std::memory_order_acq_rel);
}

OpResult replace(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track) {
  // Loaded once, so that an install(nullptr) on another thread cannot slip in between the test and
  // the call.
  Calls const* c = mxfuserdatacalls_detail::calls();
  // Without a table the value is not moved on, but destroyed with the parameter.
  return c ? c->replace(set, obj, std::move(value), track)
           : mxfuserdatacalls_detail::unsupported("MxfUserDataSet::replace", __LINE__);
}

OpResult remove(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track) {
  Calls const* c = mxfuserdatacalls_detail::calls();
  return c ? c->remove(set, obj, key, track) : mxfuserdatacalls_detail::unsupported("MxfUserDataSet::remove", __LINE__);
}

void copyToKlv(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track) {
  if (Calls const* c = mxfuserdatacalls_detail::calls()) c->copyToKlv(set, obj, track);
}

bool extractTreeDm(MxfUserDataSet const& set, MxfMediaObj const& obj, MxfTrackDesc* track) {
  Calls const* c = mxfuserdatacalls_detail::calls();
  // False without a table, on which MxfTrackDesc::copyDmFromKlv() discards its fresh set and
  // leaves the track's own untouched.
  return c && c->extractTreeDm(set, obj, track);
}

}  // namespace mxfuserdatacalls
