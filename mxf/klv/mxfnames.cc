// Names of the MXF enumerations, classification of labels, the names of
// descriptive-metadata set keys, identifiers made from labels, and the
// indentation of multi-line debug texts.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "foundation/locks.h"
#include "foundation/messages.h"
#include "mxf/klv/mxftypes.h"

namespace mxfnames_detail {

// A table indexed by value; values beyond it or with a null entry take the
// fallback (a fixed text) or, without one, the out-of-bounds text.
template <unsigned N>
char const* lookup(char const* const (&table)[N], unsigned v, char const* title, char const* fallback = nullptr) {
  // The range test comes first, so the table is not read beyond its end. A null entry is treated
  // like a value out of range.
  if (v < N && table[v]) return table[v];
  return fallback ? fallback : SmpteTypes::getStaticOobName(title, static_cast<int>(v));
}

// A table of N names built on first use from (value, name) rows and
// checked for gaps.
struct Row {
  unsigned value;
  char const* name;
};
template <unsigned N> struct Checked {
  char const* names[N] = {};
};
// Rows may stand in any order, and of two with the same value the later wins. A value of N or more
// is dropped without notice, so N must exceed the highest value in the rows. The check for gaps
// has to follow the loop.
template <unsigned N, unsigned R> Checked<N> build(Row const (&rows)[R], char const* title) {
  Checked<N> t;
  for (Row const& r : rows)
    if (r.value < N) t.names[r.value] = r.name;
  MxfTypes::backFill(t.names, N, title);
  return t;
}

// The position is the enumeration value in this and the following plain tables, so an entry cannot
// be inserted or removed without renaming those after it. Here 0, 1 and 11 are gaps.
char const* const kEsMapping[] = {nullptr, nullptr, "dv", "d11", "mpegEs", "uncomp", "aesBwf", "mpegPes",
                                     "mpegPs", "mpegTs", "alaw", nullptr, "jpeg2000"};
char const* const kScanState[] = {"HitTarget", "Ok", "MissingAnchor", "HitEof", "HitPartition", "HitBadKL",
                                  "UnexpectedFill", "CpOutOfOrder", "Vetoed", "TooMuch", "CantConverge",
                                  "InternalError"};
char const* const kWrap[] = {"uninitialized", "unknown", "clipWrap", "frameWrap", "customWrap", "externalWrap"};
char const* const kOpAtom[] = {"uniclip,unitrack", "multiclip,unitrack", "uniclip,multitrack",
                               "multiclip,multitrack"};
// Only odd values have names: bit 0 is set in each, bit 1 means external, bit 2 nonstreaming and
// bit 3 multitrack. 13 = 8 + 4 + 1 gives "internal,nonstreaming,multitrack"; an even value gives
// the out-of-bounds text.
char const* const kOpFlags[] = {nullptr, "internal,streaming,unitrack", nullptr, "external,streaming,unitrack",
                                nullptr, "internal,nonstreaming,unitrack", nullptr,
                                "external,nonstreaming,unitrack", nullptr, "internal,streaming,multitrack",
                                nullptr, "external,streaming,multitrack", nullptr,
                                "internal,nonstreaming,multitrack", nullptr, "external,nonstreaming,multitrack"};
// The CP items are 4 to 7 and the GC items 20 to 24, so a GC item lies 16 above the CP item of the
// same kind; compound has no CP partner.
char const* const kItem[] = {nullptr,      nullptr,      nullptr,      nullptr,     "CP System",  "CP Picture",
                             "CP Sound",   "CP Data",    nullptr,      nullptr,     nullptr,      nullptr,
                             nullptr,      nullptr,      nullptr,      nullptr,     nullptr,      nullptr,
                             nullptr,      nullptr,      "GC System",  "GC Picture", "GC Sound",  "GC Data",
                             "GC Compound"};
char const* const kCertainty[] = {"unkCertainty", "uncertain", "certain"};
char const* const kCbe[] = {"alwaysCbe", "cbeIfClipWrapped", "cbeIfPadded", "forceCbeIfPadded", "alwaysVbe"};
char const* const kGcSys[] = {nullptr, "Elem1", "ElemN", "PictMetadata", "SoundMetadata", "DataMetadata",
                              "ControlMetadata", "CompoundMetadata"};
char const* const kCpSys[] = {nullptr, "SysMetadata", "PkgMetadata", "PictMetadata", "SoundMetadata",
                              "DataMetadata", "ControlMetadata"};
char const* const kScheme[] = {nullptr, "CP Scheme 1", "GC Scheme 1"};

Row const kAvcRows[] = {{0, "unknown"}, {1, "progressive"}, {2, "field interlaced"}, {3, "frame interlaced"},
                        {4, "mixed"}};
Row const kMpegRows[] = {{0, "unknown"}, {1, "progressive"}, {2, "interlaced"}, {3, "mixed"}};
Row const kOrientRows[] = {{0, "leftToRight_topToBottom"}, {1, "rightToLeft_topToBottom"},
                           {2, "leftToRight_bottomToTop"}, {3, "rightToLeft_bottomToTop"},
                           {4, "topToBottom_leftToRight"}, {5, "topToBottom_rightToLeft"},
                           {6, "bottomToTop_leftToRight"}, {7, "bottomToTop_rightToLeft"}};
Row const kSitingRows[] = {{0, "coSiting"}, {1, "midPoint"}, {2, "threeTap"}, {3, "quincunx"}, {4, "rec601"}};
Row const kReleaseRows[] = {{0, "unknown"}, {1, "release"}, {2, "development"}, {3, "patchRelease"},
                            {4, "betaRelease"}, {5, "privateRelease"}};
Row const kLayoutRows[] = {{0, "fullFrame"}, {1, "separateFields"}, {2, "oneField"}, {3, "mixedFields"},
                           {4, "segmentedFrame"}};
Row const kSignalRows[] = {{0, "unknown"}, {1, "interlaced 525/625"}, {2, "progressive 525/625"}, {3, "smpte347"},
                           {4, "hd1125Line"}, {5, "hd750Line"}, {6, "smpte349"}};
// From 2 on, an even value is a whole rate and the odd value after it that rate divided by 1.001:
// 6 is 30, 7 is 30 / 1.001 = 29.97. 0 and 1 have rows of their own, so they are not gaps.
Row const kRateRows[] = {{0, "unknown"},  {1, "unknown"},  {2, "24"},       {3, "23.9760"},  {4, "25"},
                         {5, "24.9750"},  {6, "30"},       {7, "29.9700"},  {8, "48"},       {9, "47.9520"},
                         {10, "50"},      {11, "49.9500"}, {12, "60"},      {13, "59.9400"}, {14, "72"},
                         {15, "71.9280"}, {16, "75"},      {17, "74.9250"}, {18, "90"},      {19, "89.9100"},
                         {20, "96"},      {21, "95.9040"}, {22, "100"},     {23, "99.9000"}, {24, "120"},
                         {25, "119.8801"}};

// In the broadcast entries the high four bits give the kind and the low four the level: 17 (0x11)
// is single tile level 1, 37 (0x25) multi-tile level 5, 55 (0x37) reversible level 7. As the size
// is fixed at 56, a nullptr left out would shift the later names without a compile error.
char const* const kJ2k[56] = {"iso 15444-1 generic", "profile 0", "profile 1", "2K digital cinema profile",
                              "4K digital cinema profile", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              "broadcast single tile profile level 1", "broadcast single tile profile level 2",
                              "broadcast single tile profile level 3", "broadcast single tile profile level 4",
                              "broadcast single tile profile level 5", nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, "broadcast multi-tile profile level 5", nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr, nullptr, nullptr, "broadcast multi-tile reversible profile level 6",
                              "broadcast multi-tile reversible profile level 7"};

// The first octet ends up in the top byte: key4(1, 2, 1, 0) is 0x01020100.
constexpr unsigned key4(unsigned a, unsigned b, unsigned c, unsigned d) { return a << 24 | b << 16 | c << 8 | d; }

using D1 = MxfTypes::Dms1SetKey;
constexpr D1 d1(unsigned a, unsigned b, unsigned c, unsigned d) { return static_cast<D1>(key4(a, b, c, d)); }
// An "(old)" row has the key of its namesake except for the third octet, which is 0 in place of 1,
// or 7 in place of 8 for CueWords. The suffix keeps the names distinct, so that a lookup by name
// leads to one key.
EnumPair<D1> const kDms1[] = {
    {"ProductionFramework", d1(1, 1, 1, 0)},  {"ClipFramework", d1(1, 1, 2, 0)},
    {"SceneFramework", d1(1, 1, 3, 0)},       {"Titles", d1(1, 0x10, 1, 0)},
    {"Identification", d1(1, 0x11, 1, 0)},    {"GroupRelationship", d1(1, 0x12, 1, 0)},
    {"Branding", d1(1, 0x13, 1, 0)},          {"Event", d1(1, 0x14, 1, 0)},
    {"Publication", d1(1, 0x14, 2, 0)},       {"Award", d1(1, 0x15, 1, 0)},
    {"CaptionDescription", d1(1, 0x16, 1, 0)}, {"Annotation", d1(1, 0x17, 1, 0)},
    {"SettingPeriod", d1(1, 0x17, 2, 0)},     {"Scripting", d1(1, 0x17, 3, 0)},
    {"Classification", d1(1, 0x17, 4, 0)},    {"Shot", d1(1, 0x17, 5, 0)},
    {"KeyPoint", d1(1, 0x17, 6, 0)},          {"Participant", d1(1, 0x18, 1, 0)},
    {"Person", d1(1, 0x1a, 2, 0)},            {"Organisation", d1(1, 0x1a, 3, 0)},
    {"Location", d1(1, 0x1a, 4, 0)},          {"Address", d1(1, 0x1b, 1, 0)},
    {"Communications", d1(1, 0x1b, 2, 0)},    {"Contract", d1(1, 0x1c, 1, 0)},
    {"Rights", d1(1, 0x1c, 2, 0)},            {"ImageFormat", d1(1, 0x1d, 1, 0)},
    {"Deviceparameters", d1(1, 0x1e, 1, 0)},  {"NameValue", d1(1, 0x1f, 1, 0)},
    {"Processing", d1(1, 0x20, 1, 0)},        {"Project", d1(1, 0x20, 2, 0)},
    {"ContactsList", d1(1, 0x19, 1, 0)},      {"CueWords", d1(1, 0x17, 8, 0)},
    {"Titles(old)", d1(1, 0x10, 0, 0)},       {"Identification(old)", d1(1, 0x11, 0, 0)},
    {"GroupRelationship(old)", d1(1, 0x12, 0, 0)}, {"Branding(old)", d1(1, 0x13, 0, 0)},
    {"Event(old)", d1(1, 0x14, 0, 0)},        {"Award(old)", d1(1, 0x15, 0, 0)},
    {"CaptionDescription(old)", d1(1, 0x16, 0, 0)}, {"Annotation(old)", d1(1, 0x17, 0, 0)},
    {"Participant(old)", d1(1, 0x18, 0, 0)},  {"Address(old)", d1(1, 0x1b, 0, 0)},
    {"Contract(old)", d1(1, 0x1c, 0, 0)},     {"ImageFormat(old)", d1(1, 0x1d, 0, 0)},
    {"Deviceparameters(old)", d1(1, 0x1e, 0, 0)}, {"NameValue(old)", d1(1, 0x1f, 0, 0)},
    {"Processing(old)", d1(1, 0x20, 0, 0)},   {"ContactsList(old)", d1(1, 0x19, 0, 0)},
    {"CueWords(old)", d1(1, 0x17, 7, 0)},
};
static_assert(sizeof kDms1 / sizeof kDms1[0] == 49, "49 DMS-1 set keys");

using DV = MxfTypes::DmsvSetKey;
EnumPair<DV> const kDmsv[] = {
    {"GeneralFramework", static_cast<DV>(key4(1, 1, 1, 0))},
    {"Name-value", static_cast<DV>(key4(1, 2, 1, 0))},
};
// The same key as the "Name-value" row above; the two must be changed together.
constexpr unsigned kNameValueKey = key4(1, 2, 1, 0);

}  // namespace mxfnames_detail

// ---- enumeration names ----

char const* MxfTypes::getName(EsMappingKind v) {
  if (v == mapGeneric) return "generic";
  return mxfnames_detail::lookup(mxfnames_detail::kEsMapping, v, "", "unknown mapping");
}
char const* MxfTypes::getName(ScanState v) { return mxfnames_detail::lookup(mxfnames_detail::kScanState, v, "", "?"); }
char const* MxfTypes::getName(EsWrapType v) { return mxfnames_detail::lookup(mxfnames_detail::kWrap, v, "EsWrapType"); }
char const* MxfTypes::getName(OpAtomFlags v) {
  return mxfnames_detail::lookup(mxfnames_detail::kOpAtom, v, "OpAtomFlags");
}
char const* MxfTypes::getName(OpFlags v) { return mxfnames_detail::lookup(mxfnames_detail::kOpFlags, v, "OpFlags"); }
char const* MxfTypes::getName(GcItemType v) { return mxfnames_detail::lookup(mxfnames_detail::kItem, v, "Item"); }
char const* MxfTypes::getName(Certainty v) {
  return mxfnames_detail::lookup(mxfnames_detail::kCertainty, v, "Certainty");
}
char const* MxfTypes::getName(CbeAffinity v) { return mxfnames_detail::lookup(mxfnames_detail::kCbe, v, "CbeAffinity"); }
char const* MxfTypes::getName(GcSystemScheme1Id v) {
  return mxfnames_detail::lookup(mxfnames_detail::kGcSys, v, "Metadata");
}
char const* MxfTypes::getName(CpSystemScheme1Id v) {
  return mxfnames_detail::lookup(mxfnames_detail::kCpSys, v, "Metadata");
}
char const* MxfTypes::getName(SystemSchemeId v) { return mxfnames_detail::lookup(mxfnames_detail::kScheme, v, "Scheme"); }

// Defines a getName() whose table is a function-local static: it is built once, on the first call,
// and the language makes that thread-safe. N has to be one more than the highest value in the
// rows.
#define VX_CHECKED_NAME(Enum, N, rows, title)                                                        \
  char const* MxfTypes::getName(Enum v) {                                                            \
    static mxfnames_detail::Checked<N> const table = mxfnames_detail::build<N>(mxfnames_detail::rows, \
                                                                                "MxfTypes::getName(" title ")"); \
    return mxfnames_detail::lookup(table.names, v, title);                                           \
  }
VX_CHECKED_NAME(AvcContentType, 5, kAvcRows, "AvcContentType")
VX_CHECKED_NAME(MpegContentType, 4, kMpegRows, "MpegContentType")
VX_CHECKED_NAME(Orientation, 8, kOrientRows, "Orientation")
VX_CHECKED_NAME(ReleaseType, 6, kReleaseRows, "ReleaseType")
VX_CHECKED_NAME(FrameLayout, 5, kLayoutRows, "FrameLayout")
VX_CHECKED_NAME(SignalStd, 7, kSignalRows, "SignalStd")
#undef VX_CHECKED_NAME

char const* MxfTypes::getName(ChromaSiting v) {
  static mxfnames_detail::Checked<5> const table =
      mxfnames_detail::build<5>(mxfnames_detail::kSitingRows, "MxfTypes::getName(ChromaSiting)");
  if (v == 255) return "unknown";
  return mxfnames_detail::lookup(table.names, v, "ChromaSiting");
}

char const* MxfTypes::getName(J2KCapability v) {
  // 56 is the size of kJ2k. A value beyond it gives the out-of-bounds text but a gap inside it
  // "?", two results that lookup() with its single fallback cannot tell apart.
  if (v >= 56) return getStaticOobName("J2KCapability", static_cast<int>(v));
  return mxfnames_detail::kJ2k[v] ? mxfnames_detail::kJ2k[v] : "?";
}

char const* MxfTypes::getRateName(unsigned rateOctet) {
  static mxfnames_detail::Checked<26> const table =
      mxfnames_detail::build<26>(mxfnames_detail::kRateRows, "MxfCpSysMetadataPack::getRateName");
  return mxfnames_detail::lookup(table.names, rateOctet, "Rate");
}

// ---- classification ----

bool MxfTypes::isNameValue(KnownLabel label, unsigned setKey) {
  // Both parts must match: the DMS-1 set "NameValue" has another key and belongs to smpteDmsSet,
  // so it gives false.
  return label == vxDmsSet && setKey == mxfnames_detail::kNameValueKey;
}

// ---- descriptive-metadata set keys ----

EnumMap<MxfTypes::Dms1SetKey> const& MxfTypes::getDms1SetKeyMap() {
  static EnumMap<Dms1SetKey> const map(mxfnames_detail::kDms1, static_cast<int>(std::size(mxfnames_detail::kDms1)));
  return map;
}

EnumMap<MxfTypes::DmsvSetKey> const& MxfTypes::getDmsvSetKeyMap() {
  static EnumMap<DmsvSetKey> const map(mxfnames_detail::kDmsv, static_cast<int>(std::size(mxfnames_detail::kDmsv)));
  return map;
}

namespace mxfnames_detail {

// The name of a DM set key that no map holds: the label's name and the
// key's four octets, kept in the same allocation behind the record.
class BadDmsType {
public:
  static unsigned stringStorageSize(MxfTypes::KnownLabel label) {
    // Four octets of two hex digits, three dots and the closing NUL make 8 + 3 + 1 = 12.
    return static_cast<unsigned>(strlen(MxfTypes::getName(label))) + 12;
  }
  // Takes the label to add room for the text behind the record. It must be the label given to the
  // constructor, which writes as many bytes as that label calls for.
  static void* operator new(size_t size, MxfTypes::KnownLabel label) {
    return ::operator new(size + stringStorageSize(label));
  }
  // The form that the unique_ptr's delete uses. It has to be declared because the placement form
  // below hides the global operator delete within the class.
  static void operator delete(void* p) { ::operator delete(p); }
  // Called by the language when the constructor throws after operator new(size, label) has
  // succeeded.
  static void operator delete(void* p, MxfTypes::KnownLabel) { ::operator delete(p); }

  BadDmsType(MxfTypes::KnownLabel label, unsigned key) : label_(label), key_(key) {
    // this + 1 is the first byte after the record, where the extra room starts; chars need no
    // alignment.
    char* text = reinterpret_cast<char*>(this + 1);
    snprintf(text, stringStorageSize(label), "%s%02x.%02x.%02x.%02x", MxfTypes::getName(label), key >> 24,
             key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF);
    text_ = text;
  }
  bool is(MxfTypes::KnownLabel label, unsigned key) const { return label_ == label && key_ == key; }
  char const* text() const { return text_; }

private:
  MxfTypes::KnownLabel label_;
  uint32_t key_;
  char const* text_;
};

// Every BadDmsType made, kept until exit so that a returned name stays
// valid. Headers may be parsed on several threads: the search and the
// append happen under one lock, so each (label, key) gets one text.
struct BadTypes {
  VexmarPosix::JMutex lock;
  // Growth of the vector moves the pointers, not the records, so the texts handed out stay where
  // they are.
  std::vector<std::unique_ptr<BadDmsType>> list;
};
BadTypes& badTypes() {
  static BadTypes b;
  return b;
}
}  // namespace mxfnames_detail

char const* MxfTypes::getDmsName(KnownLabel label, unsigned setKey) {
  char const* name = nullptr;
  // The two families have separate key maps, so the label picks the map. With another label the
  // name stays null, which leads to the text made below.
  if (label == vxDmsSet) name = getDmsvSetKeyMap().mapValue(static_cast<DmsvSetKey>(setKey));
  else if (label == smpteDmsSet) name = getDms1SetKeyMap().mapValue(static_cast<Dms1SetKey>(setKey));
  if (name) return name;
  mxfnames_detail::BadTypes& bad = mxfnames_detail::badTypes();
  // Held until the return, across search and append. Names found in a map have returned before
  // this and do not take the lock.
  VexmarPosix::ScopeLock<VexmarPosix::JMutex> hold(bad.lock);
  for (auto const& t : bad.list)
    if (t->is(label, setKey)) return t->text();
  bad.list.emplace_back(new (label) mxfnames_detail::BadDmsType(label, setKey));
  return bad.list.back()->text();
}

// The inverse of getDmsName() for names held in the maps; the DMS-1 map is asked first and would
// win for a name in both. On false, label and setKey are unchanged, since the lookups write to
// locals.
bool MxfTypes::findDmsByName(char const* name, KnownLabel& label, unsigned& setKey) {
  Dms1SetKey k1;
  if (getDms1SetKeyMap().mapString(name, k1)) {
    label = smpteDmsSet;
    setKey = k1;
    return true;
  }
  DmsvSetKey kv;
  if (getDmsvSetKeyMap().mapString(name, kv)) {
    label = vxDmsSet;
    setKey = kv;
    return true;
  }
  return false;
}

// ---- identifiers ----

GenericUmid MxfTypes::genericUmidFromUL(UL const& ul) {
  UL::Label l = ul.getLabel();
  GenericUmid umid(l.octet, 11);
  // A UL starts with 06 0E and a UMID with 06 0A, so octet 1 has to change. These calls must
  // follow the construction from the label, whose octets they overrule.
  umid.setOctet(1, 0x0A);
  umid.setOctet(11, 0x23);
  umid.setOctet(12, 0x13);
  umid.setOctet(13, 0x00);
  return umid;
}

GenericUmid MxfTypes::genericUmidFromLabel(KnownLabel id) {
  // A label without a dictionary node is only reported; the caller still gets a UMID object, so a
  // result does not prove that the label was known.
  if (ULNode* node = MxfDataInit::getNode(id)) return genericUmidFromUL(*node);
  warningMsg("umid init from bad label = %d/%s\n", static_cast<int>(id), getName(id));
  return GenericUmid(nullptr, 16);
}

GenericUuid::Node MxfTypes::getNodeFromProductId(KnownLabel id) {
  ULNode* node = MxfDataInit::getNode(id);
  if (!node) return GenericUuid::Node();
  UL::Label l = node->getLabel();
  // Octets 0 to 6 of the label do not enter the node, so labels that differ only there give the
  // same node.
  return GenericUuid::Node(l.octet + 7);
}

GenericUuid MxfTypes::genericUuidFromProductId(KnownLabel id) {
  // Tested here because getNodeFromProductId() answers an unknown label with a default node, from
  // which a UUID would be made like any other. The caller gets the Zero id instead.
  if (!MxfDataInit::getNode(id)) return GenericUuid(GenericIdBase::Zero);
  GenericUuid::Node node = getNodeFromProductId(id);
  return GenericUuid(&node);
}

namespace mxfnames_detail {
// A UL holds 16 octets: a UUID fits whole, while of a longer identifier only the first 16 are
// kept. A shorter one would leave zeros at the end, as l starts zeroed.
template <unsigned N> SmpteTypes::UL idUL(GenericId<N> const& id) {
  SmpteTypes::UL::Label l{};
  for (unsigned i = 0; i < 16 && i < N; ++i) l.octet[i] = id.octet(i);
  SmpteTypes::UL ul(l);
  ul.setSize(16);
  return ul;
}
}  // namespace mxfnames_detail

SmpteTypes::UL MxfTypes::getGenericUuidUL(GenericUuid const& id) { return mxfnames_detail::idUL(id); }
SmpteTypes::UL MxfTypes::getGenericUmidUL(GenericUmid const& id) { return mxfnames_detail::idUL(id); }

// ---- texts ----

unsigned MxfTypes::lastLineLen(AutoPtr<char> const& text) {
  if (!text.get()) return 0;
  char const* lf = strrchr(text.get(), '\n');
  return static_cast<unsigned>(lf ? strlen(lf) : strlen(text.get()));
}

// The line feed is not counted: "ab\ncde" gives 2, and so does "ab".
unsigned MxfTypes::firstLineLen(AutoPtr<char> const& text) {
  if (!text.get()) return 0;
  char const* lf = strchr(text.get(), '\n');
  return static_cast<unsigned>(lf ? lf - text.get() : strlen(text.get()));
}

// Scans the text once and copies it to out in pieces. line marks what is not yet written, cand the
// last comma or opening brace where that may be broken, and depth the indentation, which starts at
// n and moves by 2 with each brace. Pieces are ended by NULs put into the text itself, so the
// function needs a text it may change.
AutoPtr<char> MxfTypes::indent(AutoPtr<char> const& textIn, unsigned n) {
  AutoPtr<char> text(textIn);   // takes the text over
  FormatStr out(128);
  out.format("%*s", static_cast<int>(n), "");
  if (!text.get()) return out.releaseString();
  IndentStr ind(n);
  char* s = text.get();
  // Taken once before the scan, because the NULs written below would shorten a later strlen.
  size_t len = strlen(s);
  char* line = s;          // start of the pending line
  char* cand = nullptr;    // last break candidate
  int depth = static_cast<int>(n);
  // Ends the pending line after the candidate, so the comma or brace stays on the upper line. The
  // character behind it becomes a NUL just for the output and is put back, because it begins the
  // next line. A break for length gets four more spaces to set the continuation off.
  auto cut = [&](bool forLength) {
    char keep = cand[1];
    cand[1] = '\0';
    out.cat(line);
    cand[1] = keep;
    out.cat(ind.get());
    if (forLength) out.cat("    ");
    line = cand + 1;
    cand = nullptr;
  };
  for (size_t i = 0; i < len; ++i) {
    char* c = s + i;
    switch (*c) {
      case ',':
        cand = c;
        break;
      case '{':
        cand = c;
        depth += 2;
        // The new depth shows from the next break on; the brace itself stays on the current line.
        ind.setSpaces(static_cast<unsigned>(depth));
        break;
      case '}':
        // Kept from going below 0 when a text closes more braces than it opened.
        depth = depth >= 2 ? depth - 2 : 0;
        ind.setSpaces(static_cast<unsigned>(depth));
        break;
      case '\n':
        // A line feed at the very end stays in the pending text and goes out with it, so no empty
        // indented line follows.
        if (i + 1 < len) {
          *c = '\0';
          cand = c;
          // The NUL ends the pending text; the indentation supplies the
          // line feed.
          out.cat(line);
          out.cat(ind.get());
          line = c + 1;
          cand = nullptr;
        }
        break;
      default:
        // Breaks once the pending line has reached 76 columns less the indentation: at depth 4, on
        // a character at offset 72. Without a candidate the line runs on until one turns up. The
        // four extra spaces of a continuation are not counted.
        if (cand && static_cast<int>(c - line) >= 76 - depth) cut(true);
        break;
    }
  }
  if (*line) out.cat(line);
  return out.releaseString();
}
