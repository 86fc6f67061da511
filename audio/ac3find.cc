// The AC-3 frame finder: sync search, header codes and crc1.
#include "audio/ac3find.h"

#include <cstdint>

#include "foundation/enummap.h"

namespace {

EnumPair<Ac3Status> const kStatusNames[] = {
    {"ok", ac3Ok},
    {"short packet", ac3ShortPacket},
    {"reserved smpRateCode", ac3ReservedSmpRateCode},
    {"bad frmSizeCode", ac3BadFrmSizeCode},
    {"bad crc1", ac3BadCrc1},
    {"bad crc2", ac3BadCrc2},
};

// Frame sizes by frmsizecod: the nominal bit rate in bits per second, then
// the frame size in 16-bit words at 48, 44.1 and 32 kHz.
int32_t const kFrameSizes[38][4] = {
    {32000, 64, 69, 96},       {32000, 64, 70, 96},       {40000, 80, 87, 120},      {40000, 80, 88, 120},
    {48000, 96, 104, 144},     {48000, 96, 105, 144},     {56000, 112, 121, 168},    {56000, 112, 122, 168},
    {64000, 128, 139, 192},    {64000, 128, 140, 192},    {80000, 160, 174, 240},    {80000, 160, 175, 240},
    {96000, 192, 208, 288},    {96000, 192, 209, 288},    {112000, 224, 243, 336},   {112000, 224, 244, 336},
    {128000, 256, 278, 384},   {128000, 256, 279, 384},   {160000, 320, 348, 480},   {160000, 320, 349, 480},
    {192000, 384, 417, 576},   {192000, 384, 418, 576},   {224000, 448, 487, 672},   {224000, 448, 488, 672},
    {256000, 512, 557, 768},   {256000, 512, 558, 768},   {320000, 640, 696, 960},   {320000, 640, 697, 960},
    {384000, 768, 835, 1152},  {384000, 768, 836, 1152},  {448000, 896, 975, 1344},  {448000, 896, 976, 1344},
    {512000, 1024, 1114, 1536}, {512000, 1024, 1115, 1536}, {576000, 1152, 1253, 1728}, {576000, 1152, 1254, 1728},
    {640000, 1280, 1393, 1920}, {640000, 1280, 1394, 1920},
};

// The largest crc1 span: (1920 / 2 + 1920 / 8) x 2 - 2 bytes.
unsigned const kMaxCrc1Span = (1920 / 2 + 1920 / 8) * 2 - 2;

uint16_t const* crcTable() {
  static uint16_t const* const table = [] {
    static uint16_t t[256];
    for (unsigned i = 0; i < 256; ++i) {
      unsigned v = i << 8;
      for (int step = 0; step < 8; ++step) v = (v & 0x8000) ? (v << 1) ^ 0x8005 : v << 1;
      t[i] = static_cast<uint16_t>(v & 0xFFFF);
    }
    return t;
  }();
  return table;
}

// One attempt on list, which is consumed up to just behind the candidate's
// syncword. *taken gets the bytes consumed, *frameBytes the frame size.
Ac3Status attempt(JSGList& list, unsigned long* taken, unsigned long* frameBytes) {
  unsigned long n = 0;
  int prev = -1;
  for (;;) {
    int b = list.getByte();
    if (b < 0) {
      *taken = n;
      return ac3ShortPacket;
    }
    ++n;
    if (prev == 0x0B && b == 0x77) break;
    prev = b;
  }
  *taken = n;
  int codes = list.findByteAt(2);
  if (codes < 0) return ac3ShortPacket;
  unsigned fscod = static_cast<unsigned>(codes) >> 6;
  unsigned frmsizecod = static_cast<unsigned>(codes) & 0x3F;
  if (fscod == 3) return ac3ReservedSmpRateCode;
  if (frmsizecod > 37) return ac3BadFrmSizeCode;
  unsigned words = static_cast<unsigned>(kFrameSizes[frmsizecod][1 + fscod]);
  unsigned span = (words / 2 + words / 8) * 2 - 2;
  if (list.getCurrentSize() < span) return ac3ShortPacket;
  unsigned char bytes[kMaxCrc1Span];
  if (!list.copyOut(bytes, 0, span)) return ac3ShortPacket;
  if (ac3_crc(bytes, static_cast<int>(span), 0) != 0) return ac3BadCrc1;
  *frameBytes = 2ul * words;
  return ac3Ok;
}

}  // namespace

char const* getName(Ac3Status status) {
  static EnumMap<Ac3Status> const map(kStatusNames, sizeof kStatusNames / sizeof kStatusNames[0]);
  return map.mapValueForced(status);
}

unsigned ac3_crc(void const* bytes, int length, unsigned crc) {
  uint16_t const* table = crcTable();
  unsigned char const* p = static_cast<unsigned char const*>(bytes);
  crc &= 0xFFFF;
  for (int i = 0; i < length; ++i) crc = table[(p[i] ^ (crc >> 8)) & 0xFF] ^ ((crc << 8) & 0xFFFF);
  return crc;
}

bool audioFindAC3Stream(JSGList const& data, unsigned long start, unsigned long* offset, unsigned long* frameBytes) {
  if (start >= data.getCurrentSize()) return false;
  JSGList list;
  if (!list.carveFrom(data, start)) return false;
  // Offsets count from start, also behind passed-over candidates. Every
  // attempt consumes at least the two syncword bytes, so the loop ends.
  unsigned long consumed = 0;
  for (;;) {
    unsigned long taken = 0;
    unsigned long size = 0;
    Ac3Status status = attempt(list, &taken, &size);
    if (status == ac3Ok) {
      if (offset) *offset = consumed + taken - 2;
      if (frameBytes) *frameBytes = size;
      return true;
    }
    if (status == ac3ShortPacket) return false;
    consumed += taken;
  }
}
