// AvcEs: the reader and editor of one AVC access unit (ISO/IEC 14496-10),
// held by the caller as a scatter-gather list.
//
// A caller builds an AvcEs over a frame, then either queries it (timecode,
// captions, AFD, bar data, VANC packets, IPV metadata, picture attributes;
// the frame is parsed lazily) or edits it (new SEI messages, a changed SPS,
// AVC-Intra user data), and calls Reset before the next frame. Queries and
// edits exclude each other until Reset.
//
// The framing of the frame is detected: ISO/IEC 14496-15 length prefixes of
// 4, 2 or 1 bytes ("Part 15") are tried first, then Annex B start codes
// ("Part 10"). Edited frames come back as a new scatter-gather list that
// references the frame and the caller's NAL buffer; Panasonic AVC-Intra
// frames are changed in place instead.
//
// The frame and the NAL buffer stay the caller's and must live as long as
// the object uses them. One object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/common/ancreader.h"
#include "codecs/avc/avcintratypes.h"
#include "codecs/avc/avcsei.h"
#include "codecs/avc/avcseiregistered.h"
#include "codecs/avc/avcseiunregistered.h"
#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/avcvanc.h"
#include "codecs/avc/nalunitframing.h"
#include "codecs/avc/rbspencoder.h"
#include "foundation/debugger.h"
#include "foundation/simplesgl.h"
#include "mediatimecode.h"
#include "streams/bitcoder.h"
#include "streams/imagereader.h"
#include "vidfmt.h"

// Diagnostics of AvcEs: the bits "General", "Timecode", "Internal",
// "Buffer Contents", "BitstreamDetect", "ClosedCaption", "ParseFrame".
extern DebuggerOn AvcParseDebug;

class AvcEs : public ImageReader, public AncReader {
public:
  enum ParserMode : uint32_t { ModeIdle = 0, ModeDetect = 1, ModeDecode = 2, ModePreEncode = 3, ModeEncode = 4 };
  enum BitstreamFormat : uint32_t { FormatUnknown = 0, FormatRegistered = 1, FormatProxy = 2, FormatAvcIntra = 3 };
  enum CodedPicture : uint32_t { CodedPictureFirst = 0, CodedPictureSecond = 1 };
  // The bits of AvcParseDebug.
  enum DebugBit : unsigned {
    DbgGeneral = 0,
    DbgTimecode = 1,
    DbgInternal = 2,
    DbgBufferContents = 3,
    DbgBitstreamDetect = 4,
    DbgClosedCaption = 5,
    DbgParseFrame = 6,
  };

  // The NAL header byte that follows a start code.
  typedef uint32_t AvcStartCodeVal;

  static constexpr unsigned kRbspWorkSize = 9216;
  static constexpr unsigned kNoScanLimit = 0xFFFFFFFFu;

  struct Position {
    uint32_t offset;
    uint32_t nalOffset;
  };

  // The frame's SPS and where its RBSP lies in the frame (the byte after the
  // NAL header, escaped length).
  class SpsCache {
  public:
    SpsCache() {}
    void Reset() {
      offset = length = 0;
      modified = false;
      sps.reset();
    }

    uint32_t offset = 0;
    uint32_t length = 0;
    bool modified = false;
    SpsMessage sps;
  };

  // Frameless: frames come later through SetSgList; an own 9216-byte NAL
  // buffer, no output buffer for spliced writing.
  AvcEs(VxFrameRate rate, unsigned scanLimit);
  // Reads the frame (detected at once when it is not empty) with the NAL
  // buffer given for both parsing and encoding.
  AvcEs(simpleSgl_s* frame, unsigned count, unsigned char* nalBuffer, unsigned long nalBufferSize, VxFrameRate rate,
        bool busAddresses, unsigned scanLimit);
  // A frame whose framing the caller may know (EncodeNone: detect it);
  // lengthSize is the Part 15 length field size.
  AvcEs(NalUnitEncoder::EncodeMode framing, simpleSgl_s* frame, unsigned count, simpleSgl_s* nalBuffer,
        VxFrameRate rate, bool busAddresses, unsigned scanLimit, NalUnitPart15::NalUnitLength lengthSize);
  ~AvcEs() override;
  AvcEs(AvcEs const&) = delete;
  AvcEs& operator=(AvcEs const&) = delete;

  bool Initialize(unsigned scanLimit);
  // For another frame on the list: a partial reset keeps framing, format,
  // SPS, AFD, bar data and the AVC-Intra type 1 data; a full one forgets
  // the stream.
  void Reset(bool full);
  // A partial reset, the reader at 0 and the framing set.
  void Reset(NalUnitEncoder::EncodeMode framing);

  // ---- Format and framing -------------------------------------------------
  bool DetectBitstreamFormat();
  BitstreamFormat GetBitstreamFormat();
  bool IsValidFrame();
  // Part 15 framing with 4-byte lengths.
  bool IsPart15();
  // Every 4-byte length becomes 00 00 00 01, in place.
  bool Pt15toPt10(NalUnitPart15::NalUnitLength lengthSize);
  NalUnitEncoder::EncodeMode GetFraming() const { return nalFraming; }
  ParserMode GetParserMode() const { return parserMode; }

  // ---- Scanning (offsets from the frame's start) --------------------------
  bool FindNextStartCode(AvcStartCodeVal* value, unsigned* offset, unsigned* length);
  bool FindNextNal(NalUnitType* type, unsigned* offset);
  bool FindNalUnit(NalUnitType type, unsigned* offset);
  bool FindCodedSlice(unsigned* offset);
  bool SeekNalOffset(unsigned offset);
  static bool IsVideoSlice(NalUnitType type) { return type >= NalSliceNonIdr && type <= NalSliceIdr; }
  void pushPosition();
  void popPosition();

  // ---- Parsing --------------------------------------------------------------
  bool checkParserMode(ParserMode requested);
  bool ParseFrame();
  bool ParseNalUnit(unsigned offset, unsigned size, ParserMode mode);
  bool ParseThisRbspInMode(NalUnitType type, ParserMode mode) const;
  bool MoreRbspData(BitDecoder& r);
  bool NalDecoderHasSpace(unsigned size) const;
  void dumpRbspDecoder() const;
  bool notImplemented(char const* what) const;

  // ---- SPS side ---------------------------------------------------------------
  bool ParseSpsRbsp(unsigned offset, unsigned length);
  bool ParseSps(BitDecoder& r);
  bool HasSPS();
  bool SetProxyFrameSpsData(unsigned timeScale, unsigned numUnitsInTick, unsigned sarWidth, unsigned sarHeight);
  bool GetPixAttrib(VxFrameRate* rate, VxFrameStruct* structure, unsigned* height, unsigned* width,
                    unsigned* vancDataSpace, unsigned* pictureCount, unsigned* secondPicture);
  bool GetAvciPixAttrib(VxFrameRate* rate, VxFrameStruct* structure, unsigned* height, unsigned* width,
                        unsigned* vancDataSpace);
  static VxVideoAspectRatio CalcAspectRatio(unsigned width, unsigned height, Aspect_ratio_idc idc,
                                            unsigned sarWidth, unsigned sarHeight);
  // The frame rate of time_scale / num_units_in_tick (no halving).
  static VxFrameRate RateOfTiming(unsigned timeScale, unsigned numUnitsInTick);
  bool GetAspectRatioInternal(VxVideoAspectRatio& out);
  bool GetAspectRatio(VxVideoAspectRatio& out);
  bool SetAvcIntraStype(AvcIntraTypes::AvcIntraStype type);
  bool GetAvcIntraStype(AvcIntraTypes::AvcIntraStype& out);
  SpsMessage const& GetSps() const { return spsCache.sps; }

  // ---- SEI side ---------------------------------------------------------------
  bool ParseSeiRbsp(unsigned offset, unsigned length);
  bool ParseSei(BitDecoder& r);
  bool ParsePicTiming(BitDecoder& r);
  bool ParseRegistered(BitDecoder& r);
  bool ParseAtscUserData(BitDecoder& r);
  bool ParseAfdUserData(BitDecoder& r);
  bool ParseUnregistered(BitDecoder& r);
  bool ParseProxyAnc(BitDecoder& r);
  bool ParseIpvUserData(BitDecoder& r);
  bool ParsePanasonicAvciUserData(BitDecoder& r);
  bool ParseMarventaUd(BitDecoder& r);
  bool ParseSceneChange(BitDecoder& r);
  bool ParseFrameSynth(BitDecoder& r);
  bool DetectPanasonicAvci();

  bool GetTimecode(VxTcData& tc, CodedPicture picture);
  bool GetPicStruct(CodedPicture picture, PicTiming::Pic_Struct& out);
  bool GetClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b);
  // The record stays the object's; no parse (ask HasCea708CcData first).
  Cea708CcData* GetCea708CcData(CodedPicture picture);
  bool HasCea708CcData(CodedPicture picture);
  bool GetAfd(unsigned char& out);
  bool HasAfd();
  bool GetBarData(SeiUserDataRegistered::AtscUserData::BarData::BarPosition& position, unsigned short& first,
                  unsigned short& second);
  bool HasBarData();
  bool GetVancPacket(AvcVanc& out);
  bool GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) override;
  bool HasAncData();
  bool GetIpvData(IpvSeiMessage::IpvPacket& out);
  void IgnorePicTimingErrors(bool ignore) { ignorePicTimingErrors = ignore; }

  // ---- Writing ----------------------------------------------------------------
  bool AddSeiMessage(SeiMessage& message);
  bool CauterizeSeiBuffer();
  bool AddTimecode(PicTiming& timing);
  bool AddVancPacket(AvcVanc& packet);
  bool AddVancPacket(unsigned line, AvcVanc::FieldId field, AvcVanc::SampleSpace space, unsigned char did,
                     unsigned char sdid, unsigned char const* data, unsigned char count);
  bool EncodeVancPacket(AvcVanc& packet);
  bool AddAncPackets(AncPacketsSource const* source);
  bool AddIpvUserData(ShotChangeLibrary::ShotChangeChannel const* metrics, unsigned sampleNumber, VxTcData tc,
                      VxFieldRate fieldRate, char const* originator, IpvSeiMessage::ModLevelType modLevel);
  bool AddIpvBlackFrameData(VxFieldRate fieldRate, char const* originator);
  bool AddMarventaUserData(MarventaUserData::DataType type, unsigned char const* data, unsigned length);
  bool SetTimecode(VxTcData const& tc);
  bool ClearVancPackets();
  bool WriteNalUnits(simpleSgl_s* out, unsigned* outCount, unsigned capacity);
  bool WriteAvciNalUnits();

  // ---- Scatter-gather splicing (no mode gate) --------------------------------
  static bool insertSgl(simpleSgl_s const* src, unsigned srcCount, simpleSgl_s const* before, simpleSgl_s* out,
                        unsigned capacity, simpleSgl_s* entry, unsigned* outCount);
  static bool insertSgl(simpleSgl_s* list, unsigned capacity, unsigned* count, unsigned index, simpleSgl_s* entry);
  static bool splitSgl(simpleSgl_s const* entry, simpleSgl_s* first, simpleSgl_s* second, unsigned char* at);
  static bool splitInsertSgl(simpleSgl_s const* src, unsigned srcCount, simpleSgl_s const* split, unsigned char* at,
                             simpleSgl_s* entry, simpleSgl_s* out, unsigned capacity, unsigned* outCount);
  static bool cutSgl(simpleSgl_s* list, unsigned* count, unsigned capacity, unsigned offset, unsigned length,
                     unsigned* index);

private:
  void init(NalUnitEncoder::EncodeMode framing, unsigned scanLimit, VxFrameRate rate);
  void setFraming(NalUnitEncoder::EncodeMode framing);
  // The mode gate's answer without its effect.
  bool admits(ParserMode requested) const;
  // The query preamble: decode mode, then the parse while one is due.
  bool readyForQuery();
  bool partFifteenTrial(unsigned size);
  // Reads a unit of the frame (escaped) into the NAL buffer and unescapes
  // it into rbspDecoder.
  bool loadRbsp(unsigned offset, unsigned length, char const* what);
  bool readBigEndian(unsigned bytes, uint32_t& value);
  // The Panasonic user data of the first SEI unit at the in-place offset.
  bool writeAvciArea(unsigned extra, char const* what);
  bool avciVancAreaIsSafe();
  bool replaceSps(simpleSgl_s* out, unsigned* outCount, unsigned capacity);

  uint32_t scanLimit = kNoScanLimit;
  ParserMode parserMode = ModeIdle;
  NalUnitEncoder::EncodeMode nalFraming = NalUnitEncoder::EncodeNone;
  VxFrameRate frameRate = vxFrmRateInvalid;
  bool needsParse = true;
  uint32_t prefixSize = 0;
  uint32_t nextNalOffset = 0;
  BitstreamFormat bitstreamFormat = FormatProxy;
  bool ignorePicTimingErrors = false;
  CodedPicture codedPicture = CodedPictureFirst;
  uint32_t secondPictureOffset = 0;
  std::vector<Position> positions;
  SeiPanasonicAvciUserData::Type1Packet avciType1;
  unsigned char rbspWork[kRbspWorkSize];
  initSgl_t ownNalBuffer;
  NalUnitEncoder nalEncoder;
  SeiRbspEncoder seiEncoder;
  SpsRbspEncoder spsEncoder;
  BitDecoder nalDecoder;
  BitDecoder rbspDecoder;
  SeiDataCache<IpvSeiMessage::IpvPacket> ipvCache;
  SeiDataCache<PicTiming> picTimingCache[2];
  AvcVancCache vancCache;
  SeiUserDataRegistered::AtscAfdData afdData;
  SeiUserDataRegistered::AtscUserData::BarData barData;
  SeiUserDataRegistered::AtscUserData::CcData ccData[2];
  SpsCache spsCache;
};
