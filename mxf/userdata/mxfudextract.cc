// The extractors: each reads one header-metadata set and stores the known
// values it finds in the set with the plain store (the metadata already
// holds them, so nothing is written back). Missing items give false and
// store nothing; a refused store is ignored.
#include "mxf/userdata/mxfudextract.h"

#include <cstdint>

#include "foundation/messages.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/sets/smpte377set.h"
#include "mxf/values/mxfvalues.h"

namespace mxfudextract_detail {

typedef UserDataEnum U;
typedef MxfTypes M;

// klvDebug bit "dm": every value taken from descriptive metadata is shown.
constexpr unsigned kDmBit = 15;

// A DNxHD coding label's octet 13 and the compression ID it stands for.
struct DnxhdId {
  unsigned octet;
  unsigned id;
};
DnxhdId const kDnxhdIds[] = {
    {0x01, 1235}, {0x03, 1237}, {0x04, 1238}, {0x07, 1241}, {0x08, 1242},
    {0x09, 1243}, {0x10, 1250}, {0x11, 1251}, {0x12, 1252}, {0x13, 1253},
};

unsigned dnxhdIdOf(unsigned octet) {
  for (DnxhdId const& d : kDnxhdIds)
    if (d.octet == octet) return d.id;
  return 0;
}

UserDataValue* int32Value(U::KeyKind kind, int v) {
  return new ElemUdv<int>(static_cast<UserDataKey*>(new KnownKey(kind)), v);
}

UserDataValue* uint32Value(U::KeyKind kind, unsigned v) { return new ElemUdv<unsigned>(kind, v); }

void showValue(UserDataValue const& v) {
  if (!klvDebug.on(kDmBit)) return;
  AutoPtr<char> text = v.toString();
  debugMsg("  %s\n", text.get() ? text.get() : "");
}

// The text of a string item, null when the set has none.
char const* textOf(MxfSmdNode const& set, M::KnownLabel label) {
  M::BaseString const* s = set.getString(label);
  return s ? s->getString8() : nullptr;
}

}  // namespace mxfudextract_detail

namespace mxfudextract {

bool extractVbiMask(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  if (!set.hasTag(M::vxVbiMask)) return false;
  unsigned const mask = set.getUint32(M::vxVbiMask);
  if (mask != 0) ud.store(AutoPtr<UserDataValue>(uint32Value(U::vbiMaskKeyKind, mask)));
  return true;
}

bool extractDNxHDValues(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  if (!set.hasTag(M::depth)) return false;
  M::ULPair const* coding = set.getUL(M::videoCompression);
  unsigned const id = coding ? dnxhdIdOf(coding->octet(13)) : 0;
  ud.store(AutoPtr<UserDataValue>(uint32Value(U::dnxhdCompressionIDKeyKind, id)));
  return true;
}

bool extractFirstFrame(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  if (!set.hasTag(M::indexStart)) return false;
  // The low 32 bits, read as a signed number.
  auto const low = static_cast<uint32_t>(static_cast<unsigned long long>(set.getInt64(M::indexStart)));
  AutoPtr<UserDataValue> v(int32Value(U::firstFrameKeyKind, static_cast<int32_t>(low)));
  showValue(*v);
  ud.store(v);
  return true;
}

bool extractClipProperties(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  char const* text = textOf(set, M::vxClipProps);
  if (!text) return false;
  AutoPtr<UserDataValue> v(new UserDataString(U::clipPropsKeyKind, text));
  showValue(*v);
  ud.store(v);
  return true;
}

bool extractSoftwareVersion(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  char const* text = textOf(set, M::ApplicationVersionString_UTF16);
  if (!text) return false;
  ud.store(AutoPtr<UserDataValue>(new UserDataString(U::swVersionKeyKind, text)));
  return true;
}

bool extractMaterialPkgUmid(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  M::UmidPair const* umid = set.getUmid(0x4401u);
  if (!umid) return false;
  GenericUmid const id = umid->getId();
  AutoPtr<UserDataValue> v(new UserDataString(U::umidKeyKind, id.getStringValue()));
  showValue(*v);
  ud.store(v);
  return true;
}

bool extractMpegValues(MxfUserDataSet const& ud, MxfSmdNode const& set) {
  using namespace mxfudextract_detail;
  bool found = false;
  unsigned b = 0;
  if (set.hasTag(M::bPictureCount)) {
    b = set.getUint16(M::bPictureCount);
    if (b > 0) ud.store(AutoPtr<UserDataValue>(int32Value(U::bPictCountKeyKind, static_cast<int>(b))));
    found = true;
  }
  if (set.hasTag(M::maxGOP)) {
    unsigned const g = set.getUint16(M::maxGOP);
    if (g > 1) {
      // The P pictures of a GOP of g pictures with b B pictures after each
      // anchor: besides its I picture a GOP holds p runs of one P and b B
      // pictures, and an open GOP b more B pictures before the next I; a
      // first GOP cut short (a writer's count of a file's opening group)
      // lacks that last run. (g - 1) / (b + 1) counts p in both.
      unsigned const p = (g - 1) / (b + 1);
      if (p > 0) ud.store(AutoPtr<UserDataValue>(int32Value(U::pPictCountKeyKind, static_cast<int>(p))));
      found = true;
    }
  }
  // A decoding delay of 0xFF says the delay is not known: it is no delay of
  // 255 pictures.
  if (set.hasTag(M::avcDecodingDelay) && set.getUint8(M::avcDecodingDelay) != 0xFF)
    ud.store(AutoPtr<UserDataValue>(int32Value(U::decodeDelayKeyKind, set.getUint8(M::avcDecodingDelay))));
  M::ULPair const* label = set.getUL(M::videoCompression);
  if (label && label->getId() != M::keyUnknown) {
    MxfMpegEsCoding const coding(label);
    unsigned value;
    if (coding.isAvc()) {
      int const idc = MxfMpegEsCoding::toAvcProfile(coding.getAvcProfile());
      value = idc < 0 ? 0xFFFFFFFFu : static_cast<unsigned>(idc);
    } else if (coding.isMpeg2()) {
      value = MxfMpegEsCoding::toMpegLevelAndProfile(coding.getLevelAndProfile());
    } else {
      value = 0xFFFFFFFFu;
    }
    ud.store(AutoPtr<UserDataValue>(uint32Value(U::levelAndProfileKeyKind, value)));
    found = true;
  }
  return found;
}

}  // namespace mxfudextract
