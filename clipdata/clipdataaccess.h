// The entry points of the frame-data service: per-frame data of a run of
// frames of an existing clip, inserted or extracted. Each call opens the
// clip by name, picks the video track that carries the type and takes one
// of two roads: neutral ancillary frames through an essence's ClipData, or
// the direct road, which reads each sample's bytes and lets
// accessFrameData read or change them. Nothing survives a call.
//
// The buffer size holds the capacity on entry; on return the bytes used,
// 0 after a failed direct walk, the bytes handled so far after a failed
// clip-data walk, and on "Buffer Too Small" the bytes needed when they are
// known. The int returned is the result's code (0 on success).
#pragma once

#include "clipdata/accessframedata.h"
#include "clipdata/clipdatatypes.h"
#include "media/streamchunk.h"

class CClipFile;

int ClipInsertFrameData(char const* clipName, VxPlrClipDataType type, int videoTrack, unsigned startFrame,
                        unsigned frameCount, unsigned char* buffer, unsigned* bufferSize, OpResult* result);
int ClipExtractFrameData(char const* clipName, VxPlrClipDataType type, int videoTrack, unsigned startFrame,
                         unsigned frameCount, unsigned char* buffer, unsigned* bufferSize, OpResult* result);

OpResult clipAccessFrameData(bool extract, char const* clipName, VxPlrClipDataType type, int videoTrack,
                             unsigned startFrame, int frameCount, unsigned char* buffer, unsigned* bufferSize);
OpResult clipAccessFrameAncillaryData(bool extract, char const* clipName, VxPlrClipDataType type, int videoTrack,
                                      unsigned startFrame, int frameCount, unsigned char* buffer,
                                      unsigned* bufferSize);
OpResult clipAccessFrameClipData(CClipFile& clip, bool extract, char const* clipName, unsigned track,
                                 ZiRozidType kind, VxPlrClipDataType type, unsigned startFrame, int frameCount,
                                 unsigned char* buffer, unsigned* bufferSize);

// The per-frame handler of the direct road: accessFrameData unless a
// test sets a stand-in in its place to give the walk outcomes no essence
// gives (a frame that ends the walk). Answers the handler it replaces.
using FrameDataHandler = OpResult (*)(char const* clipPath, VxFrameRate rate, VxPlrClipDataType type,
                                      ZiRozidType mediaType, unsigned char* frame, unsigned frameSize, bool extract,
                                      unsigned char* user, unsigned userSize, int frameIndex, unsigned* outSize,
                                      bool storedTimecode);
FrameDataHandler setFrameDataHandler(FrameDataHandler handler);
