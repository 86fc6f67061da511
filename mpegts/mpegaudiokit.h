// The MPEG-1/2 audio Layer I and II decoder kit as the transport-stream
// demultiplexer calls it: one entry point that opens a stream and four
// operations of the stream (copy bytes, auxiliary information, done, free).
// Behind it sits libmpg123; a stream decodes one whole frame per copy-bytes
// call into the output area last handed over, as interleaved 16-bit
// little-endian samples (1152 per channel for Layer II).
//
// Calling sequence: open; auxiliary information kMpegKitReset; copy bytes of
// a first frame (before an output area is known the stream only learns the
// format from it); kMpegKitCheck must answer 0; then per frame hand over the
// output area (kMpegKitOutput with an MpegKitOutputArea) and copy the
// frame's bytes. A status word with kMpegKitFailed set is a failure.
#pragma once

#include <cstdint>

struct MPEGin_Audio_stream;

// Identifiers of the auxiliary-information operation.
constexpr unsigned kMpegKitOutput = 0x10001;   // data: MpegKitOutputArea, size 16
constexpr unsigned kMpegKitCheck = 0x10202;    // 0 when a frame was understood
constexpr unsigned kMpegKitReset = 0x10FFF;    // starts the stream afresh
// Status word bits.
constexpr unsigned kMpegKitFailed = 2;

struct MpegKitOutputArea {
  uint64_t pointer;   // the address of the output bytes
  uint64_t size;      // their number
};

struct MPEGin_Audio_stream {
  // The bytes taken (all of a frame it decoded, 0 when it could not).
  unsigned (*copyBytes)(MPEGin_Audio_stream* s, unsigned char const* data, unsigned length);
  unsigned (*auxInfo)(MPEGin_Audio_stream* s, uint64_t offset, unsigned id, void* data, unsigned size);
  void (*done)(MPEGin_Audio_stream* s, int abort);
  void (*free)(MPEGin_Audio_stream* s);
};

// A null resource callback (and zero arguments) lets the kit use its own
// memory and message functions, which is the only form supported here.
MPEGin_Audio_stream* open_MPEGin_Audio_stream_ex(void* resourceCallback, void* arg1, void* arg2);
