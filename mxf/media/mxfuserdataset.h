// The user data of MXF movies and tracks. MXF files hold no user-data blob:
// the values of a movie's or a track's set are mapped onto the header
// metadata. Some keys come from structural sets (descriptors, packages, the
// Identification set), the others from descriptive-metadata sets; a
// replace or remove writes through to the same places before the set
// changes. Soft keys live in the set only.
//
// Locking: the media object's recursive lock first, then the set's own
// mutex (inside UserDataSet). The walk and the extractors expect the object
// lock held by their caller.
#pragma once

#include "fileio/pathparser.h"
#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataproperties.h"
#include "userdata/userdataset.h"

class MxfMediaObj;
class MxfNode;
class MxfSmdNode;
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

  // ---- Writing through to the header metadata ----
  using UserDataSet::remove;
  using UserDataSet::replace;
  // Stores the value in the set and in the metadata (soft keys: the set
  // only); takes the value over. track null: the movie's set.
  OpResult replace(MxfMediaObj& obj, AutoPtr<UserDataValue> value, MxfTrackDesc* track);
  // Removes the key from the metadata, then from the set.
  OpResult remove(MxfMediaObj& obj, UserDataKey const& key, MxfTrackDesc* track);
  // Pushes every value into the metadata; values it refuses leave the set.
  void copyToKlv(MxfMediaObj& obj, MxfTrackDesc* track);

  // ---- Reading the header metadata ----
  // The walk over the header-metadata partition; takes the object lock.
  // True when any value was stored.
  bool extractTreeDm(MxfMediaObj const& obj, MxfTrackDesc* track) const;
  bool extractTreeDmLokd(MxfMediaObj const& obj, MxfNode* node, MxfTrackDesc* track) const;
  bool extractNodeDmLokd(MxfMediaObj const& obj, MxfSmdNode* set, MxfTrackDesc* track) const;
  // The key path of a set (leaveOutLast: without the set itself); false
  // when the set's descriptive metadata does not belong to the target.
  bool nodeToKey(MxfSmdNode* set, bool leaveOutLast, MxfTrackDesc* track, PathParser& path) const;
  bool nodeToKey(MxfNode* node, bool leaveOutLast, MxfTrackDesc* track, PathParser& path) const;

  // The extractors: each stores what it finds with the base replace (no
  // write-back) and answers whether the set holds what it looks for.
  bool extractVbiMask(MxfSmdNode const& set) const;
  bool extractDNxHDValues(MxfSmdNode const& set) const;
  bool extractFirstFrame(MxfSmdNode const& set) const;
  bool extractClipProperties(MxfSmdNode const& set) const;
  bool extractSoftwareVersion(MxfSmdNode const& set) const;
  bool extractMaterialPkgUmid(MxfSmdNode const& set) const;
  bool extractMpegValues(MxfSmdNode const& set) const;

protected:
  // Stores without write-back; the result is dropped.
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
