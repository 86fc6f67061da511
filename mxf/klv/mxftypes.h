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
#include "foundation/enummap.h"
#include "foundation/formatstr.h"
#include "foundation/genericid.h"
#include "mxf/klv/smptetypes.h"


class MxfTypes : public SmpteTypes {
public:
  MxfTypes() {}

  // The known labels, 0 to 1221; 0 answers every key that matches no row.
  enum KnownLabel : int32_t {
#define VX_KNOWN_LABEL(id, name) id,
#include "mxf/klv/knownlabels.inc"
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

  // Enumerations of the MXF layer; each has a getName that never answers
  // null. The numeric values are the table positions.
  enum EsMappingKind : uint32_t { mapDv = 2, mapD11 = 3, mapMpegEs = 4, mapUncomp = 5, mapAesBwf = 6, mapMpegPes = 7,
                                  mapMpegPs = 8, mapMpegTs = 9, mapAlaw = 10, mapJpeg2000 = 12, mapGeneric = 127 };
  enum ScanState : uint32_t { scanHitTarget, scanOk, scanMissingAnchor, scanHitEof, scanHitPartition, scanHitBadKL,
                              scanUnexpectedFill, scanCpOutOfOrder, scanVetoed, scanTooMuch, scanCantConverge,
                              scanInternalError };
  enum EsWrapType : uint32_t { uninitializedWrap, unknownWrap, clipWrap, frameWrap, customWrap, externalWrap };
  enum OpAtomFlags : uint32_t { atomUniclipUnitrack, atomMulticlipUnitrack, atomUniclipMultitrack,
                                atomMulticlipMultitrack };
  enum OpFlags : uint32_t {};
  enum GcItemType : uint32_t { cpSystemItem = 0x04, cpPictureItem = 0x05, cpSoundItem = 0x06, cpDataItem = 0x07,
                               gcSystemItem = 0x14, gcPictureItem = 0x15, gcSoundItem = 0x16, gcDataItem = 0x17,
                               gcCompoundItem = 0x18 };
  enum Certainty : uint32_t { unkCertainty, uncertain, certain };
  enum CbeAffinity : uint32_t { alwaysCbe, cbeIfClipWrapped, cbeIfPadded, forceCbeIfPadded, alwaysVbe };
  enum GcSystemScheme1Id : uint32_t { gcElem1 = 1, gcElemN, gcPictMetadata, gcSoundMetadata, gcDataMetadata,
                                      gcControlMetadata, gcCompoundMetadata };
  enum CpSystemScheme1Id : uint32_t { cpSysMetadata = 1, cpPkgMetadata, cpPictMetadata, cpSoundMetadata,
                                      cpDataMetadata, cpControlMetadata };
  enum SystemSchemeId : uint32_t { cpScheme1 = 1, gcScheme1 = 2 };
  enum AvcContentType : uint32_t {};
  enum MpegContentType : uint32_t {};
  enum Orientation : uint32_t {};
  enum ChromaSiting : uint32_t {};
  enum ReleaseType : uint32_t { releaseUnknown, releaseRelease, releaseDevelopment, releasePatch, releaseBeta,
                                releasePrivate };
  enum FrameLayout : uint32_t {};
  enum SignalStd : uint32_t {};
  enum J2KCapability : uint32_t {};
  // Set key values (octets 12 to 15 of a DM set key, big-endian).
  enum Dms1SetKey : uint32_t {};
  enum DmsvSetKey : uint32_t {};
  // An essence element type code of a mapping (octet 14 of an element key).
  enum EssenceElemType : uint32_t {};
  // Octets 12 to 15 of an element key, most significant first.
  enum TrackNumber : uint32_t {};
  // What a duration update checks: 0 only the minimum, bit 0 the file size.
  enum DurationUpdateScope : uint32_t {};
  enum NameType : uint32_t { plainName = 0, debugName = 1 };
  // Kinds of registered ids (Instance::Type).
  enum InstanceType : uint32_t { uuidInstance = 0, umidInstance = 1, sidInstance = 2 };
  // The flags byte of an index entry: bits 0-1 the frame type (0 I, 2 P,
  // 1 and 3 B), then 0x04 ref, 0x08 oor, 0x10 bak, 0x20 fwd, 0x40 seq,
  // 0x80 rand.
  enum IndexEntryFlags : uint32_t {};

  // Value classes of the MXF layer (mxf/values/mxftime.h, mxf/values/mxfelemid.h,
  // mxf/values/mxfvalues.h, mxf/values/mxflocalset.h).
  struct ElemId;
  class S12MTimecode;
  class SystemTimecode;
  class SdtiCpTimecode;
  class Timestamp;
  class GcOffsetEvent;
  class Instance;
  class UuidInstance;
  class UmidInstance;
  class StreamInstance;
  class IdRegistry;
  class InvalidIdRegistry;
  class StreamRegistry;
  class InvalidStreamRegistry;
  class LocalSetMap;
  class LocalSetMapList;
  class ULPair;
  class BaseString;
  class Utf16String;
  class AsciiString;
  class UmidPair;
  class UuidPair;
  class SidPair;
  class ProductVersion;
  class Version;
  class VideoLineMap;
  class RgbaLayout;
  class BaseIndexEntry;
  class Temporal;
  class DisplayAndTemporalOffsets;
  class DeltaEntry;
  // An index entry and its cached codec (mxf/values/mxfindexentry.h, mxf/tree/mxfindexary.h).
  class IndexEntry;
  class IndexEntryCodec;
  // A page's range and a page found for a position (mxf/records/mxfpaging.h).
  class PosRange;
  class FoundPage;
  class PictureComponent;
  class Rational;
  class LanguageCode;
  class J2KCodingStyle;
  class J2KQuantization;
  class D10IoInfo;
  // The request for the file object that serves a media agent (mxf/tree/mxfio.h).
  class FileForAgent;
  // The generic-container scan records (mxf/records/mxfscaninfo.h, mxf/index/container.h).
  struct ElemInfo;
  struct ScanInfo;
  class ScanInfoVec;
  struct ElemInfoXtra;
  class ElemInfoXtraVec;
  class ElemParse;
  // The element and request records (mxf/gc/mxfrecords.h) and the scan value
  // types (mxf/records/mxfscanrec.h).
  struct ElemInfoNone;
  class ElemInfoInit;
  class ItemOrder;
  class DurationUpdateEvent;
  class EuSizeStats;
  // The position of an item kind (system, picture, sound, data, compound)
  // within an edit unit: 0 to 4; 5 unassigned.
  enum ItemIndex : uint32_t { itemSystem = 0, itemUnassigned = 5 };
  // What a system element's parse hook found: 1 index flags, 2 timecode,
  // 4 edit unit.
  enum ParsedValues : uint32_t { parsedNothing = 0, parsedFlags = 1, parsedTimecode = 2, parsedEditUnit = 4 };
  // Who changes a paging record: 0 its own list, anything else a node.
  enum PageInfoCaller : uint32_t { callerList = 0, callerNode = 1 };
  // What an index entry codec is opened for.
  enum Permission : uint32_t { permRead = 0, permWrite = 1 };
  // Where a position lies against a page.
  enum PagePlacement : uint32_t { placedNowhere = 0, placedAfter = 1, placedInside = 2, placedBefore = 3 };
  // What a page search is for: 0 reading an edit unit, 1 placing a new one.
  enum EuUsage : uint32_t { usageRead = 0, usageWrite = 1 };
  // The unit of a page position: 0 the record's own, 1 edit units, 2
  // stream bytes.
  enum OffsetUnitType : uint32_t { ownUnits = 0, editUnits = 1, streamBytes = 2 };
  // A requested filler or segment size: bytes to keep free and bytes kept
  // back for emergencies.
  struct SizeReserve {
    enum Empty { empty };
    SizeReserve(unsigned long long r, unsigned long long x) : reserve(r), extra(x) {}
    explicit SizeReserve(Empty) : reserve(0), extra(0) {}
    unsigned long long total() const { return reserve + extra; }
    unsigned long long reserve;
    unsigned long long extra;
  };

  // Registries that register nothing: for values decoded outside any
  // partition or file (mxf/klv/mxfregistry.cc).
  static InvalidIdRegistry emptyIdRegistry;
  static InvalidStreamRegistry emptyStreamRegistry;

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

  // ---- names and classification (mxf/klv/mxfnames.cc) ----
  static char const* getName(EsMappingKind v);
  static char const* getName(ScanState v);
  static char const* getName(EsWrapType v);
  static char const* getName(OpAtomFlags v);
  static char const* getName(OpFlags v);
  static char const* getName(GcItemType v);
  static char const* getName(Certainty v);
  static char const* getName(CbeAffinity v);
  static char const* getName(GcSystemScheme1Id v);
  static char const* getName(CpSystemScheme1Id v);
  static char const* getName(SystemSchemeId v);
  static char const* getName(AvcContentType v);
  static char const* getName(MpegContentType v);
  static char const* getName(Orientation v);
  static char const* getName(ChromaSiting v);
  static char const* getName(ReleaseType v);
  static char const* getName(FrameLayout v);
  static char const* getName(SignalStd v);
  static char const* getName(J2KCapability v);
  static char const* getName(InstanceType v) { return v == 0 ? "uuid" : v == 1 ? "umid" : v == 2 ? "sid" : "?id"; }
  // The content-package rate octet's name; used by MxfCpSysMetadataPack.
  static char const* getRateName(unsigned rateOctet);

  static bool isMpeg4PictCoding(KnownLabel id) { return id >= 1078 && id < 1143; }
  static bool isDvcProPictCoding(KnownLabel id) { return id >= 1148 && id < 1156; }
  static bool isDNxHDPictCoding(KnownLabel id) { return id == 1156; }
  static bool isSystemElem(KnownLabel id) { return id >= systemElem && id <= gcSysMetaSet; }
  // The library's own "Name-value" DM set (label vxDmsSet, key 01.02.01.00).
  static bool isNameValue(KnownLabel label, unsigned setKey);
  // The same test of a node of the tree (any class with the node's getId
  // and getDmsType; a null node is none), made where the node is known.
  template <class Node> static bool isNameValue(Node const* node) {
    return node && isNameValue(node->getId(), node->getDmsType());
  }
  static bool isNameValueInline(KnownLabel label, unsigned setKey) { return isNameValue(label, setKey); }

  // Descriptive-metadata set keys: the two name maps, a name for any
  // (label, key) valid until exit, and the reverse look-up.
  static EnumMap<Dms1SetKey> const& getDms1SetKeyMap();
  static EnumMap<DmsvSetKey> const& getDmsvSetKeyMap();
  static char const* getDmsName(KnownLabel label, unsigned setKey);
  static bool findDmsByName(char const* name, KnownLabel& label, unsigned& setKey);

  // Identifiers from labels and labels from identifiers.
  static GenericUmid genericUmidFromUL(UL const& ul);
  static GenericUmid genericUmidFromLabel(KnownLabel id);
  static GenericUuid genericUuidFromProductId(KnownLabel id);
  static GenericUuid::Node getNodeFromProductId(KnownLabel id);
  static UL getGenericUuidUL(GenericUuid const& id);
  static UL getGenericUmidUL(GenericUmid const& id);

  // Text helpers of the multi-line debug texts.
  static AutoPtr<char> toString(StreamInstance const* inst);
  // "I", "P" or "B", then ",rand", ",seq", ",fwd", ",bak", ",oor", ",ref"
  // for each flag set.
  static AutoPtr<char> toString(IndexEntryFlags flags);
  static AutoPtr<char> indent(AutoPtr<char> const& text, unsigned n);
  static unsigned lastLineLen(AutoPtr<char> const& text);
  static unsigned firstLineLen(AutoPtr<char> const& text);

  // ---- container arithmetic (mxf/values/mxfelemid.cc) ----
  static unsigned long long abs(long long v) { return v < 0 ? 0ull - static_cast<unsigned long long>(v) : v; }
  static unsigned getPadding(unsigned long long offset, unsigned alignment) {
    return alignment < 2 || offset % alignment == 0 ? 0 : alignment - static_cast<unsigned>(offset % alignment);
  }
  static unsigned getPadding(unsigned offset, unsigned alignment) {
    return getPadding(static_cast<unsigned long long>(offset), alignment);
  }
  static bool checkOnlyMinimum(DurationUpdateScope s) { return s == 0; }
  static bool checkFileSize(DurationUpdateScope s) { return (s & 1) != 0; }
  static unsigned getFrameType(unsigned flags) { return flags & 3; }
};

// A text that is a line feed followed by n spaces.
class IndentStr : public FormatStr {
public:
  explicit IndentStr(unsigned n) : FormatStr(128) { setSpaces(n); }
  void setSpaces(unsigned n) {
    resetString();
    format("\n%*s", static_cast<int>(n), "");
  }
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
