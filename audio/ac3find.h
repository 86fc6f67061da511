// Finding the first valid AC-3 frame in a byte stream held as a
// scatter-gather list.
//
// A candidate counts when its syncword (0B 77) is followed by a legal
// sample-rate and frame-size code, the stream holds the first five eighths
// of the frame, and crc1 over that part checks out.
#pragma once

#include "foundation/gatherlist.h"

enum Ac3Status : int {
  ac3Ok = 0,                  // "ok"
  ac3ShortPacket = 1,         // "short packet": the data ended first
  ac3ReservedSmpRateCode = 2, // "reserved smpRateCode": fscod 3
  ac3BadFrmSizeCode = 3,      // "bad frmSizeCode": above 37
  ac3BadCrc1 = 4,             // "bad crc1"
  ac3BadCrc2 = 5,             // "bad crc2": named only, never checked
};

// The status's name; "?" for other values.
char const* getName(Ac3Status status);

// True when a valid frame begins at or after byte start of data; then
// *offset (when given) is its position counted from start and *frameBytes
// its size. data is not consumed. Candidates that fail their header or crc1
// are passed over; the end of the data ends the search.
bool audioFindAC3Stream(JSGList const& data, unsigned long start, unsigned long* offset, unsigned long* frameBytes);

// The AC-3 CRC-16 (generator 0x8005, most significant bit first) of length
// bytes continued from crc. A run from 0 over a stretch that ends with its
// own CRC gives 0.
unsigned ac3_crc(void const* bytes, int length, unsigned crc);
