/*
 * Maps media file types to file-name suffixes and back, and translates between public and internal
 * type numbers. Overrides sit in a vector indexed by internal type and are consulted before the
 * default names of MediaNames. The wide-character forms convert their text and then go through the
 * narrow ones, so both share the same overrides.
 */
#include "api/zirozidsuffixmap.h"

#include <cstring>

#include "foundation/textutil.h"
#include "mediatypes.h"
#include "vxwidechar.h"

namespace {

// The internal type of each public one, by public value.
constexpr MediaFileType kInternalOfPublic[] = {
    fileTypeUnknown, fileTypeDv,    fileTypeMov,   fileTypeMxf,   fileTypeTs,    fileTypeMps,   fileTypeMp4,
    fileTypeM2v,     fileTypeMpa,   fileTypeMp2,   fileTypeMp3,   fileTypeHdcam, fileType601,   fileTypeDnxhd,
    fileTypeAiff,    fileTypeWav,   fileTypeAc3,   fileTypeVbi,   fileTypeData,  fileTypeAes,   fileTypeNull,
    fileTypeProres,  fileTypeAvc,   fileTypeMpg1,  fileTypeAac,   fileTypeGxf,   fileTypeJp2c,
};
constexpr unsigned kPublicCount = sizeof kInternalOfPublic / sizeof kInternalOfPublic[0];

// Texts of a suffix in UTF-8 and in wide characters.
constexpr unsigned kSuffixBytes = 256;
constexpr unsigned kWideSlotChars = 256;

}  // namespace

ZiRozidSuffixMap::ZiRozidSuffixMap() = default;

ZiRozidSuffixMap::~ZiRozidSuffixMap() = default;

ZiRozidFileType ZiRozidSuffixMap::convert(MediaFileType t) {
  if (t == fileTypeUnknown) return static_cast<ZiRozidFileType>(0);
  // Searches the table backwards, so its order fixes the public numbering: fileTypeMov stands at
  // index 2 and gives 2. An internal type not listed gives 0.
  for (unsigned p = 1; p < kPublicCount; ++p)
    if (kInternalOfPublic[p] == t) return static_cast<ZiRozidFileType>(p);
  return static_cast<ZiRozidFileType>(0);
}

MediaFileType ZiRozidSuffixMap::convert(ZiRozidFileType t) {
  // The unsigned cast turns a negative value into a large one, so the single bound check below
  // covers both ends of the table.
  uint32_t const v = static_cast<uint32_t>(t);
  return v < kPublicCount ? kInternalOfPublic[v] : fileTypeUnknown;
}

ZiRozidFileType ZiRozidSuffixMap::getOutputType(char const* path) {
  return convert(MediaNames::getFileType(path));
}

MediaFileType ZiRozidSuffixMap::getType(char const* suffix) const {
  if (!suffix) return fileTypeUnknown;
  // Slots without an override are null and must be skipped. The comparison is case-sensitive, and
  // the lowest type wins if two overrides match.
  for (size_t t = 0; t < overrides_.size(); ++t)
    if (overrides_[t].get() && std::strcmp(overrides_[t].get(), suffix) == 0) return static_cast<MediaFileType>(t);
  return MediaNames::getFileType(suffix);
}

char const* ZiRozidSuffixMap::getSuffix(MediaFileType type) const {
  if (type < overrides_.size() && overrides_[type].get()) return overrides_[type].get();
  char const* name = MediaNames::get(type);
  return name ? name : "?";
}

bool ZiRozidSuffixMap::trySetSuffix(MediaFileType type, char const* suffix) {
  if (!suffix || MediaNames::getFileType(suffix) != type) return false;
  // Grows the vector just far enough: type 5 on an empty map makes six slots, the first five null.
  // A refused suffix returns earlier and leaves the previous override in place.
  if (overrides_.size() <= type) overrides_.resize(static_cast<size_t>(type) + 1);
  overrides_[type] = AutoPtr<char>(System::copy(suffix));
  return true;
}

// The wide slots can stay, because getOutputSuffixW refills its slot on every call.
void ZiRozidSuffixMap::reset() { overrides_.clear(); }

MediaFileType ZiRozidSuffixMap::getType(wchar_t const* suffix) const {
  char narrow[kSuffixBytes];
  // Length -1 converts the terminator too, so the text and its terminator must fit in the 256
  // bytes; a longer suffix fails.
  if (!suffix || !WideCharToMultiByte(0, 0, suffix, -1, narrow, sizeof narrow, nullptr, nullptr))
    return fileTypeUnknown;
  return getType(narrow);
}

bool ZiRozidSuffixMap::setSuffix(MediaFileType type, wchar_t const* suffix) {
  char narrow[kSuffixBytes];
  if (!suffix || !WideCharToMultiByte(0, 0, suffix, -1, narrow, sizeof narrow, nullptr, nullptr)) return false;
  return trySetSuffix(type, narrow);
}

wchar_t const* ZiRozidSuffixMap::getOutputSuffixW(ZiRozidFileType t) const {
  MediaFileType const type = convert(t);
  // Resizing moves only the owning pointers, so arrays already handed out for other types keep
  // their addresses.
  if (wide_.size() <= type) wide_.resize(static_cast<size_t>(type) + 1);
  std::unique_ptr<wchar_t[]>& slot = wide_[type];
  if (!slot) slot.reset(new wchar_t[kWideSlotChars]);
  if (!MultiByteToWideChar(0, 0, getSuffix(type), -1, slot.get(),
                           static_cast<int>(kWideSlotChars * sizeof(wchar_t))))
    slot[0] = L'\0';
  return slot.get();
}
