// The atoms of fixed layout: movie, track and media headers, the handler,
// the media information headers, file type, object descriptor, two opaque
// three-word atoms and the track aperture atoms.
//
// Setters mark an atom dirty only when a value changes; durations of the
// movie and media headers change without marking (they reach the file with
// the next write for another reason). Bytes an atom holds beyond the fields
// it knows are kept and written back as they were, so a rewrite never
// shifts the atoms that follow.
#pragma once

#include <cstdint>
#include <vector>

#include "quicktime/qtatoms/qtatom.h"
#include "quicktime/qtatoms/qtatomfields.h"

// The shared part of the fixed-layout atoms: version and flags, and the
// bytes after the known fields.
class QtAtomFixed : public BaseQtAtom {
public:
  QtAtomFixed(QtAtomIdType id, BaseQtAtom const* parent, unsigned long long size, uint32_t flags = 0)
      : BaseQtAtom(id, parent, size), m_vf(flags) {}
  unsigned long long getVariableSize() const override { return m_tail.getSize(); }
  QtVersionAndFlags const& getVersionAndFlags() const { return m_vf; }

protected:
  // Keeps the bytes of the atom that the fields did not take.
  void keepTail(QtAtomBuffer& buf);
  void encodeTail(QtAtomBuffer& buf) const { m_tail.encode(buf); }

  QtVersionAndFlags m_vf;
  QtPreserved m_tail;
};

// Fields that are 32 bits in version 0 and 64 bits in version 1.
class QtAtomVersioned : public QtAtomFixed {
public:
  using QtAtomFixed::QtAtomFixed;
  bool fitsAtom(QtAtomBuffer const& buf) const override;
  unsigned version() const { return m_vf.version; }

protected:
  unsigned long long decodeWide(QtAtomBuffer& buf) const;
  void encodeWide(QtAtomBuffer& buf, unsigned long long v) const;
  // A 64-bit field as 32 bits, cut (and logged) when it does not fit.
  unsigned narrow(unsigned long long v, char const* what) const;
  // The size of a field that grows in version 1.
  unsigned wide() const { return m_vf.version == 1 ? 8 : 4; }
};

class QtAtomMvhd : public QtAtomVersioned {
public:
  QtAtomMvhd(BaseQtAtom const* parent, unsigned timeScale);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  bool needsAllData() const override { return false; }
  unsigned getFixedSize() const override { return getHeaderSize() + 100 + 3 * (wide() - 4); }
  void show() const override;

  long long getCreateTime() const { return fromMacTime(m_createTime); }
  long long getModTime() const { return fromMacTime(m_modTime); }
  void setTime(long long us) const;
  void set(unsigned duration, unsigned selectionTime, unsigned selectionDuration) const;
  unsigned allocTrackId() const;
  unsigned getTimeScale() const { return m_timeScale; }
  // In memory only: the atom is not marked changed.
  void setTimeScaleInMemory(unsigned timeScale) const { me()->m_timeScale = timeScale; }
  unsigned getDuration() const { return narrow(m_duration, "duration"); }
  unsigned getNextTrackId() const { return m_nextTrackId; }
  unsigned getSelectionTime() const { return m_selectionTime; }
  unsigned getSelectionDuration() const { return m_selectionDuration; }
  QtAtomMvhd* write() const { return static_cast<QtAtomMvhd*>(BaseQtAtom::write()); }

private:
  QtAtomMvhd* me() const { return const_cast<QtAtomMvhd*>(this); }

  unsigned long long m_createTime = 0, m_modTime = 0;
  uint32_t m_timeScale;
  unsigned long long m_duration = 0;
  uint32_t m_rate = 0x00010000;
  uint16_t m_volume = 0x0100;
  QtReserved<10> m_reserved;
  QtMatrix m_matrix;
  uint32_t m_previewTime = 0, m_previewDuration = 0, m_posterTime = 0;
  uint32_t m_selectionTime = 0, m_selectionDuration = 0, m_currentTime = 0;
  uint32_t m_nextTrackId = 1;
};

class QtAtomTrakHdr : public QtAtomVersioned {
public:
  enum Flags { enabled = 1, inMovie = 2, inPreview = 4, inPoster = 8 };

  explicit QtAtomTrakHdr(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  unsigned getFixedSize() const override { return getHeaderSize() + 84 + 3 * (wide() - 4); }
  void show() const override;

  void setSize(unsigned width, unsigned height, unsigned volume) const;
  void setDuration(unsigned duration) const;
  // Creation and modification time and duration of another track header.
  void updateFrom(QtAtomTrakHdr const& other) const;
  unsigned allocTrackId() const;
  void setTimeNow() const;
  unsigned getTrackId() const { return m_trackId; }
  unsigned getDuration() const { return narrow(m_duration, "duration"); }
  unsigned getWidth() const { return m_width; }
  unsigned getHeight() const { return m_height; }
  unsigned getVolume() const { return m_volume; }
  uint32_t getFlags() const { return m_vf.flags; }
  QtAtomTrakHdr* write() const { return static_cast<QtAtomTrakHdr*>(BaseQtAtom::write()); }

private:
  QtAtomTrakHdr* me() const { return const_cast<QtAtomTrakHdr*>(this); }

  unsigned long long m_createTime = 0, m_modTime = 0;
  uint32_t m_trackId = 0;
  uint32_t m_reserved1 = 0;
  unsigned long long m_duration = 0;
  QtReserved<8> m_reserved2;
  uint16_t m_layer = 0, m_alternate = 0, m_volume = 0, m_reserved3 = 0;
  QtMatrix m_matrix;
  uint32_t m_width = 0, m_height = 0;  // integer parts of the 16.16 fields
};

class QtAtomMediaHdr : public QtAtomVersioned {
public:
  explicit QtAtomMediaHdr(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 24 + 3 * (wide() - 4); }
  void show() const override;

  void set(unsigned duration, unsigned timeScale) const;
  void setTimeNow() const;
  // Creation time, time scale, duration, language and quality of another
  // media header (not its modification time).
  void updateFrom(QtAtomMediaHdr const& other) const;
  unsigned getTimeScale() const { return m_timeScale; }
  unsigned getDuration() const { return narrow(m_duration, "duration"); }
  long long getCreateTime() const { return fromMacTime(m_createTime); }
  uint16_t getLanguage() const { return m_language; }
  QtAtomMediaHdr* write() const { return static_cast<QtAtomMediaHdr*>(BaseQtAtom::write()); }

private:
  QtAtomMediaHdr* me() const { return const_cast<QtAtomMediaHdr*>(this); }

  unsigned long long m_createTime = 0, m_modTime = 0;
  uint32_t m_timeScale = 1;
  unsigned long long m_duration = 0;
  uint16_t m_language = 0, m_quality = 0;
};

class QtAtomHandler : public QtAtomFixed {
public:
  QtAtomHandler(BaseQtAtom const* parent, QtAtomIdType type, QtAtomIdType subtype);
  ~QtAtomHandler() override;
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 24; }
  unsigned long long getVariableSize() const override;
  void show() const override;

  // A copy of the name (cut to 255 characters); marks the atom dirty.
  void setName(char const* name) const;
  char const* getName() const { return m_name; }
  QtAtomIdType getType() const { return m_type; }
  QtAtomIdType getSubtype() const { return m_subtype; }
  void setType(QtAtomIdType type) const;
  // A new subtype comes with its name.
  void setSubType(QtAtomIdType subtype, char const* name) const;
  QtAtomHandler* write() const { return static_cast<QtAtomHandler*>(BaseQtAtom::write()); }

private:
  QtAtomHandler* me() const { return const_cast<QtAtomHandler*>(this); }

  QtAtomIdType m_type, m_subtype;
  uint32_t m_manufacturer = 0, m_flags = 0, m_flagsMask = 0;
  char* m_name = nullptr;
  QtPreserved m_nameBytes;   // the name as read, written back while unchanged
  bool m_nameAsRead = false;
};

class QtAtomVideoInf : public QtAtomFixed {
public:
  explicit QtAtomVideoInf(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 12; }
  void show() const override;

private:
  uint16_t m_mode = 64;
  QtColor m_opcolor{0x8000, 0x8000, 0x8000};
};

class QtAtomSoundInf : public QtAtomFixed {
public:
  explicit QtAtomSoundInf(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 8; }
  void show() const override;

private:
  uint16_t m_balance = 0, m_reserved = 0;
};

class QtAtomBaseInf : public QtAtomFixed {
public:
  explicit QtAtomBaseInf(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 16; }
  void show() const override;

private:
  uint16_t m_mode = 64;
  QtColor m_opcolor{0x8000, 0x8000, 0x8000};
  uint16_t m_balance = 0, m_reserved = 0;
};

class QtAtomTimecodeInf : public QtAtomFixed {
public:
  explicit QtAtomTimecodeInf(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 24; }
  unsigned long long getVariableSize() const override {
    return (m_hasFontName ? m_fontName.encodeSize() : 0) + m_tail.getSize();
  }
  void show() const override;
  char const* getFontName() const { return m_fontName.getString(); }
  void setFontName(char const* name) const;

private:
  uint16_t m_font = 0, m_face = 0, m_textSize = 12;
  QtColor m_fg, m_bg;
  uint16_t m_kept = 255;
  QtPascalString m_fontName;
  bool m_hasFontName = true;  // a 32-byte atom read from a file has none
};

class QtAtomHintMediaHdr : public QtAtomFixed {
public:
  explicit QtAtomHintMediaHdr(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 20; }
  void show() const override;
  uint32_t getAvgBitrate() const { return m_avgBitrate; }
  uint32_t getMaxBitrate() const { return m_maxBitrate; }
  uint32_t getSlidingBitrate() const { return m_slidingBitrate; }
  void setBitrates(uint32_t maxRate, uint32_t avgRate, uint32_t slidingRate) const {
    QtAtomHintMediaHdr* me = static_cast<QtAtomHintMediaHdr*>(write());
    me->m_maxBitrate = maxRate;
    me->m_avgBitrate = avgRate;
    me->m_slidingBitrate = slidingRate;
  }
  // Maximum, average and sliding-average rates alike; marks the atom dirty.
  void setBitrate(uint32_t rate) const;

private:
  uint16_t m_maxPdu = 0, m_avgPdu = 0;
  uint32_t m_maxBitrate = 0, m_avgBitrate = 0, m_slidingBitrate = 0;
};

class QtAtomFileType : public BaseQtAtom {
public:
  explicit QtAtomFileType(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 8; }
  unsigned long long getVariableSize() const override { return 4ull * m_brands.size() + m_tail.getSize(); }
  void show() const override;
  QtAtomIdType getMajorBrand() const { return m_major; }
  uint32_t getMinorVersion() const { return m_minor; }
  std::vector<QtAtomIdType> const& getBrands() const { return m_brands; }

private:
  QtAtomIdType m_major = 0;
  uint32_t m_minor = 0;
  std::vector<QtAtomIdType> m_brands;
  QtPreserved m_tail;
};

class QtAtomObjectDesc : public QtAtomFixed {
public:
  explicit QtAtomObjectDesc(BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 5; }
  void show() const override;
  uint8_t getTag() const { return m_desc.tag; }
  QtPreserved const& getBody() const { return m_tail; }

private:
  BaseDescriptor m_desc;
};

// Three 32-bit values kept as read ("sean", "m12v").
class QtAtomThreeWords : public QtAtomFixed {
public:
  QtAtomThreeWords(QtAtomIdType id, BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 12; }
  void show() const override;

private:
  uint32_t m_v[3] = {1, 2, 0};
};

class QtAtomSean : public QtAtomThreeWords {
public:
  explicit QtAtomSean(BaseQtAtom const* parent) : QtAtomThreeWords(qtFourCC("sean"), parent) {}
};

class QtAtomM12v : public QtAtomThreeWords {
public:
  explicit QtAtomM12v(BaseQtAtom const* parent) : QtAtomThreeWords(qtFourCC("m12v"), parent) {}
};

// "tapt": a container of the aperture atoms.
class QtAtomTapt : public BaseQtAtom {
public:
  explicit QtAtomTapt(BaseQtAtom const* parent);
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  unsigned getFixedSize() const override { return getHeaderSize(); }
  void show() const override;
};

// "clef", "prof", "enof": width and height as 16-bit fractions.
class QtAtomApertDimensions : public QtAtomFixed {
public:
  QtAtomApertDimensions(QtAtomIdType id, BaseQtAtom const* parent);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return getHeaderSize() + 12; }
  void show() const override;
  QtFraction const& getWidth() const { return m_width; }
  QtFraction const& getHeight() const { return m_height; }
  void set(QtFraction const& width, QtFraction const& height) const;
  QtAtomApertDimensions* write() const { return static_cast<QtAtomApertDimensions*>(BaseQtAtom::write()); }

private:
  QtFraction m_width, m_height;
};
