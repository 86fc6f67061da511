// Where a user-data key lives in the header metadata, and writing or
// removing it there. Known keys go to the structural set that carries
// them (the table below); a one-element string key becomes a name-value
// pair of the library's own descriptive-metadata scheme under the movie's
// or the track's DM segment; a key of several elements names a chain of
// sets below the content storage; "zqt_trackmatch" lives in the track's
// production framework.
#include "mxf/userdata/mxfdataholder.h"

#include <cstring>
#include <string>
#include <vector>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "media/mediacoreerror.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/values/smpte377primer.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/sets/smpte377subdesc.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

namespace mxfdataholder_detail {

using M = MxfTypes;
using UE = UserDataEnum;

// Set kinds of the two DM schemes: key octets 12 to 15.
constexpr M::Dms1SetKey kProductionFramework = M::Dms1SetKey(0x01010100u);
constexpr M::DmsvSetKey kGeneralFramework = M::DmsvSetKey(0x01010100u);
constexpr M::DmsvSetKey kNameValue = M::DmsvSetKey(0x01020100u);

// The key text that names the track's production-framework language code.
constexpr char kTrackMatch[] = "zqt_trackmatch";

// Tag and length of a local-set item.
constexpr int kItemHeader = 4;
// A local-set item's length is two bytes.
constexpr int kMaxItemBytes = 65535;
// A primer entry for a label that has no local tag yet.
constexpr int kPrimerEntry = 18;

OpResult warn(int code, char const* where, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::WarningType, code, mxfOpSubsystem, OpCodeLocation("mxfdataholder", where, line), text);
}

// ---- the targets of known keys ----

// The set that holds a known key's item.
enum class Target { materialPackage, trackDescriptor, none, materialTrack, identification, avcSubDescriptor };
// Which set the key belongs to; the refusal names it.
enum class Owner { movie, track, mpegTrack, any };

struct KnownTarget {
  UE::KeyKind kind;
  Target target;
  M::KnownLabel label;
  bool zeroRemoves;
  Owner owner;
};

KnownTarget const kKnownTargets[] = {
    {UE::firstFrameKeyKind, Target::materialPackage, M::indexStart, true, Owner::movie},
    {UE::vbiMaskKeyKind, Target::trackDescriptor, M::vxVbiMask, false, Owner::track},
    {UE::blackCountKeyKind, Target::none, M::vxBlackCount, false, Owner::track},
    {UE::prechargeCountKeyKind, Target::materialTrack, M::origin, false, Owner::track},
    {UE::bPictCountKeyKind, Target::trackDescriptor, M::bPictureCount, true, Owner::mpegTrack},
    {UE::pPictCountKeyKind, Target::trackDescriptor, M::vxPPictCount, true, Owner::mpegTrack},
    {UE::swVersionKeyKind, Target::identification, M::ApplicationVersionString_UTF16, false, Owner::any},
    {UE::afdKeyKind, Target::trackDescriptor, M::activeFormatDesc, false, Owner::track},
    {UE::decodeDelayKeyKind, Target::avcSubDescriptor, M::avcDecodingDelay, false, Owner::track},
};

KnownTarget const* findTarget(UE::KeyKind kind) {
  for (KnownTarget const& t : kKnownTargets)
    if (t.kind == kind) return &t;
  return nullptr;
}

char const* refusalFormat(Owner owner) {
  switch (owner) {
  case Owner::movie: return "user data '%s' must be set on the movie";
  case Owner::track: return "user data '%s' must be set on a track";
  case Owner::mpegTrack: return "user data '%s' must be set on an mpeg track";
  default: return nullptr;
  }
}

// ---- the name-value item of a one-element string key ----

struct KindItem {
  UE::ValueKind kind;
  M::KnownLabel label;
};

KindItem const kKindItems[] = {
    {UE::privateValueKind, M::vxDmsBinaryValue}, {UE::int8ValueKind, M::vxDmsInt8Value},
    {UE::int16ValueKind, M::vxDmsInt16Value},    {UE::int32ValueKind, M::vxDmsInt32Value},
    {UE::int64ValueKind, M::vxDmsInt64Value},    {UE::uint8ValueKind, M::vxDmsUint8Value},
    {UE::uint16ValueKind, M::vxDmsUint16Value},  {UE::uint32ValueKind, M::vxDmsUint32Value},
    {UE::uint64ValueKind, M::vxDmsUint64Value},
};

M::KnownLabel itemOfKind(UE::ValueKind kind) {
  for (KindItem const& k : kKindItems)
    if (k.kind == kind) return k.label;
  return M::TermValue_UTF16;
}

// ---- value kinds ----

bool isUnsignedKind(UE::ValueKind k) {
  return k == UE::uint8ValueKind || k == UE::uint16ValueKind || k == UE::uint32ValueKind || k == UE::uint64ValueKind;
}
bool isSignedKind(UE::ValueKind k) {
  return k == UE::int8ValueKind || k == UE::int16ValueKind || k == UE::int32ValueKind || k == UE::int64ValueKind;
}
// The width in bytes of an integer kind (the low nibble).
int integerWidth(UE::ValueKind k) { return static_cast<int>(k & 0xF); }

// The integer a value holds, widened to 64 bits: zero-extended for the
// unsigned kinds, sign-extended for the signed ones. False when the value
// holds fewer bytes than its kind says.
bool widen(UserDataValue const& value, UE::ValueKind kind, long long& out) {
  unsigned const width = static_cast<unsigned>(integerWidth(kind));
  if (!value.getData()) return false;
  unsigned char const* p = static_cast<unsigned char const*>(value.getData());
  // A bool value has the int32 kind and one byte of data.
  if (kind == UE::int32ValueKind && value.getDataSize() == sizeof(bool)) {
    out = *p != 0;
    return true;
  }
  if (value.getDataSize() < width) return false;
  switch (kind) {
  case UE::uint8ValueKind: out = *p; break;
  case UE::int8ValueKind: out = static_cast<signed char>(*p); break;
  case UE::uint16ValueKind: { uint16_t v; std::memcpy(&v, p, 2); out = v; break; }
  case UE::int16ValueKind: { int16_t v; std::memcpy(&v, p, 2); out = v; break; }
  case UE::uint32ValueKind: { uint32_t v; std::memcpy(&v, p, 4); out = v; break; }
  case UE::int32ValueKind: { int32_t v; std::memcpy(&v, p, 4); out = v; break; }
  case UE::uint64ValueKind:
  case UE::int64ValueKind: { int64_t v; std::memcpy(&v, p, 8); out = v; break; }
  default: return false;
  }
  return true;
}

// The bytes of a value as a text that ends at its first NUL.
std::string textOf(UserDataValue const& value) {
  char const* p = static_cast<char const*>(value.getData());
  std::string s(p ? p : "", p ? value.getDataSize() : 0);
  return std::string(s.c_str());
}

// ---- the item of the target set ----

// Writes to the item by its local tag when the set already has it there,
// else by its label.
struct Item {
  MxfSmdNode& set;
  M::KnownLabel label;
  unsigned short tag() const {
    unsigned short const t = set.getTagOf(label);
    return t != 0 && set.hasTag(static_cast<unsigned>(t)) ? t : 0;
  }
  template <class V>
  void put(V v) {
    if (unsigned short const t = tag()) set.set(static_cast<unsigned>(t), v);
    else set.set(label, v);
  }
  bool putText(char const* text, M::TypeId type) {
    if (unsigned short const t = tag()) return set.set(static_cast<unsigned>(t), text, type);
    return set.set(label, text, type);
  }
  void erase() {
    if (unsigned short const t = tag()) set.removeTag(t);
    else set.remove(label);
  }
};

// Writes v converted to the item's type; false for a type that holds no
// integer.
bool putInteger(Item& item, M::TypeId type, long long v) {
  switch (type) {
  case M::typeBool: item.put(v != 0); break;
  case M::typeUint8: item.put(static_cast<unsigned char>(v)); break;
  case M::typeInt8: item.put(static_cast<signed char>(v)); break;
  case M::typeUint16: item.put(static_cast<unsigned short>(v)); break;
  case M::typeInt16: item.put(static_cast<short>(v)); break;
  case M::typeInt32: item.put(static_cast<int>(v)); break;
  case M::typeUint32:
  case M::typeUint32Hex: item.put(static_cast<unsigned int>(v)); break;
  case M::typeInt64: item.put(static_cast<long long>(v)); break;
  case M::typeUint64: item.put(static_cast<unsigned long long>(v)); break;
  default: return false;
  }
  return true;
}

// The label of a path element; 0 when the text names no label.
M::KnownLabel labelOf(std::string const& text) { return M::getKnownLabel(text.c_str()); }

// The text without its trailing bytes at or below '9' as signed bytes:
// digits, space and the punctuation before "0" (an instance number), and
// bytes from 0x80 up.
std::string cutTrailing(std::string text) {
  while (!text.empty() && static_cast<signed char>(text.back()) <= '9') text.pop_back();
  return text;
}

// The elements of a key text, split at "/".
std::vector<std::string> elementsOf(char const* name) {
  std::vector<std::string> out;
  PathParser p(name ? name : "");
  for (unsigned n = p.getNumElem(); n > 0; --n) {
    out.emplace_back(p.head(1).getPath(false));
    --p;
  }
  return out;
}

}  // namespace mxfdataholder_detail

// ---- the path of a key ----

OpResult MxfDataHolder::setPath(UserDataSet&, UserDataKey const& key, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  switch (key.getClass()) {
  case UE::binaryKeyClass:
    return warn(MediaCoreOpSubsystem::notImplemented, "MxfDataHolder::setPath", __LINE__);
  case UE::stringKeyClass:
    return setPath(key.getStringKey()->getName(), key.getValueKind(), track);
  case UE::knownKeyClass:
    return setKnownPath(key, track);
  default:
    return warn(MediaCoreOpSubsystem::internalError, "MxfDataHolder::setPath", __LINE__);
  }
}

OpResult MxfDataHolder::setKnownPath(UserDataKey const& key, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  char const* const where = "MxfDataHolder::setPath";
  // The tree's own failure shows when the target is looked for; here a
  // missing tree only leaves the path empty.
  OpResult built;
  MxfRootNode* root = obj_.getRootLocked(built);
  built.discard();

  KnownTarget const* t = findTarget(key.getKnownKey()->getKind());
  if (!t) return warn(MediaCoreOpSubsystem::notImplemented, where, __LINE__);
  bool const refused = (t->owner == Owner::movie && track) ||
                       ((t->owner == Owner::track || t->owner == Owner::mpegTrack) && !track);
  if (refused) {
    AutoPtr<char> name = key.toString();
    FormatStr text(refusalFormat(t->owner), name.get() ? name.get() : "");
    return warn(MediaCoreOpSubsystem::internalError, where, __LINE__, text.get());
  }

  MxfNode* target = nullptr;
  label_ = t->label;
  zeroRemoves_ = t->zeroRemoves;
  switch (t->target) {
  case Target::materialPackage:
    target = root ? root->getMaterialPkg() : nullptr;
    break;
  case Target::trackDescriptor:
    target = track->getMxfDesc();
    break;
  case Target::materialTrack:
    target = track->getMatPkgTrk();
    break;
  case Target::identification:
    target = root ? root->getIdent(0) : nullptr;
    break;
  case Target::avcSubDescriptor: {
    label_ = keyUnknown;
    MxfFileDescNode* desc = track->getMxfDesc();
    for (unsigned i = 0; desc && i < desc->getSubDescCount() && !target; ++i)
      if (auto* avc = dynamic_cast<MxfAvcSubDescNode*>(desc->getSubDesc(i))) {
        target = avc;
        label_ = t->label;
      }
    break;
  }
  case Target::none:
    break;
  }
  // A target set the file or the track lacks leaves the path empty: it
  // cannot be made, and the write fails there.
  if (target) path_.addNode(target);
  return OpResult();
}

OpResult MxfDataHolder::setPath(char const* name, UserDataEnum::ValueKind kind, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  char const* const where = "MxfDataHolder::setPath";
  OpResult built;
  MxfRootNode* root = obj_.getRootLocked(built);
  std::vector<std::string> const elements = elementsOf(name);
  if (elements.empty()) {
    built.discard();
    return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
  }

  if (std::strcmp(name, kTrackMatch) == 0) {
    built.discard();
    if (!track) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    MxfSourcePkgNode* pkg = track->getSrcPkg();
    MxfTimeTrackNode* srcTrack = track->getSrcPkgTrk();
    // Without the file package or its track the path stays empty: a
    // segment step without a track would name the whole package.
    if (pkg && srcTrack) {
      path_.addNode(pkg);
      path_.addNode(StaticTrack);
      path_.addNode(Sequence);
      path_.addNode(static_cast<MxfTimeTrackNode const*>(srcTrack));
      path_.addNode(kProductionFramework);
    }
    label_ = PrimaryExtendedSpokenLanguageCode;
    return OpResult();
  }

  if (!root) {
    if (built.success()) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    return built;
  }
  built.discard();
  if (elements.size() > 1) return setSeveralElementPath(name, track);

  // The usual key: a pair of the name-value scheme under the movie's DM
  // segment, or under the DM segment of the track's material-package
  // track.
  MxfTimeTrackNode* matTrack = track ? track->getMatPkgTrk() : nullptr;
  MxfMaterialPkgNode* material = root->getMaterialPkg();
  label_ = itemOfKind(kind);
  if (!material || (track && !matTrack)) return OpResult();
  termName_ = name;
  path_.addNode(material);
  path_.addNode(StaticTrack);
  path_.addNode(Sequence);
  if (track) path_.addNode(static_cast<MxfTimeTrackNode const*>(matTrack));
  else path_.addNode(DMSegment);
  path_.addNode(kGeneralFramework);
  path_.addNode(kNameValue, termName_.c_str());
  return OpResult();
}

OpResult MxfDataHolder::setSeveralElementPath(std::string const& name, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  char const* const where = "MxfDataHolder::setPath";
  OpResult built;
  MxfRootNode* root = obj_.getRootLocked(built);
  built.discard();
  MxfPartPackNode* header = root ? root->getSmdPartition() : nullptr;
  MxfContentStoreNode* store = header ? header->getContentStore() : nullptr;
  std::vector<std::string> const elements = elementsOf(name.c_str());
  if (store) path_.addNode(store);
  for (size_t i = 0; i + 1 < elements.size(); ++i) {
    std::string const& element = elements[i];
    KnownLabel label = labelOf(element);
    std::string const cut = label == keyUnknown ? cutTrailing(element) : element;
    if (label == keyUnknown) label = labelOf(cut);
    if (label == keyUnknown) {
      KnownLabel scheme = keyUnknown;
      unsigned setKey = 0;
      if (!findDmsByName(cut.c_str(), scheme, setKey))
        return warn(MediaCoreOpSubsystem::unknownError, where, __LINE__, "unable to find dms by name");
      if (scheme == smpteDmsSet) path_.addNode(Dms1SetKey(setKey));
      else if (scheme == vxDmsSet) path_.addNode(DmsvSetKey(setKey));
      else return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
      continue;
    }
    MxfTimeTrackNode* srcTrack = track ? track->getSrcPkgTrk() : nullptr;
    if (label == DMSegment && track) {
      // A missing file-package track must not turn into the whole
      // package's segment: the path is left without a start.
      if (!srcTrack) {
        path_ = MxfPath();
        return OpResult();
      }
      path_.addNode(static_cast<MxfTimeTrackNode const*>(srcTrack));
    } else {
      path_.addNode(label);
    }
  }
  label_ = labelOf(elements.back());
  return OpResult();
}

// ---- writing ----

OpResult MxfDataHolder::setValue(UserDataSet& set, UserDataValue* value, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  char const* const where = "MxfDataHolder::setValue";
  if (!value || !value->getKey()) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
  UserDataKey const& key = *value->getKey();
  if (set.hasAttributes(key, UE::softAttribute)) return OpResult();

  OpResult built;
  MxfRootNode* root = obj_.getRootLocked(built);
  if (!root) {
    // No tree and no failure named: still nothing to write into.
    if (built.success()) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    return built;
  }
  built.discard();
  MxfPartPackNode* header = root->getSmdPartition();
  MxfPrimerPackNode* primer = header ? header->getPrimer() : nullptr;
  if (!primer) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);

  OpResult placed = setPath(set, key, track);
  if (!placed) return placed;
  if (label_ == keyUnknown) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);

  // What the change adds to the header metadata.
  TypeId const type = MxfDataInit::getType(label_);
  UE::ValueKind const kind = value->getKind();
  bool const trackMatch = label_ == PrimaryExtendedSpokenLanguageCode;
  std::string const text = textOf(*value);
  long long estimate = kItemHeader;
  long long itemBytes = 0;
  if (kind == UE::binaryValueKind) {
    itemBytes = type == typeAsciiString ? AsciiString::getEncodeSize(text.c_str()) : value->getDataSize();
    estimate += itemBytes;
  } else if (kind == UE::stringValueKind) {
    if (type == typeUtf16String) itemBytes = Utf16String::getEncodeSize(text.c_str());
    else if (type == typeAsciiString) itemBytes = AsciiString::getEncodeSize(text.c_str());
    estimate += itemBytes;
    if (trackMatch) {
      if (!primer->tagIsRegistered(FrameworkExtendedTextLanguageCode)) estimate += kPrimerEntry;
      estimate += AsciiString::getEncodeSize(text.c_str());
    }
  } else if (isSignedKind(kind) || isUnsignedKind(kind)) {
    estimate += integerWidth(kind);
  } else {
    return warn(MediaCoreOpSubsystem::notImplemented, where, __LINE__);
  }
  if (itemBytes > kMaxItemBytes) {
    // Refused before the path is made: the sets it would add stay out of
    // the file, which is left as it was.
    AutoPtr<char> name = key.toString();
    char const* file = obj_.getPath(obj_.getMediaId(0));
    AutoPtr<char> shown = PathParser::masked(file ? file : "");
    FormatStr text("%s: user data '%s' is not changed: its value takes %lld bytes, and an item of MXF header "
                   "metadata holds at most %d",
                   shown.get(), name.get() ? name.get() : "", itemBytes, kMaxItemBytes);
    return warn(MediaCoreOpSubsystem::outOfRange, where, __LINE__, text.get());
  }
  if (!primer->tagIsRegistered(label_)) estimate += kPrimerEntry;
  {
    MxfPath existing = path_;
    if (existing.resolve())
      if (auto* last = dynamic_cast<MxfSmdNode*>(existing.getLastNode()))
        if (MxfSetValue const* old = last->getValue(label_)) estimate -= old->getEncodeSize();
  }
  if (label_ == activeFormatDesc || label_ == videoCompression) estimate -= 3;
  if (label_ == bPictureCount) estimate -= 2;

  if (!path_.instantiate(static_cast<int>(estimate))) {
    // Refused now, with the reason, rather than answered ok and lost at
    // the close.
    AutoPtr<char> name = key.toString();
    char const* file = obj_.getPath(obj_.getMediaId(0));
    AutoPtr<char> shown = PathParser::masked(file ? file : "");
    FormatStr text("%s: user data '%s' is not changed: %s", shown.get(), name.get() ? name.get() : "",
                   path_.whyNotInstantiated());
    return warn(MediaCoreOpSubsystem::unknownError, where, __LINE__, text.get());
  }
  auto* target = dynamic_cast<MxfSmdNode*>(path_.getLastNode());
  if (!target) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);

  Item item{*target, label_};
  if (isSignedKind(kind) || isUnsignedKind(kind)) {
    long long v = 0;
    if (!widen(*value, kind, v)) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    if (zeroRemoves_ && v == 0) {
      item.erase();
      return OpResult();
    }
    if (!putInteger(item, type, v)) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    return OpResult();
  }
  if (kind == UE::binaryValueKind && type != typeAsciiString) {
    auto const* bytes = static_cast<unsigned char const*>(value->getData());
    if (!target->setBinary(vxDmsBinaryValue, bytes, value->getDataSize()))
      return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
    return OpResult();
  }
  if (type != typeUtf16String && type != typeAsciiString)
    return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
  // A text too long for its item is refused, not cut.
  if (!item.putText(text.c_str(), type)) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
  if (trackMatch) {
    Item copy{*target, FrameworkExtendedTextLanguageCode};
    if (!copy.putText(text.c_str(), MxfDataInit::getType(FrameworkExtendedTextLanguageCode)))
      return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);
  }
  return OpResult();
}

// ---- removing ----

OpResult MxfDataHolder::remove(UserDataSet& set, UserDataKey const& key, MxfTrackDesc* track) {
  using namespace mxfdataholder_detail;
  char const* const where = "MxfDataHolder::remove";
  OpResult placed = setPath(set, key, track);
  if (!placed) return placed;
  if (!path_.resolve()) {
    if (set.getValue(key)) return warn(MediaCoreOpSubsystem::unknownError, where, __LINE__);
    return OpResult();
  }
  auto* target = dynamic_cast<MxfSmdNode*>(path_.getLastNode());
  if (!target) return OpResult();
  MxfPartPackNode* part = target->getThisPartition();
  if (!part) return warn(MediaCoreOpSubsystem::internalError, where, __LINE__);

  // A smaller header metadata leaves a gap that a filler must take, or
  // what follows must be free to move up.
  bool filler = false;
  for (MxfNode* c = part->getChild(); c && !filler; c = c->getSibling()) {
    if (c->isFiller()) filler = true;
    else if (!c->canBeMoved()) break;
  }
  if (!filler && !target->downstreamCanBeMoved() && !target->moveThisPartitionToFooter())
    return warn(MediaCoreOpSubsystem::unknownError, where, __LINE__);

  if (target->isNameValue()) {
    target->removeSelf();
    delete target;
    return OpResult();
  }
  if (label_ != keyUnknown) Item{*target, label_}.erase();
  return OpResult();
}

bool MxfDataHolder::getValue(UserDataSet& set, UserDataKey const& key, MxfTrackDesc* track) {
  OpResult placed = setPath(set, key, track);
  if (!placed) {
    placed.discard();
    return false;
  }
  return path_.resolve();
}
