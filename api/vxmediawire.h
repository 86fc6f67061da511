// Public records to and from their wire forms: 64-bit values as two
// halves, high first; five records as the bytes of their little-endian
// layout; the frame and track records field by field.
#pragma once

#include <cstdint>

#include "api/vxmedia.h"
#include "vxmovietypes.h"

void vxWirePut64(__uint_64& w, uint64_t v);
uint64_t vxWireGet64(__uint_64 const& w);

// Images. Bytes the wire does not carry read as 0: the eighth byte of a
// timecode, the height of a track summary, the text pointer of a movie
// summary.
void vxWirePut(__VxTcData w, VxTcData const& v);
void vxWireGet(__VxTcData const w, VxTcData& v);
void vxWirePut(__ZiRozidInfo w, ZiRozidInfo const& v);
void vxWireGet(__ZiRozidInfo const w, ZiRozidInfo& v);
void vxWirePut(__ZiRozidSummary w, ZiRozidSummary const& v);
void vxWireGet(__ZiRozidSummary const w, ZiRozidSummary& v);
void vxWirePut(__ZiRozidSummary1 w, ZiRozidSummary1 const& v);
void vxWireGet(__ZiRozidSummary1 const w, ZiRozidSummary1& v);
void vxWirePut(__VxCopyProgress w, VxCopyProgress const& v);
void vxWireGet(__VxCopyProgress const w, VxCopyProgress& v);

// The frame record without its display offset, which the wire does not
// carry (it reads as 0); media ids keep their low 32 bits.
void vxWirePut(__VxFrameInfo& w, VxFrameInfo const& v);
void vxWireGet(__VxFrameInfo const& w, VxFrameInfo& v);
// The track record's first 17, 20 or all 21 fields.
void vxWirePut(__VxTrackInfo& w, VxTrackInfo const& v);
void vxWireGet(__VxTrackInfo const& w, VxTrackInfo& v);
void vxWirePut(__VxTrackInfo2& w, VxTrackInfo const& v);
void vxWireGet(__VxTrackInfo2 const& w, VxTrackInfo& v);
void vxWirePut(__VxTrackInfo3& w, VxTrackInfo const& v);
void vxWireGet(__VxTrackInfo3 const& w, VxTrackInfo& v);
void vxWirePut(__VxMovieInfo& w, VxMovieInfo const& v);
void vxWireGet(__VxMovieInfo const& w, VxMovieInfo& v);
