// Stand-in for the AVC layer: only what the caption builder, the value
// operations and the coded-frame time code routines use of it (the latter
// find no valid access unit here). Replace with the real declarations when
// that layer lands.
#pragma once

#include <cstdint>

#include "captiondata.h"
#include "foundation/simplesgl.h"
#include "mediatimecode.h"
#include "valueops.h"

// Syntax-element enumerations of the AVC parser (the values used here only).
enum Aspect_ratio_idc : uint32_t { aspectRatioUnspecified = 0, aspectRatioExtendedSar = 255 };
enum Video_format : uint32_t { videoFormatComponent = 0, videoFormatUnspecified = 5 };
enum Profile_idc : uint32_t { profileBaseline = 66, profileMain = 77, profileHigh = 100, profileHigh422 = 122 };
enum Chroma_format_idc : uint32_t { chromaMonochrome = 0, chroma420Idc = 1, chroma422Idc = 2, chroma444Idc = 3 };

class AvcParse {
public:
  typedef ::Aspect_ratio_idc Aspect_ratio_idc;
  typedef ::Video_format Video_format;
  typedef ::Profile_idc Profile_idc;
  typedef ::Chroma_format_idc Chroma_format_idc;
  template <class T, T D = T()> using ElemValue = ::ElemValue<T, D>;
};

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
