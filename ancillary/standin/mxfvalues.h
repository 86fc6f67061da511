// Stand-in for the part of the MXF value layer that the value operations
// use: the placeholder of unknown descriptive-metadata sets. The label ids
// (MxfTypes::KnownLabel) and the array header (S377m_ex::ArrayOf) are the
// real ones.
#pragma once

#include <cstdint>

#include "mxf/mxftypes.h"
#include "mxf/s377marray.h"
#include "valueops.h"

// Placeholder of an unrecognised descriptive-metadata set type; allocated
// with room for its label's text behind it (new (label) BadDmsType).
class BadDmsType : public TrailingStorage<BadDmsType> {
public:
  // Bytes needed to keep the label's text behind the object: the stand-in
  // keeps a fixed-size text.
  static unsigned stringStorageSize(MxfTypes::KnownLabel) { return 64; }
};
