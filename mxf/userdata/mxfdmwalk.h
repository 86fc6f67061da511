// The walk that fills a movie's or a track's user data from the header
// metadata (mxfdmwalk.cc): one depth-first pass over the sets below a node,
// a rule per kind of set, and the key path a descriptive-metadata set gives
// its values. Each stores into the set through its public members.
//
// Locking: these expect the object lock held by their caller (the walk from
// the root, mxfudanswers::extractTreeDm, takes it).
#pragma once

#include "fileio/pathparser.h"

class MxfMediaObj;
class MxfNode;
class MxfSmdNode;
class MxfTrackDesc;
class MxfUserDataSet;

namespace mxfdmwalk {

// Every set below node; true when any value was stored. track null: the
// movie's set.
bool extractTreeDmLokd(MxfUserDataSet const& ud, MxfMediaObj const& obj, MxfNode* node, MxfTrackDesc* track);
// One set by the rule of its kind; true when any value was stored.
bool extractNodeDmLokd(MxfUserDataSet const& ud, MxfMediaObj const& obj, MxfSmdNode* set, MxfTrackDesc* track);
// The key path of a set (leaveOutLast: without the set itself); false
// when the set's descriptive metadata does not belong to the target.
bool nodeToKey(MxfSmdNode* set, bool leaveOutLast, MxfTrackDesc* track, PathParser& path);
bool nodeToKey(MxfNode* node, bool leaveOutLast, MxfTrackDesc* track, PathParser& path);

}  // namespace mxfdmwalk
