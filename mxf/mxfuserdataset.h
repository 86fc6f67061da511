// The user data of MXF movies and tracks. For now only the known keys of
// the precharge and picture counts, made while the library loads; the
// mapping between the user-data sets and the header metadata does not use
// them.
#pragma once

#include "userdata/userdatakey.h"

class MxfUserDataSet {
public:
  static KnownKey const s_prechargeKey;
  static KnownKey const s_pPictCountKey;
  static KnownKey const s_bPictCountKey;
};
