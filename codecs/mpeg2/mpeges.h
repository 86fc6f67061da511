// MpegEs: the reader and editor of one coded MPEG-2 (or MPEG-1) video frame
// that already lies in memory, either as a scatter-gather list or as one
// flat buffer. It never copies or resizes the frame: it reads the headers
// up to the first slice into plain records, finds and classifies picture
// user data (the maker's VBI and time-code records, SMPTE 328M editing
// information, ATSC A/53 captions, AFD, GXF VBI), reads and rewrites the
// time codes, captions, VBI, video index and ancillary packets they carry,
// and edits header fields bit for bit where they stand.
//
// MpegEs is an ImageReader: every operation works at the reader's cursor,
// most of them after seeking to a known place, and leaves the cursor where
// it stopped. Offsets into the frame are unsigned 32-bit byte counts from
// its first byte; 0xFFFFFFFF means none. Failures are false results; the
// few messages begin with "MpegEs::<operation>: ".
//
// One thread at a time per object; no lock. The frame's memory must not be
// read by others while it is edited.
#pragma once

#include <cstdint>

#include "codecs/common/ancreader.h"
#include "codecs/mpeg2/mpegnames.h"
#include "mediatimecode.h"
#include "streams/imagereader.h"

class VbiFrameHeader;

// Debug switches of the user-data readers, by value: 1 ignores the maker's
// time-code records, 2 SMPTE 328M time codes, 4 the group-of-pictures time
// code, 8 the maker's caption bytes, 16 ATSC captions; 32 makes the SMPTE
// 328M time-code writer write zero bytes. A host or debugger sets it; the
// library never does.
extern unsigned mpegEsDebug;

// The byte after a start code prefix 00 00 01.
enum MpegStartCodeVal : uint32_t {
  mpegPictureStartCode = 0x00,
  mpegFirstSliceStartCode = 0x01,
  mpegLastSliceStartCode = 0xAF,
  mpegUserDataStartCode = 0xB2,
  mpegSequenceHeaderCode = 0xB3,
  mpegSequenceErrorCode = 0xB4,
  mpegExtensionStartCode = 0xB5,
  mpegSequenceEndCode = 0xB7,
  mpegGroupStartCode = 0xB8,
};

// extension_start_code_identifier.
enum MpegExtenStartCodeId : uint32_t {
  mpegSequenceExtId = 1,
  mpegSequenceDisplayExtId = 2,
  mpegQuantMatrixExtId = 3,
  mpegPictureDisplayExtId = 7,
  mpegPictureCodingExtId = 8,
};

// picture_structure.
enum MpegPixStructure : uint32_t {
  mpegTopField = 1,
  mpegBottomField = 2,
  mpegFramePicture = 3,
};

enum MpegType : uint32_t {
  mpegType1 = 1,
  mpegType2 = 2,
};

// The data identifiers of SMPTE 328M elements.
enum SeiDataId : uint32_t {
  seiIdListEnd = 0,
  seiIdStartPosFirst = 1,
  seiIdStartPosSecond = 2,
  seiIdTimecode1 = 3,
  seiIdTimecode2 = 4,
  seiIdPictureOrder = 5,
  seiIdVideoIndex = 6,
  seiIdAncData = 7,
  seiIdHistory = 8,
  seiIdOneByte = 128,
  seiIdBlockEnd = 255,
};

// The last byte of a user-data identifier; for the maker's records, the
// record kind.
enum VxUdTag : uint32_t {
  vxUdTagNone = 0,
  vxUdTagVbi = 1,          // time code, mask and captions (21 bytes), maybe a VBI frame
  vxUdTagRepeat = 2,       // the same layout, marking a repeated frame
  vxUdTagTimecode = 3,     // time code only
  vxUdTagVbiFrame = 4,     // a VBI frame behind an 8-byte header
};

// Sequence header and sequence extension.
struct MpegSequence {
  MpegType mpegType = mpegType1;
  uint32_t horizontalSize = 0;   // extension in bits 12-13
  uint32_t verticalSize = 0;     // extension in bits 12-13
  MpegAspectRatio aspectRatio = mpegAspectInvalid;
  MpegFrameRate frameRateCode = mpegFrameRateForbidden;
  uint32_t bitRate = 0;          // bits per second
  uint32_t vbvBufferSize = 0;    // bits
  uint8_t intraQuantMatrix[64] = {};      // raster order
  uint8_t nonIntraQuantMatrix[64] = {};   // raster order
  MpegProfileId profile = mpegProfileMain;
  MpegLevelId level = mpegLevelInvalid;
  MpegChromaFormat chromaFormat = mpegChroma420;
  uint32_t frameRateExtN = 0;
  uint32_t frameRateExtD = 0;
  bool constrainedParameters = false;
  bool loadIntraQuantMatrix = false;
  bool loadNonIntraQuantMatrix = false;
  bool lowDelay = false;
  bool progressiveSequence = false;
};

// Picture header and picture coding extension.
struct MpegPicture {
  uint32_t temporalReference = 0;
  MpegPixCoding codingType = mpegPixNone;
  uint32_t vbvDelay = 0;
  // [0][0] forward horizontal, [0][1] forward vertical, [1][0] backward
  // horizontal, [1][1] backward vertical.
  uint8_t fCode[2][2] = {{0, 0}, {0, 0}};
  uint32_t intraDcPrecision = 0;
  MpegPixStructure pictureStructure = mpegFramePicture;
  bool fullPelForwardVector = false;
  bool fullPelBackwardVector = false;
  bool topFieldFirst = false;
  bool framePredFrameDct = false;
  bool concealmentMotionVectors = false;
  bool qScaleType = false;
  bool intraVlcFormat = false;
  bool alternateScan = false;
  bool repeatFirstField = false;
  bool chroma420Type = false;
  bool progressiveFrame = false;
  bool compositeDisplayFlag = false;
};

struct MpegGop {
  // The 25 coded bits: bit 24 drop_frame_flag, 19-23 hours, 13-18 minutes,
  // 12 marker, 6-11 seconds, 0-5 pictures.
  uint32_t timeCode = 0;
  bool closedGop = false;
  bool brokenLink = false;
};

struct MpegQuantMatrixExtension {
  bool loadIntra = false;
  bool loadNonIntra = false;
  bool loadChromaIntra = false;
  bool loadChromaNonIntra = false;
  uint8_t intraMatrix[64] = {};   // raster order, each
  uint8_t nonIntraMatrix[64] = {};
  uint8_t chromaIntraMatrix[64] = {};
  uint8_t chromaNonIntraMatrix[64] = {};
};

struct MpegSeqDisplayExtension {
  bool colourDescription = false;
  uint32_t videoFormat = 0;
  uint32_t colourPrimaries = 0;   // these three only with a colour description
  uint32_t transferCharacteristics = 0;
  uint32_t matrixCoefficients = 0;
  uint32_t displayHorizontalSize = 0;
  uint32_t displayVerticalSize = 0;
};

// Everything found ahead of the first slice.
struct MpegHeader {
  bool hasSequence = false;
  bool hasGop = false;
  bool hasPicture = false;
  bool hasQuantMatrixExt = false;
  bool hasSeqDisplayExt = false;
  bool hasPictDisplayExt = false;
  MpegSequence sequence;
  MpegGop gop;
  MpegPicture picture;
  MpegQuantMatrixExtension quantMatrixExt;
  MpegSeqDisplayExtension seqDisplayExt;
  // Picture display extension: the 16 coded bits of each offset, in
  // 1/16 sample.
  uint32_t numFrameCentreOffsets = 0;
  int16_t frameCentreHorizontalOffset[3] = {0, 0, 0};
  int16_t frameCentreVerticalOffset[3] = {0, 0, 0};
};

// The maker's 21-byte VBI record in memory: 00 00 01 B2, the maker's
// identifier 00 D0 28 and the kind; the time code with its zero bytes
// stored as 0xFF; the mask of those bytes; the caption bytes of field 1
// and field 2.
struct MpegVbiUserData {
  static constexpr unsigned kSize = 21;

  // The time code invalid, the captions 0xFF, header and mask zero.
  MpegVbiUserData();
  // The 21 bytes as they lie in the stream, and back.
  void toBytes(unsigned char* out) const;
  void fromBytes(unsigned char const* in);

  uint8_t header[8];
  VxTcData tc;
  uint8_t mask;
  uint8_t cc[4];
};

// The time-code part of a record read on its own (its bytes 8 to 16).
struct VexmarVitcUserData {
  static constexpr unsigned kSize = 9;

  VexmarVitcUserData() { vitc.Init(); }
  void fromBytes(unsigned char const* in);
  // False without tc.
  bool GetVitc(VxTcData* tc) const;
  // Restores the zero bytes from the mask and clears it.
  void UnmaskStartCode();

  VxTcData vitc;
  uint8_t mask = 0;
};

// 00 00 01 B2 00 D0 28: the start of every record of the maker.
extern unsigned char const gVexmarUserDataPrefix[7];
// The first 8 bytes of a kind-1 record.
extern unsigned char const gMpegVbiHeader[8];

class MpegEs : public ImageReader, public AncReader {
public:
  static char const gClassName[];   // "MpegEs"
  static constexpr unsigned kNone = 0xFFFFFFFFu;

  enum UserDataType : uint32_t {
    UdNone = 0,
    UdVexmar = 1,     // 00 D0 28 and a kind byte
    UdSmpte328 = 2,   // 00 01
    UdAtsc = 3,       // "GA94"
    UdAfd = 4,        // "DTG1"
    UdGxf = 5,        // 73 52
  };

  // A code table entry: the code word right-aligned and its length in bits,
  // possibly followed by further fields of the table's own.
  struct VlcEntry {
    uint32_t code;
    uint32_t length;
  };

  // ---- Construction (mpeges.cc) ----
  MpegEs(simpleSgl_s const* sgl, unsigned count, bool flag, unsigned searchLimit);
  // One flat buffer.
  MpegEs(unsigned char* bytes, unsigned size, unsigned searchLimit = kNone);
  explicit MpegEs(unsigned searchLimit);
  ~MpegEs() override;
  using ImageReader::SetSgList;
  // The list, then Initialize; true when both succeed.
  bool SetSgList(simpleSgl_s* sgl, unsigned count, unsigned searchLimit);
  // Forgets what was cached of the last frame. True.
  bool Initialize(unsigned searchLimit);
  using ImageReader::Initialize;

  // ---- Start codes and positioning (mpeges.cc) ----
  static bool IsStartCode(unsigned char const* p, unsigned len);
  bool IsSliceStartCode(MpegStartCodeVal code) const { return code >= 0x01 && code <= 0xAF; }
  // The next start code from the cursor (a partly read byte is left
  // behind); offset: its first 00 (of the last two of a longer run); the
  // cursor right behind the code byte. Bounded by the search limit.
  bool FindStartCode(MpegStartCodeVal* code, unsigned* offset);
  // Until the code is wanted; false at a slice (unless a slice is wanted)
  // or at the end.
  bool FindStartCode(MpegStartCodeVal wanted, unsigned* offset);
  bool FindExtension(MpegExtenStartCodeId* id, unsigned* offset);
  bool FindExtension(MpegExtenStartCodeId wanted, unsigned* offset);
  // The sequence extension's offset, searched from start once and cached
  // until Initialize or a resetting GetHeader.
  bool FindSeqExtension(unsigned* offset, unsigned start);
  // From byte 0: the group-of-pictures header before any picture or slice.
  bool FindGopStartCode(unsigned* offset);
  // The first user data after a picture start code, or the first slice.
  bool FindPixUdStartCode(MpegStartCodeVal* code, unsigned* offset);
  // The first start code is a picture, sequence header, sequence end or
  // group of pictures; the cursor is put back.
  bool IsValidFrame();
  void AlignToUint8();
  bool WriteStartCode(MpegStartCodeVal code);
  using ImageReader::Read;
  using ImageReader::Write;
  bool WriteBlock(unsigned char const* data, unsigned n) { return Write(data, n); }
  // The first entry whose code matches the bits read (entries ordered by
  // length, stride bytes apart); null when none does.
  VlcEntry const* GetVlcEntry(VlcEntry const* table, unsigned count, unsigned stride);
  bool GetSeiDataId(SeiDataId* id);

  // ---- Headers (mpeges.cc) ----
  // Everything from start up to the first slice; without a slice, true
  // only with a picture and the extensions the mask asks for (bit 2
  // sequence display, bit 3 quantiser matrix, bit 7 picture display).
  bool GetHeader(MpegHeader* header, unsigned reqdExtMask, unsigned start, bool reset);
  bool GetSequence(MpegSequence* seq, unsigned start);
  // profile_and_level_indication as coded.
  bool GetProfileAndLevel(unsigned char* pli, unsigned start);
  bool GetBitrate(unsigned* bitsPerSecond, unsigned start);
  // From the cursor: units of 16384 bits; needs the sequence extension.
  bool ReadVbvBufferSize(unsigned* size);
  bool GetPixSize(unsigned* lines, unsigned* pixels);
  bool GetGopAttrib(unsigned* timeCode, bool* closedGop, bool* brokenLink);
  bool GetGopTimecode(VxTcData* tc);
  bool GetPixAttrib(MpegPixCoding* coding, VxFieldId* firstField, MpegPixStructure* structure,
                    unsigned* temporalReference, unsigned start, bool* progressiveFrame, bool* repeatFirstField);
  // The cached picture coding type (found from byte 0 the first time).
  MpegPixCoding GetPixCoding(unsigned* temporalReference);
  static char const* GetName(MpegPixCoding coding);
  static char const* GetName(MpegChromaFormat chroma);
  static bool GetValue(MpegAspectRatio ar, float* value);
  static bool HeaderHasReqdExten(MpegHeader const* header, unsigned mask);

  // ---- Picture user data (mpegesuserdata.cc) ----
  bool FindUserDataStartCode(UserDataType* type, unsigned* offset, VxUdTag* tag);
  bool FindUserDataStartCode(UserDataType type, unsigned* offset, VxUdTag* tag);
  bool FindVexmarUserData(unsigned* offset);
  bool FindFirstUserDataTimecode(unsigned* offset, UserDataType* type, unsigned start);
  bool GetTimecodesFromUserData(UserDataType* type, VxTcData* tc);
  bool GetTimecodesFromUserData(VxTcData* tc1, VxTcData* tc2, bool* reorder);
  bool GetTimecode(VxTcData* tc, bool* reorder);
  bool ReplaceTimecodesFromUserData(VxTcData const* tc, bool afterPicture);
  bool GetClosedCaption(UserDataType* type, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                        unsigned char* f2b2);
  bool GetClosedCaption(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2,
                        bool* reorder, unsigned char fill);
  bool ReplaceClosedCaption(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2,
                            unsigned start, VxFrameRate rate);
  bool ReadEncodeStartPosition(unsigned* first, unsigned* second);
  bool WriteEncodeStartPosition(unsigned first, unsigned second);
  bool HasAncData();

  // ---- The maker's records (mpegesmakerrecords.cc) ----
  static bool MaskStartCode(VxTcData* tc, unsigned char* mask);
  static bool UnmaskStartCode(VxTcData* tc, unsigned char* mask);
  bool IsVexmarGuid(unsigned char const* p) const;
  static bool SetTimecode(MpegVbiUserData* ud, VxTcData const* tc);
  static bool SetTimecodeOnly(MpegVbiUserData* ud, VxTcData const* tc);
  static bool SetClosedCaption(MpegVbiUserData* ud, unsigned char f1b1, unsigned char f1b2, unsigned char f2b1,
                               unsigned char f2b2);
  static bool SetVbi(MpegVbiUserData* ud, unsigned char f1b1, unsigned char f1b2, unsigned char f2b1,
                     unsigned char f2b2, VxTcData const* tc);
  // Caption bytes of 0 become 0x80; prepareOnly only masks the time code.
  bool Write(MpegVbiUserData* ud, bool prepareOnly);
  bool GetVexmarUserData(MpegVbiUserData* ud);
  bool GetVexmarClosedCaption(unsigned offset, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                              unsigned char* f2b2);
  bool GetVexmarTimecode(unsigned offset, VxTcData* tc);
  bool GetVexmarTimecode(VxTcData* tc, bool* reorder);
  bool ReplaceTimecodeInVexmarUserData(VxTcData const* tc);
  bool GetVexmarVbiVer0(VbiFrameHeader* hdr, unsigned char* data, unsigned max);
  unsigned GetVexmarVbiOffsetVer0(unsigned offset, bool* reorder);
  unsigned GetUncompressedVbiOffset(bool* reorder, unsigned start);
  bool Read(MpegVbiUserData* ud, unsigned* offset, VbiFrameHeader* hdr, unsigned char* data, unsigned max);
  bool GetVbi(unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1, unsigned char* f2b2, VxTcData* tc);
  bool WriteVexmarUserData(VxUdTag tag, unsigned length, unsigned char const* data);
  unsigned GetVexmarVbiOffset(unsigned offset, bool* reorder);
  static unsigned GetVexmarUserDataHdrSize() { return 8; }

  // ---- SMPTE 328M (mpeges328.cc) ----
  bool Write328Header();
  bool FindPixUdSmpteHeader328(MpegStartCodeVal* code, unsigned* offset);
  bool FindDataIdSmpte328(SeiDataId* id, unsigned* offset);
  bool FindDataIdSmpte328(SeiDataId id, unsigned* offset);
  bool SkipSmpte328(SeiDataId id);
  bool SkipSmpte328Element(SeiDataId id);
  static bool IsValidDataId(SeiDataId id);
  static unsigned GetSmpte328StartPosSize() { return 11; }
  static unsigned GetSmpte328TimecodeSize() { return 16; }
  static unsigned GetSmpte328VideoIndexSize() { return 56; }
  // The video-index line of a field: 11/324 at 50 Hz, 14/277 at 59.94 Hz.
  static unsigned GetVideoIndexLineNumber(VxFieldRate rate, VxFieldId field);
  bool WriteTimecodeSmpte328(VxTcData const* tc, SeiDataId id);
  bool ReadTimecodeSmpte328(VxTcData* first, VxTcData* second);
  bool ReadTimecodePackSmpte328(VxTcData* tc);
  bool WriteEncodeStartPositionSmpte328(unsigned first, unsigned second);
  bool ReadEncodeStartPositionSmpte328(unsigned* first, unsigned* second);
  bool ReadPictureOrderSmpte328(unsigned* first, unsigned* second);
  bool WriteVideoIndexSmpte328Fld(VxFieldId field, unsigned line, unsigned char const* data, unsigned length);
  bool Write328VidIndex(unsigned char octet, VxFieldRate rate, bool oneField);
  bool ReadVidIndexSmpte328(unsigned char* data, unsigned max, VxFieldId* field, unsigned* line, unsigned* length);
  bool GetVidIndexSmpte328(unsigned char* data, unsigned max, VxFieldId field, unsigned* length);
  bool ReadVidIndexOctetSmpte328(unsigned char* octet, VxFieldId field, unsigned* line);
  bool ReplaceVidIndexSmpte328(unsigned length, unsigned char* data);
  bool Write328AncData(unsigned line, unsigned char* packet, unsigned length, unsigned fieldBit, unsigned* written);
  bool WriteAncDataSmpte328(unsigned fieldBits, unsigned line, ImageReader* words, unsigned wordCount, unsigned,
                            bool hasDataFlag);
  bool ReadAncDataSmpte328(unsigned char* data, unsigned max, unsigned* length);
  bool ReadHistorySmpte328(unsigned char* data, unsigned max, unsigned* length);
  bool ReadPayloadSmpte328(unsigned groups, unsigned char* data, unsigned max, unsigned* length);
  bool GetAncSmpte328(unsigned* start, unsigned* size, VxFieldId* field, unsigned* line);
  bool HasAncDataSmpte328();
  bool GetAncPackets(AncPacketsReceiver* receiver, VxFieldId field) override;
  unsigned char ReadSmpte328AncByte();

  // ---- ATSC A/53 and AFD (mpegescaptions.cc) ----
  bool SeekToAtscUserData(unsigned offset);
  bool FindPixUdAtscId(MpegStartCodeVal* code, unsigned* offset);
  unsigned GetAtscCcCount();
  bool GetAtscClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b,
                            unsigned char fill);
  bool ReplaceAtscClosedCaption(unsigned char* f1a, unsigned char* f1b, unsigned char* f2a, unsigned char* f2b,
                                VxFrameRate rate);
  bool GetAtscCcPacket(unsigned* offset, unsigned* count);
  bool ReplaceAtscCc(unsigned count, unsigned char* entries, unsigned offset);
  bool WriteAtscCcEntry(unsigned char const* a, unsigned char const* b, VxFieldId field);
  bool WriteAtscClosedCaption(unsigned char const* f1a, unsigned char const* f1b, unsigned char const* f2a,
                              unsigned char const* f2b, unsigned fillers);
  bool WriteAtscClosedCaption(unsigned count1, unsigned char const* entries1, unsigned count2,
                              unsigned char const* entries2, unsigned count3, unsigned char const* entries3,
                              unsigned* written);
  static unsigned GetAtscCcSize() { return 18; }
  // 72 at 29.97 Hz, 42 at 59.94 Hz, else 0.
  static unsigned GetAtscCcSize(VxFrameRate rate);
  bool GetAtscAfdPacket(unsigned char* afd);
  static bool PrintEia708Cc(unsigned char* cdp, VxFieldId field);

  // ---- Header edits in place (mpegesedit.cc) ----
  bool SetBitrate(unsigned bitsPerSecond, unsigned start);
  bool OffsetBitrate(int delta, unsigned start);
  bool AddToBitrate(unsigned bytesPerFrame, unsigned start);
  bool WriteVbvBufferSize(unsigned size);
  bool SetAspectRatioInfo(bool wide);
  bool SetNormalLatency();
  // 1: progressive_sequence cleared; 2: progressive_frame cleared.
  unsigned ClearProgressiveFlags();
  bool SetPixAttrib(unsigned start, MpegPixCoding* coding, VxFieldId* firstField, MpegPixStructure* structure,
                    unsigned* temporalReference, bool* progressiveFrame, unsigned* vbvDelay);
  bool SetFirstField(unsigned start, VxFieldId firstField);
  bool SetGopAttrib(VxFrameRate rate, VxTcData const* tc, bool* closedGop, bool* brokenLink);
  bool RemoveNonIntraQMatrixFromSequenceHeader(unsigned start, unsigned* cutBegin, unsigned* cutEnd);
  bool RemoveNonIntraQMatrixFromQuanMatrixExtension(unsigned start, unsigned* cutBegin, unsigned* cutEnd);

private:
  // ---- Shared steps ----
  bool GetSequencePrivate(MpegSequence* seq);
  bool GetProfileLevel(MpegSequence* seq);
  bool GetPicture(MpegPicture* picture, MpegType type);
  bool GetExtraPixInfo(unsigned char* buf, unsigned size, unsigned* count);
  bool GetExtension(MpegHeader* header);
  bool GetQuantMatrixExten(MpegQuantMatrixExtension* ext);
  bool GetSequenceDisplayExtension(MpegSeqDisplayExtension* ext);
  bool GetPictureDisplayExtension(MpegHeader* header);
  bool GetGop(MpegGop* gop);
  bool GetQuantMatrix(unsigned char* matrix, unsigned size);
  bool SkipBytes(unsigned n);
  // A bit field write in place: the field's first byte and bit, its width
  // and value; the bits around it stay.
  bool WriteField(unsigned byte, unsigned bit, unsigned width, unsigned value);
  bool ReadField(unsigned byte, unsigned bit, unsigned width, unsigned* value);
  // The offsets of the bit-rate fields: the sequence header's start code
  // and, when there is one, the sequence extension's (else kNone).
  bool FindBitrateFields(unsigned start, unsigned* seqOffset, unsigned* extOffset);
  bool WriteBitrateUnits(unsigned seqOffset, unsigned extOffset, unsigned long long units);
  bool ReadBitrateUnits(unsigned seqOffset, unsigned extOffset, unsigned long long* units);
  bool WriteVexmarCaptions(unsigned offset, unsigned char* f1b1, unsigned char* f1b2, unsigned char* f2b1,
                           unsigned char* f2b2);
  bool WritePayloadSmpte328Unit(unsigned char const* unit, unsigned used, bool last, unsigned* groups);
  // The bytes of the 328M block whose start code is at offset, up to the
  // next start code or the end of the frame.
  unsigned BlockExtent(unsigned offset);

  uint8_t ancUnpackPhase = 0;
  uint8_t ancUnpackCarry = 0;
  uint32_t searchLimit = kNone;
  uint32_t seqExtOffset = kNone;
  MpegPixCoding pixCoding = mpegPixNone;
  uint32_t temporalRef = 0;
};
