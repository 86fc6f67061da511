// Looking into an open movie: one frame's bytes and description, a track's
// description, the media files behind the movie, and removing or renaming
// the movie's files. The frame lookup turns a movie frame number into the
// sample of a clip that every frame operation reads.
#include <cstring>
#include <string>
#include <vector>

#include "api/moviecall.h"
#include "api/movieedit.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediamoviedesc.h"
#include "mediaobj.h"
#include "mediaproperty.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "vxmovie.h"

namespace {

using Fixed = FixedPoint<16u>;

char const* readsBool(bool b) { return b ? "true" : "false"; }

// The public coding type of a located sample.
VxSampleCodingType codingTypeOf(SampleInfo const& info, VxMovieVersion version) {
  // Bits of the reference type refine the encoding. A codingI sample gives 1 when bit 4 is set and
  // 2 when it is not, and an encoding not listed gives 0.
  unsigned const ref = info.getRefType();
  switch (info.getEncoding()) {
    case codingI: return static_cast<VxSampleCodingType>(ref & 4 ? 1 : 2);
    case codingP: return static_cast<VxSampleCodingType>(3);
    // The value 5 exists for clients from version 1 on. A codingB sample with reference type 2
    // gives 5 to version 1 but 4 to version 0, which is not handed a value it does not know.
    case codingB: return static_cast<VxSampleCodingType>(version >= 1 && (ref & 2) ? 5 : 4);
    default: return static_cast<VxSampleCodingType>(0);
  }
}

// The first run of a located sample's bytes, prefix included.
unsigned sampleSizeOf(MediaSampleInMovie const& s) { return s.info.getSize(); }

// Reads the located sample into size bytes at out: the prefix the movie
// keeps, then the byte runs, which the read places straight in the caller's
// memory (a format that hands them back in memory of its own has them
// copied). got receives the bytes written.
OpResult readSample(MediaObj* obj, MediaSampleInMovie const& where, char* out, unsigned size, unsigned& got) {
  // Cleared first, so a failed read reports no bytes even if part of the caller's memory was
  // written.
  got = 0;
  // The prefix counts only if its bytes are at hand; it is then cut to the buffer, which keeps
  // size - prefix below from wrapping round to a huge number.
  unsigned prefix = where.hasPrefix() && where.prefix ? where.prefixSize : 0;
  if (prefix > size) prefix = size;
  unsigned char* const at = reinterpret_cast<unsigned char*>(out) + prefix;
  // The read is given the memory behind the prefix, so its bytes land in their final place without
  // a second copy.
  MediaIoBuf runs(at, size - prefix);
  OpResult r = obj->vsRead(where, runs);
  if (!r) return r;
  // Never more than the lookup sized: that is what the caller made room for.
  unsigned const n = runs.size() < size - prefix ? runs.size() : size - prefix;
  if (prefix) std::memcpy(out, where.prefix, prefix);
  // Equal pointers mean the read used the caller's memory and the bytes are already in place.
  // Copying them onto themselves would break memcpy's rule against overlap.
  if (n && runs.getMem() != at) std::memcpy(at, runs.getMem(), n);
  // With a size of 100 and a prefix of 6, a read of 90 bytes gives 96. The count can be below the
  // size the lookup promised, so callers take got as the real length.
  got = prefix + n;
  return r;
}

// Copies text with its terminating zero into the caller's buffer under the
// buffer-form rules: the size needed first, then the buffer.
VxMovieErr copyTextOut(MovieImpl* impl, char const* text, char* buffer, int* bufferSize, char const* function) {
  // The size counts the terminating zero, so a text of three characters needs 4.
  int const length = static_cast<int>(std::strlen(text)) + 1;
  // A caller can ask for the size by passing 0: the needed size is stored and the buffer pointer
  // is not looked at. The comparison is signed, so a negative size counts as too small.
  if (length > *bufferSize) {
    *bufferSize = length;
    return impl->setLastError(vxMovieErrBufferTooSmall);
  }
  *bufferSize = length;
  // Tested after the size, so a null buffer is an error only when the caller claims enough room.
  if (!buffer) return impl->setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "buffer");
  std::memcpy(buffer, text, static_cast<size_t>(length));
  return impl->setLastError(vxMovieErrOk, function, __FILE__, __LINE__, "%s", text);
}

}  // namespace

// ---- The frame lookup ----

namespace {

// What locateFrame found. The clip pointer is borrowed from the native object, so callers keep
// their MovieNativeRef alive for as long as they use it. The clip is set only when the lookup
// succeeds.
struct LocatedFrame {
  MediaClipDesc const* clip = nullptr;
  MediaSampleInMovie where;
};

// Finds movie frame frameNum of track trackNum of obj; 0 or the code,
// stored as the last error.
VxMovieErr locateFrame(MovieImpl* impl, MediaObj* obj, int trackNum, int frameNum, LocatedFrame& out,
                       char const* function) {
  // The cast turns a negative number into a very large one, so a single comparison refuses both
  // ends of the range.
  if (static_cast<unsigned>(trackNum) >= obj->getNumTracks())
    return impl->setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "trackNum");
  MediaTrackDesc const* track = static_cast<MediaObj const*>(obj)->getTrack(static_cast<unsigned>(trackNum));
  // Must come before the rate, first frame and time scale are read from impl, so that these fit
  // the object as it is now.
  impl->updateMovieRate(*obj);
  Fixed const upf = impl->unitsPerFrame;
  long long const precharge = static_cast<long long>(obj->getMoviePrecharge());
  // Position counted from the start of the stored material, precharge included. With a first frame
  // of 1 and a precharge of 2, frame 5 becomes 6. A frame before the start comes out negative and
  // finds no clip.
  long long const n = static_cast<long long>(frameNum) - static_cast<int>(impl->firstFrame) + precharge;
  Fixed clipStart;
  MediaClipDesc const* clip = nullptr;
  Fixed time;
  if (track && n >= 0) {
    time = Fixed(n) * upf;
    // A time at or past the track's end has no clip, whatever the last
    // clip would answer. The track's duration leaves the precharge out,
    // which the frame number counts.
    bool const past =
        impl->timeScale && !(time < track->getDuration() * impl->timeScale + Fixed(precharge) * upf);
    // clipAt also gives the start time of the clip, which is needed below to count frames within
    // it.
    if (!past) clip = track->clipAt(time, clipStart);
  }
  // A missing track description, a frame before the start, one past the end and a time without a
  // clip end in the same error.
  if (!clip) return impl->setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "frameNum");
  unsigned long long frame = static_cast<unsigned long long>(n);
  // Turns the movie position into one within the clip. At 2 units per frame, time 20 in a clip
  // starting at 12 gives frame 4. Rounding absorbs what fixed-point division leaves over. For a
  // clip that starts at 0 the movie position is already right, and a rate of 0 must not be divided
  // by.
  if (clipStart != Fixed() && upf != Fixed())
    frame = static_cast<unsigned long long>(((time - clipStart) / upf).round().int64Value());
  SampleAndCount const sc = clip->getSampleAndCount(frame);
  // The request names the sample and count that the clip derives from the frame; the frame number
  // itself is added on the next line.
  MediaPlayReq request(static_cast<long long>(sc.sample), sc.count, movieAgent(impl), false);
  request.setFrameNumber(static_cast<long long>(frame));
  OpResult result;
  // Fills out.where. A refusal need not carry an error in result, so the plain case is reported as
  // unknown.
  if (!clip->getMediaOffset(request, out.where, result)) {
    if (!result) return impl->setLastError(result, function, __FILE__, __LINE__, false);
    return impl->setLastError(vxMovieErrUnknown);
  }
  // Success stores no last error. The calling methods do that once their own work is finished.
  out.clip = clip;
  return vxMovieErrOk;
}

}  // namespace

// ---- Frame reads ----

char* VxMovie::readFrame(int trackNum, int frameNum, int* size) const {
  // Returns the frame in the movie's internal buffer. The memory belongs to the movie and its
  // contents last until another call fills that buffer, so a caller who needs them longer must
  // copy them.
  impl_->logFunc("readFrame", "%d,%d", trackNum, frameNum);
  if (impl_->isRemote()) {
    // The frame number stands before the track number here, the reverse of the parameter order.
    // Both are plain integers, so the compiler would not notice a swap.
    readFrame_data args = {impl_->getClientId(), impl_->getRemoteHandle(), frameNum, trackNum, 0};
    opaqueAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (impl_->remoteCall(&vxmoviereadframe_1, &args, &reply, __func__, __LINE__)) return nullptr;
    VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
    // On an error reply there is nothing to hand over, so it is freed here before the code is
    // stored.
    if (code) {
      xdr_free(movieXdr(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(&reply));
      impl_->setLastError(code);
      return nullptr;
    }
    if (!impl_->copyRpcToInternalBuf(reply)) {
      impl_->setLastError(vxMovieErrUnknown);
      return nullptr;
    }
    if (size) *size = static_cast<int>(impl_->getInternalBuf().size());
    impl_->setLastError(vxMovieErrOk);
    return impl_->internalBuf().data();
  }
  MovieNativeRef native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return nullptr;
  }
  LocatedFrame found;
  // locateFrame has already stored its error, so null is enough.
  if (locateFrame(impl_, native.get(), trackNum, frameNum, found, __func__)) return nullptr;
  unsigned const bytes = sampleSizeOf(found.where);
  // A first value from the lookup; the number of bytes really read replaces it below. If the read
  // fails, the caller is left with this one.
  if (size) *size = static_cast<int>(bytes);
  std::vector<char>& internal = impl_->internalBuf();
  // At least one byte, so that the answer is never a null pointer.
  internal.resize(bytes ? bytes : 1);
  unsigned got = 0;
  // The read is given the located size and not the size of the vector, which is 1 for an empty
  // sample.
  OpResult const r = readSample(native.get(), found.where, internal.data(), bytes, got);
  if (!r) {
    impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
    return nullptr;
  }
  if (size) *size = static_cast<int>(got);
  impl_->setLastError(vxMovieErrOk);
  return impl_->internalBuf().data();
}

VxMovieErr VxMovie::readFrame(int trackNum, int frameNum, char* buffer, int* bufferSize) const {
  impl_->logFunc("readFrame", "%d,%d", trackNum, frameNum);
  if (!bufferSize) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "bufferSize");
  if (impl_->isRemote()) {
    readFrame_data args = {impl_->getClientId(), impl_->getRemoteHandle(), frameNum, trackNum, *bufferSize};
    // Passes the caller's size along, so that the remote side can judge whether the frame fits.
    return movieRemoteBytes(impl_, &vxmoviereadframe_1, args, buffer, bufferSize, __func__);
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  LocatedFrame found;
  if (VxMovieErr const code = locateFrame(impl_, native.get(), trackNum, frameNum, found, __func__)) return code;
  unsigned const size = sampleSizeOf(found.where);
  // Too little room stores the needed size and reads nothing, so asking for the size costs just
  // the lookup.
  if (size > static_cast<unsigned>(*bufferSize)) {
    *bufferSize = static_cast<int>(size);
    return impl_->setLastError(vxMovieErrBufferTooSmall);
  }
  *bufferSize = static_cast<int>(size);
  // The size is stored before this test, so a caller who passed no buffer still learns it.
  if (!buffer) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "buffer");
  unsigned got = 0;
  OpResult const r = readSample(native.get(), found.where, buffer, size, got);
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  *bufferSize = static_cast<int>(got);
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::getFrameInfo(int trackNum, int frameNum, VxFrameInfo& info) const {
  impl_->logFunc("getFrameInfo", "%d,%d", trackNum, frameNum);
  if (impl_->isRemote()) {
    getFrameInfo_data args = {impl_->getClientId(), impl_->getRemoteHandle(), frameNum, trackNum};
    vxFrameInfo_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviegetframeinfo_1, &args, &reply, __func__, __LINE__))
      return failed;
    if (reply.errCode == 0) {
      // Decoded into a local record first, so the caller's record is written in one step and only
      // as far as its version reaches.
      VxFrameInfo got;
      std::memset(static_cast<void*>(&got), 0, sizeof got);
      vxWireGet(reply.info, got);
      // The wire has no display offset: an older record keeps its own.
      if (impl_->getVersion() >= 2)
        info = got;
      else
        std::memcpy(static_cast<void*>(&info), &got, offsetof(VxFrameInfo, hasDisplayOffset));
    }
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  LocatedFrame found;
  if (VxMovieErr const code = locateFrame(impl_, native.get(), trackNum, frameNum, found, __func__)) return code;
  MediaSampleInMovie const& s = found.where;
  VxFrameInfo out;
  // Fields that are not filled below, such as the second chunk of a sample with one chunk, read as
  // 0.
  std::memset(static_cast<void*>(&out), 0, sizeof out);
  out.codingType = codingTypeOf(s.info, impl_->getVersion());
  out.nSamples = s.sampleCount;
  out.size = s.info.getSize();
  out.timecode.Init();
  // Without a valid timecode the field stays as Init left it.
  if (s.tcAvail && s.timecode.isValid()) (void)s.timecode.encodeVxTcData(out.timecode);
  // The address of the media record serves as its id. getPath accepts this number back and looks
  // it up in the movie's list.
  out.mediaId = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(found.clip->getMediaId()));
  // The record has room for two chunks. A sample with three reports the first two, while size
  // still gives what the lookup counted.
  out.nChunks = s.numChunks > 2 ? 2 : s.numChunks;
  if (out.nChunks >= 1) {
    out.offset0 = s.chunks[0].offset;
    out.size0 = s.chunks[0].size;
  }
  if (out.nChunks == 2) {
    out.offset1 = s.chunks[1].offset;
    out.size1 = s.chunks[1].size;
  }
  // The distance back to the sample whose data the lookup placed, which
  // heads the frame's group.
  long long const back = s.dataSample <= s.sample ? static_cast<long long>(s.sample - s.dataSample) : 0;
  // For frame 12 with sample 40 and data sample 37 the distance is 3 and the anchor frame is 9. A
  // data sample after the sample gives distance 0, so the frame is its own anchor.
  out.anchorFrame = static_cast<int32_t>(frameNum - back);
  if (impl_->getVersion() >= 2) {
    out.hasDisplayOffset = s.info.hasDisplayOffset() ? 1 : 0;
    out.displayOffset = s.info.hasDisplayOffset() ? s.info.getDisplayOffset() : 0;
    info = out;
  } else {
    // A record of a version below 2 ends where hasDisplayOffset begins; assigning the whole struct
    // would write past the client's memory.
    std::memcpy(static_cast<void*>(&info), &out, offsetof(VxFrameInfo, hasDisplayOffset));
  }
  return impl_->setLastError(vxMovieErrOk);
}

// ---- Track information ----

namespace {

// The record size each client API version knows.
size_t trackInfoSize(VxMovieVersion version) {
  // These sizes hold only while new fields are added at the end of VxTrackInfo. Inserting or
  // moving a field before one of these marks would break clients of older versions.
  if (version == 0) return offsetof(VxTrackInfo, compressedFormat);
  if (version == 1) return offsetof(VxTrackInfo, decodeDelay);
  return sizeof(VxTrackInfo);
}

void copyPropertyText(MediaTrackDesc const& track, MediaPropertyEnum::Name name, char (&out)[32]) {
  MediaProperty const* p = track.getProperty(name);
  // A property that is missing or has no text leaves out as it was, which is zeroed in
  // getTrackInfo.
  if (!p || !p->stringValue()) return;
  std::strncpy(out, p->stringValue(), sizeof out - 1);
  // strncpy adds no zero when the text fills the space, so the last byte is set by hand. At most
  // 31 characters survive.
  out[sizeof out - 1] = 0;
}

VxVideoAspectRatio aspectOf(MediaAspectRatio a) {
  // Passes the number through when it lies within the known range and gives 0 otherwise, which
  // relies on both enums using the same numbers.
  return static_cast<VxVideoAspectRatio>(a >= aspect4x3 && a <= aspectOther ? static_cast<unsigned>(a) : 0u);
}

}  // namespace

VxMovieErr VxMovie::getTrackInfo(int trackNum, VxTrackInfo& info) const {
  impl_->logFunc("getTrackInfo", "%d", trackNum);
  size_t const size = trackInfoSize(impl_->getVersion());
  if (impl_->isRemote()) {
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trackNum};
    vxTrackInfo3_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviegettrackinfo3_1, &args, &reply, __func__, __LINE__))
      return failed;
    if (reply.errCode == 0) {
      VxTrackInfo got;
      std::memset(&got, 0, sizeof got);
      vxWireGet(reply.info, got);
      // Copies the part that the client's version knows, as the local path does at its end.
      std::memcpy(&info, &got, size);
    }
    return impl_->setLastError(static_cast<VxMovieErr>(reply.errCode));
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  if (static_cast<unsigned>(trackNum) >= native->getNumTracks())
    return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "trackNum");
  MediaTrackDesc const* track = static_cast<MediaObj const*>(native.get())->getTrack(static_cast<unsigned>(trackNum));
  // The first clip speaks for the whole track. A track without clips has nothing to describe and
  // is reported as a bad state.
  MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
  if (!clip) return impl_->setLastError(vxMovieErrBadState);
  VxTrackInfo out;
  std::memset(&out, 0, sizeof out);
  out.bitrate = clip->getBitrate();
  unsigned const ticks = clip->getTicksPerSample();
  // The rate is given in hundredths and cut to a whole number: 30000 with 1001 ticks per sample
  // gives 2997. Zero ticks give 0 instead of a division by zero.
  out.sampleRate = ticks ? clip->getSampleRate() * 100u / ticks : 0;
  out.channels = clip->getChannels();
  unsigned const chroma = clip->getChroma();
  out.vsr = static_cast<VxVideoSampleRatio>(chroma >= 1 && chroma <= 4 ? chroma : 0);
  out.type = static_cast<ZiRozidType>(movieEssenceType(*track));
  MediaEncodingType const e = clip->getEncoding();
  // Tracks of another type than video, data tracks included, take the second branch, and the
  // picture fields stay 0.
  if (track->getType() == dataTypeVideo) {
    out.width = static_cast<uint16_t>(track->getWidth());
    out.height = static_cast<uint16_t>(track->getHeight());
    out.aspect = aspectOf(track->getAspectRatio());
    // The depth is reported as 8 or 10 and nothing else; a value other than 8 becomes 10.
    if (e == encodingRec601) out.bitsPerUnit = clip->getBitsPerUnit() == 8 ? 8 : 10;
    if (e == encodingMpeg || e == encodingAvc) {
      // Every picture of an intra track is a GOP of its own; a host that
      // takes more would wait at the end for a picture that never comes.
      bool const intra = clip->getSequenceCoding() == sequenceIntra;
      out.subGopLength = intra ? 1 : track->get(MediaPropertyEnum::bPictCount).value() + 1;
      // Uses subGopLength, so it must follow that line. With 2 B pictures and 4 P pictures the
      // sub-GOP is 3 and the GOP is 3 * 5 = 15.
      out.gopLength = intra ? 1 : out.subGopLength * (track->get(MediaPropertyEnum::pPictCount).value() + 1);
    }
    if (e == encodingVbi) out.lineMask = track->get(MediaPropertyEnum::vbiMask).value();
    MediaVideoScanType const scan = clip->getVscan();
    out.frameStructure = static_cast<VxFrameStruct>(scan == scanInterlaced ? 1 : scan == scanProgressive ? 2 : 0);
    out.sequenceCodingType = static_cast<VxSequenceCodingType>(clip->getSequenceCoding() == sequenceLongGop ? 1 : 0);
  } else {
    out.bitsPerUnit = clip->getMaxBitsPerSample();
    out.audioFormat = static_cast<VxAudioFormat>(e == encodingAac ? 5 : 1);
    out.bigEndian = clip->getEndian() == endianBig ? 1 : 0;
    // The stride in bytes comes from the bits set above: 24 bits give 3.
    out.sampleStride = static_cast<uint8_t>(out.bitsPerUnit / 8);
  }
  // Version 0 has no such fields and the final copy would leave them out anyway, so the lookups
  // are skipped.
  if (impl_->getVersion() >= 1) {
    copyPropertyText(*track, MediaPropertyEnum::propCompressedAudioType, out.compressedFormat);
    if (MediaProperty const* p = track->getProperty(MediaPropertyEnum::propCompressedAudioChannelCount))
      out.compressedChannels = p->uintValue();
    copyPropertyText(*track, MediaPropertyEnum::propCompressedAudioFormat, out.compressedConfig);
  }
  if (impl_->getVersion() >= 2) out.decodeDelay = track->get(MediaPropertyEnum::decodeDelay).value();
  // An older client's record ends earlier: nothing past it is written.
  std::memcpy(&info, &out, size);
  return impl_->setLastError(vxMovieErrOk);
}

// ---- Media files ----

unsigned long long VxMovie::getMediaId(int mediaIndex) const {
  impl_->logFunc("getMediaId", "%d", mediaIndex);
  unsigned long long id = 0;
  if (impl_->isRemote()) {
    index_data args = {impl_->getClientId(), impl_->getRemoteHandle(), mediaIndex};
    unsigned reply = 0;
    if (impl_->remoteCall(&vxmoviegetmediaid_1, &args, &reply, __func__, __LINE__)) return 0;
    // The remote reply holds an unsigned int, whereas a local id is as wide as a pointer.
    id = reply;
  } else {
    MovieNativeRef native(impl_);
    if (!native) {
      impl_->setLastError(vxMovieErrBadState);
      return 0;
    }
    id = static_cast<unsigned long long>(
        reinterpret_cast<uintptr_t>(native->getMediaId(static_cast<unsigned>(mediaIndex))));
  }
  // An id of 0 means that the index names no file, for both ways of asking. A failed remote call
  // has already returned with its own error.
  if (id == 0) {
    VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "mediaIndex");
    return 0;
  }
  impl_->setLastError(vxMovieErrOk);
  return id;
}

namespace {

// The media id of a caller turned back into the record it names; the
// movie's own list decides whether it names one of its files.
MediaIdRec* mediaIdOf(MediaObj* obj, unsigned long long id) {
  // The number is compared with the addresses of the listed records and not cast to a pointer, so
  // an invented or outdated id is not followed into memory.
  if (id == 0) return nullptr;
  unsigned const count = obj->getMediaCount();
  for (unsigned i = 0; i < count; ++i) {
    MediaIdRec* rec = obj->getMediaId(i);
    if (static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(rec)) == id) return rec;
  }
  return nullptr;
}

// The path of a media file of the open movie; null when it has none.
char const* localPath(MediaObj* obj, unsigned long long mediaId) {
  MediaIdRec* rec = mediaIdOf(obj, mediaId);
  // An unknown id is refused, but 0 goes on with a null record, so the object itself decides which
  // path belongs to no particular file.
  if (!rec && mediaId != 0) return nullptr;
  return obj->getPath(rec);
}

}  // namespace

char const* VxMovie::getPath(unsigned long long mediaId) const {
  impl_->logFunc("getPath", "%d", static_cast<int>(mediaId));
  if (impl_->isRemote()) {
    // The id is narrowed to the width in which getMediaId receives remote ids, so such an id comes
    // through unchanged.
    getPath_data args = {impl_->getClientId(), impl_->getRemoteHandle(), static_cast<unsigned>(mediaId), 0};
    stringAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (impl_->remoteCall(&vxmoviegetpath_1, &args, &reply, __func__, __LINE__)) return nullptr;
    VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
    if (code) {
      xdr_free(movieXdr(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
      impl_->setLastError(code);
      return nullptr;
    }
    if (!impl_->copyRpcToInternalBuf(reply)) {
      impl_->setLastError(vxMovieErrUnknown);
      return nullptr;
    }
    impl_->setLastError(vxMovieErrOk, __func__, __FILE__, __LINE__, "%s", impl_->getInternalBuf().data());
    // The remote text lies in the movie's internal buffer and lasts until the next call that fills
    // it. The local branch below returns the pointer it got from the object instead.
    return impl_->getInternalBuf().data();
  }
  MovieNativeRef native(impl_);
  if (!native) {
    impl_->setLastError(vxMovieErrBadState);
    return nullptr;
  }
  char const* path = localPath(native.get(), mediaId);
  if (!path) {
    impl_->setLastError(vxMovieErrUnknown);
    return nullptr;
  }
  impl_->setLastError(vxMovieErrOk, __func__, __FILE__, __LINE__, "%s", path);
  return path;
}

VxMovieErr VxMovie::getPath(unsigned long long mediaId, char* buffer, int* bufferSize) const {
  impl_->logFunc("getPath", "%d,%p,%d", static_cast<int>(mediaId), static_cast<void*>(buffer),
                 bufferSize ? *bufferSize : 0);
  if (!bufferSize) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "bufferSize");
  if (impl_->isRemote()) {
    getPath_data args = {impl_->getClientId(), impl_->getRemoteHandle(), static_cast<unsigned>(mediaId),
                         *bufferSize};
    stringAndErrCode_out reply;
    std::memset(&reply, 0, sizeof reply);
    if (VxMovieErr const failed = impl_->remoteCall(&vxmoviegetpath_1, &args, &reply, __func__, __LINE__))
      return failed;
    VxMovieErr const code = static_cast<VxMovieErr>(reply.errCode);
    // The needed size is a different arm of the union than the text, so it is read for this code
    // alone.
    if (code == vxMovieErrBufferTooSmall) *bufferSize = reply.stringAndErrCode_out_u.needed;
    std::string path;
    // The text is copied into a string of its own before the reply that holds it is freed.
    if (code == 0 && reply.stringAndErrCode_out_u.str) path = reply.stringAndErrCode_out_u.str;
    xdr_free(movieXdr(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(&reply));
    if (code) return impl_->setLastError(code);
    // The size is tested again against the text that arrived, which also stores the exact length
    // for the caller.
    return copyTextOut(impl_, path.c_str(), buffer, bufferSize, __func__);
  }
  MovieNativeRef native(impl_);
  if (!native) return impl_->setLastError(vxMovieErrBadState);
  char const* path = localPath(native.get(), mediaId);
  if (!path) return impl_->setLastError(vxMovieErrUnknown);
  return copyTextOut(impl_, path, buffer, bufferSize, __func__);
}

// ---- The movie's files as a whole ----

VxMovieErr VxMovie::remove() {
  impl_->logFunc("remove", nullptr);
  if (impl_->isRemote()) {
    handle_data args = {impl_->getClientId(), impl_->getRemoteHandle()};
    return movieRemoteCode(impl_, &vxmovieremove_1, args, __func__);
  }
  // A movie that has a timeline cannot have its files removed; rename refuses in the same way.
  if (impl_->getTimeline()) return impl_->setLastError(vxMovieErrBadState);
  // preserve is paired with the release below, which has to run on success and failure alike. The
  // result is kept in r so that the object can be let go before the error is reported.
  MediaObj* obj = impl_->mediaObj().preserve();
  if (!obj) return impl_->setLastError(vxMovieErrBadState);
  OpResult const r = obj->remove();
  obj->release();
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  return impl_->setLastError(vxMovieErrOk);
}

VxMovieErr VxMovie::rename(char const* newName, bool renameMedia) {
  impl_->logFunc("rename", "%s,%s", newName ? newName : "", readsBool(renameMedia));
  if (!newName) return VX_MOVIE_FAIL(impl_, vxMovieErrInvalidArgument, "newName");
  if (impl_->isRemote()) {
    rename_data args = {impl_->getClientId(), impl_->getRemoteHandle(), const_cast<char*>(newName),
                        renameMedia ? TRUE : FALSE};
    return movieRemoteCode(impl_, &vxmovierename_1, args, __func__);
  }
  if (impl_->getTimeline()) return impl_->setLastError(vxMovieErrBadState);
  MediaObj* obj = impl_->mediaObj().preserve();
  if (!obj) return impl_->setLastError(vxMovieErrBadState);
  MediaMovieDesc const& desc = static_cast<MediaObj const*>(obj)->getDesc();
  // Renaming the media too is refused for a movie that is not writable and has more than one media
  // file. With a single file, or with renameMedia off, the call goes on. desc refers into the
  // object, so it must be read before the release.
  if (renameMedia && !desc.writable && desc.numMedia > 1) {
    // This early return needs its own release, as the common one lies further down.
    obj->release();
    return VX_MOVIE_FAIL(impl_, vxMovieErrBadState, "can't write");
  }
  OpResult const r = obj->rename(newName, renameMedia, nullptr);
  obj->release();
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, false);
  return impl_->setLastError(vxMovieErrOk);
}

// ---- C functions ----

extern "C" {

VxMovieErr vxMovieReadFrame(VxMovieHandle movie, int trackNum, int frameNum, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // A null bufferSize is left to the method, which reports it by name. A null buffer is allowed as
  // long as the size passed is too small for the frame.
  return m->readFrame(trackNum, frameNum, buffer, bufferSize);
}

VxMovieErr vxMovieGetFrameInfo(VxMovieHandle movie, int trackNum, int frameNum, VxFrameInfo* info) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // The method takes a reference, so null has to be caught before the pointer is followed.
  if (!info) return VX_MOVIE_FAIL(m->getImpl(), vxMovieErrInvalidArgument, "info");
  return m->getFrameInfo(trackNum, frameNum, *info);
}

VxMovieErr vxMovieGetTrackInfo(VxMovieHandle movie, int trackNum, VxTrackInfo* info) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  if (!info) return VX_MOVIE_FAIL(m->getImpl(), vxMovieErrInvalidArgument, "info");
  return m->getTrackInfo(trackNum, *info);
}

unsigned long long vxMovieGetMediaId(VxMovieHandle movie, int mediaIndex) {
  VxMovie* m = VxMovie::castFrom(movie);
  // A bad handle answers 0, the same value that marks an index without a file.
  return m ? m->getMediaId(mediaIndex) : 0;
}

VxMovieErr vxMovieGetPath(VxMovieHandle movie, unsigned long long mediaId, char* buffer, int* bufferSize) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  return m->getPath(mediaId, buffer, bufferSize);
}

VxMovieErr vxMovieRemove(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  return m->remove();
}

VxMovieErr vxMovieRename(VxMovieHandle movie, char const* newName, int renameMedia) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // The low byte alone decides: 1 means true, while 256 has a low byte of 0 and means false.
  return m->rename(newName, (renameMedia & 0xFF) != 0);
}

}  // extern "C"
