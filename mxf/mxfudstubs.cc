// Placeholders of the user-data mapping, the in-place edits and renaming
// while their own files are written. Each group is replaced as a whole.
#include "mxf/mxfmediafile.h"
#include "mxf/mxfuserdataset.h"
#include "mediatimecode.h"
#include "medianamer.h"

// ==== group udwrite: write-through to the header metadata ====

OpResult MxfUserDataSet::replace(MxfMediaObj&, AutoPtr<UserDataValue> value, MxfTrackDesc*) {
  OpResult r;
  UserDataSet::replace(std::move(value), r);
  return r;
}
OpResult MxfUserDataSet::remove(MxfMediaObj&, UserDataKey const& key, MxfTrackDesc*) { return UserDataSet::remove(key); }
void MxfUserDataSet::copyToKlv(MxfMediaObj&, MxfTrackDesc*) {}

