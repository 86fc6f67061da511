/*
 * Copies public media records into the forms the RPC stubs send, and back. Small records travel as
 * raw byte images through one pair of templates, while the frame, track and movie records are
 * converted field by field and use the timecode and 64-bit helpers for their parts. The three
 * track forms are nested: each larger one converts the smaller one inside it first and then adds
 * its own fields.
 */
#include "api/vxmediawire.h"

#include <bit>
#include <cstring>

#include "media/streamchunk.h"
#include "media/playertypes.h"

// The images are the records' own bytes on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "wire images are little-endian layouts");

namespace {

// n bytes of an image out of a record, and back; the rest of the record
// reads as 0.
template <class T> void putImage(char* w, T const& v, unsigned n) {
  // 7 bytes is the smallest image, that of a timecode. Both templates touch n bytes of the record,
  // so each caller's n has to fit its record type.
  static_assert(sizeof(T) >= 7);
  std::memcpy(w, &v, n);
}
template <class T> void getImage(char const* w, T& v, unsigned n) {
  // Cleared first, since the copy fills n bytes only; otherwise the caller's old values would
  // remain behind them.
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  std::memcpy(static_cast<void*>(&v), w, n);
}

}  // namespace

void vxWirePut64(__uint_64& w, uint64_t v) {
  // 0x0000000123456789 is sent as high 1 and low 0x23456789.
  w.high = static_cast<u_int>(v >> 32);
  w.low = static_cast<u_int>(v);
}

// The widening comes before the shift, as shifting a 32-bit value by 32 is undefined.
uint64_t vxWireGet64(__uint_64 const& w) { return static_cast<uint64_t>(w.high) << 32 | w.low; }

// The wire type is a char array, so w arrives as a pointer and the bytes land in the caller's
// record.
void vxWirePut(__VxTcData w, VxTcData const& v) { putImage(w, v, 7); }
void vxWireGet(__VxTcData const w, VxTcData& v) { getImage(w, v, 7); }
void vxWirePut(__ZiRozidInfo w, ZiRozidInfo const& v) {
  putImage(w, v, 32);
  // The last four wire bytes hold nothing of the record and are zeroed so that no leftover memory
  // is sent; the reader below ignores them.
  std::memset(w + 32, 0, 4);
}
void vxWireGet(__ZiRozidInfo const w, ZiRozidInfo& v) { getImage(w, v, 32); }
void vxWirePut(__ZiRozidSummary w, ZiRozidSummary const& v) { putImage(w, v, 36); }
void vxWireGet(__ZiRozidSummary const w, ZiRozidSummary& v) { getImage(w, v, 36); }
void vxWirePut(__ZiRozidSummary1 w, ZiRozidSummary1 const& v) { putImage(w, v, 38); }
void vxWireGet(__ZiRozidSummary1 const w, ZiRozidSummary1& v) { getImage(w, v, 38); }
void vxWirePut(__VxCopyProgress w, VxCopyProgress const& v) { std::memcpy(w, &v, 8); }
void vxWireGet(__VxCopyProgress const w, VxCopyProgress& v) { std::memcpy(&v, w, 8); }

void vxWirePut(__VxFrameInfo& w, VxFrameInfo const& v) {
  w.codingType = static_cast<int>(v.codingType);
  w.nSamples = v.nSamples;
  w.size = v.size;
  vxWirePut(w.timecode, v.timecode);
  // An id of 0x100000002 goes out as 2.
  w.mediaId = static_cast<u_int>(v.mediaId);
  w.nChunks = v.nChunks;
  vxWirePut64(w.offset0, v.offset0);
  w.size0 = v.size0;
  vxWirePut64(w.offset1, v.offset1);
  w.size1 = v.size1;
  w.anchorFrame = v.anchorFrame;
}

void vxWireGet(__VxFrameInfo const& w, VxFrameInfo& v) {
  // Gives 0 to what the wire leaves out, and to any padding.
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  v.codingType = static_cast<VxSampleCodingType>(w.codingType);
  v.nSamples = w.nSamples;
  v.size = w.size;
  vxWireGet(w.timecode, v.timecode);
  v.mediaId = w.mediaId;
  v.nChunks = w.nChunks;
  v.offset0 = vxWireGet64(w.offset0);
  v.size0 = w.size0;
  v.offset1 = vxWireGet64(w.offset1);
  v.size1 = w.size1;
  v.anchorFrame = w.anchorFrame;
}

void vxWirePut(__VxTrackInfo& w, VxTrackInfo const& v) {
  w.type = static_cast<int>(v.type);
  w.bitrate = v.bitrate;
  w.bitsPerUnit = v.bitsPerUnit;
  w.sampleRate = v.sampleRate;
  w.channels = v.channels;
  w.frameStructure = static_cast<int>(v.frameStructure);
  w.sequenceCodingType = static_cast<int>(v.sequenceCodingType);
  w.vsr = static_cast<int>(v.vsr);
  w.aspect = static_cast<int>(v.aspect);
  w.gopLength = v.gopLength;
  w.subGopLength = v.subGopLength;
  w.width = v.width;
  w.height = v.height;
  w.audioFormat = static_cast<int>(v.audioFormat);
  w.bigEndian = v.bigEndian;
  w.sampleStride = v.sampleStride;
  w.lineMask = v.lineMask;
}

void vxWireGet(__VxTrackInfo const& w, VxTrackInfo& v) {
  // Clears the whole record, including the fields that only the larger track forms carry. A peer
  // using this smallest form therefore leaves them 0.
  std::memset(static_cast<void*>(&v), 0, sizeof v);
  v.type = static_cast<ZiRozidType>(w.type);
  v.bitrate = w.bitrate;
  v.bitsPerUnit = w.bitsPerUnit;
  v.sampleRate = w.sampleRate;
  v.channels = w.channels;
  v.frameStructure = static_cast<VxFrameStruct>(w.frameStructure);
  v.sequenceCodingType = static_cast<VxSequenceCodingType>(w.sequenceCodingType);
  v.vsr = static_cast<VxVideoSampleRatio>(w.vsr);
  v.aspect = static_cast<VxVideoAspectRatio>(w.aspect);
  v.gopLength = w.gopLength;
  v.subGopLength = w.subGopLength;
  v.width = w.width;
  v.height = w.height;
  v.audioFormat = static_cast<VxAudioFormat>(w.audioFormat);
  v.bigEndian = w.bigEndian;
  v.sampleStride = w.sampleStride;
  v.lineMask = w.lineMask;
}

void vxWirePut(__VxTrackInfo2& w, VxTrackInfo const& v) {
  vxWirePut(w.info, v);
  // Each direction sizes its copies by the destination, so the wire and public arrays have to keep
  // equal lengths.
  std::memcpy(w.compressedFormat, v.compressedFormat, sizeof w.compressedFormat);
  w.compressedChannels = v.compressedChannels;
  std::memcpy(w.compressedConfig, v.compressedConfig, sizeof w.compressedConfig);
}

void vxWireGet(__VxTrackInfo2 const& w, VxTrackInfo& v) {
  // Has to come first: it clears all of v, and would wipe the compressed format fields if it ran
  // after them.
  vxWireGet(w.info, v);
  std::memcpy(v.compressedFormat, w.compressedFormat, sizeof v.compressedFormat);
  v.compressedChannels = w.compressedChannels;
  std::memcpy(v.compressedConfig, w.compressedConfig, sizeof v.compressedConfig);
}

void vxWirePut(__VxTrackInfo3& w, VxTrackInfo const& v) {
  vxWirePut(w.info2, v);
  w.decodeDelay = v.decodeDelay;
}

void vxWireGet(__VxTrackInfo3 const& w, VxTrackInfo& v) {
  // First for the same reason: the nested call clears v, decodeDelay included.
  vxWireGet(w.info2, v);
  v.decodeDelay = w.decodeDelay;
}

void vxWirePut(__VxMovieInfo& w, VxMovieInfo const& v) {
  w.fileType = v.fileType;
  w.containment = v.containment;
  w.firstFrame = v.firstFrame;
  w.endFrame = v.endFrame;
  w.readSafeEndFrame = v.readSafeEndFrame;
  w.defaultIn = v.defaultIn;
  w.defaultOut = v.defaultOut;
  w.numTracks = v.numTracks;
  w.numMedia = v.numMedia;
  w.precharge = v.precharge;
  w.frameRate = v.frameRate;
  std::memcpy(w.clipProperties, v.clipProperties, sizeof w.clipProperties);
  vxWirePut64(w.creationTime, v.creationTime);
  vxWirePut64(w.modificationTime, v.modificationTime);
}

void vxWireGet(__VxMovieInfo const& w, VxMovieInfo& v) {
  // v is not cleared here as in the frame and track readers, so a field added to the record needs
  // its own line in both directions.
  v.fileType = w.fileType;
  v.containment = w.containment;
  v.firstFrame = w.firstFrame;
  v.endFrame = w.endFrame;
  v.readSafeEndFrame = w.readSafeEndFrame;
  v.defaultIn = w.defaultIn;
  v.defaultOut = w.defaultOut;
  v.numTracks = w.numTracks;
  v.numMedia = w.numMedia;
  v.precharge = w.precharge;
  v.frameRate = w.frameRate;
  std::memcpy(v.clipProperties, w.clipProperties, sizeof v.clipProperties);
  // The text stays terminated whatever the peer sent.
  v.clipProperties[sizeof v.clipProperties - 1] = '\0';
  // The two halves are joined again, high half first.
  v.creationTime = vxWireGet64(w.creationTime);
  v.modificationTime = vxWireGet64(w.modificationTime);
}
