// The extension atoms at the end of video and sound sample descriptions.
//
// Qtx keeps the list twice: as the raw bytes exactly as they stand in the
// description, which is what is written back, and as a tree of small atoms
// decoded from them, which is what is read and changed. Every change is made
// on the tree and the raw bytes are then encoded again from it, into a block
// of the size the tree had, so a reserved atom can be filled in place later
// without changing the size of its description. Every atom decodes from a
// window of exactly its declared size, so no decoder reads past its atom and
// the walk always continues at the next atom's header.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "quicktime/qtatoms/qtatomfields.h"

// The colour parameters of "colr" (ISO/IEC 23001-8 code points).
enum ColorPrimaries : uint16_t { colorPrimariesBt709 = 1, colorPrimariesUnspecified = 2 };
enum ColorTransferFunction : uint16_t { colorTransferBt709 = 1, colorTransferUnspecified = 2 };
enum ColorMatrix : uint16_t { colorMatrixBt709 = 1, colorMatrixUnspecified = 2, colorMatrixBt601 = 6 };
// The field order of "fiel"; 0 goes with a single field.
enum FieldDetail : uint8_t {
  fieldDetailNone = 0,
  fieldDetailTopFirst = 1,
  fieldDetailBottomFirst = 6,
  fieldDetailFirstLineEarly = 9,
  fieldDetailFirstLineLate = 14,
};

class Qtx {
public:
  class Atom {
  public:
    // Container levels below the root that are decoded at most.
    static constexpr unsigned maxDepth = 8;

    Atom(unsigned size, QtAtomIdType type) : m_size(size), m_type(type) {}
    Atom(Atom const&) = delete;
    Atom& operator=(Atom const&) = delete;

    // ---- Virtual operations, in slot order ----
    // Deletes the children and the siblings that follow, in a loop.
    virtual ~Atom();
    virtual bool isLittleEndian() const { return false; }
    virtual unsigned getNumFields() const { return 1; }
    virtual unsigned getDnxHDCompressionID() const { return 0; }
    virtual unsigned getEncodedWidth() const { return 0; }
    virtual unsigned getEncodedHeight() const { return 0; }
    virtual unsigned getDetail() const { return 0; }
    virtual QtAtomIdType getColorParamType() const { return qtFourCC("nclc"); }
    virtual unsigned getPrimaries() const { return 1; }
    virtual unsigned getTransferFunction() const { return 1; }
    virtual unsigned getMatrix() const { return 1; }
    virtual unsigned getAvcSpsPpsLength() const { return 0; }
    virtual unsigned char const* getAvcSpsPps() const { return nullptr; }
    virtual unsigned getAvcNalUnitLengthSize() const { return 0; }
    virtual unsigned getEsdsLength() const { return 0; }
    virtual unsigned char const* getEsds() const { return nullptr; }
    // The header (unless headerless), then the children.
    virtual void encode(QtAtomBuffer& buf) const;
    virtual void appendSibling(Atom* atom);
    virtual Atom const* findChild(QtAtomIdType type) const;
    virtual Atom* findChild(QtAtomIdType type);
    // The payload: the buffer holds exactly the bytes after the header.
    virtual bool decode(QtAtomBuffer& buf);
    virtual bool decode(QtAtomBuffer& buf, unsigned size);
    virtual AutoPtr<char> toString() const;

    QtAtomIdType getType() const { return m_type; }
    Atom* getParent() const { return m_parent; }
    Atom* getSibling() const { return m_sibling; }
    Atom* getChild() const { return m_child; }
    void setParent(Atom* a) { m_parent = a; }
    void setSibling(Atom* a) { m_sibling = a; }
    void setChild(Atom* a) { m_child = a; }
    void resetSibling() { m_sibling = nullptr; }
    void appendChild(Atom* atom);
    // Deletes the direct children of the new atom's type, then appends it.
    void replaceChild(Atom* atom);
    void removeSelf();
    void encodeHeader(QtAtomBuffer& buf) const;
    void encodeKids(QtAtomBuffer& buf) const;
    // encode, then zeros up to the atom's size: the next atom starts where
    // this one's header says.
    void encodeSized(QtAtomBuffer& buf) const;
    // The stored size, or 8 (0 headerless) plus the children's, stored.
    unsigned getSize() const;
    void setSize(unsigned size) { m_size = size; }
    AutoPtr<char> treeString() const;
    bool isHeaderless() const { return m_headerless; }

  protected:
    // The type as four characters, "pad" for 0, and ":%db" with "all sizes".
    AutoPtr<char> nameString() const;
    // Decodes child atoms from the payload; false when bytes are left over.
    bool decodeKids(QtAtomBuffer& buf);

    mutable unsigned m_size;
    QtAtomIdType m_type;
    Atom* m_parent = nullptr;
    Atom* m_sibling = nullptr;
    Atom* m_child = nullptr;
    bool m_headerless = false;
  };

  class Root : public Atom {
  public:
    Root() : Atom(0, 0) { m_headerless = true; }
    AutoPtr<char> toString() const override;
  };

  class Wave : public Atom {
  public:
    explicit Wave(unsigned size = 0) : Atom(size, qtFourCC("wave")) {}
  };

  class Format : public Atom {
  public:
    explicit Format(QtAtomIdType format = 0) : Atom(12, qtFourCC("frma")), m_format(format) {}
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    QtAtomIdType getFormat() const { return m_format; }

  private:
    QtAtomIdType m_format;
  };

  class Endian : public Atom {
  public:
    Endian() : Atom(10, qtFourCC("enda")) {}
    bool isLittleEndian() const override { return m_flag != 0; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;

  private:
    uint16_t m_flag = 1;
  };

  // A type-0 atom: padding that ends a list.
  class Terminator : public Atom {
  public:
    explicit Terminator(unsigned size = 8) : Atom(size, 0) {}
    bool decode(QtAtomBuffer& buf) override;
  };

  // Any other type: the payload kept as read and written back.
  class Unknown : public Atom {
  public:
    Unknown(unsigned size, QtAtomIdType type) : Atom(size, type) {}
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;

  private:
    QtPreserved m_payload;
  };

  class FieldInfo : public Atom {
  public:
    FieldInfo(unsigned fields = 1, FieldDetail detail = fieldDetailNone)
        : Atom(10, qtFourCC("fiel")), m_fields(static_cast<uint8_t>(fields)), m_detail(detail) {}
    unsigned getNumFields() const override { return m_fields; }
    unsigned getDetail() const override { return m_detail; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;

  private:
    uint8_t m_fields;
    uint8_t m_detail;
  };

  class ColorInfo : public Atom {
  public:
    ColorInfo(QtAtomIdType type = qtFourCC("nclc"), ColorPrimaries p = colorPrimariesBt709,
              ColorTransferFunction t = colorTransferBt709, ColorMatrix m = colorMatrixBt709)
        : Atom(18, qtFourCC("colr")), m_paramType(type), m_primaries(p), m_transfer(t), m_matrix(m) {}
    QtAtomIdType getColorParamType() const override { return m_paramType; }
    unsigned getPrimaries() const override { return m_primaries; }
    unsigned getTransferFunction() const override { return m_transfer; }
    unsigned getMatrix() const override { return m_matrix; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;

  private:
    QtAtomIdType m_paramType;
    uint16_t m_primaries, m_transfer, m_matrix;
    QtPreserved m_rest;  // bytes after the four fields (an "nclx" range flag)
  };

  class PixelAspectRatio : public Atom {
  public:
    PixelAspectRatio(unsigned h = 0, unsigned v = 0) : Atom(16, qtFourCC("pasp")), m_h(h), m_v(v) {}
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    virtual unsigned getHSpacing() const { return m_h; }
    virtual unsigned getVSpacing() const { return m_v; }

  private:
    uint32_t m_h, m_v;
  };

  class CleanAperture : public Atom {
  public:
    CleanAperture(unsigned wN = 0, unsigned wD = 1, unsigned hN = 0, unsigned hD = 1, unsigned xN = 0,
                  unsigned xD = 1, unsigned yN = 0, unsigned yD = 1)
        : Atom(40, qtFourCC("clap")), m_v{wN, wD, hN, hD, xN, xD, yN, yD} {}
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    virtual double getAptWidth() const { return ratio(0); }
    virtual double getAptHeight() const { return ratio(2); }
    virtual double getHorizOffset() const { return ratio(4); }
    virtual double getVertOffset() const { return ratio(6); }

  private:
    double ratio(unsigned i) const { return m_v[i + 1] ? double(m_v[i]) / double(m_v[i + 1]) : 0.0; }
    uint32_t m_v[8];
  };

  // "ACLR" and "APRG": their own FourCC, a version and a value.
  class VersionValue : public Atom {
  public:
    VersionValue(QtAtomIdType type, unsigned version, unsigned value, char const* label)
        : Atom(24, type), m_version(version), m_value(value), m_label(label) {}
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    unsigned getValue() const { return m_value; }

  private:
    uint32_t m_version, m_value;
    char const* m_label;
  };

  class ACLR : public VersionValue {
  public:
    ACLR(unsigned version = 0, unsigned value = 0) : VersionValue(qtFourCC("ACLR"), version, value, "color") {}
  };

  class APRG : public VersionValue {
  public:
    APRG(unsigned version = 0, unsigned value = 0) : VersionValue(qtFourCC("APRG"), version, value, "prg") {}
  };

  class ARES : public Atom {
  public:
    ARES(unsigned version = 0, unsigned cid = 0, unsigned width = 0, unsigned height = 0, unsigned fields = 0,
         unsigned format = 0)
        : Atom(120, qtFourCC("ARES")), m_version(version), m_cid(cid), m_width(width), m_height(height),
          m_fields(fields), m_format(format) {}
    unsigned getNumFields() const override { return m_fields & 0xFF; }
    unsigned getDnxHDCompressionID() const override { return m_cid; }
    unsigned getEncodedWidth() const override { return m_width; }
    unsigned getEncodedHeight() const override { return m_height; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;

  private:
    uint32_t m_version, m_cid, m_width, m_height, m_fields, m_format;
  };

  class AvcDecoderInfo : public Atom {
  public:
    // Parameter sets with scaling lists run to a few hundred bytes.
    static constexpr unsigned maxSetSize = 1024;
    static constexpr unsigned reservedSize = 147;

    // Reserved: 147 bytes, no parameter sets yet.
    AvcDecoderInfo() : Atom(reservedSize, qtFourCC("avcC")) {}
    unsigned getAvcSpsPpsLength() const override;
    unsigned char const* getAvcSpsPps() const override { return m_sets; }
    unsigned getAvcNalUnitLengthSize() const override { return m_nalLengthSize; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    // One SPS (4 to maxSetSize bytes) and one PPS (up to maxSetSize);
    // false, nothing changed, otherwise.
    bool set(unsigned spsLength, unsigned char const* sps, unsigned ppsLength, unsigned char const* pps);
    // The four bytes a high-profile record carries after its PPS (chroma
    // format, luma and chroma bit depths less 8, no SPS extensions), from
    // the SPS's own fields; false, nothing changed, without sets or when
    // the record already has bytes after its PPS.
    bool setHighProfileFields(unsigned chromaFormat, unsigned lumaDepthMinus8, unsigned chromaDepthMinus8);

  private:
    uint8_t m_version = 1, m_profile = 0, m_compat = 0, m_level = 0;
    uint8_t m_nalLengthSize = 4;
    uint8_t m_numSps = 0;
    uint16_t m_spsLength = 0;
    uint8_t m_numPps = 0;
    uint16_t m_ppsLength = 0;
    unsigned char m_sets[2 * 4 + 2 * maxSetSize] = {};
    QtPreserved m_after;  // bytes after the PPS (the high-profile fields)
  };

  class Mpeg4ElementaryStreamDescriptor : public Atom {
  public:
    static constexpr unsigned maxDescriptor = 128;
    static constexpr unsigned reservedSize = 132;

    Mpeg4ElementaryStreamDescriptor() : Atom(reservedSize, qtFourCC("esds")) {}
    unsigned getEsdsLength() const override { return m_length; }
    unsigned char const* getEsds() const override { return m_desc; }
    void encode(QtAtomBuffer& buf) const override;
    bool decode(QtAtomBuffer& buf) override;
    AutoPtr<char> toString() const override;
    // The 39-byte AAC LC descriptor.
    void set(unsigned bitrate, unsigned sampleRate, unsigned channels);

  private:
    uint32_t m_versionFlags = 0;
    uint32_t m_length = 0;
    unsigned char m_desc[maxDescriptor] = {};
  };

  Qtx() = default;
  Qtx(Qtx const&) = delete;
  Qtx& operator=(Qtx const&) = delete;

  // The next size bytes of buf as the raw bytes, and the tree from them;
  // true when the whole block decoded into atoms.
  bool decode(QtAtomBuffer& buf, unsigned size);
  void encode(QtAtomBuffer& buf) const { m_raw.encode(buf); }
  bool isEmpty() const { return m_root.getChild() == nullptr; }
  unsigned getRawSize() const { return m_raw.getSize(); }
  QtPreserved const& getRaw() const { return m_raw; }
  Root const& getRoot() const { return m_root; }
  bool isLittleEndian(bool byDefault) const;
  unsigned getNumFields(unsigned char byDefault) const;
  // Bytes after the last atom of the tree.
  int getPaddingSize() const;
  // Installs the atom at the top level (replacing atoms of its type).
  void writeAtom(Atom* atom);

  void setMpeg4DecoderInfo(unsigned bitrate, unsigned sampleRate, unsigned channels);
  void setLittleEndian();
  void setARES(unsigned version, unsigned cid, unsigned width, unsigned height, unsigned fields, unsigned format);
  void setAPRG(unsigned version, unsigned value);
  void setACLR(unsigned version, unsigned value);
  void setCleanAptInfo(unsigned widthN, unsigned widthD, unsigned heightN, unsigned heightD);
  void setPixelAspectInfo(unsigned hSpacing, unsigned vSpacing);
  void setAvcDecoderInfo();
  // Fills the first "avcC" in place; false when there is none or the sets
  // are refused.
  bool setAvcSpsPps(unsigned spsLength, unsigned char const* sps, unsigned ppsLength, unsigned char const* pps);
  // The same for the first "avcC"'s high-profile fields.
  bool setAvcHighProfileFields(unsigned chromaFormat, unsigned lumaDepthMinus8, unsigned chromaDepthMinus8);
  void setColorInfo(QtAtomIdType type, ColorPrimaries p, ColorTransferFunction t, ColorMatrix m);
  void setFieldInfo(unsigned char fields, FieldDetail detail);

  // The readers of the media object.
  QtFraction getAspectRatio() const;
  unsigned getAvcSpsPpsLength() const;
  unsigned char const* getAvcSpsPps() const;
  unsigned getAvcNalUnitLengthSize() const;
  double getCleanAptWidth() const;
  double getCleanAptHeight() const;
  unsigned getDnxHDCompressionID() const;
  unsigned getEncodedWidth() const;
  unsigned getEncodedHeight() const;
  unsigned getPixelAspectRatioHSpacing() const;
  unsigned getPixelAspectRatioVSpacing() const;

  AutoPtr<char> toString() const { return m_root.treeString(); }

  // The next atom of buf (which holds remaining bytes), or null.
  static Atom* create(QtAtomBuffer& buf, unsigned remaining);
  // The same for a child of parent (which it knows while it decodes).
  static Atom* create(QtAtomBuffer& buf, unsigned remaining, Atom* parent);

private:
  // The raw bytes encoded again from the tree.
  void reencode();

  QtPreserved m_raw;
  Root m_root;
};
