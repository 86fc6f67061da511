// Names of the MPEG-2 header values and the profile/level escape codes.
#include "codecs/mpeg2/mpegnames.h"

#include <cstdio>

// Value 0 has a row of its own, so a stream carrying 0 shows as "?aspect", while a value with no
// row, such as 5, shows as plain "?". The bound 5 is repeated in the extern declaration of the
// header; a new row means changing both.
EnumPair<MpegAspectRatio> const mpegAspectRatioPairs[5] = {
    {"?aspect", mpegAspectInvalid}, {"1:1", mpegAspect1_1},         {"4:3", mpegAspect4_3},
    {"16:9", mpegAspect16_9},       {"1:2.21", mpegAspect221_100},
};

EnumPair<MpegFrameRate> const mpegFrameRatePairs[9] = {
    {"?fps", mpegFrameRateForbidden}, {"23.976", mpegFrameRate23976}, {"24", mpegFrameRate24},
    {"25", mpegFrameRate25},        {"29.97", mpegFrameRate2997},   {"30", mpegFrameRate30},
    {"50", mpegFrameRate50},        {"59.94", mpegFrameRate5994},   {"60", mpegFrameRate60},
};

// Two names for 4:2:0: the first is the one a value maps to.
EnumPair<MpegChromaFormat> const mpegChromaFormatPairs[5] = {
    {"?chroma", mpegChromaInvalid}, {"4:2:0", mpegChroma420}, {"420", mpegChroma420},
    {"422", mpegChroma422},         {"444", mpegChroma444},
};

// mpegProfileEscape (8) has no row, so an unrecognized escape code is displayed as "?".
EnumPair<MpegProfileId> const mpegProfileIdPairs[7] = {
    {"422", mpegProfile422},   {"high", mpegProfileHigh},     {"spatial", mpegProfileSpatial},
    {"snr", mpegProfileSnr},   {"main", mpegProfileMain},     {"simple", mpegProfileSimple},
    {"multiView", mpegProfileMultiView},
};

EnumPair<MpegLevelId> const mpegLevelIdPairs[5] = {
    {"?", mpegLevelInvalid}, {"high", mpegLevelHigh}, {"high 1440", mpegLevelHigh1440},
    {"main", mpegLevelMain}, {"low", mpegLevelLow},
};

// MpegPictHeader::decode casts the raw three bits to this type, so values without a row can arrive
// here; they are displayed as "?".
EnumPair<MpegPixCoding> const mpegPictTypePairs[3] = {
    {"I", mpegPixCodingI}, {"P", mpegPixCodingP}, {"B", mpegPixCodingB},
};

// Rows are for single PIDs. The reserved and user ranges are handled by MpegNames::get, which
// consults this table first.
EnumPair<MpegPid> const mpegPidPairs[3] = {
    {"prog assoc", mpegPidProgAssoc}, {"cond access", mpegPidCondAccess}, {"padding", mpegPidPadding},
};

// Slice, audio and video codes are absent because they span ranges; get builds their names from
// the offset within the range. A row added here for a code inside such a range would take
// precedence over the built name.
EnumPair<MpegStartCode> const mpegStartCodePairs[18] = {
    {"picture", mpegScPicture},    {"user data", mpegScUserData}, {"sequence", mpegScSequence},
    {"seq error", mpegScSeqError}, {"extension", mpegScExtension}, {"seq end", mpegScSeqEnd},
    {"gop", mpegScGop},            {"prog end", mpegScProgEnd},   {"pack", mpegScPack},
    {"sys hdr", mpegScSysHdr},     {"private str1", mpegScPrivate1}, {"pad stream", mpegScPadding},
    {"private str2", mpegScPrivate2}, {"ps map", mpegScPsMap},    {"ps ecm", mpegScPsEcm},
    {"ps emm", mpegScPsEmm},       {"ps DsmCC", mpegScPsDsmCc},   {"ps dir", mpegScPsDir},
};

namespace mpegnames_detail {

// Builds the map on the first call and reuses it afterwards; initialization of the local static is
// thread-safe. There is one map per combination of E and N, not per array, so two tables of the
// same enumeration and length would share the map of whichever was used first.
template <class E, int N> EnumMap<E> const& mapOf(EnumPair<E> const (&pairs)[N]) {
  static EnumMap<E> const map(pairs, N);
  return map;
}

// The made-up names of one function, per thread: two threads never write
// the same text.
constexpr unsigned kNameSize = 64;

// The escape codes of profile_and_level_indication (bit 7 set).
struct EscapeCode {
  unsigned char code;
  MpegProfileId profile;
  MpegLevelId level;
};
// Searched by code when decoding and by profile and level when encoding, so codes and pairs must
// both stay unique. The nibbles of these codes carry no direct meaning: 0x85 split in half would
// give profile 8 and level 5 instead of 4:2:2 at main level.
constexpr EscapeCode kEscapes[] = {
    {0x82, mpegProfile422, mpegLevelHigh},        {0x85, mpegProfile422, mpegLevelMain},
    {0x8A, mpegProfileMultiView, mpegLevelHigh},  {0x8B, mpegProfileMultiView, mpegLevelHigh1440},
    {0x8D, mpegProfileMultiView, mpegLevelMain},  {0x8E, mpegProfileMultiView, mpegLevelLow},
};

}  // namespace mpegnames_detail

char const* MpegNames::get(MpegAspectRatio v) {
  return mpegnames_detail::mapOf(mpegAspectRatioPairs).mapValueForced(v);
}
char const* MpegNames::get(MpegFrameRate v) { return mpegnames_detail::mapOf(mpegFrameRatePairs).mapValueForced(v); }
char const* MpegNames::get(MpegChromaFormat v) {
  return mpegnames_detail::mapOf(mpegChromaFormatPairs).mapValueForced(v);
}
char const* MpegNames::get(MpegProfileId v) { return mpegnames_detail::mapOf(mpegProfileIdPairs).mapValueForced(v); }
char const* MpegNames::get(MpegLevelId v) { return mpegnames_detail::mapOf(mpegLevelIdPairs).mapValueForced(v); }
char const* MpegNames::get(MpegPixCoding v) { return mpegnames_detail::mapOf(mpegPictTypePairs).mapValueForced(v); }

char const* MpegNames::get(MpegPid v) {
  // mapValue yields null when there is no row, unlike mapValueForced, which lets the ranges below
  // take over.
  if (char const* name = mpegnames_detail::mapOf(mpegPidPairs).mapValue(v)) return name;
  if (v >= 16 && v <= 8190) return "user pid";
  // This buffer is separate from the one for start codes, so one made-up name of each kind can be
  // used in the same message, but two made-up PID names cannot.
  thread_local char buf[mpegnames_detail::kNameSize];
  // Reserved PIDs are numbered from the start of their range: PID 5 becomes "resv pid3". What
  // remains for the last form lies above 0x1FFF, for example "pid? 0x2000".
  if (v >= 2 && v <= 15)
    std::snprintf(buf, sizeof buf, "resv pid%d", static_cast<int>(v) - 2);
  else
    std::snprintf(buf, sizeof buf, "pid? 0x%04x", static_cast<unsigned>(v));
  return buf;
}

char const* MpegNames::get(MpegStartCode v) {
  if (char const* name = mpegnames_detail::mapOf(mpegStartCodePairs).mapValue(v)) return name;
  thread_local char buf[mpegnames_detail::kNameSize];
  unsigned c = v;
  // The ranges do not overlap, and each number is an offset from the start of its range: 0x1C5 is
  // "ps audio5", 0x1F5 is "ps h222B". Slices also count from 0, so 0x101 is "slice0" although its
  // vertical position is 1. Codes outside the ranges, such as 0x1B0, are printed in hex.
  if (c >= 0x1C0 && c <= 0x1DF)
    std::snprintf(buf, sizeof buf, "ps audio%u", c - 0x1C0);
  else if (c >= 0x1E0 && c <= 0x1EF)
    std::snprintf(buf, sizeof buf, "ps video%u", c - 0x1E0);
  else if (c >= 0x1F9 && c <= 0x1FE)
    std::snprintf(buf, sizeof buf, "ps resv%u", c - 0x1F9);
  else if (c >= 0x1F4 && c <= 0x1F8)
    std::snprintf(buf, sizeof buf, "ps h222%c", static_cast<char>('A' + (c - 0x1F4)));
  else if (c >= mpegScSliceFirst && c <= mpegScSliceLast)
    std::snprintf(buf, sizeof buf, "slice%u", c - mpegScSliceFirst);
  else
    std::snprintf(buf, sizeof buf, "0x%03x", c);
  return buf;
}

char const* MpegNames::get(MpegParseTypes::MotionType v) {
  return v == MpegParseTypes::fieldMotion ? "field" : "frame";
}

char const* MpegNames::get(MpegParseTypes::FieldOrder v) {
  switch (v) {
    case MpegParseTypes::topField: return "top1st";
    case MpegParseTypes::bottomField: return "bot1st";
    case MpegParseTypes::framePicture: return "frame";
  }
  // Reached by a value cast from coded bits that matches no enumerator, such as 0.
  return "invalid";
}

void decodeProfileAndLevel(unsigned char indication, MpegProfileId& profile, MpegLevelId& level) {
  // With bit 7 clear the byte splits directly: 0x48 gives profile 4 (main) and level 8 (main). The
  // casts are unchecked, so the results may be values without an enumerator.
  if (!(indication & 0x80)) {
    profile = static_cast<MpegProfileId>(indication >> 4);
    level = static_cast<MpegLevelId>(indication & 0xF);
    return;
  }
  for (auto const& e : mpegnames_detail::kEscapes) {
    if (e.code == indication) {
      profile = e.profile;
      level = e.level;
      return;
    }
  }
  // The particular code is not kept: encoding this pair again gives 0x80, whatever the escape was.
  profile = mpegProfileEscape;
  level = mpegLevelInvalid;
}

unsigned char encodeProfileAndLevel(MpegProfileId profile, MpegLevelId level) {
  // The escapes must be tried first. Multi-view is 10, so the shift below would give 0xA8 for its
  // main level instead of 0x8D.
  for (auto const& e : mpegnames_detail::kEscapes)
    if (e.profile == profile && e.level == level) return e.code;
  // Main profile (4) at high 1440 (6) gives 0x46. The mask keeps the level from spilling into the
  // profile bits.
  return static_cast<unsigned char>((profile << 4) | (level & 0xF));
}
