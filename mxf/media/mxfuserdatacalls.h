// What the user-data sets of the media object ask of the user-data floor
// above it: writing a value through to the header metadata, removing one
// from it, pushing a whole set into it and reading a set out of it. The
// sets and the media object that holds them live here; the code that maps
// keys onto the metadata is the user-data floor's, which installs its
// answers as its code loads (mxf/userdata/mxfudanswers.cc), so that nothing
// here reaches up. Until then, or in a link without that floor, a write or
// a removal is refused as unsupported, nothing is pushed and nothing is
// read.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

class MxfMediaObj;
class MxfTrackDesc;
class MxfUserDataSet;

namespace mxfuserdatacalls {

// The set's write-through replace and remove (track null: the movie's set).
OpResult replace(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track);
OpResult remove(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track);
// Every value of the set into the metadata; values it refuses leave the set.
void copyToKlv(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track);
// The descriptive metadata of the movie or the track into the set; true
// when any value was stored.
bool extractTreeDm(MxfUserDataSet const& set, MxfMediaObj const& obj, MxfTrackDesc* track);

// The user-data floor's answers, one per call above.
struct Calls {
  OpResult (*replace)(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track);
  OpResult (*remove)(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track);
  void (*copyToKlv)(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track);
  bool (*extractTreeDm)(MxfUserDataSet const& set, MxfMediaObj const& obj, MxfTrackDesc* track);
};
// Installs the answers (null: none); answers the ones installed before, so
// that a test can run without them and put them back.
Calls const* install(Calls const* calls);

}  // namespace mxfuserdatacalls

