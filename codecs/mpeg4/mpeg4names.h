// Printable names of the MPEG-4 visual header values, and the debug
// variable that switches the header trace on.
#pragma once

#include "codecs/mpeg4/mpeg4parse.h"
#include "foundation/debugger.h"

namespace Mpeg4Parse {

// Each type's names are a constant table wrapped in an EnumMap on first use
// (guarded, so concurrent first calls are safe). Values without a row give
// "?"; the texts are static.
class Names {
public:
  static char const* get(bool v);
  static char const* get(Mp4VopCodingType v);
  static char const* get(Mpeg4ChromaFormat v);
  static char const* get(Mpeg4VideoObjectLayerShape v);
  static char const* get(Mpeg4AspectRatioInfo v);
  static char const* get(Mpeg4VideoObjectType v);
  static char const* get(Mpeg4VideoFormat v);
  static char const* get(Mpeg4VisualObjectType v);
  static char const* get(Mp4ProfileId v);

  Names() = delete;
};

}  // namespace Mpeg4Parse

// Any non-zero value traces every decoded header with infoMsg.
extern DebuggerOn mpeg4HdrFields;
