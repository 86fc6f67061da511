// A map between media file types and file-name suffixes (without the dot),
// which a host may configure; the default media namer asks it for the
// suffix of a new media file's type.
#pragma once

#include "mediatypes.h"

class MediaSuffixMap {
public:
  virtual ~MediaSuffixMap() = default;
  // The file type a suffix names; 0 for none.
  virtual MediaFileType getType(char const* suffix) const = 0;
  // The suffix of a file type.
  virtual char const* getSuffix(MediaFileType type) const = 0;
  virtual void setSuffix(MediaFileType type, char const* suffix) = 0;
  // Back to the map's own defaults.
  virtual void reset() = 0;
};
