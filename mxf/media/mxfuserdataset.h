// The user data of MXF movies and tracks. MXF files hold no user-data blob:
// the values of a movie's or a track's set are mapped onto the header
// metadata. Some keys come from structural sets (descriptors, packages, the
// Identification set), the others from descriptive-metadata sets; a
// replace or remove writes through to the same places before the set
// changes. Soft keys live in the set only. The write-through, the push of
// a whole set and the walk of the metadata are the user-data floor's
// (mxf/userdata/mxfudanswers.h), reached through mxfuserdatacalls.h.
//
// Locking: the media object's recursive lock first, then the set's own
// mutex (inside UserDataSet).
#pragma once

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataproperties.h"
#include "userdata/userdataset.h"

class MxfMediaObj;
class MxfTrackDesc;

class MxfUserDataSet : public UserDataSet {
public:
  static KnownKey const s_prechargeKey;
  static KnownKey const s_pPictCountKey;
  static KnownKey const s_bPictCountKey;

  // An empty set (stream type "unspecified") whose twelve soft keys are
  // marked: pPictCount, umid, levelAndProfile, dvcpro, clipProps, vbiMask,
  // avcNalUnitPrefix, dnxhdCompressionID, decodeDelay, compressedAudioType,
  // compressedAudioChannelCount, compressedAudioFormat.
  MxfUserDataSet();
  ~MxfUserDataSet() override;

  // Never serialised as a user-data stream.
  unsigned getSerialSize() const override;
  bool serialize(unsigned char* buffer, unsigned size) const override;
  bool deserialize(unsigned char const* data, unsigned size) override;
  virtual bool hasKlv() const = 0;

  // The object has a complete header-metadata tree.
  static bool hasKlv(MxfMediaObj const& obj);
  // The object's movie description is writable.
  static bool isWritable(MxfMediaObj const& obj);
  // The set keeps no reference into the tree.
  void releaseKlv() {}
  MxfUserDataSet* nonConst() const { return const_cast<MxfUserDataSet*>(this); }

  // Stores without write-back; the result is dropped. The user-data floor
  // stores what it reads from the header metadata through it.
  bool store(AutoPtr<UserDataValue> value) const;
};

class MxfMovieUserData : public MxfUserDataSet {
public:
  explicit MxfMovieUserData(MxfMediaObj& obj) : obj_(obj) {}
  using MxfUserDataSet::remove;
  using MxfUserDataSet::replace;
  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override;
  OpResult remove(UserDataKey const& key) override;
  bool isWritable() const override;
  bool hasKlv() const override;
  void copyToKlv();
  bool copyFromKlv();

private:
  MxfMediaObj& obj_;
};

class MxfTrackUserData : public MxfUserDataSet {
public:
  explicit MxfTrackUserData(MxfTrackDesc& track) : track_(track) {}
  using MxfUserDataSet::remove;
  using MxfUserDataSet::replace;
  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override;
  OpResult remove(UserDataKey const& key) override;
  bool isWritable() const override;
  bool hasKlv() const override;
  void copyToKlv();
  bool copyFromKlv();
  MxfMediaObj& getObj();
  MxfMediaObj const& getObj() const;
  MxfTrackDesc& getTrack() const { return track_; }

private:
  MxfTrackDesc& track_;
};

// The movie's and a track's properties, kept in their user-data sets.
class MxfMovieProperties : public UserDataProperties {
public:
  explicit MxfMovieProperties(MxfMediaObj& obj) : obj_(obj) {}
  ~MxfMovieProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  MxfMediaObj& obj_;
};

class MxfTrackProperties : public UserDataProperties {
public:
  explicit MxfTrackProperties(MxfTrackDesc& track) : track_(track) {}
  ~MxfTrackProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  MxfTrackDesc& track_;
};
