// The direct road of the frame-data service: for captions, timecode, raw
// VBI, A/53 caption data and the video index, the bytes of one coded frame
// already in memory are read or changed in place, by the kind of media:
// MPEG-2 video, DV, Rec. 601 and HDCAM frames, and raw VBI files.
//
// Records in the caller's buffer: captions as byte pairs (field 1, then
// field 2); timecode as laid out by timecodeBufferIO; raw VBI as a 12-byte
// header of three little-endian words (12, record size, line mask) and the
// lines; A/53 caption data as a count byte (0 to 31) and count x 3 bytes;
// the video index as a size byte and that many bytes.
#pragma once

#include "clipdata/clipdatatypes.h"
#include "media/playertypes.h"
#include "media/streamchunk.h"

// Bytes of a raw VBI line (720 luma samples per field, two fields).
constexpr unsigned kRawVbiLineBytes = 1440;
// The most raw VBI an MPEG-2 frame may carry: 8 lines.
constexpr unsigned kRawVbiMaxBytes = 8 * kRawVbiLineBytes;
constexpr unsigned kRawVbiRecordHeader = 12;
// Where a Rec. 601 or HDCAM frame's timecode record lies in its last 128
// bytes.
constexpr unsigned kTrailerBytes = 128;
constexpr unsigned kTrailerTimecodeAt = 70;

// One frame: frame holds frameSize bytes of the sample; user is this
// frame's place in the caller's buffer with userSize bytes left there.
// outSize comes in as the type's fixed size and goes out as the bytes the
// frame used for types 8, 12 and 13 (also on "Buffer Too Small", the bytes
// that would have been needed). storedTimecode: the caller already put the
// clip's own timecode of the frame into the buffer.
OpResult accessFrameData(char const* clipPath, VxFrameRate rate, VxPlrClipDataType type, ZiRozidType mediaType,
                         unsigned char* frame, unsigned frameSize, bool extract, unsigned char* user,
                         unsigned userSize, int frameIndex, unsigned* outSize, bool storedTimecode);
