// The small records that the QuickTime atom tree passes around: FourCCs,
// the size and offset record of recalcOffset, the reasons and strengths of
// a movie-atom resize, the "QT" error subsystem and the debug variables of
// the QuickTime layer with every bit named.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/debugger.h"
#include "media/mediacoreerror.h"

// A FourCC as a 32-bit value, first character most significant; 0 means
// "no valid identifier".
typedef uint32_t QtAtomIdType;

// The FourCC of four characters, as a constant: qtFourCC("moov").
constexpr QtAtomIdType qtFourCC(char const (&s)[5]) {
  return (QtAtomIdType(static_cast<unsigned char>(s[0])) << 24) |
         (QtAtomIdType(static_cast<unsigned char>(s[1])) << 16) |
         (QtAtomIdType(static_cast<unsigned char>(s[2])) << 8) | QtAtomIdType(static_cast<unsigned char>(s[3]));
}

// What recalcOffset passes down and up the tree.
struct QtTreeSize {
  QtTreeSize() : QtTreeSize(false, 0, 0) {}
  explicit QtTreeSize(bool apply) : QtTreeSize(apply, 0, 0) {}
  QtTreeSize(bool apply, unsigned long long size, unsigned long long offset)
      : apply(apply), moved(false), size(size), offset(offset) {}
  bool apply;                 // write the computed sizes and offsets into the atoms
  bool moved;                 // an atom with a paged table changed its file offset
  unsigned long long size;
  unsigned long long offset;
};

// Why the movie atom must grow: a set of reasons.
class QtResizeReq {
public:
  enum Type : uint32_t { smpl = 1, stsc = 2, edts = 4, trk = 8, ud = 16, reszNoFlush = 32 };

  QtResizeReq() = default;
  explicit QtResizeReq(uint32_t bits) : m_bits(bits) {}

  void add(Type type) { m_bits |= type; }
  uint32_t value() const { return m_bits; }
  // Takes the bits out.
  void clear(uint32_t bits) { m_bits &= ~bits; }
  // No reason outside bits is set.
  bool only(uint32_t bits) const { return (m_bits & ~bits) == 0; }
  bool any() const { return m_bits != 0; }
  bool none() const { return m_bits == 0; }
  // Any of the bits is set.
  bool isSet(uint32_t bits) const { return (m_bits & bits) != 0; }
  // The reasons, which are then forgotten.
  QtResizeReq reset() {
    QtResizeReq r(m_bits);
    m_bits = 0;
    return r;
  }
  // "req=0x%x{" then " word" per set bit, then "}".
  AutoPtr<char> toString() const;

private:
  uint32_t m_bits = 0;
};

// The strength of a resize; += keeps the stronger.
class QtResizeAction {
public:
  enum Type : int32_t { none = 0, resize = 1, relocate = 2 };

  QtResizeAction() = default;
  QtResizeAction(Type type) : m_type(type) {}

  QtResizeAction& operator+=(QtResizeAction const& other) {
    if (other.m_type > m_type) m_type = other.m_type;
    return *this;
  }
  Type get() const { return m_type; }
  uint32_t value() const { return static_cast<uint32_t>(m_type); }
  bool any() const { return m_type != none; }
  bool operator==(Type t) const { return m_type == t; }
  bool operator!=(Type t) const { return m_type != t; }

private:
  Type m_type = none;
};

// The "QT" branch of the media-core error subsystem. The media object
// makes it among its process-wide objects (qtmedia/qtmediaregister.cc) and
// installs its id there as it loads; the floors below the media object
// declare their results with qtSubsystemId().
extern MediaCoreOpSubsystem qtOpSubsystem;
OpSubsystem qtSubsystemId();
void installQtSubsystemId(OpSubsystem id);

// The debug variables of the QuickTime layer, all bits clear by default.
extern DebuggerOn quicktimeDbg;        // 32 named bits, see QtDbgBit
extern DebuggerOn quicktimeLegacyDbg;  // 5 named bits, see QtLegacyDbgBit

enum QtDbgBit : unsigned {
  qtDbgAllSizes = 0,
  qtDbgDirtyAtoms = 1,
  qtDbgCttsTable = 2,
  qtDbgAbsTable = 3,
  qtDbgSparseTable = 4,
  qtDbgIgnoreSeedV2 = 5,
  qtDbgResize0 = 6,
  qtDbgResize1 = 7,
  qtDbgFlush0 = 8,
  qtDbgFlush1 = 9,
  qtDbgMoveReason = 10,
  qtDbgRelocate = 11,
  qtDbgReservations = 12,
  qtDbgAllowMissingSamples = 13,
  qtDbgEdits = 14,
  qtDbgShowAtoms = 15,
  qtDbgShowAtomsNow = 16,
  qtDbgChunkAllocator = 17,
  qtDbgMissingSamples = 18,
  qtDbgAtomErrors = 19,
  qtDbgNoDates = 20,
  qtDbgNoFileOffsets = 21,
  qtDbgShadowWrites = 22,
  qtDbgStrictLgop = 23,
  qtDbgFixWrongDuration = 24,
  qtDbgSildarFix = 25,
  qtDbgForceImx = 26,
  qtDbgSuppressUmid = 27,
  qtDbgIgnoreImxKlv = 28,
  qtDbgBitrate = 29,
  qtDbgFixedMigration = 30,
  qtDbgCodePageSuppress = 31,
};

enum QtLegacyDbgBit : unsigned {
  qtLegacyOldStscLookup = 0,
  qtLegacyOldCttsLookup = 1,
  qtLegacyUseStco = 2,
  qtLegacyTraceCtts = 3,
  qtLegacyIgnoreDisplayOffsets = 4,
};
