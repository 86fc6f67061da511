// The DV DIF frame model: identifiers, header section, packs, geometry and
// names.
#include "codecs/dv/dvdif.h"

#include <cstring>

#include "foundation/enummap.h"
#include "foundation/formatstr.h"

namespace dvdif_local {

// Samples per frame of an audio rate on each standard: the base of AF
// SIZE and the largest count.
struct FrameSizes {
  unsigned rate;
  unsigned min525, max525;
  unsigned min625, max625;
};
// A pack stores a frame's sample count as its distance from the minimum, in 6 bits, so max minus
// min must stay below 64; the widest here is 1944 - 1896 = 48. A new rate also needs its case in
// getLockedFrameSize and in the rate codes.
FrameSizes const kFrameSizes[] = {
    {48000, 1580, 1620, 1896, 1944},
    {44100, 1452, 1489, 1742, 1786},
    {32000, 1053, 1080, 1264, 1296},
};

// Null for a rate without a row, which the callers turn into 0.
FrameSizes const* sizesOf(unsigned rate) {
  for (FrameSizes const& f : kFrameSizes)
    if (f.rate == rate) return &f;
  return nullptr;
}

// Pack slots of the VANC span of a VAUX block (by its block number within
// the VAUX section and its sequence's parity): first and one past the last.
struct VancSpan {
  unsigned start, end;
};
// In even sequences block 2 gives up slots 9 to 14, leaving 9 packs.
VancSpan const kVancEven[3] = {{0, 15}, {0, 15}, {0, 9}};
// In odd sequences the taken slots are 0 to 5 of block 0, so its span starts at 6 and again has 9
// packs.
VancSpan const kVancOdd[3] = {{6, 15}, {0, 15}, {0, 15}};

VancSpan spanOf(DvDifId const& id) {
  unsigned b = id.getDifBlockNum();
  // The tables have three rows. A larger block number gets an empty span, so a loop from start to
  // end does nothing and the payload size is 0.
  if (b > 2) return VancSpan{0, 0};
  return id.isEvenDifSeq() ? kVancEven[b] : kVancOdd[b];
}

EnumPair<DvAudioRate> const kRateNames[] = {
    {"48khz", dvRate48k}, {"44.1khz", dvRate44k1}, {"32khz", dvRate32k}};
EnumPair<DvAudioQuant> const kQuantNames[] = {
    {"16bit", dvQuant16}, {"12bit", dvQuant12}, {"20bit", dvQuant20}};

EnumMap<DvAudioRate> const& rateNames() {
  // Built on the first call, so a lookup from other start-up code finds it ready. The 3 is the
  // number of rows in the table and must change with it.
  static EnumMap<DvAudioRate> const map(kRateNames, 3);
  return map;
}
EnumMap<DvAudioQuant> const& quantNames() {
  static EnumMap<DvAudioQuant> const map(kQuantNames, 3);
  return map;
}

// Built at start-up, as the names are.
struct NamesAtLoad {
  NamesAtLoad() {
    rateNames();
    quantNames();
  }
} const namesAtLoad;

}  // namespace dvdif_local

// ---- DvDifId ------------------------------------------------------------------

DvDifId::DvDifId() { bytes[0] = bytes[1] = bytes[2] = 0xFF; }

// Numbers too large for their field are masked. Audio, 15, sequence 3, block 2 gives 7F 37 02.
DvDifId::DvDifId(SectionType type, ColorSequence arb, unsigned sequence, unsigned block) {
  bytes[0] = static_cast<unsigned char>((type & 7) << 5 | 0x10 | (arb & 0x0F));
  bytes[1] = static_cast<unsigned char>((sequence & 0x0F) << 4 | 0x07);
  bytes[2] = static_cast<unsigned char>(block);
}

unsigned DvDifId::getChannel() const {
  unsigned fsc = (bytes[1] >> 3) & 1;
  unsigned fsp = (bytes[1] >> 2) & 1;
  // FSP counts inverted: a low half of 7 in byte 1 is channel 0, F is 1, 3 is 2 and B is 3.
  return fsc + 2 * (1 - fsp);
}

unsigned DvDifId::getRawId() const {
  return static_cast<unsigned>(bytes[0]) << 16 | static_cast<unsigned>(bytes[1]) << 8 | bytes[2];
}

void DvDifId::setRawId(unsigned raw) {
  bytes[0] = static_cast<unsigned char>(raw >> 16);
  bytes[1] = static_cast<unsigned char>(raw >> 8);
  bytes[2] = static_cast<unsigned char>(raw);
}

void DvDifId::setChannelBits(DvDifId const& from) {
  // The sequence number and the reserved bits stay. A built identifier starts in channel 0, and
  // this moves it to the channel of another.
  bytes[1] = static_cast<unsigned char>((bytes[1] & ~0x0C) | (from.bytes[1] & 0x0C));
}

unsigned DvDifId::getVauxPayloadSize() const {
  dvdif_local::VancSpan s = dvdif_local::spanOf(*this);
  // An odd sequence's block 0 gives (15 - 6) x 5 = 45 bytes.
  return (s.end - s.start) * DvPackData::size;
}

unsigned DvDifId::getVancStartBlock() const { return dvdif_local::spanOf(*this).start; }
unsigned DvDifId::getVancEndBlock() const { return dvdif_local::spanOf(*this).end; }

// ---- DvDifHeaderSection -------------------------------------------------------

DvDifHeaderSection::DvDifHeaderSection() { memset(bytes, 0, sizeof bytes); }

void DvDifHeaderSection::setVideoStd(DvVideoStandard s) {
  bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7F) | (s == std625 ? 0x80 : 0));
}

void DvDifHeaderSection::setValid(bool audio, bool video, bool subcode) {
  // The flags are stored inverted, so true clears bit 7. The application ids in the low bits are
  // kept.
  bytes[2] = static_cast<unsigned char>((bytes[2] & 0x7F) | (audio ? 0 : 0x80));
  bytes[3] = static_cast<unsigned char>((bytes[3] & 0x7F) | (video ? 0 : 0x80));
  bytes[4] = static_cast<unsigned char>((bytes[4] & 0x7F) | (subcode ? 0 : 0x80));
}

void DvDifHeaderSection::setAppId(AppId id) {
  // Replaces the low three bits alone, so the flags of setValid survive and the two can be called
  // in either order.
  for (unsigned i = 1; i < 5; ++i) bytes[i] = static_cast<unsigned char>((bytes[i] & ~7) | (id & 7));
}

bool DvDifHeaderSection::isDvcPro() const {
  // All four ids must agree; a single different area makes the answer false.
  return getTrackAppId() == appDvcPro && getArea1AppId() == appDvcPro && getArea2AppId() == appDvcPro &&
         getArea3AppId() == appDvcPro;
}

// ---- DvPackData ---------------------------------------------------------------

DvPackData::DvPackData() { setNoInfo(); }

DvPackData::DvPackData(unsigned char const* p, unsigned n) {
  // Bytes after the fifth are ignored; a shorter or null source is not read at all.
  if (p && n > 4)
    memcpy(bytes, p, size);
  else
    setNoInfo();
}

bool DvPackData::operator==(DvPackData const& o) const { return memcmp(bytes, o.bytes, size) == 0; }

void DvPackData::setNoInfo() { memset(bytes, 0xFF, size); }

bool DvPackData::isType3Header() const {
  return bytes[0] == packType3 && (bytes[1] == 0xFE || bytes[1] == 0xFF) && bytes[2] == 0xFF;
}

AutoPtr<char> DvPackData::toString() const {
  FormatStr s("DvPack[#0] Code[0x%02x] ", bytes[0]);
  switch (bytes[0]) {
    case packType1: s.cat("(Type1) "); break;
    case packType2: s.cat("(Type2) "); break;
    case packType3: s.format("(Type3) End[%s]\n", isEndPack() ? "Yes" : "No"); break;
    case packNoInfo: s.cat("(No info) "); break;
    default: s.cat("(Unknown) "); break;
  }
  for (unsigned char b : bytes) s.format("0x%02x ", b);
  return s;
}

// ---- DvDifVauxSection ---------------------------------------------------------

static_assert(sizeof(DvPackData) == DvPackData::size, "a pack is its five bytes");
// With no padding between packs, data() can be used as one run of 75 bytes.
static_assert(sizeof(DvDifVauxSection) == DvDifVauxSection::size, "a VAUX section is its 75 bytes");

// The packs' own constructors have just filled them with 0xFF, so a new section holds zeros and
// not no-information packs.
DvDifVauxSection::DvDifVauxSection() { memset(data(), 0, size); }

// ---- DvAauxSourcePack ---------------------------------------------------------

DvAauxSourcePack DvAauxSourcePack::cast(DvPackData const& p) {
  DvAauxSourcePack a;
  // The code is not checked: with another kind of pack the getters would read its bits as audio
  // fields.
  a.DvPackData::operator=(p);
  return a;
}

unsigned DvAauxSourcePack::getMinFrameSize(DvVideoStandard s, unsigned rate) {
  dvdif_local::FrameSizes const* f = dvdif_local::sizesOf(rate);
  return f ? (s == std625 ? f->min625 : f->min525) : 0;
}

unsigned DvAauxSourcePack::getMaxFrameSize(DvVideoStandard s, unsigned rate) {
  dvdif_local::FrameSizes const* f = dvdif_local::sizesOf(rate);
  return f ? (s == std625 ? f->max625 : f->max525) : 0;
}

unsigned DvAauxSourcePack::getLockedFrameSize(DvVideoStandard s, unsigned rate, unsigned long long n) {
  switch (rate) {
    case 48000:
      if (s == std625) return 1920;
      // 48 kHz has 1601.6 samples in a 525/60 frame. One frame of 1600 and four of 1602 make 8008,
      // exactly five frames' worth.
      return n % 5 == 0 ? 1600 : 1602;
    case 44100:
      if (s == std625) return 1764;
      // Spreads the short frames evenly: frame 0 gives 0 and takes 1472, frame 1 gives 736 and
      // takes 1470, frame 2 gives 472 and takes 1472. Of 125 frames 92 are long.
      return (n * 736) % 1000 > 735 ? 1470 : 1472;
    case 32000:
      if (s == std625) return 1280;
      // Two short frames and 13 long ones make 2132 + 13884 = 16016 samples, exactly 15 frames'
      // worth.
      return n % 15 == 0 || n % 15 == 7 ? 1066 : 1068;
    default:
      return 0;
  }
}

unsigned DvAauxSourcePack::getLockedPeriod(DvVideoStandard s, unsigned rate) {
  // Frame 0 has a count at each supported rate, so 0 here means the rate is unknown.
  if (getLockedFrameSize(s, rate, 0) == 0) return 0;
  if (s == std625) return 1;
  switch (rate) {
    case 48000: return 5;
    case 32000: return 15;
    default: return 125;   // (n x 736) mod 1000 repeats after 125 frames
  }
}

// Adds up one period, and on the way the part of it that the remainder covers. For 7 frames at 48
// kHz on 525/60 that is 1 x 8008 + 1600 + 1602 = 11210.
unsigned long long DvAauxSourcePack::getLockedSamplesBefore(DvVideoStandard s, unsigned rate,
                                                            unsigned long long frames) {
  unsigned period = getLockedPeriod(s, rate);
  if (period == 0) return 0;
  unsigned long long perPeriod = 0, part = 0;
  for (unsigned i = 0; i < period; ++i) {
    unsigned n = getLockedFrameSize(s, rate, i);
    perPeriod += n;
    if (i < frames % period) part += n;
  }
  return frames / period * perPeriod + part;
}

// The inverse of getLockedSamplesBefore: whole periods are divided out, then frame counts are
// taken off the rest. Sample 11210 leaves 3202 after 5 frames, two more frames use that up, and
// the answer is 7; sample 11209 is still in frame 6.
unsigned long long DvAauxSourcePack::getLockedFrameOf(DvVideoStandard s, unsigned rate, unsigned long long sample) {
  unsigned period = getLockedPeriod(s, rate);
  if (period == 0) return 0;
  unsigned long long perPeriod = getLockedSamplesBefore(s, rate, period);
  unsigned long long frame = sample / perPeriod * period;
  unsigned long long left = sample % perPeriod;
  for (unsigned i = 0; i < period; ++i, ++frame) {
    unsigned n = getLockedFrameSize(s, rate, i);
    // The rest is smaller than a period's total, so this is reached before the loop runs out.
    if (left < n) break;
    left -= n;
  }
  return frame;
}

int DvAauxSourcePack::encodeFrameSize(DvVideoStandard s, unsigned rate, unsigned samples) {
  if (!dvdif_local::sizesOf(rate)) return 0;
  // Both sides are made signed first, so a count below the minimum gives a negative number and not
  // a huge one.
  return static_cast<int>(samples) - static_cast<int>(getMinFrameSize(s, rate));
}

unsigned DvAauxSourcePack::encodeSampleRate(unsigned rate) {
  if (rate == 32000) return 2;
  if (rate == 44100) return 1;
  return 0;
}

unsigned DvAauxSourcePack::getFrameSize() const {
  // 1600 samples at 48 kHz on 525/60 are stored as 20, and 1580 + 20 gives them back.
  return afSize(bytes[1]) + getMinFrameSize(getVideoStd(), getSampleRate());
}

void DvAauxSourcePack::setSampleRate(unsigned rate) {
  // Changes bits 5-3 alone. AF SIZE stays, and getFrameSize then adds it to the new rate's
  // minimum.
  bytes[4] = static_cast<unsigned char>((bytes[4] & ~0x38) | encodeSampleRate(rate) << 3);
}

void DvAauxSourcePack::setFrameSize(DvVideoStandard s, unsigned rate, unsigned samples) {
  // The field holds 0 to 63, so the count must lie within that distance above the minimum.
  unsigned code = static_cast<unsigned>(encodeFrameSize(s, rate, samples)) & 0x3F;
  bytes[1] = static_cast<unsigned char>((bytes[1] & 0xC0) | code);
}

unsigned DvAauxSourcePack::getSampleRate() const {
  switch ((bytes[4] >> 3) & 7) {
    case 1: return 44100;
    case 2: return 32000;
    // Unassigned codes count as 48 kHz too, so the result is one of the three rates and has a row
    // in kFrameSizes.
    default: return 48000;
  }
}

void DvAauxSourcePack::setMode(Mode m) { bytes[2] = static_cast<unsigned char>((bytes[2] & 0xF0) | (m & 0x0F)); }

int DvAauxSourcePack::getQuantization() const {
  unsigned q = bytes[4] & 7;
  // Codes 3 to 7 give -1, which the two bit-width getters turn into 0.
  return q <= 2 ? static_cast<int>(q) : -1;
}

unsigned DvAauxSourcePack::getBitsPerSample() const {
  switch (getQuantization()) {
    case dvQuant16: return 16;
    case dvQuant12: return 12;
    case dvQuant20: return 20;
    default: return 0;
  }
}

unsigned DvAauxSourcePack::getPwr2BitsPerSample() const {
  switch (getQuantization()) {
    case dvQuant16:
    // 12-bit samples need a 16-bit container.
    case dvQuant12: return 16;
    case dvQuant20: return 32;
    default: return 0;
  }
}

// The signal type decides first. At 32 kHz four channels can also be marked in byte 2: B0 is
// lumped with a channel field of 1, so it gives 4, while 10 gives 2.
unsigned DvAauxSourcePack::getChannels() const {
  unsigned stype = getSignalType();
  if (stype == 2) return 4;
  if (stype == 3) return 8;
  if (getSampleRate() == 32000 && isLumped() && ((bytes[2] >> 5) & 3) != 0) return 4;
  return 2;
}

// Replaces all five bytes, so nothing of the earlier pack survives. One to three channels are
// written alike and read back through getChannels as 2.
void DvAauxSourcePack::set(DvVideoStandard s, unsigned rate, unsigned channels, unsigned samples,
                           AudioBlock block) {
  bytes[0] = packAauxSource;
  bytes[1] = static_cast<unsigned char>(0x40 | (static_cast<unsigned>(encodeFrameSize(s, rate, samples)) & 0x3F));
  // Bit 5 is the one getVideoStd reads back; the signal type in the low bits starts at 0.
  bytes[3] = s == std625 ? 0xE0 : 0xC0;
  // At 32 kHz four channels are marked in byte 2 and the signal type stays 0; the other rates use
  // signal type 2 for 4 channels and 3 for 8.
  if (channels > 3 && rate == 32000) {
    bytes[2] = block == secondBlock ? 0xBF : 0xB0;
  } else {
    bytes[2] = block == secondBlock ? 0x11 : 0x10;
    if (channels > 7)
      bytes[3] |= 3;
    else if (channels > 3)
      bytes[3] |= 2;
  }
  // The low three bits stay 0, which is the 16-bit code.
  bytes[4] = static_cast<unsigned char>(0x80 | encodeSampleRate(rate) << 3);
}

// ---- Other packs --------------------------------------------------------------

namespace dvdif_local {
void setBytes(DvPackData& p, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
              unsigned char b4) {
  unsigned char const b[5] = {b0, b1, b2, b3, b4};
  memcpy(p.bytes, b, 5);
}
}  // namespace dvdif_local

DvAauxSourceCtlPack::DvAauxSourceCtlPack() { dvdif_local::setBytes(*this, 0x51, 0x13, 0xCF, 0xA0, 0xFF); }
DvVauxSourcePack::DvVauxSourcePack() { dvdif_local::setBytes(*this, 0x60, 0x00, 0x00, 0x00, 0x00); }
// The low two bits of C8 are 0, so a default pack reads as 4:3.
DvVauxSourceCtlPack::DvVauxSourceCtlPack() { dvdif_local::setBytes(*this, 0x61, 0x00, 0xC8, 0xCF, 0xFF); }
// The bits set here lie outside the digit masks of the getters, so the digits all read as 0.
DvTitleTimePack::DvTitleTimePack() { dvdif_local::setBytes(*this, 0x13, 0xC0, 0x80, 0x80, 0xC0); }

DvAspectRatio DvVauxSourceCtlPack::getAspectRatio() const {
  switch (bytes[2] & 3) {
    case 3: return aspectUnknown;
    case 2: return aspect16x9;
    default: return aspect4x3;
  }
}

// ---- DvStreamGeom -------------------------------------------------------------

DvStreamGeom::DvStreamGeom()
    : appId(DvDifHeaderSection::appNoInfo),
      standard(-1),
      bitrate(bitrateNone),
      chroma(chromaNone),
      progressive720(false),
      dvcPro(false),
      aspect(aspectUnknown) {}

DvStreamGeom::DvStreamGeom(int s, DvBitrate b, DvDifHeaderSection::AppId app, bool p720, bool pro,
                           DvAspectRatio a)
    : appId(app), standard(s), bitrate(b), chroma(chromaNone), progressive720(p720), dvcPro(pro), aspect(a) {
  // This has to follow the initialisers, as inferChroma reads the standard, bitrate and
  // application id. The setters do not repeat it, so a later change of those needs setChroma as
  // well.
  chroma = inferChroma();
}

DvStreamGeom::Chroma DvStreamGeom::inferChroma() const {
  if (bitrate != bitrate25) return chroma422;
  return standard == std525 || appId == DvDifHeaderSection::appDvcPro ? chroma411 : chroma420;
}

unsigned DvStreamGeom::getNumSequences() const {
  unsigned n = standard == std625 ? 12 : 10;
  // A 720p frame doubles once, even at 50 Mb/s, and skips the fourfold step below: at 100 Mb/s on
  // 525/60 it has 20 sequences, against 40 for other frames.
  if (bitrate == bitrate50 || progressive720) n *= 2;
  if (bitrate == bitrate100 && !progressive720) n *= 4;
  return n;
}

// The 1 for an invalid geometry keeps the size from being zero where it is used as a divisor.
unsigned DvStreamGeom::getFrameBytes() const { return isValid() ? getNumSequences() * 12000 : 1; }

void DvStreamGeom::setBitrate(unsigned bps) {
  // Tested from the top down, so a rate between two classes falls to the lower one: 28800000 is
  // bitrate25.
  if (bps >= 100000000)
    bitrate = bitrate100;
  else if (bps >= 50000000)
    bitrate = bitrate50;
  else if (bps >= 25000000)
    bitrate = bitrate25;
  else
    bitrate = bitrateNone;
}

unsigned DvStreamGeom::getScalarBitrate() const {
  // The unit is the whole frame, sound and headers included: 144000 bytes x 8 x 25 frames is
  // 28800000, and 120000 x 8 x 30000/1001 is 28771228, rounded down.
  unsigned m = bitrate == bitrate100 ? 4 : bitrate == bitrate50 ? 2 : bitrate == bitrate25 ? 1 : 0;
  if (standard == std625) return m * 28800000u;
  if (standard == std525) return m * 28771228u;
  return m;
}

// ---- Names and rates ----------------------------------------------------------

char const* DvTypeNames::get(DvVideoStandard s) {
  if (s == std525) return "NTSC";
  if (s == std625) return "PAL";
  // Reached when an unset standard, -1 in the geometry, is cast to the enum.
  return "??";
}

char const* DvTypeNames::get(DvAudioRate r) { return dvdif_local::rateNames().mapValueForced(r); }
char const* DvTypeNames::get(DvAudioQuant q) { return dvdif_local::quantNames().mapValueForced(q); }

float DvDifVideoSection::framesPerSec(int standard) {
  // A rounded 30000/1001, so long sample counts are better taken from the locked tables.
  if (standard == std525) return 29.97f;
  if (standard == std625) return 25.0f;
  return 0;
}

unsigned DvDifVideoSection::msPerFrame(int standard) {
  float fps = framesPerSec(standard);
  // The test keeps an unknown standard from dividing by zero. For 525/60, 33.37 + 0.5 is cut to
  // 33.
  return fps > 0 ? static_cast<unsigned>(1000 / fps + 0.5f) : 0;
}
