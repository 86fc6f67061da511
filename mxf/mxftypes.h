// MxfTypes, the base of all MXF classes, with the known-label vocabulary:
// every MXF key the library knows by name has a KnownLabel id, a value type
// (TypeId) and a printable name. MxfDataInit loads the built-in key table
// into the label dictionary on first use, so that a key read from a file
// resolves through the dictionary to a node carrying its id, type and name.
#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/bridge.h"
#include "foundation/debugger.h"
#include "mxf/smptetypes.h"

class MxfTypes : public SmpteTypes {
public:
  MxfTypes() {}

  // The known labels, 0 to 1221; 0 answers every key that matches no row.
  enum KnownLabel : int32_t {
#define VX_KNOWN_LABEL(id, name) id,
#include "mxf/knownlabels.inc"
#undef VX_KNOWN_LABEL
    knownLabelCount
  };

  // Value types of local-set items.
  enum TypeId : int32_t {
    typeUnknown, typeBool, typeUint8, typeInt8, typeUint16, typeInt16, typeInt32, typeUint32,
    typeUint32Hex,   // printed in hexadecimal (track numbers)
    typeInt64, typeUint64, typeUint32Array, typeUint8Array, type24ByteArray, typeTimestamp, typeUuid,
    typeUmid, typeStreamId, typeVersion, typeProdVersion, typeUL, typeULBatch, typeWeakRef, typeStrongRef,
    typeStrongRefs, typeUtf16String, typeAsciiString, typeLanguageCode, typeRational, typeSignalStd,
    typeFrameLayout, typeVidLineMap, typeChromaSite, typeDeltaArray, typeIndexArray, typeMpegContent,
    typeAvcContent, typeAvcSpsArray, typeAvcPpsArray, typePeakEnvelope, typeBinaryString, type405mTimecode,
    typeOrientation, typeRgbaLayout, typePalette, typeJ2kCapability, typeJ2kComponentSizingArray,
    typeJ2kCodingStyleDefault, typeJ2kQuantizationDefault,
    typeIdCount
  };

  // One row of the built-in key table: the id, the key's octets 4 to 15 as
  // dotted text ("xx" any value, "lo-hi" a range; fewer groups make a
  // prefix), and the value type.
  struct ULDecl {
    KnownLabel id;
    char const* key;
    TypeId type;
    // Parses the row and links it into the dictionary; a row whose key is
    // already there updates that node's id, type and name. Null for the
    // terminating row and for a row that does not parse (reported).
    ULNode* registerKey() const;
  };

  // A generic-container element identifier (declared here; defined with
  // the generic-container layer).
  struct ElemId;

  using SmpteTypes::getName;
  // The id's name; for ids outside 0 to 1221 the out-of-bounds text.
  static char const* getName(KnownLabel id);
  // The type's name; for values outside 0 to 48 the out-of-bounds text.
  static char const* getName(TypeId t);
  // The lowest id whose name equals text exactly; 0 when none does.
  static KnownLabel getKnownLabel(char const* text);
  // The static value size in octets of the type, 0 where it varies; 1 for
  // "unknown", "palette" and values outside the table.
  static unsigned getTypeSize(TypeId t);
  // The value size plus the local tag and length of a local-set item.
  static unsigned getEncodeSize(TypeId t) { return getTypeSize(t) + 4; }
  // Completeness check of a name table built on first use: every null
  // entry becomes "?" and the gaps are reported under title. The number
  // of entries that were missing.
  static unsigned backFill(char const** table, unsigned count, char const* title);
};

// The one owner of the built-in key table and of the id-to-node table.
class MxfDataInit : public MxfTypes {
public:
  // The instance, built (and the table loaded) by the first caller.
  static MxfDataInit* getRef();
  static MxfDataInit* ensureInit() { return getRef(); }
  // The dictionary node of an id; null for ids without a row and for ids
  // outside 0 to 1221.
  static ULNode* getNode(KnownLabel id) { return getRef()->getNode_(id); }
  // The value type of an id's node; 0 without one.
  static TypeId getType(KnownLabel id) { return getRef()->getType_(id); }

  ULNode* getNode_(KnownLabel id) const;
  TypeId getType_(KnownLabel id) const;

  // The change hook on klvDebug: the first time its bit 9 ("gc decode") is
  // on, the debug variable "klvGcDecodeN" (default 1) is made. Always true.
  bool debugCb(DebugRecord const& record);

  // The built-in rows, ended by a row with id 0 and no text.
  static ULDecl const m_raw[];

  ~MxfDataInit();
  MxfDataInit(MxfDataInit const&) = delete;
  MxfDataInit& operator=(MxfDataInit const&) = delete;

private:
  MxfDataInit();
  void reportDuplicates() const;

  BridgeAnchor<MxfDataInit, DebugRecord const&, bool> anchor_;
  ULNode* nodes_[knownLabelCount];
  static std::atomic<MxfDataInit*> m_staticThis;
};
