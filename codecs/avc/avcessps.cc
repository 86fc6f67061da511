// AvcEs: the frame's SPS and the picture attributes that follow from it
// (rate, structure, coded size, aspect ratio), the AVC-Intra attribute
// table, and the proxy SPS timing change.
#include "codecs/avc/avces.h"

#include "foundation/messages.h"

namespace avcessps_detail {

// Loads parameter sets and derives the picture attributes from them. loadRbsp turns a range of the
// stream into unescaped bytes for both the SPS and the SEI parser; ParseSpsRbsp decodes the SPS
// into spsCache and records where it lies. The attribute queries combine that SPS with the first
// picture timing entry, while AVC-Intra streams get fixed values from a table chosen by signal
// type. SetProxyFrameSpsData changes the cached SPS alone and marks it modified, which
// WriteNalUnits later acts on.
inline bool dbg(unsigned bit) { return AvcParseDebug.on(bit); }

// One row of the attribute table; stype is the key GetAvciPixAttrib searches by.
struct AvciPixAttrib {
  uint32_t stype;
  VxFrameRate rate;
  VxFrameStruct structure;
  unsigned height;
  unsigned width;
  unsigned vancDataSpace;
};

}  // namespace avcessps_detail

// The picture attributes of the AVC-Intra signal types; any other type has
// the zero row.
avcessps_detail::AvciPixAttrib const gAvciPixAttribs[] = {
    {1, vxFrmRate2997, vxFrameStructInterlace, 1080, 1440, 5760},
    {2, vxFrmRate25, vxFrameStructInterlace, 1080, 1440, 5760},
    {3, vxFrmRate2997, vxFrameStructProgressive, 1080, 1440, 5760},
    {4, vxFrmRate25, vxFrameStructProgressive, 1080, 1440, 5760},
    {8, vxFrmRate5994, vxFrameStructProgressive, 720, 960, 2880},
    {9, vxFrmRate50, vxFrameStructProgressive, 720, 960, 2880},
    {33, vxFrmRate2997, vxFrameStructInterlace, 1080, 1920, 5760},
    {34, vxFrmRate25, vxFrameStructInterlace, 1080, 1920, 5760},
    {35, vxFrmRate2997, vxFrameStructProgressive, 1080, 1920, 5760},
    {36, vxFrmRate25, vxFrameStructProgressive, 1080, 1920, 5760},
    {40, vxFrmRate5994, vxFrameStructProgressive, 720, 1280, 2880},
    {41, vxFrmRate50, vxFrameStructProgressive, 720, 1280, 2880},
};

namespace avcessps_detail {

// ISO/IEC 14496-10 Table E-1: the sample aspect ratios of aspect_ratio_idc
// 1 to 16.
struct Sar {
  unsigned width, height;
};
// Index 0 belongs to idc 1, so lookups subtract one: idc 14 reads entry 13, which is 4:3.
Sar const kTableE1[16] = {{1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
                          {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

// The rates a tick rate may be, first match wins, as numerator and
// denominator.
struct RateCandidate {
  unsigned num, den;
  VxFrameRate rate;
};
// The entries lie further apart than the tolerance in RateOfTiming. In its 16-bit fixed point
// 30000/1001 is 1964115 and 30 is 1966080, a distance of 1965 against a tolerance of 65.
RateCandidate const kRates[] = {
    {30000, 1001, vxFrmRate2997}, {25, 1, vxFrmRate25},         {50, 1, vxFrmRate50},
    {60000, 1001, vxFrmRate5994}, {60, 1, vxFrmRate60},         {30, 1, vxFrmRate30},
    {24, 1, vxFrmRate24},         {24000, 1001, vxFrmRate23976},
};

}  // namespace avcessps_detail

// ---- SPS parse -------------------------------------------------------------------

bool AvcEs::loadRbsp(unsigned offset, unsigned length, char const* what) {
  // Works in two stages: the raw bytes go into nalDecoder, then the copy without emulation
  // prevention bytes goes into rbspDecoder, replacing what both held. A null what keeps failures
  // silent.
  nalDecoder.reset();
  // The sum is formed in 64 bits, so a large offset plus length cannot wrap round and pass as a
  // range inside the stream.
  if (length > nalDecoder.spaceAvailable() || 0ull + offset + length > GetNumBytes() ||
      !ReadBlockAtOffset(offset, nalDecoder.ptrBegin(), length) || !nalDecoder.addOccupied(length)) {
    if (what) errorMsg("AvcEs::%s unable to read block at %u:%u\n", what, offset, length);
    return false;
  }
  rbspDecoder.reset();
  unsigned room = static_cast<unsigned>(rbspDecoder.spaceAvailable());
  // Passed in as the room available and returned as the number of bytes written.
  unsigned n = room;
  // Removal can only shorten the data, but with nothing to remove the output is as long as the
  // input, so room for the full length is required up front.
  if (room < length || !NalUnitEncoder::RemoveEmulationPreventionBytes(nalDecoder.ptrBegin(), length,
                                                                       rbspDecoder.ptrBegin(), &n) ||
      !rbspDecoder.addOccupied(n)) {
    if (what) errorMsg("AvcEs::%s unable to remove emulation prevention bytes\n", what);
    return false;
  }
  return true;
}

bool AvcEs::ParseSpsRbsp(unsigned offset, unsigned length) {
  using avcessps_detail::dbg;
  // Cleared before loading, so that a failure leaves no SPS of an earlier frame behind that would
  // look valid.
  spsCache.Reset();
  if (!loadRbsp(offset, length, nullptr)) return false;
  if (dbg(DbgGeneral)) {
    debugMsg("Preparing to parse SPS RBSP Length=%u\n", static_cast<unsigned>(rbspDecoder.nOccupied()));
    if (dbg(DbgBufferContents)) {
      debugMsg("Raw RBSP Stream:\n");
      dumpRbspDecoder();
    }
  }
  if (!ParseSps(rbspDecoder)) return false;
  // Recorded only after a successful decode. replaceSps cuts this very range, in terms of the
  // escaped stream, when a changed SPS is written.
  spsCache.length = length;
  spsCache.offset = offset;
  return true;
}

bool AvcEs::ParseSps(BitDecoder& r) { return spsCache.sps.decode(r); }

bool AvcEs::HasSPS() {
  if (spsCache.sps.isValid()) return true;
  // If the frame was already parsed and the SPS is still not valid, there is nothing more to find.
  if (!needsParse || !checkParserMode(ModeDecode)) return false;
  // The search moves the stream position, so it is saved here and restored before the result is
  // looked at.
  pushPosition();
  bool found = Seek(0, 0, true);
  // The NAL search keeps its own position besides the stream's; both go back to the start so that
  // the whole frame is searched.
  nextNalOffset = 0;
  found = found && FindNalUnit(NalSeqParamSet, nullptr);
  popPosition();
  // Finding the unit is not enough: the full parse fills the cache, and the SPS has to decode as
  // valid.
  return found && ParseFrame() && spsCache.sps.isValid();
}

bool AvcEs::SetProxyFrameSpsData(unsigned timeScale, unsigned numUnitsInTick, unsigned sarWidth,
                                 unsigned sarHeight) {
  if (!checkParserMode(ModeEncode) || bitstreamFormat == FormatAvcIntra) return false;
  SpsMessage& sps = spsCache.sps;
  if (!sps.isValid()) {
    errorMsg("AvcEs::SetProxyFrameSpsData SPS data is not valid\n");
    return false;
  }
  // The timing and aspect ratio fields belong to the VUI, which is part of an SPS only when this
  // flag is set.
  sps.vui_parameters_present_flag = DataElem<1, bool, false>(true);
  sps.vui.Set_TimingInfo(numUnitsInTick, timeScale, true);
  // The ratio is stated explicitly through the extended idc instead of a Table E-1 index; of each
  // number the low 16 bits are kept.
  sps.vui.Set_AspectRatioInfo(aspectRatioExtendedSar, static_cast<unsigned short>(sarWidth & 0xFFFF),
                              static_cast<unsigned short>(sarHeight & 0xFFFF));
  spsCache.modified = true;
  return true;
}

// ---- Attributes ------------------------------------------------------------------

VxFrameRate AvcEs::RateOfTiming(unsigned timeScale, unsigned numUnitsInTick) {
  // 16 fractional bits, every division truncating; a thousandth (65/65536)
  // either way matches.
  unsigned long long n = numUnitsInTick ? numUnitsInTick : 1;
  // 60000 over 1001 gives 3928231, which equals the 59.94 candidate, whereas 30000 over 1000 gives
  // 1966080 and misses 29.97 by 1965 before it matches 30.
  unsigned long long r = (static_cast<unsigned long long>(timeScale) << 16) / n;
  unsigned long long const tolerance = (1ull << 16) / 1000;
  for (auto const& c : avcessps_detail::kRates) {
    unsigned long long candidate = (static_cast<unsigned long long>(c.num) << 16) / c.den;
    unsigned long long diff = r > candidate ? r - candidate : candidate - r;
    if (diff <= tolerance) return c.rate;
  }
  return vxFrmRateInvalid;
}

bool AvcEs::GetPixAttrib(VxFrameRate* rate, VxFrameStruct* structure, unsigned* height, unsigned* width,
                         unsigned* vancDataSpace, unsigned* pictureCount, unsigned* secondPicture) {
  // Each output pointer may be null, and a condition tied to one output is tested only if that
  // output is asked for. A false result may leave some outputs already written.
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) return false;
  // This branch needs neither a parsed frame nor an SPS; the signal type found during detection is
  // enough.
  if (bitstreamFormat == FormatAvcIntra) {
    if (pictureCount) *pictureCount = 1;
    if (secondPicture) *secondPicture = 0;
    return GetAvciPixAttrib(rate, structure, height, width, vancDataSpace);
  }
  if (!readyForQuery()) return false;
  if (vancDataSpace) *vancDataSpace = 0;
  if (pictureCount) *pictureCount = secondPictureOffset ? 2 : 1;
  if (secondPicture) *secondPicture = secondPictureOffset;
  SpsMessage const& sps = spsCache.sps;
  if (!sps.isValid()) return false;
  if (rate) {
    Vui_parameters const& vui = sps.vui;
    // Without timing data in the VUI, or without a fixed frame rate, no single rate can be given.
    if (!sps.vui_parameters_present_flag || !vui.timing_info_present_flag || !vui.fixed_frame_rate_flag) return false;
    *rate = RateOfTiming(vui.time_scale, vui.num_units_in_tick);
  }
  if (structure) {
    // The structure is judged by the first coded picture's timing message. Frame, doubling and
    // tripling count as progressive, all other values as interlaced.
    PicTiming const* first = picTimingCache[0].GetNumEntries() ? picTimingCache[0].PeekAtEntry(0) : nullptr;
    if (!sps.vui.pic_struct_present_flag || !first) return false;
    PicTiming::Pic_Struct ps = first->getPicStruct();
    *structure = ps == PicTiming::PicStructFrame || ps == PicTiming::PicStructFrameDoubling ||
                         ps == PicTiming::PicStructFrameTripling
                     ? vxFrameStructProgressive
                     : vxFrameStructInterlace;
  }
  // Coded size in whole macroblocks, without cropping. With frame_mbs_only_flag 0 and 33 map units
  // minus one, the height is 2 * 34 * 16 = 1088, not 1080; 119 macroblocks minus one give a width
  // of 1920.
  if (height) *height = (2u - (sps.frame_mbs_only_flag ? 1u : 0u)) * (sps.pic_height_in_map_units_minus1 + 1u) * 16u;
  if (width) *width = (sps.pic_width_in_mbs_minus1 + 1u) * 16u;
  return true;
}

bool AvcEs::GetAvciPixAttrib(VxFrameRate* rate, VxFrameStruct* structure, unsigned* height, unsigned* width,
                             unsigned* vancDataSpace) {
  // A signal type missing from the table leaves these values in place, and the method still
  // returns true.
  avcessps_detail::AvciPixAttrib row = {0, vxFrmRateInvalid, vxFrameStructInvalid, 0, 0, 0};
  for (auto const& r : gAvciPixAttribs)
    if (r.stype == avciType1.getStype()) row = r;
  if (rate) *rate = row.rate;
  if (structure) *structure = row.structure;
  if (height) *height = row.height;
  if (width) *width = row.width;
  if (vancDataSpace) *vancDataSpace = row.vancDataSpace;
  return true;
}

VxVideoAspectRatio AvcEs::CalcAspectRatio(unsigned width, unsigned height, Aspect_ratio_idc idc, unsigned sarWidth,
                                          unsigned sarHeight) {
  // For table values the caller's sample aspect ratio is replaced; for the extended idc it is used
  // as passed in. Any other idc, 0 included, has no known ratio.
  if (idc >= 1 && idc <= 16) {
    sarWidth = avcessps_detail::kTableE1[idc - 1].width;
    sarHeight = avcessps_detail::kTableE1[idc - 1].height;
  } else if (idc != aspectRatioExtendedSar) {
    return vxAspectRatioOther;
  }
  uint32_t a = sarWidth * width, b = sarHeight * height;
  // b is the divisor below, and a zero in either product means that no usable ratio was given.
  if (a == 0 || b == 0) return vxAspectRatioOther;
  // The dividing line is 15:9, between 12:9 and 16:9. The slack is needed because coded heights
  // are used: 1920 by 1088 with square samples gives 15 after truncation and still counts as 16:9,
  // while 1440 by 1080 gives 12 and counts as 4:3.
  return a * 9u / b < 15u ? vxAspectRatio4x3 : vxAspectRatio16x9;
}

bool AvcEs::GetAspectRatioInternal(VxVideoAspectRatio& out) {
  // Reads the cache as it stands and starts no parse, so callers check readyForQuery first, as
  // GetAspectRatio and GetAfd do.
  SpsMessage const& sps = spsCache.sps;
  if (!sps.isValid() || !sps.vui_parameters_present_flag || sps.vui.aspect_ratio_info_present_flag == 0) return false;
  unsigned width = (sps.pic_width_in_mbs_minus1 + 1u) * 16u;
  unsigned height = (2u - (sps.frame_mbs_only_flag ? 1u : 0u)) * (sps.pic_height_in_map_units_minus1 + 1u) * 16u;
  out = CalcAspectRatio(width, height, sps.vui.aspect_ratio_idc, sps.vui.sar_width, sps.vui.sar_height);
  return true;
}

bool AvcEs::GetAspectRatio(VxVideoAspectRatio& out) { return readyForQuery() && GetAspectRatioInternal(out); }

bool AvcEs::SetAvcIntraStype(AvcIntraTypes::AvcIntraStype type) {
  // The type selects the table row in GetAvciPixAttrib and the VANC room in EncodeVancPacket, so
  // set it before adding packets.
  if (bitstreamFormat != FormatAvcIntra) return false;
  avciType1.setStype(type);
  return true;
}

bool AvcEs::GetAvcIntraStype(AvcIntraTypes::AvcIntraStype& out) {
  if (nalFraming == NalUnitEncoder::EncodeNone && !DetectBitstreamFormat()) return false;
  out = avciType1.getStype();
  return true;
}
