// Filling a movie's or a track's user data from the header metadata: one
// depth-first walk over the sets, a rule per kind of set. Structural sets
// give known keys through the extractors, descriptive-metadata sets give
// string keys named by the path of set names down to the item, the
// library's own Name-value sets give free name/value pairs, and DM segments
// decide whether descriptive metadata belongs to the movie or to a track.
//
// The walk trusts nothing of the file's reference graph: sets that name
// each other in a loop, or one set named many times over, are each walked
// once, and the walk keeps its own stack rather than the thread's.
#include "mxf/userdata/mxfdmwalk.h"

#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/locks.h"
#include "foundation/messages.h"
#include "mediatypes.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/values/mxfplainvals.h"
#include "mxf/values/mxfsetvals.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377dms.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxf/userdata/mxfudanswers.h"
#include "mxf/userdata/mxfudextract.h"

namespace mxfdmwalk_detail {

typedef UserDataEnum U;
typedef MxfTypes M;

// klvDebug bit "dm".
constexpr unsigned kDmBit = 15;
// The DM kind of the library's general framework and of a DMS-1
// production framework (key octets 12 to 15).
constexpr unsigned kGeneralFramework = 0x01010100u;
constexpr unsigned kProductionFramework = 0x01010100u;
// More sets above one set than any real header holds: the upward walk of a
// key path gives up there.
constexpr unsigned kMaxChain = 4096;

char const kTrackMatchKey[] = "zqt_trackmatch";

bool dmOn() { return klvDebug.on(kDmBit); }

void showValue(UserDataValue const& v) {
  if (!dmOn()) return;
  AutoPtr<char> text = v.toString();
  debugMsg("  %s\n", text.get() ? text.get() : "");
}

// How the generic rule treats an item type: a value of that kind, or
// nothing (skipped before or after the key is made; the result is the
// same, no key without a value).
enum class Take { none, boolean, u8, i8, u16, i16, i32, u32, i64, u64, text, bytes };

Take takeOf(M::TypeId t) {
  switch (t) {
    case M::typeBool: return Take::boolean;
    case M::typeUint8: return Take::u8;
    case M::typeInt8: return Take::i8;
    case M::typeUint16: return Take::u16;
    case M::typeInt16: return Take::i16;
    case M::typeInt32: return Take::i32;
    case M::typeUint32:
    case M::typeUint32Hex: return Take::u32;
    case M::typeInt64: return Take::i64;
    case M::typeUint64: return Take::u64;
    case M::typeUtf16String:
    case M::typeAsciiString: return Take::text;
    case M::typeBinaryString: return Take::bytes;
    default: return Take::none;
  }
}

bool isText(MxfSetValue const& v) { return MxfLocalSet::getString(&v) != nullptr; }

MxfUnknownSetVal const* rawOf(MxfSetValue const& v) { return dynamic_cast<MxfUnknownSetVal const*>(&v); }

// A value of the item under key (taken over); null, with the key
// destroyed, when the item gives none. Bytes only when allowBytes.
UserDataValue* makeValue(MxfSetValue const& item, UserDataKey* key, bool allowBytes) {
  switch (takeOf(item.getType())) {
    case Take::boolean: return new ElemUdv<bool>(key, item.getBool());
    case Take::u8: return new ElemUdv<unsigned char>(key, item.getUint8());
    case Take::i8: return new ElemUdv<signed char>(key, item.getInt8());
    case Take::u16: return new ElemUdv<unsigned short>(key, item.getUint16());
    case Take::i16: return new ElemUdv<short>(key, item.getInt16());
    case Take::i32: return new ElemUdv<int>(key, item.getInt32());
    case Take::u32: return new ElemUdv<unsigned>(key, item.getUint32());
    case Take::i64: return new ElemUdv<long long>(key, item.getInt64());
    case Take::u64: return new ElemUdv<unsigned long long>(key, item.getUint64());
    case Take::text:
      if (isText(item)) return new UserDataString(key, item.getString8());
      break;
    case Take::bytes:
      if (allowBytes)
        if (MxfUnknownSetVal const* raw = rawOf(item)) return new UserDataBinary(key, raw->getData(), raw->getDataSize());
      break;
    case Take::none: break;
  }
  delete key;
  return nullptr;
}

// The item types the generic rule passes over before making a key.
bool skippedEarly(M::TypeId t) {
  switch (t) {
    case M::typeUint32Array: case M::typeUint8Array: case M::typeTimestamp: case M::typeUuid: case M::typeUmid:
    case M::typeVersion: case M::typeProdVersion: case M::typeUL: case M::typeULBatch: case M::typeWeakRef:
    case M::typeStrongRef: case M::typeStrongRefs: case M::typeLanguageCode: case M::typeRational:
    case M::typeSignalStd: case M::typeFrameLayout: case M::typeVidLineMap: case M::typeChromaSite:
    case M::typeDeltaArray: case M::typeIndexArray: case M::typeMpegContent: case M::typeAvcContent:
    case M::typeAvcSpsArray: case M::typeAvcPpsArray: case M::typePeakEnvelope:
      return true;
    default: return false;
  }
}

// The value items of a Name-value set, in the order of the pair rule.
bool isPairValueItem(M::KnownLabel id) {
  switch (id) {
    case M::TermValue_UTF16: case M::vxDmsBinaryValue: case M::vxDmsBoolValue: case M::vxDmsUint8Value:
    case M::vxDmsInt8Value: case M::vxDmsUint16Value: case M::vxDmsInt16Value: case M::vxDmsUint32Value:
    case M::vxDmsInt32Value: case M::vxDmsUint64Value: case M::vxDmsInt64Value:
      return true;
    default: return false;
  }
}

// The key text of a path and a last element (an empty path renders as
// ".", which is no part of a key).
std::string keyText(PathParser const& path, char const* last) {
  std::string text = path.getNumElem() ? path.getPath(false) : "";
  if (!text.empty()) text += "/";
  return text + (last ? last : "");
}

bool isGeneralFramework(MxfNode const& n) { return n.getId() == M::vxDmsSet && n.getDmsType() == kGeneralFramework; }

// The track IDs a DM segment lists (none without the item).
unsigned trackIdCount(MxfSmdNode& seg) {
  auto* ids = seg.getUint32Ary(0x6102u);
  return ids ? ids->size() : 0;
}

bool listsTrack(MxfSmdNode& seg, long long trackId) {
  if (trackId < 0) return false;
  if (auto* s = dynamic_cast<MxfDmSegmentNode*>(&seg)) return s->hasTrackId(static_cast<unsigned>(trackId));
  return false;
}

// Whether the DM below a segment is the target's: for the movie only a
// segment without track list, for a track one that matches its material
// or its file package track.
bool segmentServes(MxfDmSegmentNode& seg, MxfTrackDesc* track, char const*& why) {
  if (!track) {
    why = ": dm is track-specific";
    return !seg.hasTrackIds();
  }
  why = ": does not match track";
  MxfTimeTrackNode* mat = track->getMatPkgTrk();
  MxfTimeTrackNode* src = track->getSrcPkgTrk();
  return (mat && seg.matchesTrack(mat)) || (src && seg.matchesTrack(src));
}

}  // namespace mxfdmwalk_detail

// ---- the walk ----

bool mxfudanswers::extractTreeDm(MxfUserDataSet const& ud, MxfMediaObj const& obj, MxfTrackDesc* track) {
  VexmarPosix::ScopeLock<MxfMediaObj::Lock> hold(obj.getLok());
  OpResult r;
  MxfRootNode* root = obj.getRootLocked(r);
  r.discard();
  if (!root) return false;
  return mxfdmwalk::extractTreeDmLokd(ud, obj, root->getSmdPartition(), track);
}

namespace mxfdmwalk {

bool extractTreeDmLokd(MxfUserDataSet const& ud, MxfMediaObj const& obj, MxfNode* node, MxfTrackDesc* track) {
  using namespace mxfdmwalk_detail;
  if (!node) return false;
  struct Frame {
    MxfNode* node;
    unsigned next;
    std::string dbg;
  };
  bool const dm = dmOn();
  std::string head;
  if (dm) head = track ? "extractDm(track" + std::to_string(track->indexOf()) + "," : std::string("extractDm(global,");
  std::unordered_set<MxfNode*> walked{node};
  std::vector<Frame> stack;
  stack.push_back(Frame{node, 0, head});
  bool found = false;
  while (!stack.empty()) {
    Frame& f = stack.back();
    MxfNode* child = f.node->getSmdChild(f.next++);
    if (!child) {
      stack.pop_back();
      continue;
    }
    bool use = true;
    char const* why = "";
    if (child->getId() == M::DMSegment)
      if (auto* seg = dynamic_cast<MxfDmSegmentNode*>(child)) use = segmentServes(*seg, track, why);
    if (dm) {
      AutoPtr<char> path = child->getAtomPath();
      f.dbg += path.get() ? path.get() : "";
      f.dbg += ")";
      if (!use) f.dbg += why;
      debugMsg("%s\n", f.dbg.c_str());
    }
    if (!use) continue;
    // A set reached a second time (a file whose sets name each other) is
    // not walked again.
    if (!walked.insert(child).second) continue;
    // A partition's fillers say they are sets without being of the class.
    if (auto* set = dynamic_cast<MxfSmdNode*>(child))
      if (extractNodeDmLokd(ud, obj, set, track)) found = true;
    stack.push_back(Frame{child, 0, head});
  }
  return found;
}

// ---- one set ----

bool extractNodeDmLokd(MxfUserDataSet const& ud, MxfMediaObj const&, MxfSmdNode* set, MxfTrackDesc* track) {
  using namespace mxfdmwalk_detail;
  if (!set) return false;
  bool found = false;
  M::KnownLabel const id = set->getId();

  // Rule 1: a Name-value set holds one pair.
  if (set->isNameValue()) {
    AutoPtr<UserDataKey> name;
    MxfSetValue const* valueItem = nullptr;
    for (unsigned i = 0; i < set->getSetSize(); ++i) {
      MxfSetValue const* v = set->getSetValue(i);
      if (!v) continue;
      M::KnownLabel const item = v->getId();
      if (item == M::TermName_UTF16 && !name.get()) {
        if (!isText(*v)) continue;
        PathParser path;
        if (!nodeToKey(set->getSmdParent(), true, track, path)) return found;
        name = AutoPtr<UserDataKey>(new StringKey(keyText(path, v->getString8()).c_str()));
      } else if (item == M::vxDmsBinaryName && !name.get()) {
        if (MxfUnknownSetVal const* raw = rawOf(*v))
          name = AutoPtr<UserDataKey>(new BinaryKey(raw->getData(), raw->getDataSize()));
      } else if (isPairValueItem(item) && !valueItem) {
        // The first usable value wins; an item whose kind does not fit
        // its type is passed over.
        M::TypeId const t = v->getType();
        Take const take = takeOf(t);
        if (take == Take::none) continue;
        if (take == Take::text && !isText(*v)) continue;
        if (take == Take::bytes && !rawOf(*v)) continue;
        valueItem = v;
      }
    }
    if (!name.get() || !valueItem) return found;
    AutoPtr<UserDataValue> value(makeValue(*valueItem, name.forget(), true));
    if (!value.get()) return found;
    showValue(*value);
    ud.store(value);
    return true;
  }

  switch (id) {
    case M::MaterialPackage:
      if (!track) {
        bool const ff = mxfudextract::extractFirstFrame(ud, *set);
        bool const umid = mxfudextract::extractMaterialPkgUmid(ud, *set);
        found = ff || umid;
      }
      return found;
    case M::GenericDataEssenceDescriptor:
    case M::VbiDataDescriptor:
    case M::AncPacketDataDescriptor: {
      MxfFileDescNode* desc = track ? track->getMxfDesc() : nullptr;
      if (desc && (desc->getEsContainer() == M::vbiDataMap || desc->getEsContainer() == M::ancPacketMap))
        found = mxfudextract::extractVbiMask(ud, *set);
      return found;
    }
    default: break;
  }

  if (set->isFileDescriptor()) {
    if (!track || track->getNumClips() == 0 || static_cast<MxfNode*>(track->getMxfDesc()) != set) return found;
    if (set->isPictureDescriptor()) {
      auto* pict = dynamic_cast<MxfPictDescNode*>(set);
      if (!pict) return found;
      MxfClipDesc const* clip = track->getMxfClip(0);
      if (clip && isMpeg(clip->getEncoding())) {
        found = mxfudextract::extractMpegValues(ud, *set);
        for (unsigned i = 0; i < pict->getSubDescCount(); ++i)
          if (MxfSmdNode* sub = pict->getSubDesc(i))
            if (mxfudextract::extractMpegValues(ud, *sub)) found = true;
      }
      unsigned const afd = pict->getActiveFormatDescriptor();
      if (afd != 255) {
        ud.store(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(U::afdKeyKind, afd)));
        found = true;
      }
      M::KnownLabel const coding = pict->getPictCoding();
      if (M::isDvcProPictCoding(coding)) {
        ud.store(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(U::dvcproKeyKind, 1u)));
        found = true;
      }
      if (M::isMpeg4PictCoding(coding)) {
        ud.store(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(U::avcNalUnitPrefixKeyKind, 0u)));
        found = true;
      }
      if (M::isDNxHDPictCoding(coding) && mxfudextract::extractDNxHDValues(ud, *set)) found = true;
    } else if (set->isSoundDescriptor()) {
      auto* sound = dynamic_cast<MxfSoundDescNode*>(set);
      if (!sound) return found;
      M::KnownLabel const coding = sound->getAudioCoding();
      char const* type = coding == M::kl1169 ? "AC-3" : coding == M::DolbyE ? "Dolby-E" : nullptr;
      if (type) {
        ud.store(AutoPtr<UserDataValue>(new UserDataString(U::compressedAudioTypeKeyKind, type)));
        ud.store(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(U::compressedAudioChannelCountKeyKind, sound->getChannelCount())));
        found = true;
      }
    }
    return found;
  }

  switch (id) {
    case M::EventTrack:
    case M::StaticTrack: return found;
    case M::Identification:
      if (!track) {
        bool const sw = mxfudextract::extractSoftwareVersion(ud, *set);
        bool const props = mxfudextract::extractClipProperties(ud, *set);
        found = sw || props;
      }
      return found;
    case M::TimeTrack:
      if (track) found = mxfudextract::extractFirstFrame(ud, *set);
      return found;
    default: break;
  }

  if (id == M::smpteDmsSet && set->getDmsType() == kProductionFramework) {
    M::BaseString const* lang = set->getString(M::PrimaryExtendedSpokenLanguageCode);
    if (!lang) return found;
    AutoPtr<UserDataValue> v(new UserDataString(kTrackMatchKey, lang->getString8()));
    showValue(*v);
    if (ud.store(v)) return true;
  }

  // The generic rule: every item of a DM set whose type carries a value.
  if (id != M::DMSegment && id != M::smpteDmsSet && id != M::vxDmsSet) return found;
  bool pathMade = false, pathOk = false;
  PathParser path;
  for (unsigned i = 0; i < set->getSetSize(); ++i) {
    MxfSetValue const* v = set->getSetValue(i);
    if (!v || skippedEarly(v->getType())) continue;
    if (!pathMade) {
      pathMade = true;
      pathOk = nodeToKey(set, false, track, path);
    }
    if (!pathOk) continue;
    AutoPtr<UserDataValue> value(makeValue(*v, new StringKey(keyText(path, M::getName(v->getId())).c_str()), false));
    if (!value.get()) continue;
    showValue(*value);
    if (ud.store(value)) found = true;
  }
  return found;
}

// ---- key paths ----

bool nodeToKey(MxfSmdNode* set, bool leaveOutLast, MxfTrackDesc* track, PathParser& path) {
  using namespace mxfdmwalk_detail;
  path = PathParser();
  long long trackId = -1;
  if (track)
    if (MxfTimeTrackNode* t = track->getMatPkgTrk()) trackId = t->getTrackId();
  bool matched = false;
  // Bottom-up; start is the index, counted from the bottom, of the topmost
  // general framework, whose sets below it make the path.
  std::vector<MxfSmdNode*> chain;
  size_t start = ~size_t(0);
  MxfNode* cur = set;
  while (cur && !cur->isPartition()) {
    auto* s = dynamic_cast<MxfSmdNode*>(cur);
    if (!s) break;
    if (chain.size() >= kMaxChain) return false;
    chain.push_back(s);
    M::KnownLabel const id = s->getId();
    if (id == M::MaterialPackage || id == M::SourcePackage) break;
    if (isGeneralFramework(*s)) start = chain.size() - 1;
    if (id == M::DMSegment && !matched) {
      if (!track && trackIdCount(*s) > 0) return false;
      if (track && listsTrack(*s, trackId)) matched = true;
    }
    MxfNode* up = cur->getSmdParent();
    if (up == cur) break;
    cur = up;
  }
  if (track && !matched) return false;
  // Top-down from just below the general framework (or from the top).
  size_t top = start == ~size_t(0) ? chain.size() : start;
  size_t const bottom = leaveOutLast ? 1 : 0;
  for (size_t i = top; i-- > bottom;) path.append(chain[i]->getNormalName());
  return true;
}

bool nodeToKey(MxfNode* node, bool leaveOutLast, MxfTrackDesc* track, PathParser& path) {
  if (auto* set = dynamic_cast<MxfSmdNode*>(node)) return nodeToKey(set, leaveOutLast, track, path);
  // Not a set: an empty chain, which serves the movie only.
  path = PathParser();
  return !track;
}

}  // namespace mxfdmwalk
