// User data of GXF movies and tracks: one set for the movie and one per
// track, filled at open from the UMF's named values (the movie's from the
// pairs with the empty UMF track number, each track's from its own), from
// the XML description (a track's label, the aspect-ratio conversion of its
// first segment) and from facts of the map and UMF (first frame, AFD).
//
// After the open only soft keys change, in memory: a GXF movie is read
// only. The write-through path that would turn a change into a UMF pair
// exists and always ends in the packet writer's refusal. Values are stored
// in GXF under string keys only; the sets are never serialised.
#pragma once

#include "foundation/autoptr.h"
#include "foundation/opresult.h"
#include "gxf/metadata/umfpacket.h"
#include "gxf/packets/gxfbuffer.h"
#include "userdata/userdataset.h"

class GxfMediaObj;
class GxfTrackDesc;

namespace GxfTypes {
class GxfStream;
class GxfXmlTrack;
}  // namespace GxfTypes

class GxfUserDataSet : public UserDataSet {
public:
  // An empty set whose nine soft keys are marked: pPictCount, bPictCount,
  // umid, levelAndProfile, dvcpro, clipProps, vbiMask, avcNalUnitPrefix,
  // decodeDelay.
  GxfUserDataSet();
  ~GxfUserDataSet() override;

  // Never serialised.
  unsigned getSerialSize() const override { return 0; }
  bool serialize(unsigned char*, unsigned) const override { return false; }
  bool deserialize(unsigned char const*, unsigned) override { return false; }

  // The movie description's writable flag: true only while opening.
  static bool isWritable(GxfMediaObj const& obj);
  // Keys whose values live in the XML description: "zqt_arcmode" and
  // "zqt_trackmatch".
  bool isStoredInXml(UserDataKey const& key) const;
  bool isStoredInXml(UserDataValue const& value) const;

  // track null: the movie's set. writeThrough: a key that is not soft is
  // also written to the UMF (always refused for a file).
  bool replace(GxfMediaObj& obj, AutoPtr<UserDataValue> value, OpResult& result, GxfTrackDesc* track,
               bool writeThrough);
  OpResult remove(GxfMediaObj& obj, UserDataKey const& key);
  using UserDataSet::remove;
  using UserDataSet::replace;
  // The complete pairs of the stream's UMF with the track number num.
  OpResult copyFromStream(GxfMediaObj& obj, GxfTypes::GxfStream const& stream, GxfTypes::UmfTrackNum num);
  // The value of a pair; null for a type without value or a payload too
  // short for its type.
  AutoPtr<UserDataValue> getUserDataValue(GxfTypes::UmfPacket::UserDataPair const& pair) const;
  OpResult copyToStream(GxfTypes::GxfStream& stream, UserDataValue const& value,
                        GxfTypes::UmfTrackNum const& num) const;
  OpResult add(GxfTypes::GxfStream& stream, char const* name, GxfTypes::UmfTrackNum const& num,
               GxfTypes::UmfPacket::GxfUserDataType type, GxfTypes::GxfBuffer& bytes) const;
  // The XML-held values of the set as UMF pairs (track null: movie level).
  OpResult copyFromXmlToUmf(GxfTypes::GxfStream& stream, GxfTrackDesc const* track) const;

  // Replaces without write-through; the set's own entry point for what the
  // open collects.
  bool store(GxfMediaObj& obj, AutoPtr<UserDataValue> value, OpResult& result) {
    return replace(obj, std::move(value), result, nullptr, false);
  }
};

class GxfMovieUserData : public GxfUserDataSet {
public:
  explicit GxfMovieUserData(GxfMediaObj& obj) : obj_(obj) {}
  using UserDataSet::remove;
  using UserDataSet::replace;
  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override;
  OpResult remove(UserDataKey const& key) override;
  bool isWritable() const override;
  OpResult copyFromStream(GxfTypes::GxfStream const& stream);
  OpResult copyToStream(GxfTypes::GxfStream& stream);

private:
  GxfMediaObj& obj_;
};

class GxfTrackUserData : public GxfUserDataSet {
public:
  explicit GxfTrackUserData(GxfTrackDesc& track) : track_(track) {}
  using UserDataSet::remove;
  using UserDataSet::replace;
  GxfMediaObj& getObj();
  GxfMediaObj const& getObj() const;
  bool replace(AutoPtr<UserDataValue> value, OpResult& result) override;
  OpResult remove(UserDataKey const& key) override;
  bool isWritable() const override;
  OpResult copyFromStream(GxfTypes::GxfStream const& stream);
  OpResult copyFromXml(GxfTypes::GxfXmlTrack const& xml);
  OpResult copyToStream(GxfTypes::GxfStream& stream);

private:
  GxfTrackDesc& track_;
};
