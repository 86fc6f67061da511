// Stand-in for the AVC layer: only what the caption builder, the value
// operations and the coded-frame time code routines use of it (the latter
// find no valid access unit here). Replace with the real declarations when
// that layer lands.
#pragma once

#include <cstdint>

#include "captiondata.h"
#include "codecs/avcenums.h"
#include "foundation/simplesgl.h"
#include "mediatimecode.h"
#include "valueops.h"

// An access unit's caption data per coded picture (0 or 1).
class AvcEs {
public:
  enum CodedPicture : uint32_t { picture0 = 0, picture1 = 1 };

  virtual ~AvcEs() {}
  virtual bool HasCea708CcData(CodedPicture p) { return p <= picture1 && has_[p]; }
  // Owned by the AvcEs.
  virtual Cea708CcData* GetCea708CcData(CodedPicture p) { return p <= picture1 ? &cc_[p] : nullptr; }

  void Reset(bool) {}
  bool SetSgList(simpleSgl_s const*, unsigned, bool) { return true; }
  bool IsValidFrame() { return false; }
  bool GetTimecode(VxTcData&, CodedPicture) { return false; }
  bool SetTimecode(VxTcData const&) { return true; }
  bool WriteNalUnits(simpleSgl_s*, unsigned*, unsigned) { return false; }

  // Stand-in only: what a decoded SEI message would have filled.
  void setCea708CcData(CodedPicture p, Cea708CcData const& cc) {
    if (p > picture1) return;
    cc_[p] = cc;
    has_[p] = true;
  }

private:
  Cea708CcData cc_[2];
  bool has_[2] = {false, false};
};
