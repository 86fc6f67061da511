// The atom model: BaseQtAtom and the plain atoms that need no class of their
// own (container, opaque, free, wide, the user-data terminator).
//
// A QuickTime file is held as a tree of atoms. Atoms are handed around as
// pointers to const atoms; every change goes through write(), which marks
// the atom dirty, and the tree writer rewrites only dirty atoms. An atom
// owns its first child and the siblings that follow it; a long sibling
// chain is freed in a loop, never by nested destruction.
#pragma once

#include <atomic>
#include <cstdint>

#include "fileio/virtualutil.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "quicktime/qtatoms/qtatombuffer.h"
#include "quicktime/qtatoms/qtatomtypes.h"

class BasicFileIO;
class FileIoClientRec;
class QtAtomRoot;
class QtAtomMoov;
class QtUserDataSet;
class UserDataValue;
class VirtualArrayBase;
struct QtVersionAndFlags;

class BaseQtAtom {
public:
  // Selects the decoding that leaves the buffer as it was.
  struct DontConsume {};
  // Which of the root's two cache budgets a byte count belongs to.
  enum CacheBytesType { essenceBytes = 0, tableBytes = 1 };

  // A deferred call of a const member function on an atom.
  struct MethodCall {
    typedef void (BaseQtAtom::*Plain)() const;
    typedef void (BaseQtAtom::*WithClient)(FileIoClientRec*) const;
    explicit MethodCall(Plain m) : kind(0), plain(m) {}
    MethodCall(WithClient m, FileIoClientRec* client) : kind(1), withClient(m), client(client) {}
    void call(BaseQtAtom const* atom) const;

    int kind;
    Plain plain = nullptr;
    WithClient withClient = nullptr;
    FileIoClientRec* client = nullptr;
  };

  BaseQtAtom();
  BaseQtAtom(QtAtomIdType id, BaseQtAtom const* parent, unsigned long long size);
  // Size, identifier, the three flags and the offset; 8-byte header, no links.
  BaseQtAtom(BaseQtAtom const& other);
  BaseQtAtom& operator=(BaseQtAtom const&) = delete;

  // ---- Virtual operations, in slot order ----
  virtual ~BaseQtAtom();
  virtual QtResizeAction resizeUserData() const;
  virtual void updateUserData(QtUserDataSet* set) const;
  virtual void updateAtom(UserDataValue const* value) const;
  // Decodes, then restores the input it consumed.
  virtual bool decode(DontConsume, QtAtomBuffer& buf) const;
  // Reads the atom from the buffer; derived classes read the header through
  // the base, then their fields.
  virtual bool decode(QtAtomBuffer& buf);
  // Appends the atom's own bytes (not its children's); false when bytes of
  // the atom that the buffer does not hold must stay untouched in the file.
  virtual bool encode(QtAtomBuffer& buf) const;
  virtual bool hasEncodedChildren() const { return false; }
  virtual bool hasUntouchedData() const { return false; }
  virtual bool needsAllData() const { return true; }
  virtual unsigned getFixedSize() const { return m_headerSize; }
  virtual unsigned long long getVariableSize() const { return 0; }
  virtual bool hasVirtualTable() const { return false; }
  // A paged table whose entries are not all at the one place of the atom
  // (a copy to a new place still under way, a widening not yet laid out).
  virtual bool tableInTransit() const { return false; }
  virtual void flushVirtualTable() const {}
  virtual void closeVirtualTable(FileIoClientRec*) const {}
  virtual void closeFinal() const {}
  virtual bool isReserved() const { return false; }
  virtual bool update(VirtualBase::Reservation const&) const { return false; }
  virtual QtAtomIdType getDiskId() const { return m_id; }
  virtual void resetDiskId() const {}
  virtual unsigned getEncodeSize() const;
  virtual bool sizeAllowsForChildren() const;
  virtual void show() const;
  virtual void setSizeAndOffset(QtTreeSize const& ts) const;
  virtual void setOffset(unsigned long long offset) const;
  // Whether the atom's size holds its fixed part. Called by the reader
  // before decoding, with the atom's first bytes (at least its fixed part
  // as the class knows it before decoding) in the buffer; classes whose
  // layout depends on a version byte look at it here.
  virtual bool fitsAtom(QtAtomBuffer const& buf) const;

  // ---- Reading ----
  // Marks the atom dirty and decodes it (the reader clears the flag after).
  bool readFrom(QtAtomBuffer& buf) const { return write()->decode(buf); }
  // The bytes of this atom not yet consumed from buf (0 once past its end).
  unsigned long long bytesLeft(QtAtomBuffer const& buf) const;

  // ---- Header and flags ----
  QtAtomIdType getId() const { return m_id; }
  void setId(QtAtomIdType id) const;
  AutoPtr<char> idName() const;
  unsigned long long getSize() const { return m_size; }
  void setSize(unsigned long long size) const;
  unsigned getHeaderSize() const { return m_headerSize; }
  void setHeaderSize(unsigned n) const { self()->m_headerSize = static_cast<uint8_t>(n == 16 ? 16 : 8); }
  unsigned long long getFileOffset() const { return m_offset; }
  BaseQtAtom* write() const;
  void dirty() const { self()->m_dirty = true; }
  bool isDirty() const { return m_dirty; }
  void clearDirty() const { self()->m_dirty = false; }
  void setDecoded() const { self()->m_decoded = true; }
  bool isDecoded() const { return m_decoded; }
  bool isOpenEnded() const { return m_openEnded; }
  void clearOpenEnded() const { self()->m_openEnded = false; }

  // ---- Links and queries ----
  BaseQtAtom* getParent() const { return m_parent; }
  BaseQtAtom* getSibling() const { return m_sibling; }
  BaseQtAtom* getChild() const { return m_child; }
  BaseQtAtom* getLastChild() const;
  unsigned countChildren() const;
  unsigned numGeneration() const;
  BaseQtAtom const* findParent(QtAtomIdType id) const;
  BaseQtAtom const* findSibling(QtAtomIdType id, unsigned n) const;
  unsigned countSibling(QtAtomIdType id) const;
  BaseQtAtom const* findAbove(QtAtomIdType id, unsigned n) const;
  QtAtomRoot const* findRoot() const;
  BaseQtAtom const* findAtom(char const* path, unsigned n = 0) const;
  unsigned countAtom(char const* path) const;
  // "Root.moov.trak[1].mdia": a new text.
  AutoPtr<char> getAtomPath() const;

  // ---- Tree changes ----
  void appendChild(BaseQtAtom const* child) const;
  BaseQtAtom const* appendSibling(BaseQtAtom const* atom) const;
  BaseQtAtom const* insertSibling(BaseQtAtom const* atom) const;
  void removeSelf(bool absorb) const;
  void clearSibling() const;
  void clearChild() const;

  // ---- Sizes and offsets ----
  unsigned long long resetSize() const;
  QtTreeSize recalcOffset(QtTreeSize const& in) const;
  bool checkForDirty() const;

  // ---- Walks ----
  void depthFirst(MethodCall const& m) const;
  void flushVirtualChildren() const;
  // How many of count written table entries a table moving with its atom
  // leaves behind for the background copy: none while the root moves the
  // movie atom whose bytes were copied to the new place already.
  unsigned entriesLeftBehind(unsigned count) const;
  void closeVirtualChildren(FileIoClientRec* client) const;
  void closeAllChildren() const;
  bool hasVirtualChildren() const;
  bool hasDownstreamVirtualChildren() const;

  // ---- Services of the root ----
  AutoRefPtr<BasicFileIO> getRootFp() const;
  // The root file's path, or "<no movie path>"; valid while the root lives.
  char const* getMoviePath() const;
  int getSizeAdvice() const;
  void registerVirtualBase(VirtualBase& table) const;
  void adjustCache(CacheBytesType type, int bytes) const;
  bool setBackingStore(VirtualArrayBase& array) const;
  // Never 0: a stored 0 (which callers divide by) answers 1.
  unsigned getMovieTimeScale() const;
  unsigned getMediaTimeScale() const;
  uint32_t movieResizeNeeded() const;
  void addMovieResizeNeeded(QtResizeReq::Type type) const;

  // ---- Text ----
  AutoPtr<char> toString() const;
  AutoPtr<char> toString(QtVersionAndFlags const& vf) const;

  // ---- The factory ----
  // Called on a scratch atom holding a decoded header: a new atom of the
  // right class linked as parent's last child, or null.
  BaseQtAtom* createActual(BaseQtAtom const* parent) const;
  // An atom of this header kept opaque: QtAtomPreserved up to 1024 bytes (or
  // any size with "all sizes"), else QtAtomUnknown; linked under parent.
  BaseQtAtom* createOpaque(BaseQtAtom const* parent) const;
  // The atom classes live on every floor of this folder; the FourCC factory
  // above them (qtframes/qtatomfactory.cc) installs its two makers as it
  // loads. Without them both answer null.
  struct Factory {
    BaseQtAtom* (*createActual)(BaseQtAtom const& header, BaseQtAtom const* parent);
    BaseQtAtom* (*createOpaque)(BaseQtAtom const& header, BaseQtAtom const* parent);
  };
  static void installFactory(Factory const* factory);

  // ---- Big-endian codecs (no room checks: callers fill or allow first) ----
  static uint8_t decodeUint8(QtAtomBuffer& buf);
  static uint16_t decodeUint16(QtAtomBuffer& buf);
  static int16_t decodeInt16(QtAtomBuffer& buf);
  static uint32_t decodeUint32(QtAtomBuffer& buf);
  static uint64_t decodeUint64(QtAtomBuffer& buf);
  static double decodeFloat64(QtAtomBuffer& buf);
  static void encode(QtAtomBuffer& buf, unsigned char v);
  static void encode(QtAtomBuffer& buf, unsigned short v);
  static void encode(QtAtomBuffer& buf, short v);
  static void encode(QtAtomBuffer& buf, unsigned int v);
  static void encode(QtAtomBuffer& buf, unsigned long long v);
  static void encode(QtAtomBuffer& buf, double v);
  // A length byte and the characters, cut to 255 (null: the empty text).
  static void encode(QtAtomBuffer& buf, char const* text);
  static unsigned getEncodeSize(char const* text);
  // A new zero-terminated copy of the next n bytes (n = 0: a counted
  // string); consumed. The caller has at least that many bytes in buf.
  static char* decodeString(QtAtomBuffer& buf, unsigned n);
  static char* copyString(char const* text);
  static void copyString(char*& target, char const* text);

  // ---- Byte-order hooks of paged tables ----
  static unsigned ioPrepUint32(unsigned char const* src, unsigned char* dst, unsigned n,
                               VirtualBase::IoPrepType t);
  static unsigned ioPrepUint64(unsigned char const* src, unsigned char* dst, unsigned n,
                               VirtualBase::IoPrepType t);
  static unsigned ioPrepUint32Base1(unsigned char const* src, unsigned char* dst, unsigned n,
                                    VirtualBase::IoPrepType t);
  static unsigned ioPrepUint64Base1(unsigned char const* src, unsigned char* dst, unsigned n,
                                    VirtualBase::IoPrepType t);

  // ---- Macintosh time: seconds since 1904 against microseconds since 1970 ----
  static unsigned long long const macEpochOffset = 2082844800ull;
  static long long fromMacTime(unsigned long long t);
  static unsigned toMacTime(long long us);
  static unsigned getMacTimeNow();

protected:
  BaseQtAtom* self() const { return const_cast<BaseQtAtom*>(this); }
  // The header only (the base decode): offset, size, FourCC, 64-bit size.
  bool decodeHeader(QtAtomBuffer& buf);
  // The header with the given FourCC in place of the identifier.
  void encodeHeader(QtAtomBuffer& buf, QtAtomIdType id) const;

private:
  friend class QtAtomIO;

  unsigned long long m_size;
  QtAtomIdType m_id;
  uint8_t m_headerSize = 8;
  bool m_decoded = false;
  // Set by the movie atom's flush completion too, which runs on an I/O
  // thread without the object's lock.
  std::atomic<bool> m_dirty{true};
  bool m_openEnded = false;
  unsigned long long m_offset = 0;
  BaseQtAtom* m_parent = nullptr;
  BaseQtAtom* m_sibling = nullptr;
  BaseQtAtom* m_child = nullptr;
};

// A plain container: 8 header bytes, then child atoms.
class QtAtomHeader : public BaseQtAtom {
public:
  QtAtomHeader(QtAtomIdType id, BaseQtAtom const* parent);
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  bool needsAllData() const override { return false; }
};

// An atom kept as its header only: its body stays untouched in the file.
class QtAtomUnknown : public BaseQtAtom {
public:
  QtAtomUnknown(BaseQtAtom const* parent, QtAtomIdType id, unsigned long long size);
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  bool hasUntouchedData() const override { return getSize() > getFixedSize(); }
  bool needsAllData() const override { return false; }
  unsigned long long getVariableSize() const override;
  // Only the header is ever appended.
  unsigned getEncodeSize() const override { return getFixedSize(); }
};

class QtAtomFree : public QtAtomUnknown {
public:
  explicit QtAtomFree(BaseQtAtom const* parent);
};

// An 8-byte placeholder; from 12 bytes on, the rest is child atoms.
class QtAtomWide : public BaseQtAtom {
public:
  explicit QtAtomWide(BaseQtAtom const* parent);
  bool hasEncodedChildren() const override { return sizeAllowsForChildren(); }
  bool hasUntouchedData() const override { return getSize() > 8 && !sizeAllowsForChildren(); }
  bool needsAllData() const override { return false; }
  unsigned getFixedSize() const override { return 8; }
  unsigned getEncodeSize() const override { return getFixedSize(); }
  bool encode(QtAtomBuffer& buf) const override;
};

// The 32-bit zero that may end the atoms of a "udta"; no header of its own.
class QtAtomPad : public BaseQtAtom {
public:
  static QtAtomIdType const padId = 0x70616400;  // "pad" and a zero byte
  explicit QtAtomPad(BaseQtAtom const* parent);
  void updateUserData(QtUserDataSet*) const override {}
  bool decode(QtAtomBuffer& buf) override;
  bool encode(QtAtomBuffer& buf) const override;
  unsigned getFixedSize() const override { return 4; }
  bool fitsAtom(QtAtomBuffer const&) const override { return true; }
};
