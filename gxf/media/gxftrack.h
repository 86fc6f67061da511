// A track of a GXF movie: one per non-timecode map track. It turns the map
// track's media type, frame rate, picture geometry and auxiliary
// information into clip parameters, records picture-structure facts as
// track user data, and owns its one clip. The AFD is the one change it
// attempts, and the packet writer refuses it for a file.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/autoptr.h"
#include "gxf/media/gxfuserdata.h"
#include "gxf/metadata/mappacket.h"
#include "mediaclipparam.h"
#include "media/nativedesc.h"
#include "userdata/userdataproperties.h"

namespace GxfTypes {
struct DurationUpdateEvent;
}

class GxfClipDesc;

// The AFD value of a GXF aspect ratio and a 4-bit AFD code: code x 8, plus
// 4 for 16:9; 255 ("unknown") for any other aspect.
unsigned char gxfAfdOf(GxfTypes::AspectRatio aspect, unsigned code);
// The GXF aspect ratio an AFD value names (bit 2: 16:9).
GxfTypes::AspectRatio gxfAspectOfAfd(unsigned afd);
class GxfMediaObj;
class GxfTrackDesc;

class GxfTrackProperties : public UserDataProperties {
public:
  explicit GxfTrackProperties(GxfTrackDesc& track) : track_(track) {}
  ~GxfTrackProperties() override;
  UserDataSet* getUserData(bool create) override;
  UserDataSet const* getUserData() const override;
  VexmarPosix::JMultiLock<VexmarPosix::JMutex>& getLok() const override;

private:
  GxfTrackDesc& track_;
};

class GxfTrackDesc : public NativeTrackDesc<GxfMediaObj> {
public:
  // From a map track: the GXF track number is the map track's.
  GxfTrackDesc(unsigned index, GxfMediaObj& obj, GxfTypes::MapPacket::Track const& track);
  // Made by createTrack: the GXF track number is the index.
  GxfTrackDesc(unsigned index, GxfMediaObj& obj);
  ~GxfTrackDesc() override;

  // ---- Framework operations ----
  MediaClipDesc* createClip(MediaClipParam const& param, OpResult& result) override;
  MediaClipDesc* createClip(MediaClipDesc const& source, MediaContainment containment, OpResult& result) override;
  OpResult setParam(MediaTrackDesc const& other) override;
  OpResult setParam(MediaClipParam const& param) override;
  unsigned getNumClips() const override { return static_cast<unsigned>(clips_.size()); }
  MediaClipDesc* getClip(unsigned index) override;
  MediaClipDesc const* getClip(unsigned index) const override;
  unsigned indexOf() const override { return index_; }
  UserDataSet const* getUserData() const override;
  UserDataSet* getUserData(bool create) override;
  MediaPropertyList const* getProperties() const override { return &properties_; }
  OpResult setProperty(MediaProperty const& property) override;
  OpResult setPrecharge(unsigned frames) override;
  OpResult setTargetRollout(unsigned frames) override;
  OpResult beginRollout() override;
  bool addSamples(MediaRecordReq const& request, MediaSampleInMovie& where, OpResult& result) override;
  FixedPoint<16u> getMaxLength() const override;
  unsigned long long getFrameLength() const override;
  bool setAspectRatio(MediaAspectRatio ratio) override;
  bool setAspectRatio(MediaAspectRatio ratio, ::AspectRatio::ViaAFD) override;

  // ---- Assembly ----
  bool assembleTrack(FixedPoint<16u> frameRate, GxfTypes::MapPacket::MaterialData const& material,
                     GxfTypes::MapPacket::Track const& track, OpResult& result);
  bool assemblyDone(FixedPoint<16u> frameRate, OpResult& result);
  bool createComplete(OpResult& result);
  // Rewrites the AFD in copies of the map and UMF and hands them to the
  // packet writer.
  OpResult setAfd(S2016ActiveFmtDesc afd, MediaAgent agent);
  bool copyMpegUserData(GxfTypes::MapPacket::MpegAuxInfo const& aux, OpResult& result);
  bool copyDvUserData(GxfTypes::MapPacket::DvAuxInfo const& aux, OpResult& result);
  OpResult copyUserDataFromStream(GxfTypes::GxfStream const& stream);
  OpResult copyUserDataToStream(GxfTypes::GxfStream& stream);

  unsigned getGxfTrackNum() const { return trackNum_; }
  GxfTrackUserData* getGxfUserData() const { return userData_.get(); }
  GxfClipDesc* getGxfClip(unsigned index) const { return index < clips_.size() ? clips_[index] : nullptr; }
  unsigned getGxfPrechargeInFields(unsigned track, unsigned clip) const;
  unsigned getGxfFieldsPerVideoPkt() const;
  unsigned getGxfDurationInFrames(unsigned track, unsigned clip) const;
  void registerDurationUpdateCb(BridgeHook<GxfTypes::DurationUpdateEvent const&, bool>* hook);

private:
  // The clip parameters of each kind of map track; false with the cause
  // in result.
  bool audioParams(GxfTypes::MapPacket::Track const& track, MediaClipParam& p) const;
  bool mpegParams(GxfTypes::MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const;
  bool dvParams(GxfTypes::MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const;
  bool ancParams(FixedPoint<16u> frameRate, GxfTypes::MapPacket::Track const& track, MediaClipParam& p) const;
  bool avciParams(GxfTypes::MapPacket::Track const& track, MediaClipParam& p, OpResult& result) const;
  bool replaceValue(AutoPtr<UserDataValue> value, OpResult& result);

  std::vector<GxfClipDesc*> clips_;
  AutoPtr<GxfTrackUserData> userData_;
  uint32_t index_;
  GxfTrackProperties properties_{*this};
  uint8_t trackNum_;
};
