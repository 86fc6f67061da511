// The user-data floor's answers to what the media object's user-data sets
// ask of it (mxf/media/mxfuserdatacalls.h): write-through, removal, the
// push of a whole set and the walk of the descriptive metadata, installed
// as this file loads.
#include "mxf/media/mxfuserdatacalls.h"

#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"

namespace mxfudanswers_detail {

OpResult replace(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track) {
  return set.replace(obj, std::move(value), track);
}

OpResult remove(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track) {
  return set.remove(obj, key, track);
}

void copyToKlv(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track) { set.copyToKlv(obj, track); }

bool extractTreeDm(MxfUserDataSet const& set, MxfMediaObj const& obj, MxfTrackDesc* track) {
  return set.extractTreeDm(obj, track);
}

mxfuserdatacalls::Calls const kCalls = {replace, remove, copyToKlv, extractTreeDm};

struct Install {
  Install() { mxfuserdatacalls::install(&kCalls); }
} const install;

}  // namespace mxfudanswers_detail

void forceLinkMxfUserDataCalls() {}
