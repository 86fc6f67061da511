// SEI messages of ISO/IEC 14496-10: the message header (payload type and
// payload size as runs of 0xFF bytes, clause 7.3.2.3.1), the names of the
// payload types, and the picture timing message (Annex D.1.2) with its
// clock timestamps, which it turns into a VxTcData timecode and back.
//
// Every other SEI message class derives from SeiMessage
// (codecs/avc/avcseiregistered.h, codecs/avc/avcseiunregistered.h). Decoders read
// the payload from a BitDecoder over the unescaped RBSP; encoders write the
// header and the payload and fail, without writing, when the writer has
// less room than the payload.
#pragma once

#include <cstdint>

#include "codecs/avc/avcspsmessage.h"
#include "codecs/avc/seidatacache.h"
#include "mediatimecode.h"
#include "streams/bitcoder.h"
#include "vidfmt.h"

class SeiMessage {
public:
  // Annex D payload types 0 to 44; 45 marks a message whose type is not set.
  enum PayloadType : uint32_t {
    seiBufferingPeriod = 0,
    seiPicTiming = 1,
    seiFillerPayload = 3,
    seiUserDataRegistered = 4,
    seiUserDataUnregistered = 5,
    seiRecoveryPoint = 6,
    seiTypeNotSet = 45,
  };

  SeiMessage() : payloadType(seiTypeNotSet), payloadSize(0) {}
  explicit SeiMessage(PayloadType t) : payloadType(t), payloadSize(0) {}
  virtual ~SeiMessage() {}

  // Bytes of the payload; here the payload size read by decode (0 for a
  // message built in memory).
  virtual unsigned size() const { return payloadSize; }
  // Payload type and payload size; false when either runs out of data or
  // the size is 0.
  virtual bool decode(BitDecoder& r);
  // Payload type and size(); false when the writer has no room for them.
  virtual bool encode(BitEncoder& w);

  bool decode(const unsigned char* buf, unsigned len);
  // False for a null buffer or len below size().
  bool encode(unsigned char* buf, unsigned len);

  PayloadType getType() const { return payloadType; }
  unsigned getPayloadSize() const { return payloadSize; }
  // Bytes of the whole message as encode writes it: header and payload.
  unsigned encodedSize() const;

  // "pic_timing" and the like; "?" for 45 and above.
  static char const* toString(PayloadType t);

  // One ff-coded number: 255 per 0xFF byte plus the first byte below 0xFF.
  static bool decodeFFByte(unsigned& value, BitDecoder& r);
  // From at most len bytes: the bytes used, or UINT_MAX on failure.
  static unsigned decodeFFByte(const unsigned char* buf, unsigned len, unsigned& value);
  // value / 255 bytes of 0xFF, then value % 255; false without value / 255
  // + 1 bytes of room.
  static bool encodeFFByte(unsigned value, BitEncoder& w);
  // The bytes written, or UINT_MAX on failure.
  static unsigned encodeFFByte(unsigned char* buf, unsigned len, unsigned value);
  static unsigned ffBytes(unsigned value) { return value / 255 + 1; }

protected:
  PayloadType payloadType;
  unsigned payloadSize;
};

class PicTiming : public SeiMessage, public SeiDataCacheable {
public:
  // Table D-1.
  enum Pic_Struct : uint32_t {
    PicStructFrame = 0,
    PicStructTopField = 1,
    PicStructBottomField = 2,
    PicStructTopBottom = 3,
    PicStructBottomTop = 4,
    PicStructTopBottomTop = 5,
    PicStructBottomTopBottom = 6,
    PicStructFrameDoubling = 7,
    PicStructFrameTripling = 8,
  };

  // A field of a width known only at run time; length 0 means absent.
  struct VarLenElem {
    uint32_t length = 0;
    uint32_t value = 0;
  };

  class Clock_Timestamp {
  public:
    Clock_Timestamp() { timecode.Zero(); }
    virtual ~Clock_Timestamp() {}
    // Bits as encode writes them.
    virtual unsigned size() const;

    // Reads one clock timestamp and maps it to the timecode; never fails
    // by itself.
    bool decode(BitDecoder& r, Pic_Struct picStruct, Vui_parameters const& vui, VxFrameRate rate);
    // A full timestamp is written from the timecode, a partial one from its
    // stored values; false without room for size() bits.
    bool encode(BitEncoder& w, VxFrameRate rate);

    bool isValid() const { return clock_timestamp_flag; }
    // True unless seconds, minutes and hours are all present.
    bool isPartialTimecode() const { return !(seconds_flag && minutes_flag && hours_flag); }
    VxTcData getTimecode() const { return timecode; }
    // A 256-byte text from new[]; the caller frees it with delete[].
    char* toString() const;

    bool clock_timestamp_flag = false;
    uint32_t ct_type = 2;
    uint32_t nuit_field_based_flag = 1;
    uint32_t counting_type = 0;
    bool full_timestamp_flag = false;
    bool discontinuity_flag = false;
    bool cnt_dropped_flag = false;
    VarLenElem time_offset;
    uint32_t n_frames = 0;
    bool seconds_flag = false;
    uint32_t seconds_value = 0;
    bool minutes_flag = false;
    uint32_t minutes_value = 0;
    bool hours_flag = false;
    uint32_t hours_value = 0;
    VxTcData timecode;
  };

  static constexpr unsigned kMaxClockTS = 3;
  // NumClockTS by pic_struct; 0 for the reserved values 9 to 15.
  static const unsigned s_numClockTS[16];

  explicit PicTiming(VxFrameRate rate);

  // Payload bytes: the bits rounded up.
  unsigned size() const override;
  using SeiMessage::decode;
  // The payload, with the delay lengths and pic_struct_present_flag of the
  // VUI (the NAL HRD's lengths when it has one, else the VCL HRD's).
  virtual bool decode(BitDecoder& r, Vui_parameters const& vui);
  // Header and payload; a payload that does not end on a byte boundary is
  // completed with a 1 bit and zero bits, so that it fills size() bytes.
  bool encode(BitEncoder& w) override;
  PicTiming* CloneForCaching() const override { return new PicTiming(*this); }

  unsigned nBits() const;
  Pic_Struct getPicStruct() const { return pic_struct; }
  unsigned getMaxClockTS() const { return pic_struct < 16 ? s_numClockTS[pic_struct] : 0; }
  bool hasValidTimecode(unsigned i) const { return i < kMaxClockTS && clock[i].isValid(); }
  bool isPartialTimecode(unsigned i) const { return i < kMaxClockTS && clock[i].isPartialTimecode(); }
  // The timecode of timestamp i; an invalid one for i of 3 or more.
  VxTcData getTimecode(unsigned i) const;
  // A 1024-byte text from new[]; the caller frees it with delete[].
  char const* toString() const;

  VarLenElem cpb_removal_delay;
  VarLenElem dpb_output_delay;
  bool pic_struct_present_flag = false;
  Pic_Struct pic_struct = PicStructFrame;
  Clock_Timestamp clock[kMaxClockTS];
  VxFrameRate frameRate;
};
