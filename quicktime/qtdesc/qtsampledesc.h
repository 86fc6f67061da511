// The sample description atom ("stsd") and its descriptions.
//
// Each description tells how the samples that name it are coded and in
// which data reference they live. The kind of a description follows the
// media type of the track (the subtype of its media handler): video, sound,
// text, timecode, old-style MPEG-2, and unknown for everything else. Every
// description reads from a window of exactly its entry and is written back
// at exactly its recorded size, so a description never reads its
// neighbour's bytes and a rewrite never moves the entries after it. Bytes a
// kind does not interpret are kept and written back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomfields.h"
#include "quicktime/qtdesc/qtextatoms.h"

class QtAtomSampleDesc;
class QtVideoSampleDesc;
class QtAudioSampleDesc;
class QtMpeg2SampleDesc;
class QtTimecodeSampleDesc;

class QtSampleDesc {
public:
  QtSampleDesc(QtAtomSampleDesc const& owner, unsigned fixedSize, unsigned dataRefIndex);
  QtSampleDesc(QtSampleDesc const&) = delete;
  QtSampleDesc& operator=(QtSampleDesc const&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual ~QtSampleDesc();
  // buf holds exactly the entry.
  virtual bool decode(QtAtomBuffer& buf) = 0;
  // Appends the entry's bytes (the atom cuts or pads them to the size).
  virtual void encode(QtAtomBuffer& buf) const = 0;
  virtual void show(unsigned indent) const = 0;
  virtual bool hasEncodedChildren() const { return false; }
  virtual unsigned getExtensionSize() const { return 0; }
  virtual unsigned getFixedSize() const { return 16; }
  // The smallest entry that holds the kind's fields; a shorter entry is kept
  // as an unknown description.
  virtual unsigned getMinEntrySize() const { return 16; }
  // Kept bytes of variable length, for the room an encoding needs.
  virtual unsigned getKeptBytes() const { return m_rest.getSize(); }

  unsigned getSize() const { return m_size; }
  QtAtomIdType getFormat() const { return m_format; }
  void setFormat(QtAtomIdType format) const;
  unsigned getDataRefIndex() const { return m_dataRefIndex; }
  void setDataRefIndex(unsigned index) const;
  QtAtomSampleDesc const& getOwner() const { return m_owner; }
  // The fixed size plus the extension size, stored (owner marked) when it
  // changed.
  unsigned updateSize() const;
  QtSampleDesc* nonConst() const { return const_cast<QtSampleDesc*>(this); }
  // The data formats, then the kind's own comparison (video, sound).
  virtual bool operator==(QtSampleDesc const& other) const;
  // The entry as written: cut or zero-padded to its size.
  void encodeSized(QtAtomBuffer& buf) const;

protected:
  void decodeHead(QtAtomBuffer& buf);
  void encodeHead(QtAtomBuffer& buf) const;
  // "sz=%d,fmt=%s,idx=%d"
  std::string headString() const;
  // The rest of the entry, kept as read.
  void keepRest(QtAtomBuffer& buf) { m_rest.decode(buf, buf.nOccupied()); }

  uint32_t m_size;
  QtAtomIdType m_format = 0;
  QtReserved<6> m_reserved;
  uint16_t m_dataRefIndex;
  QtAtomSampleDesc const& m_owner;
  QtPreserved m_rest;
};

class QtVideoSampleDesc : public QtSampleDesc {
public:
  QtVideoSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
  unsigned getExtensionSize() const override;
  unsigned getFixedSize() const override { return 86 + m_colorTable.getSize(); }
  unsigned getMinEntrySize() const override { return 86; }
  unsigned getKeptBytes() const override { return m_rest.getSize() + m_colorTable.getSize() + m_ext.getRawSize(); }
  bool operator==(QtSampleDesc const& other) const override;

  // Extension setters: each changes the list and updates the size.
  void setARES(unsigned version, unsigned cid, unsigned width, unsigned height, unsigned fields, unsigned format) const;
  void setAPRG(unsigned version, unsigned value) const;
  void setACLR(unsigned version, unsigned value) const;
  void setCleanApertureDimensions(unsigned widthN, unsigned widthD, unsigned heightN, unsigned heightD) const;
  void setPixelAspectRatio(unsigned hSpacing, unsigned vSpacing) const;
  void setAvcDecoderInfo() const;
  void setColorInfo(QtAtomIdType type, ColorPrimaries p, ColorTransferFunction t, ColorMatrix m) const;
  // Two fields: interlaced (scan type 1); one: progressive (2).
  void setFieldInfo(unsigned char fields, FieldDetail detail) const;
  // Fills the reserved "avcC" without changing the size.
  bool setAvcSpsPps(unsigned spsLength, unsigned char const* sps, unsigned ppsLength, unsigned char const* pps) const;
  // Adds the high-profile fields to the filled "avcC" (see Qtx).
  bool setAvcHighProfileFields(unsigned chromaFormat, unsigned lumaDepthMinus8, unsigned chromaDepthMinus8) const;

  void set(unsigned width, unsigned height, unsigned depth) const;
  void setVendor(QtAtomIdType vendor) const { me()->m_vendor = vendor; }
  void setCompressorName(char const* name) const { me()->m_compressorName = name; }
  void setScanType(unsigned scanType) const { me()->m_scanType = static_cast<uint8_t>(scanType); }
  void setResolution(uint32_t h, uint32_t v) const { me()->m_hRes = h, me()->m_vRes = v; }
  void setQuality(uint32_t temporal, uint32_t spatial) const {
    me()->m_temporalQuality = temporal, me()->m_spatialQuality = spatial;
  }
  void setDataSize(uint32_t size) const { me()->m_dataSize = size; }
  void setFrameCount(unsigned n) const { me()->m_frameCount = static_cast<uint16_t>(n); }
  void setColorTableId(int id) const { me()->m_colorTableId = static_cast<int16_t>(id); }

  unsigned getVersion() const { return m_version; }
  QtAtomIdType getVendor() const { return m_vendor; }
  unsigned getWidth() const { return m_width; }
  unsigned getHeight() const { return m_height; }
  uint32_t getHorizontalResolution() const { return m_hRes; }
  uint32_t getVerticalResolution() const { return m_vRes; }
  unsigned getFrameCount() const { return m_frameCount; }
  uint32_t getTemporalQuality() const { return m_temporalQuality; }
  uint32_t getSpatialQuality() const { return m_spatialQuality; }
  uint32_t getDataSize() const { return m_dataSize; }
  char const* getCompressorName() const { return m_compressorName.getString(); }
  unsigned getDepth() const { return m_depth; }
  int getColorTableId() const { return m_colorTableId; }
  unsigned getColorTableEntries() const { return m_colorEntries; }
  unsigned getScanType() const { return m_scanType; }
  // 2 for interlaced, 1 for progressive, else from the extensions.
  unsigned getNumFields() const;
  unsigned getProresCompressionID() const;
  Qtx const& getExtensions() const { return m_ext; }
  QtFraction getAspectRatio() const { return m_ext.getAspectRatio(); }
  QtFraction getPixelAspectRatio() const;
  unsigned getAvcSpsPpsLength() const { return m_ext.getAvcSpsPpsLength(); }
  unsigned char const* getAvcSpsPps() const { return m_ext.getAvcSpsPps(); }
  unsigned getAvcNalUnitLengthSize() const { return m_ext.getAvcNalUnitLengthSize(); }
  bool hasAvcSpsPps() const { return getAvcSpsPpsLength() != 0; }
  unsigned getDnxHDCompressionID() const { return m_ext.getDnxHDCompressionID(); }
  unsigned getEncodedWidth() const { return m_ext.getEncodedWidth(); }
  unsigned getEncodedHeight() const { return m_ext.getEncodedHeight(); }

private:
  QtVideoSampleDesc* me() const { return const_cast<QtVideoSampleDesc*>(this); }
  // Reads the inline colour table; false (reported) when it is not one.
  bool decodeColorTable(QtAtomBuffer& buf);

  uint16_t m_version = 0, m_revision = 0;
  QtAtomIdType m_vendor = 0;
  uint32_t m_temporalQuality = 0, m_spatialQuality = 0;
  uint16_t m_width = 0, m_height = 0;
  uint32_t m_hRes = 0, m_vRes = 0;
  uint32_t m_dataSize = 0;
  uint16_t m_frameCount = 1;
  QtFixedPascalString<32> m_compressorName;
  uint16_t m_depth = 0;
  int16_t m_colorTableId = -1;
  QtPreserved m_colorTable;  // the inline table as read, heading included
  unsigned m_colorEntries = 0;
  uint8_t m_scanType = 0;
  Qtx m_ext;
};

class QtAudioSampleDesc : public QtSampleDesc {
public:
  // The format flags of version 2 "lpcm".
  static constexpr unsigned lpcmFloat = 0x1, lpcmBigEndian = 0x2, lpcmSignedInteger = 0x4, lpcmPacked = 0x8,
                            lpcmAlignedHigh = 0x10, lpcmNonInterleaved = 0x20;

  QtAudioSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
  unsigned getExtensionSize() const override { return m_ext.getRawSize(); }
  // The layout of the version: 36, 52 (version 1) or 72 bytes.
  unsigned getFixedSize() const override { return m_version == 2 ? 72 : m_version == 1 ? 52 : 36; }
  unsigned getMinEntrySize() const override { return 36; }
  unsigned getKeptBytes() const override { return m_rest.getSize() + m_ext.getRawSize(); }
  bool operator==(QtSampleDesc const& other) const override;

  unsigned getVersion() const { return m_version; }
  QtAtomIdType getVendor() const { return m_vendor; }
  unsigned getChannels() const { return m_version == 2 ? m_v2Channels : m_channels; }
  unsigned getSampleSize() const { return m_sampleSize; }
  int getCompressionId() const { return m_compressionId; }
  unsigned getPacketSize() const { return m_packetSize; }
  uint32_t getSampleRateFrac() const;
  double getSampleRate() const { return m_version == 2 ? m_v2Rate : m_sampleRate / 65536.0; }
  // Version 2: the constant frames per packet, 0 when the packets vary (as
  // ffmpeg writes AAC): the time-to-sample table then says.
  unsigned getSamplesPerPacket() const { return m_version == 2 ? m_v2FramesPerPacket : m_samplesPerPacket; }
  unsigned getBytesPerPacket() const { return m_version == 2 ? m_v2Bits >> 3 : m_bytesPerPacket; }
  unsigned getBytesPerFrame() const { return m_version == 2 ? (m_v2Bits >> 3) * m_v2Channels : m_bytesPerFrame; }
  unsigned getBytesPerSample() const { return m_version == 2 ? m_v2Bits >> 3 : m_bytesPerSample; }
  // The bits of one integer PCM sample as the library reads them; 0 for
  // compressed sound and for layouts it does not read (floating point,
  // unsigned, non-interleaved or padded version 2 PCM).
  unsigned getBitsPerSample() const;
  bool isLittleEndian() const;
  // Floating-point sound: "fl32", "fl64", or version 2 "lpcm" whose flags
  // say so.
  bool isFloatingPoint() const;
  // The version 2 fields.
  unsigned getV2Bits() const { return m_v2Bits; }
  unsigned getV2Flags() const { return m_v2Flags; }
  unsigned getV2BytesPerPacket() const { return m_v2BytesPerPacket; }
  unsigned getV2FramesPerPacket() const { return m_v2FramesPerPacket; }
  double getV2SampleRate() const { return m_v2Rate; }
  Qtx const& getExtensions() const { return m_ext; }

  bool setBitsPerSample(unsigned bits, bool bigEndian, QtAtomIdType format) const;
  void setMpeg4DecoderInfo(unsigned bitrate, unsigned sampleRate, unsigned channels) const;
  void setVersion(unsigned v) const { me()->m_version = static_cast<uint16_t>(v); }
  // The version 2 layout, for rates that 16.16 cannot hold: the fields
  // before it take the constants that layout asks for (3 channels, 16 bits,
  // compression -2, rate 1.0), and the size follows.
  void setVersion2(double rate, unsigned channels, unsigned bits, unsigned flags, unsigned bytesPerPacket,
                   unsigned framesPerPacket) const;
  void setVendor(QtAtomIdType v) const { me()->m_vendor = v; }
  void setChannels(unsigned n) const { me()->m_channels = static_cast<uint16_t>(n); }
  void setSampleRateFrac(uint32_t r) const { me()->m_sampleRate = r; }
  void setCompressionId(int id) const { me()->m_compressionId = static_cast<int16_t>(id); }
  void setSamplesPerPacket(unsigned n) const { me()->m_samplesPerPacket = n; }
  void setBytesPerPacket(unsigned n) const { me()->m_bytesPerPacket = n; }
  void setBytesPerFrame(unsigned n) const { me()->m_bytesPerFrame = n; }
  void setBytesPerSample(unsigned n) const { me()->m_bytesPerSample = n; }

private:
  QtAudioSampleDesc* me() const { return const_cast<QtAudioSampleDesc*>(this); }
  // The bits of version 2 "lpcm" when it is PCM the library reads, else 0.
  unsigned lpcmBits() const;

  uint16_t m_version = 1, m_revision = 0;
  QtAtomIdType m_vendor = 0;
  uint16_t m_channels = 0, m_sampleSize = 0;
  int16_t m_compressionId = 0;
  uint16_t m_packetSize = 0;
  uint32_t m_sampleRate = 0;
  uint32_t m_samplesPerPacket = 0, m_bytesPerPacket = 0, m_bytesPerFrame = 0, m_bytesPerSample = 0;
  uint32_t m_v2StructSize = 0;
  double m_v2Rate = 0;
  uint32_t m_v2Channels = 0, m_v2Bits = 0, m_v2Flags = 0, m_v2BytesPerPacket = 0, m_v2FramesPerPacket = 0;
  Qtx m_ext;
};

class QtTextSampleDesc : public QtSampleDesc {
public:
  QtTextSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
  unsigned getMinEntrySize() const override { return 59; }
  char const* getFontName() const { return m_hasFontName ? m_fontName.c_str() : nullptr; }

private:
  uint32_t m_displayFlags = 0, m_justification = 0;
  QtColor m_background;
  QtRect m_box;
  QtReserved<8> m_reserved8;
  uint16_t m_fontNumber = 0, m_fontFace = 0;
  QtReserved<3> m_reserved3;
  QtColor m_foreground;
  std::string m_fontName;
  bool m_hasFontName = false;
};

class QtMpeg2SampleDesc : public QtSampleDesc {
public:
  QtMpeg2SampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
  bool hasEncodedChildren() const override { return true; }
  unsigned getFixedSize() const override { return 28; }
  unsigned getMinEntrySize() const override { return 28; }

private:
  QtReserved<12> m_reserved12;
};

class QtUnknownSampleDesc : public QtSampleDesc {
public:
  QtUnknownSampleDesc(QtAtomSampleDesc const& owner, unsigned dataRefIndex);
  bool decode(QtAtomBuffer& buf) override;
  void encode(QtAtomBuffer& buf) const override;
  void show(unsigned indent) const override;
};

class QtAtomSampleDesc : public BaseQtAtom {
public:
  explicit QtAtomSampleDesc(BaseQtAtom const* parent);
  ~QtAtomSampleDesc() override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasEncodedChildren() const override;
  // With child atoms after the descriptions (old-style MPEG-2), the
  // descriptions count as the fixed part: they stand before the children.
  unsigned getFixedSize() const override;
  unsigned long long getVariableSize() const override;
  unsigned getEncodeSize() const override;
  void show() const override;

  // A new description of the kind the media type asks for.
  QtSampleDesc* createDesc(unsigned index) const;
  QtAtomIdType findMediaType() const;
  QtVideoSampleDesc* addVideoDesc(char const* path) const;
  QtAudioSampleDesc* addAudioDesc(char const* path) const;
  QtMpeg2SampleDesc* addMpeg2Desc() const;
  QtTimecodeSampleDesc* addTimecodeDesc() const;
  // Takes a description out of the list and deletes it, so that one that
  // could not be completed leaves no entry behind; false when it is not
  // listed.
  bool removeDesc(QtSampleDesc const* desc) const;
  unsigned findAliasIndex(char const* path) const;
  unsigned getDrefIndex(unsigned n) const;
  unsigned getCount() const { return static_cast<unsigned>(m_descs.size()); }
  // Description n (from 1), of any kind, or null.
  QtSampleDesc const* getDesc(unsigned n) const { return n && n <= m_descs.size() ? m_descs[n - 1] : nullptr; }
  QtVideoSampleDesc const* getVideoDesc(unsigned n) const;
  QtAudioSampleDesc const* getAudioDesc(unsigned n) const;
  QtMpeg2SampleDesc const* getMpeg2Desc(unsigned n) const;
  QtTimecodeSampleDesc const* getTimecodeDesc(unsigned n) const;
  QtAtomSampleDesc* write() const { return static_cast<QtAtomSampleDesc*>(BaseQtAtom::write()); }

private:
  void append(QtSampleDesc* desc) const;
  void clear();
  unsigned long long descBytes() const;

  QtVersionAndFlags m_vf;
  std::vector<QtSampleDesc*> m_descs;
  QtPreserved m_tail;  // bytes after the entries, when no child atoms follow
  uint32_t m_countAsRead = 0;  // a count the atom could not hold
};
