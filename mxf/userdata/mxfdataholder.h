// One user-data key turned into a place in the header metadata: a path of
// metadata sets from a starting set down to the set that holds the value,
// and the dictionary label of the item in that set. The holder then
// writes, or removes, that item. One holder serves one operation; every
// operation expects the media object's lock held.
#pragma once

#include <string>

#include "foundation/opresult.h"
#include "mxf/userdata/mxfpath.h"
#include "mxf/klv/mxftypes.h"
#include "userdata/userdataenum.h"

class MxfMediaObj;
class MxfTrackDesc;
class UserDataKey;
class UserDataSet;
class UserDataValue;

class MxfDataHolder : public MxfTypes {
public:
  explicit MxfDataHolder(MxfMediaObj& obj) : obj_(obj) {}
  ~MxfDataHolder() = default;
  MxfDataHolder(MxfDataHolder const&) = delete;
  MxfDataHolder& operator=(MxfDataHolder const&) = delete;

  // Fills the path, the label and the zero-removes flag for a key (track
  // null: the movie's key).
  OpResult setPath(UserDataSet& set, UserDataKey const& key, MxfTrackDesc* track);
  // The same for the text of a string key: one element names a pair of the
  // name-value scheme, several elements a chain of sets below the content
  // storage, "zqt_trackmatch" the track's production framework.
  OpResult setPath(char const* name, UserDataEnum::ValueKind kind, MxfTrackDesc* track);
  // Writes one value into the metadata, creating the sets on its path when
  // the header has room for them. Soft keys write nothing.
  OpResult setValue(UserDataSet& set, UserDataValue* value, MxfTrackDesc* track);
  // Removes the item, or the whole name-value set, that holds a key.
  OpResult remove(UserDataSet& set, UserDataKey const& key, MxfTrackDesc* track);
  // Finds the key's target without creating anything; reading values goes
  // through the walk over the descriptive metadata. True when every set of
  // the path exists.
  bool getValue(UserDataSet& set, UserDataKey const& key, MxfTrackDesc* track);

  MxfPath& getPath() { return path_; }
  KnownLabel getLabel() const { return label_; }
  bool getZeroRemoves() const { return zeroRemoves_; }

private:
  OpResult setKnownPath(UserDataKey const& key, MxfTrackDesc* track);
  OpResult setSeveralElementPath(std::string const& name, MxfTrackDesc* track);

  MxfMediaObj& obj_;
  MxfPath path_;
  KnownLabel label_ = keyUnknown;
  bool zeroRemoves_ = false;
  // The texts that steps of the path name: a path refers to them, so they
  // live as long as the holder.
  std::string termName_;
};
