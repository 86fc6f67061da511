// The suffix map of the public API: which file-name suffix a new media file
// of each type gets, with overrides that may only choose among the names
// that already denote the type, and the conversion between the public and
// the internal file-type numbering.
#pragma once

#include <memory>
#include <vector>

#include "foundation/autoptr.h"
#include "media/mediasuffixmap.h"
#include "media/playertypes.h"

class ZiRozidSuffixMap : public MediaSuffixMap {
public:
  ZiRozidSuffixMap();
  ~ZiRozidSuffixMap() override;
  ZiRozidSuffixMap(ZiRozidSuffixMap const&) = delete;
  ZiRozidSuffixMap& operator=(ZiRozidSuffixMap const&) = delete;

  // The first type whose override is exactly suffix, else the type the
  // text after its last '.' names.
  MediaFileType getType(char const* suffix) const override;
  // The override of the type, else its first name, else "?"; never null.
  char const* getSuffix(MediaFileType type) const override;
  // Takes a suffix only when it denotes type by default; the base's form
  // answers nothing, trySetSuffix whether the suffix was taken.
  void setSuffix(MediaFileType type, char const* suffix) override { trySetSuffix(type, suffix); }
  bool trySetSuffix(MediaFileType type, char const* suffix);
  void reset() override;
  // The wide forms go through UTF-8; a text that does not convert gives 0
  // or false.
  virtual MediaFileType getType(wchar_t const* suffix) const;
  virtual bool setSuffix(MediaFileType type, wchar_t const* suffix);

  char const* getOutputSuffix(ZiRozidFileType t) const { return getSuffix(convert(t)); }
  bool setOutputSuffix(ZiRozidFileType t, char const* suffix) { return trySetSuffix(convert(t), suffix); }
  // The suffix in wide characters, in a slot of this map that stays valid
  // until the next call for the same type on this map.
  wchar_t const* getOutputSuffixW(ZiRozidFileType t) const;

  // Public to internal and back; values without a counterpart give 0.
  static ZiRozidFileType convert(MediaFileType t);
  static MediaFileType convert(ZiRozidFileType t);
  // The public type a path's suffix denotes by default (no overrides).
  static ZiRozidFileType getOutputType(char const* path);

private:
  std::vector<AutoPtr<char>> overrides_;
  // One slot of wide characters per internal type, made on first use.
  mutable std::vector<std::unique_ptr<wchar_t[]>> wide_;
};
