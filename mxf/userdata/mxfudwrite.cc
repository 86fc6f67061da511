// A replace or remove on an MXF movie's or track's user data writes through
// to the header metadata first, so that the file and the set stay alike:
// the set changes only after the metadata took the change. Soft keys live
// in the set only. A writer's set reaches the metadata through copyToKlv
// once the header metadata exists.
//
// Locking: the object lock for the whole operation, then the set's own
// mutex inside UserDataSet.
#include "mxf/userdata/mxfudanswers.h"

#include <vector>

#include "foundation/messages.h"
#include "media/mediacoreerror.h"
#include "mxf/klv/smptetypes.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/userdata/mxfdataholder.h"

namespace mxfudwrite_detail {

// klvDebug "dm": user-data and descriptive-metadata debug output.
constexpr unsigned kDmBit = 15;

OpResult warn(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfudwrite", where, line), text);
}

// The refusal of an edit of a movie that is not written: its file and why.
OpResult notWritable(MxfMediaObj& obj, char const* where, unsigned line) {
  return warn(MediaCoreOpSubsystem::fileNotWritable, where, line,
              obj.notWritableText("its user data is not changed").c_str());
}

bool isSoft(UserDataSet const& set, UserDataKey const& key) {
  return set.hasAttributes(key, UserDataEnum::softAttribute);
}

}  // namespace mxfudwrite_detail

namespace mxfudanswers {

OpResult replace(MxfUserDataSet& set, MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track) {
  using namespace mxfudwrite_detail;
  if (!value.get() || !value->getKey())
    return warn(MediaCoreOpSubsystem::internalError, "MxfUserDataSet::replace", __LINE__);
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj.getLok());
  OpResult result;
  char const* error = nullptr;
  bool inKlv = false, inUdSet = false;
  if (!MxfUserDataSet::isWritable(obj) && !isSoft(set, *value->getKey())) {
    error = "not writable";
    result = notWritable(obj, "MxfUserDataSet::replace", __LINE__);
  }
  if (!error && obj.hasKlv(false)) {
    result = MxfDataHolder(obj).setValue(set, value.get(), track);
    if (!result) error = "cannot convert to klv";
    else inKlv = true;
  }
  // The text is made before the set takes the value over.
  AutoPtr<char> text;
  if (klvDebug.on(kDmBit)) text = value->toString();
  if (!error) {
    if (!set.UserDataSet::replace(std::move(value), result)) error = "cannot update UserDataSet";
    else inUdSet = true;
  }
  if (klvDebug.on(kDmBit)) {
    char const* path = obj.getPath(obj.getMediaId(0));
    debugMsg("%s.userData.replace(%s): %s%s%s\n", path ? path : "", text.get() ? text.get() : "",
             error ? error : "ok", inKlv ? ",inKlv" : "", inUdSet ? ",inUdSet" : "");
  }
  return result;
}

OpResult remove(MxfUserDataSet& set, MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track) {
  using namespace mxfudwrite_detail;
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj.getLok());
  if (!MxfUserDataSet::isWritable(obj)) return notWritable(obj, "MxfUserDataSet::remove", __LINE__);
  if (obj.hasKlv(true) && !isSoft(set, key)) {
    OpResult removed = MxfDataHolder(obj).remove(set, key, track);
    if (!removed) return removed;
  }
  return set.UserDataSet::remove(key);
}

void copyToKlv(MxfUserDataSet& set, MxfMediaObj& obj, MxfTrackDesc* track) {
  // The object lock keeps the values listed below alive while they are
  // copied: every change of the set goes through the same lock.
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj.getLok());
  std::vector<AutoPtr<UserDataValue>> copies;
  {
    hiddenVector<UserDataValue const*> values;
    set.enumerate(values);
    for (UserDataValue const* v : values)
      if (v && v->getKey()) copies.emplace_back(v->clone());
  }
  for (AutoPtr<UserDataValue>& copy : copies) {
    // The copy goes to replace; its key is needed again when it fails.
    AutoPtr<UserDataKey> key(copy->getKey()->clone());
    OpResult stored = replace(set, obj, std::move(copy), track);
    if (stored) continue;
    stored.discard();
    set.UserDataSet::remove(*key).discard();
  }
}

}  // namespace mxfudanswers
