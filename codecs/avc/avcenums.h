// The enumerations of AVC syntax elements (ISO/IEC 14496-10), shared by the
// indexing parser (namespace AvcParse) and the access-unit editor (global
// scope). All are 32-bit; the value 0xFFFFFFFF (-1) marks a field not read
// where the element's default says so.
#pragma once

#include <cstdint>

#include "codecs/common/valueops.h"

enum Profile_idc : uint32_t {
  profileBaseline = 66,
  profileMain = 77,
  profileExtended = 88,
  profileHigh = 100,
  profileHigh10 = 110,
  profileHigh422 = 122,
  profileHigh444 = 144,
  profileNone = 0xFFFFFFFFu,
};

enum Chroma_format_idc : uint32_t {
  chromaMonochrome = 0,
  chroma420Idc = 1,
  chroma422Idc = 2,
  chroma444Idc = 3,
};

// Table E-1; 1 to 16 name a sample aspect ratio, 255 carries its own.
enum Aspect_ratio_idc : uint32_t {
  aspectRatioUnspecified = 0,
  aspectRatioSquare = 1,
  aspectRatio4_3 = 14,
  aspectRatioExtendedSar = 255,
};

enum Video_format : uint32_t {
  videoFormatComponent = 0,
  videoFormatPal = 1,
  videoFormatNtsc = 2,
  videoFormatSecam = 3,
  videoFormatMac = 4,
  videoFormatUnspecified = 5,
  videoFormatNone = 0xFFFFFFFFu,
};

namespace AvcParse {

using ::Aspect_ratio_idc;
using ::Chroma_format_idc;
using ::Profile_idc;
using ::Video_format;

// The level number times 100; level 1b is 111 (see Seq_parameter_set_rbsp::avcLevel).
enum Level_idc : uint32_t {
  level1 = 100,
  level1b = 111,
  level11 = 110,
  level12 = 120,
  level13 = 130,
  level2 = 200,
  level21 = 210,
  level22 = 220,
  level3 = 300,
  level31 = 310,
  level32 = 320,
  level4 = 400,
  level41 = 410,
  level42 = 420,
  level5 = 500,
  level51 = 510,
};

enum Nal_unit_type : uint32_t {
  nalUnspecified = 0,
  nalSlice = 1,
  nalSliceDataA = 2,
  nalSliceDataB = 3,
  nalSliceDataC = 4,
  nalSliceIdr = 5,
  nalSei = 6,
  nalSps = 7,
  nalPps = 8,
  nalAud = 9,
  nalEndOfSeq = 10,
  nalEndOfStream = 11,
  nalFiller = 12,
  nalSpsExtension = 13,
  nalSliceAux = 19,
  nalNone = 0xFFFFFFFFu,
};

// One value holder for both scopes (valueops.h).
template <class T, T D = T()> using ElemValue = ::ElemValue<T, D>;

}  // namespace AvcParse
