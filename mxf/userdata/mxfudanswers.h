// The user-data floor's answers to what the media object's user-data sets
// ask of it (mxf/media/mxfuserdatacalls.h), one per call: the write-through
// replace and remove and the push of a whole set (mxfudwrite.cc), and the
// walk of the descriptive metadata into a set (mxfdmwalk.cc). Each works on
// the set through its public members; mxfudanswers.cc installs them as its
// file loads.
//
// Locking: each takes the object's recursive lock, then the set's own
// mutex (inside UserDataSet).
#pragma once

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"

class MxfMediaObj;
class MxfTrackDesc;
class MxfUserDataSet;

namespace mxfudanswers {

// Stores the value in the set and in the metadata (soft keys: the set
// only); takes the value over. track null: the movie's set.
OpResult replace(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track);
// Removes the key from the metadata, then from the set.
OpResult remove(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track);
// Pushes every value into the metadata; values it refuses leave the set.
void copyToKlv(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track);
// The walk over the header-metadata partition into the set; true when any
// value was stored.
bool extractTreeDm(MxfUserDataSet const& set, MxfMediaObj const& obj, MxfTrackDesc* track);

}  // namespace mxfudanswers

// The link anchor of the answers: the host's anchor of every format calls
// it (copier/formatlinks.cc), so a static link that keeps the formats keeps
// the answers.
void forceLinkMxfUserDataAnswers();
