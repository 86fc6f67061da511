// The one clip of a GXF track: its single edit (in = precharge, out =
// precharge + length), the material's first field, the ancillary-data
// layout, the lookup that finds its samples, and its length, which follows
// the stream's duration while the file grows. It can fill a buffer with
// empty ancillary data.
#pragma once

#include <cstdint>

#include "foundation/bridge.h"
#include "gxf/media/gxflookup.h"
#include "gxf/metadata/mappacket.h"
#include "mediarecords.h"
#include "media/nativedesc.h"

class GxfMediaObj;
class GxfTrackDesc;

// One ancillary field chunk of fill: "finf" with the field number, then a
// "LIST" of type "anc " that holds one "pad " chunk of zeros. The list's
// size for each field size the format knows; 0 for any other.
namespace GxfAncChunk {
constexpr unsigned kSmallField = 4676;
constexpr unsigned kLargeField = 6340;
unsigned listSize(unsigned fieldSize);
// Writes one chunk of fieldSize bytes at p (listSize(fieldSize) != 0).
void write(unsigned char* p, unsigned fieldSize, unsigned fieldNumber);
}  // namespace GxfAncChunk

class GxfClipDesc : public NativeClipDesc<GxfMediaObj, GxfTrackDesc, GxfMediaLookup>, public GxfLookupClip {
public:
  // A clip for reading.
  GxfClipDesc(unsigned index, GxfTrackDesc& track, GxfTypes::DecodeStream);
  // A clip of a track made in memory.
  GxfClipDesc(unsigned index, GxfTrackDesc& track, GxfTypes::EncodeStream);
  ~GxfClipDesc() override;

  // ---- Framework operations ----
  bool getExtraParam(unsigned* values, unsigned count) const override;
  OpResult setParam(MediaClipParam const& param) override;
  void setNumEdits(unsigned count) override;
  unsigned getNumEdits() const override { return 1; }
  MediaEditDesc* getEdit(unsigned) override { return &edit_; }
  MediaEditDesc const* getEdit(unsigned) const override { return &edit_; }
  unsigned indexOf() const override { return index_; }
  bool fill(FillType type, MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> count,
            bool flag) const override;
  bool fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> count, bool flag) const override;
  void adviseCapacity(unsigned long long ticks) override;
  bool addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) override;
  bool updateDecodedLength(unsigned long long length) override;
  OpResult beginRollout() override;

  // ---- What the lookups ask ----
  MediaClipDesc& getClipDesc() override { return *this; }
  MediaClipDesc const& getClipDesc() const override { return *this; }
  GxfTypes::GxfStream& getLookupStream() const override;
  unsigned getGxfTrackNum() const override;
  unsigned getTrackIndex() const override;
  unsigned getFieldIn() const override { return firstField_; }
  unsigned getAncDataFields() const override { return ancFields_; }
  unsigned getAncFieldSize() const override { return ancFieldSize_; }
  FixedPoint<16u> getRealVideoRate() const override;

  // ---- Assembly ----
  OpResult init(GxfTrackDesc& track, GxfTypes::MapPacket::MaterialData const& material,
                GxfTypes::MapPacket::Track const& mapTrack);
  OpResult init(GxfTypes::EncodeStream);
  bool assemblyDone(FixedPoint<16u> frameRate, OpResult& result);
  OpResult updateParam() const;
  bool durationUpdateCb(GxfTypes::DurationUpdateEvent const& event);
  // Registers for the stream's duration updates; called once the clip has
  // joined its track. The stream keeps the hook for its whole life, so a
  // clip dropped during assembly must never have registered.
  void followDuration();

  unsigned getFieldsPerVideoPacket() const { return fieldsPerPacket_; }
  void setFieldsPerVideoPacket(unsigned n) { fieldsPerPacket_ = n; }
  unsigned getPrechargeInFields() const { return prechargeFields_; }
  unsigned getGxfPrechargeInFields(unsigned track, unsigned clip) const;
  unsigned getGxfFieldsPerVideoPkt() const;
  unsigned getGxfDurationInFrames(unsigned track, unsigned clip) const;
  void registerDurationUpdateCb(BridgeHook<GxfTypes::DurationUpdateEvent const&, bool>* hook);

  // Given to the framework's writer description: GXF writes nothing.
  static bool initVideo(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  static bool initAudio(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate, unsigned sampleRate,
                        unsigned bitsPerSample, unsigned channels);

private:
  // The samples of the first length the file's sound packets hold: a
  // recording stopped early may end its sound before its pictures.
  unsigned long long soundHeld(unsigned long long length) const;
  MediaEditDesc edit_;
  uint32_t index_;
  uint32_t firstField_ = 0;
  uint32_t prechargeFields_ = 0;
  uint32_t fieldsPerPacket_ = 0;
  uint8_t ancFields_ = 0;
  uint16_t ancFieldSize_ = 0;
  BridgeAnchor<GxfClipDesc, GxfTypes::DurationUpdateEvent const&, bool> durationAnchor_{
      *this, &GxfClipDesc::durationUpdateCb};
};
