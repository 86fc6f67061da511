// Stand-in for the AVC access-unit editor: only what the caption builder
// uses of it. Replace with the real declarations when that layer lands. The
// AVC syntax-element enumerations are the real ones (codecs/avcenums.h).
#pragma once

#include <cstdint>

#include "captiondata.h"
#include "codecs/avcenums.h"

// An access unit's caption data per coded picture (0 or 1).
class AvcEs {
public:
  enum CodedPicture : uint32_t { picture0 = 0, picture1 = 1 };

  virtual ~AvcEs() {}
  virtual bool HasCea708CcData(CodedPicture p) { return p <= picture1 && has_[p]; }
  // Owned by the AvcEs.
  virtual Cea708CcData* GetCea708CcData(CodedPicture p) { return p <= picture1 ? &cc_[p] : nullptr; }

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
