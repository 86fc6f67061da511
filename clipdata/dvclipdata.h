// DvClipData: VANC packets in the VAUX blocks of DVCPRO HD (100 Mb/s)
// frames. Each VAUX block keeps part of its packs for the ancillary stream
// (its VANC area); the areas of all blocks of a frame, put in stream order,
// hold DIF ANC packets: a 3-byte line header and an 8-bit SMPTE 291 packet.
// Two encodings lay that stream into the packs: type 1, where each packet
// starts with an E1 FF header pack holding its line header, followed by E2
// packs of four packet bytes each; and type 3, where each area starts with
// an E3 pack whose last two bytes, and every further pack whole, are stream
// bytes.
//
// Extraction gathers the areas into one stream, strips the type-1 pack
// headers, and turns each DIF ANC packet into a neutral packet; an area
// that starts with a pack of another kind (the source packs other writers
// put there) carries no ancillary data. Insertion builds the stream from a
// neutral frame and lets the frame walker lay it into the areas, in the
// frame's own encoding or one forced by clipDataDebug bits 4 and 5.
//
// accessFrameMediaDv is the direct road's captions and timecode of any DV
// frame.
#pragma once

#include "clipdata/clipdata.h"
#include "codecs/dv/dvdif.h"
#include "foundation/bridge.h"

class DvParse;

class DvClipData : public ClipData {
public:
  enum VauxType : uint32_t {
    vauxUndetermined = 0,
    vauxType1 = 1,
    vauxType3 = 2,
  };
  // The longest stream a frame holds: 2160 packs.
  static constexpr unsigned kStreamBytes = 10800;
  // Stream bytes per DIF sequence of each encoding (the max data space).
  static constexpr unsigned kType1SequenceBytes = 156;
  static constexpr unsigned kType3SequenceBytes = 186;
  // The bytes the frame's geometry is read from.
  static constexpr unsigned kGeometryBytes = 4400;

  DvClipData(CClipFile& clip, FrameDataRequest const& request);
  ~DvClipData() override;

  // Types 1 to 7 and 11; only 11 is carried here, the others go the direct
  // road.
  bool isDataSupported(VxPlrClipDataType type) const override;
  // Converts the first size bytes of the frame buffer.
  OpResult accessFrameData(unsigned long long offset, unsigned size) override;

  VauxType getVauxType() const { return vauxType_; }
  void setVauxType(VauxType t) { vauxType_ = t; }
  unsigned getNumberChannels() const { return channels_; }
  void setNumberChannels(unsigned n) { channels_ = n < 4 ? n : 4; }
  ByteBuffer& getByteBuffer() { return stream_; }
  // The encoding the debug bits force: type 3 (bit 5), else type 1 (bit 4),
  // else 0, the frame's own.
  static DvDifVauxSection::VauxEncoding getUserSpecifiedEncoding();

  // Empties the stream for a new frame: areas no block fills read as
  // no-information bytes.
  void beginStream();
  OpResult readAnc(DvParse& parser, unsigned size);
  OpResult writeAnc(DvParse& parser, unsigned size);
  bool collectVauxDifBlocks(DvVauxNotifyData& block);

  OpResult copyDvPacks(DvVauxNotifyData const& block, ByteBuffer& out, int start, int count);
  OpResult copyVauxPayload(DvVauxNotifyData const& block, ByteBuffer& out, int start, int count);
  static OpResult copyDvPackHeaderPayload(DvPackData const& pack, ByteBuffer& out, unsigned n);
  // The next five bytes of buffer (from its position, among the bytes it
  // holds) as a pack, passed; fails when fewer than five are held.
  static OpResult getNextDvPack(ByteBuffer& buffer, DvPackData& pack);
  // The stream's bytes (up to its end mark) without the type-1 pack
  // headers; no-information packs between packets are passed over.
  OpResult stripVauxHeaders(ByteBuffer& stream);
  OpResult extractVanc(ByteBuffer& stream, ByteBuffer& user, unsigned& payloadSize);
  OpResult convertDifAncToVexmar(ByteBuffer& user, unsigned line, unsigned char const* packet, unsigned size,
                                 unsigned& payloadSize);
  OpResult convertVexmarToDanc(ByteBuffer& user, ByteBuffer& danc, unsigned& frameSize);
  static OpResult writeDifAncHeader(ByteBuffer& out, unsigned line, Vexmar_Sample_Coding coding);

private:
  unsigned char* streamBytes_;
  ByteBuffer stream_;
  // One past the last stream byte a VAUX block filled in this frame.
  unsigned streamEnd_ = 0;
  VauxType vauxType_ = vauxUndetermined;
  unsigned channels_ = 0;
  // DIF sequences of the frame in hand, over all its channels.
  unsigned sequences_ = 0;
  BridgeAnchor<DvClipData, DvVauxNotifyData&, bool> anchor_;
};

// The direct road's captions (types 1 to 3) and timecode (4 to 7, 15) of
// one DV frame held in memory; other types do nothing. path serves only in
// messages.
OpResult accessFrameMediaDv(char const* path, VxPlrClipDataType type, unsigned char* frame, unsigned frameSize,
                            bool extract, unsigned char* user, bool storedTimecode);
