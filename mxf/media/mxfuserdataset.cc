// The user-data sets of MXF movies and tracks: which keys are soft, the
// track's set made on demand or from the descriptive metadata at open. What
// reaches into the header metadata (write-through, the push of a set, the
// walk of the descriptive metadata) is the user-data floor's, through the
// calls it installs.
#include "foundation/locks.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdatacalls.h"
#include "mxf/media/mxfuserdataset.h"

namespace mxfuserdataset_detail {

typedef UserDataEnum U;

// Keys whose values live in the set only: derived from the essence or the
// structural metadata, never written into descriptive metadata unless a
// caller clears their softness.
U::KeyKind const kSoftKeys[] = {
    U::pPictCountKeyKind,
    U::umidKeyKind,
    U::levelAndProfileKeyKind,
    U::dvcproKeyKind,
    U::clipPropsKeyKind,
    U::vbiMaskKeyKind,
    U::avcNalUnitPrefixKeyKind,
    U::dnxhdCompressionIDKeyKind,
    U::decodeDelayKeyKind,
    U::compressedAudioTypeKeyKind,
    U::compressedAudioChannelCountKeyKind,
    U::compressedAudioFormatKeyKind,
};

typedef VexmarPosix::ScopeLock<MxfMediaObj::Lock> Hold;

}  // namespace mxfuserdataset_detail

KnownKey const MxfUserDataSet::s_prechargeKey(UserDataEnum::prechargeCountKeyKind, UserDataEnum::privateValueKind);
KnownKey const MxfUserDataSet::s_pPictCountKey(UserDataEnum::pPictCountKeyKind, UserDataEnum::privateValueKind);
KnownKey const MxfUserDataSet::s_bPictCountKey(UserDataEnum::bPictCountKeyKind, UserDataEnum::privateValueKind);

// ---- MxfUserDataSet ----

MxfUserDataSet::MxfUserDataSet() : UserDataSet(UserDataSet::unspecifiedStreamType) {
  for (UserDataEnum::KeyKind kind : mxfuserdataset_detail::kSoftKeys) setAttributes(KnownKey(kind), softAttribute);
}

MxfUserDataSet::~MxfUserDataSet() = default;

unsigned MxfUserDataSet::getSerialSize() const { return 0; }
bool MxfUserDataSet::serialize(unsigned char*, unsigned) const { return false; }
bool MxfUserDataSet::deserialize(unsigned char const*, unsigned) { return false; }

bool MxfUserDataSet::hasKlv(MxfMediaObj const& obj) { return obj.hasKlv(true); }
bool MxfUserDataSet::isWritable(MxfMediaObj const& obj) { return obj.getDesc().writable; }

bool MxfUserDataSet::store(AutoPtr<UserDataValue> value) const {
  OpResult r;
  bool const ok = nonConst()->UserDataSet::replace(std::move(value), r);
  r.discard();
  return ok;
}

// ---- the movie's set ----

bool MxfMovieUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  result = mxfuserdatacalls::replace(*this, obj_, std::move(value), nullptr);
  return result.success();
}

OpResult MxfMovieUserData::remove(UserDataKey const& key) { return mxfuserdatacalls::remove(*this, obj_, key, nullptr); }
bool MxfMovieUserData::isWritable() const { return MxfUserDataSet::isWritable(obj_); }
bool MxfMovieUserData::hasKlv() const { return MxfUserDataSet::hasKlv(obj_); }
void MxfMovieUserData::copyToKlv() { mxfuserdatacalls::copyToKlv(*this, obj_, nullptr); }
bool MxfMovieUserData::copyFromKlv() { return mxfuserdatacalls::extractTreeDm(*this, obj_, nullptr); }

// ---- a track's set ----

bool MxfTrackUserData::replace(AutoPtr<UserDataValue> value, OpResult& result) {
  result = mxfuserdatacalls::replace(*this, getObj(), std::move(value), &track_);
  return result.success();
}

OpResult MxfTrackUserData::remove(UserDataKey const& key) {
  return mxfuserdatacalls::remove(*this, getObj(), key, &track_);
}
bool MxfTrackUserData::isWritable() const { return MxfUserDataSet::isWritable(getObj()); }
bool MxfTrackUserData::hasKlv() const { return MxfUserDataSet::hasKlv(getObj()); }
void MxfTrackUserData::copyToKlv() { mxfuserdatacalls::copyToKlv(*this, getObj(), &track_); }
bool MxfTrackUserData::copyFromKlv() { return mxfuserdatacalls::extractTreeDm(*this, getObj(), &track_); }
MxfMediaObj& MxfTrackUserData::getObj() { return track_.getNativeObj(); }
MxfMediaObj const& MxfTrackUserData::getObj() const { return track_.getNativeObj(); }

// ---- the track's side ----

UserDataSet* MxfTrackDesc::getUserData(bool create) {
  if (!create) return userData_.get();
  mxfuserdataset_detail::Hold hold(getLok());
  if (!userData_.get()) userData_ = AutoPtr<MxfTrackUserData>(new MxfTrackUserData(*this));
  return userData_.get();
}

bool MxfTrackDesc::copyDmFromKlv() {
  mxfuserdataset_detail::Hold hold(getLok());
  AutoPtr<MxfTrackUserData> fresh(new MxfTrackUserData(*this));
  if (!fresh->copyFromKlv()) return false;
  if (!userData_.get()) {
    userData_ = std::move(fresh);
    return true;
  }
  // A set made before (by a lookup, say) keeps its own values and
  // attributes; what the metadata holds is copied in without write-back.
  hiddenVector<UserDataValue const*> values;
  fresh->enumerate(values);
  for (UserDataValue const* v : values) {
    OpResult r;
    userData_->UserDataSet::replace(AutoPtr<UserDataValue>(v->clone()), r);
    r.discard();
  }
  return true;
}
