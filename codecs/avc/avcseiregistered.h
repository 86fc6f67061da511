// The user_data_registered_itu_t_t35 SEI message (payload type 4) as far as
// ATSC A/72 and A/53 Part 4 use it in AVC video: the T.35 prefix with the
// user identifier "GA94" or "DTG1", the ATSC user data type code, caption
// cc_data, bar data and the active format description.
//
// Each decoder starts where the one before it stopped: the message at the
// first payload byte, AtscUserData and AtscAfdData behind the user
// identifier, CcData and BarData behind the type code. A record whose
// decode failed stays invalid.
#pragma once

#include <cstdint>

#include "codecs/avc/captiondata.h"
#include "codecs/avc/avcsei.h"

class SeiUserDataRegistered : public SeiMessage {
public:
  static constexpr uint32_t kCountryUsa = 0xB5;
  static constexpr uint32_t kProviderAtsc = 0x0031;
  static constexpr uint32_t kGA94 = 0x47413934;
  static constexpr uint32_t kDTG1 = 0x44544731;

  class AtscUserData {
  public:
    enum TypeCode : uint32_t { TypeNone = 0, TypeCcData = 3, TypeBarData = 6 };

    // A/53 cc_data(): the caption triples, then the marker byte 0xFF.
    class CcData : public Cea708CcData {
    public:
      bool decode(BitDecoder& r) override;
      bool isValid() const { return valid; }
      // Invalid; the triples stay.
      void reset() { valid = false; }

    private:
      bool valid = false;
    };

    class BarData {
    public:
      // The bar_data flags byte: top and bottom bars, left and right bars,
      // or no bar flag; 0 without bar data.
      enum BarPosition : uint32_t { BarNone = 0, BarTopBottom = 0xCF, BarLeftRight = 0x3F, BarNoFlag = 0x0F };

      virtual ~BarData() {}
      // Any other flags byte: no bar data and success; false on a marker
      // other than binary 11 before either 14-bit value.
      bool decode(BitDecoder& r);
      bool encode(BitEncoder& w);
      unsigned size() const { return 5; }
      bool isValid() const { return position != BarNone; }
      void getBarData(BarPosition& pos, unsigned short& first, unsigned short& second) const;
      void reset();

    private:
      BarPosition position = BarNone;
      uint16_t firstValue = 0;
      uint16_t secondValue = 0;
    };

    virtual ~AtscUserData() {}
    // The type code: 3 and 6 are kept, any other fails and stores 0.
    bool decode(BitDecoder& r);
    bool encode(BitEncoder& w);
    unsigned size() const { return 1; }
    bool isValid() const { return user_data_type_code != TypeNone; }
    TypeCode getType() const { return user_data_type_code; }

    TypeCode user_data_type_code = TypeNone;
  };

  // A/53 afd_data().
  class AtscAfdData {
  public:
    virtual ~AtscAfdData() {}
    // False on a wrong fixed bit; a clear active_format_flag succeeds and
    // leaves the record invalid.
    bool decode(BitDecoder& r);
    bool encode(BitEncoder& w);
    unsigned size() const { return active_format_flag ? 2 : 1; }
    bool isValid() const { return valid; }
    bool isActive() const { return active_format_flag; }
    unsigned char getAFD() const { return active_format; }
    void reset();

    bool valid = false;
    bool active_format_flag = false;
    uint8_t active_format = 0;
  };

  SeiUserDataRegistered() : SeiMessage(seiUserDataRegistered) {}

  unsigned size() const override { return 7; }
  // The T.35 prefix; always true. The user identifier is kept only after
  // country 0xB5 and provider 0x0031, and only when it is "GA94" or "DTG1".
  bool decode(BitDecoder& r) override;
  // Header, country, provider and identifier; false without 7 bytes of room
  // and (after the header) unless the prefix is ATSC's with an identifier.
  bool encode(BitEncoder& w) override;
  // The user identifier, 0 when unknown.
  uint32_t getType() const { return userIdentifier; }

  uint32_t userIdentifier = 0;
  uint32_t itu_t_t35_country_code = 0;
  uint32_t itu_t_t35_country_code_extension_byte = 0;
  uint32_t providerCode = 0;
};
