// Display names of the AVC indexing parser's enumerations. A value without
// a name is "?".
#pragma once

#include "codecs/avc/avcenums.h"

namespace AvcParse {

struct Names {
  static char const* get(Nal_unit_type v);
  static char const* get(Profile_idc v);
  static char const* get(Level_idc v);
  static char const* get(Chroma_format_idc v);
  static char const* get(Aspect_ratio_idc v);
  static char const* get(Video_format v);
  // "t" or "f".
  static char const* get(bool v);
};

}  // namespace AvcParse
