/*
 * Reads or writes per-frame data, such as timecode, captions and VBI, between a caller's buffer
 * and the video samples of a named clip. A request is checked and the clip opened, its frame range
 * is tested against the clip, and a video track is chosen by data type and kind of media. From
 * there it takes one of two roads: DirectWalk, which reads part or all of a sample, passes it to
 * the installed frame handler and on insertion writes it back, or a ClipData subclass, which
 * serves neutral-frame types and AVC tracks. On both roads the caller's buffer size comes in as
 * capacity and, once the walk has run, goes out as bytes produced, used or wanted.
 */
#include "clipdata/clipdataaccess.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "clipdata/accessframedata.h"
#include "clipdata/avcclipdata.h"
#include "clipdata/dnxhdclipdata.h"
#include "clipdata/dvclipdata.h"
#include "clipdata/gxfclipdata.h"
#include "clipdata/clipdata.h"
#include "clipdata/mpegclipdata.h"
#include "clipdata/s436mclipdata.h"
#include "clipfile/clipfile.h"
#include "foundation/formatstr.h"
#include "mediatimecode.h"
#include "mediatypes.h"

namespace {

// Loaded anew for every frame of a direct walk, so a handler exchanged during a walk takes effect
// from the next frame.
std::atomic<FrameDataHandler> frameDataHandler{&accessFrameData};

// Bytes read from each sample on the direct road, by kind of track: from
// the start, from the end, or the whole sample (0).
struct DirectRead {
  ZiRozidType kind;
  unsigned head;        // bytes from the start; 0: whole sample
  unsigned vbiHead;     // for raw VBI requests
  bool trailer;         // the last head bytes instead
  bool wholeToInsert;   // insertion reads the whole sample all the same
};

// This table also decides which kinds may take the direct road: clipAccessFrameData refuses a kind
// without a row here, apart from AVC, which has left for the ClipData road by then.
constexpr DirectRead kDirectReads[] = {
    {ziRozidTypeMpeg, 6500, 18020, false, false},
    {ziRozidTypeDv, 0, 0, false, false},
    {ziRozidTypeVbi, 0, 0, false, false},
    {ziRozidType601, kTrailerBytes, kTrailerBytes, true, false},
    {ziRozidTypeHdcam, kTrailerBytes, kTrailerBytes, true, false},
    {ziRozidTypeDnxhd, 64, 64, false, true},
};


// Which kinds carry the neutral-frame types.
struct NeutralCarrier {
  VxPlrClipDataType type;
  ZiRozidType kinds[4];
};

constexpr NeutralCarrier kNeutralCarriers[] = {
    {vxPlrClipDataS436mVbi, {ziRozidTypeS436mVbi}},
    {vxPlrClipDataS436mAnc, {ziRozidTypeS436mAnc}},
    {vxPlrClipDataVanc, {ziRozidTypeMpeg, ziRozidTypeDv, ziRozidTypeAvc, ziRozidTypeDnxhd}},
    {vxPlrClipDataVbiLines, {ziRozidTypeS436mVbi, ziRozidTypeGxfAnc}},
    {vxPlrClipDataAncPackets, {ziRozidTypeS436mAnc, ziRozidTypeGxfAnc}},
    {vxPlrClipDataEmbeddedVbi, {ziRozidTypeMpeg}},
};

// True when a row for the type lists the kind. A kind of ziRozidTypeNone matches nothing, so
// unused places in a row cannot select a track.
bool carries(VxPlrClipDataType type, ZiRozidType kind) {
  for (NeutralCarrier const& c : kNeutralCarriers)
    if (c.type == type)
      for (ZiRozidType k : c.kinds)
        if (k != ziRozidTypeNone && k == kind) return true;
  return false;
}

// These types take their value from the clip's own timecode for the frame, ahead of any media
// read. For all but vxPlrClipDataClipTimecode the walk then goes on to the sample as well.
bool isEntryTimecodeType(VxPlrClipDataType t) {
  return t == vxPlrClipDataTimecode || t == vxPlrClipDataUserBits || t == vxPlrClipDataTimecodeUserBits ||
         t == vxPlrClipDataTcRecord || t == vxPlrClipDataClipTimecode;
}

// A type passes if it has a fixed record size or is one of the five named here. Whether the chosen
// track can carry it is decided later, once the kind of media is known.
bool knownDirectType(VxPlrClipDataType t) {
  return clipDataRecordSize(t) != 0 || t == vxPlrClipDataVbi || t == vxPlrClipDataCcA53 ||
         t == vxPlrClipDataVideoIndex || t == vxPlrClipDataAfd || t == vxPlrClipDataIpvMetadata;
}

// Opens the clip by name with cost control off.
bool openClip(CClipFile& clip, char const* name, bool readOnly) {
  clip.setClipCost(false);
  fsPathBuf path;
  CClipFile::clipNameToPath(name, path);
  return clip.load(path, readOnly, fileTypeUnknown);
}

// The first-frame and last-frame checks shared by both roads; count is cut
// to the clip's end.
OpResult checkFrames(CClipFile& clip, char const* name, unsigned start, int& count) {
  // Callers must have refused a negative count already, because it is cast to unsigned below.
  unsigned first = 0;
  if (!clip.getFirstFrame(&first))
    return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__, "failed to get clip first frame  %s\n",
                        name);
  if (start < first) return clipDataFail(clipDataBadStartFrame, "clipAccessFrameData", __LINE__);
  unsigned last = 0;
  if (!clip.getLastVideoFrame(&last, nullptr))
    return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__, "failed to get clip last frame  %s\n",
                        name);
  // last is treated as one past the final usable frame, so a start equal to it is refused.
  if (start >= last) return clipDataFail(clipDataBadStartFrame, "clipAccessFrameData", __LINE__);
  // The sum is formed in 64 bits so that a start near the top of the range cannot wrap. With start
  // 90, count 20 and last 100, the sum 110 exceeds 100 and count becomes 10.
  if (static_cast<unsigned long long>(start) + static_cast<unsigned>(count) > last)
    count = static_cast<int>(last - start);
  return OpResult();
}

OpResult countVideoTracks(CClipFile& clip, char const* name, unsigned& n) {
  if (!clip.getNumVideoTracks(&n))
    return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                        "failed to get number of video tracks for clip %s\n", name);
  return OpResult();
}

// The walk of the direct road over an open clip.
class DirectWalk {
public:
  // The clip and the name are borrowed and must outlive the walk. The media file is made writable
  // only for insertion.
  DirectWalk(CClipFile& clip, char const* name, bool extract, VxPlrClipDataType type, unsigned track,
             ZiRozidType kind, VxFrameRate rate, unsigned fixedSize, bool timecodeType)
      : clip_(clip), name_(name), extract_(extract), type_(type), track_(track), kind_(kind), rate_(rate),
        fixedSize_(fixedSize), timecodeType_(timecodeType), file_("clipExtract", !extract) {}
  ~DirectWalk() { delete[] read_; }

  // On success total holds the bytes of the caller's buffer that were used. needed is set only
  // when a frame does not fit, and then gives the size up to and including that frame, not the
  // size of the whole request.
  OpResult run(unsigned start, int count, unsigned char* buffer, unsigned capacity, unsigned& total,
               unsigned& needed);

private:
  bool reserve(unsigned n);

  CClipFile& clip_;
  char const* name_;
  bool extract_;
  VxPlrClipDataType type_;
  unsigned track_;
  ZiRozidType kind_;
  VxFrameRate rate_;
  // Bytes of one frame's record, or 0 when the type has no fixed size.
  unsigned fixedSize_;
  bool timecodeType_;
  ClipMediaFile file_;
  // Sample bytes owned by the walk and reused from frame to frame; it grows when a larger read
  // comes and is freed by the destructor.
  unsigned char* read_ = nullptr;
  unsigned readCap_ = 0;
};

// Earlier contents are not carried over when the array grows, which suits the walk because it
// fills the array afresh for each frame. If allocation fails, the old array and its capacity stay
// valid.
bool DirectWalk::reserve(unsigned n) {
  if (read_ && readCap_ >= n) return true;
  unsigned char* bytes = new (std::nothrow) unsigned char[n ? n : 1];
  if (!bytes) return false;
  delete[] read_;
  read_ = bytes;
  readCap_ = n;
  return true;
}

OpResult DirectWalk::run(unsigned start, int count, unsigned char* buffer, unsigned capacity, unsigned& total,
                         unsigned& needed) {
  // A kind without a row would keep these zeros, which mean the whole sample from its start.
  DirectRead read = {kind_, 0, 0, false, false};
  for (DirectRead const& r : kDirectReads)
    if (r.kind == kind_) read = r;
  // For DNxHD, extraction reads 64 bytes, while insertion sets head to 0 and so reads and rewrites
  // the whole sample. For MPEG, a raw VBI request reads up to 18020 bytes and other types up to
  // 6500.
  unsigned const head = !extract_ && read.wholeToInsert ? 0 : type_ == vxPlrClipDataVbi ? read.vbiHead : read.head;
  int missing = 0;
  total = 0;
  needed = 0;
  for (int i = 0; i < count; ++i) {
    // Widened before the addition so that start plus index cannot wrap.
    unsigned long long const frame = static_cast<unsigned long long>(start) + static_cast<unsigned>(i);
    ClipSampleInMovie sample;
    ClipPlayReq req(vxPlrTrackVideo, track_, frame, 0, PlayRate(PlayRate::Integer(1)));
    if (!clip_.getMediaInfo(req, sample))
      return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                          "failed getting media info for clip %s frame %u %d\n", name_, start, i);
    unsigned char* const place = buffer + total;
    unsigned const left = capacity - total;
    VxTcData tc;
    tc.Zero();
    // tcMissing means the clip's own timecode could not supply or take the value; tcStored means
    // an insertion has already reached the clip. Both decide below how a result from the frame
    // handler is judged.
    bool tcMissing = false;
    bool tcStored = false;
    if (timecodeType_) {
      // timecodeBufferIO is given no length, so the room for a record has to be proved before the
      // call.
      if (fixedSize_ > left) {
        needed = total + fixedSize_;
        return clipDataFail(clipDataBufferTooSmall, "clipAccessFrameData", __LINE__,
                            "buffer too small for clip %s  %d %llu\n", name_, i, frame);
      }
      // On insertion too, tc starts from the frame's present timecode, or from zeros when that is
      // not valid, before the caller's record is applied.
      tc = sample.getTimecode();
      if (!tc.IsValid()) {
        tc.Zero();
        tcMissing = true;
        // Only the clip timecode type is counted here, as it has no second source. The other
        // timecode types may still find a value in the sample, so they are counted after the
        // handler has run.
        if (extract_ && type_ == vxPlrClipDataClipTimecode) ++missing;
      }
      timecodeBufferIO(type_, extract_, place, tc);
      if (!extract_) {
        if (clip_.setTimecode(frame, tc)) {
          tcStored = true;
        } else {
          // For the types that also live in the sample, a timecode the clip does not accept is no
          // failure yet: the walk goes on and lets the handler try the media.
          tcMissing = true;
          if (type_ == vxPlrClipDataClipTimecode)
            return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__);
        }
      }
      // This type is complete without the media, so the frame ends here and no media file is
      // opened for it.
      if (type_ == vxPlrClipDataClipTimecode) {
        total += fixedSize_;
        continue;
      }
    }
    // The sample asked for by frame number may belong to another place in the order, so a known
    // non-zero offset leads to a second lookup. Frame 10 with offset 2 uses the sample of frame
    // 12. The timecode handled above still belongs to frame 10.
    int const shift = sample.info.getTemporalOffset();
    if (shift != 0 && shift != SampleInfo::kUnknownOffset) {
      long long const shown = static_cast<long long>(frame) + shift;
      ClipPlayReq again(vxPlrTrackVideo, track_, static_cast<unsigned long long>(shown < 0 ? 0 : shown), 0,
                        PlayRate(PlayRate::Integer(1)));
      // A negative result is refused here; the 0 put in the request above merely keeps the
      // unsigned conversion from wrapping.
      if (shown < 0 || !clip_.getMediaInfo(again, sample))
        return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                            "failed, getting media info for clip %s frame %u %d\n", name_, start, i);
    }
    // The read and the write-back each use a single offset and size, so the sample must be one
    // chunk, with no prefix and with its place known.
    if (sample.numChunks != 1 || sample.hasPrefix() || !sample.hasSizeAndOffset())
      return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                          "sample of clip %s frame %u is not one stretch of its media file\n", name_,
                          static_cast<unsigned>(frame));
    unsigned const sampleSize = sample.info.getSize();
    unsigned size = head;
    // A head of 0 asks for the whole sample, and a head longer than the sample is cut to it, which
    // also keeps the trailer offset below from going negative.
    if (size == 0 || size > sampleSize) size = sampleSize;
    if (size > kMaxSampleRead)
      return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                          "failed to read video media for clip %s frame %u\n", name_, static_cast<unsigned>(frame));
    // For a trailer the read starts near the end: with a sample of 1000 bytes and a size of 200,
    // it begins 800 bytes into the sample.
    unsigned long long const offset = sample.chunks[0].offset + (read.trailer ? sampleSize - size : 0);
    // Consecutive samples may lie in different media files, so the file is brought into line
    // before each read, and the write-back further down uses the same one.
    OpResult r = file_.follow(clip_, sample, name_, clipDataInternalError);
    if (!r) return r;
    if (!reserve(size)) return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__);
    if (accessFrameDataDebug.load(std::memory_order_relaxed) & 0x100)
      debugMsg("%s: reading media for clip %s f:%u o:%llu s:%u\n", "clipAccessFrameData", name_,
               static_cast<unsigned>(frame), offset, size);
    if (!file_.read(offset, read_, size, nullptr))
      return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                          "failed to read video media for clip %s frame %u\n", name_, static_cast<unsigned>(frame));
    // out goes in as the fixed record size and comes back as the bytes the frame used or, when the
    // handler reports too little room, the bytes it wants.
    unsigned out = fixedSize_;
    // Tells the handler that a valid timecode from the clip is already in the caller's buffer.
    bool const storedFlag = extract_ && timecodeType_ && !tcMissing;
    r = frameDataHandler.load()(name_, rate_, type_, kind_, read_, size, extract_, place, left, i, &out, storedFlag);
    bool writeBack = !extract_;
    if (!r) {
      int const code = r.getCode();
      if (code == clipDataFrameDataMissing) {
        // A frame whose timecode was found in, or stored to, the clip does not count as missing
        // even if the sample has none.
        if (!(timecodeType_ && !tcMissing)) ++missing;
        r.discard();
      } else if (code == clipDataBufferTooSmall) {
        // Bytes of the frames already done plus those this frame wants. With 300 bytes used and 50
        // wanted, 350 is reported.
        needed = total + out;
        FormatStr text("buffer too small for clip %s  %d %llu\n", name_, i, frame);
        OpResult fail = clipDataFail(clipDataBufferTooSmall, "clipAccessFrameData", __LINE__, "%s", text.get());
        if (r.getNote() && r.getNote()->getText()) fail.prefixNote(r.getNote()->getText());
        r.discard();
        return fail;
      } else if (code != clipDataFrameDataDone) {
        // The clip already holds the new timecode, so a handler failure on the sample is dropped.
        // The write-back is cancelled too, leaving the media as it was.
        if (!extract_ && timecodeType_ && tcStored) {
          r.discard();
          writeBack = false;
        } else {
          FormatStr text("accessFrameData failed for clip %s frame %u %u o:%llu\n", name_, static_cast<unsigned>(i),
                         static_cast<unsigned>(frame), offset);
          OpResult fail = clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__, "%s", text.get());
          if (r.getNote() && r.getNote()->getText()) fail.prefixNote(r.getNote()->getText());
          r.discard();
          return fail;
        }
      }
    }
    // Exactly the stretch that was read goes back to the same offset, so an insertion can change
    // bytes but not the size or place of a sample. This also happens when the handler reported the
    // data missing or done.
    if (writeBack && !file_.write(offset, read_, size)) {
      r.discard();
      return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__,
                          "failed to write video media for clip %s frame %u\n", name_, static_cast<unsigned>(frame));
    }
    // A frame never uses more of the buffer than was left for it.
    total += out < left ? out : left;
    // Done is a success that ends the walk early; it is tested after the write-back and the
    // addition to total so that this last frame is still included.
    if (r.getCode() == clipDataFrameDataDone) {
      r.discard();
      break;
    }
  }
  file_.close();
  // Missing data is an error only when a single frame was asked for or left after the cut to the
  // clip's end. A longer walk succeeds even if some or all of its frames had none.
  if (count == 1 && missing == 1) return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__);
  return OpResult();
}

}  // namespace

// Returns the handler that was in place, so a caller can put it back later. Passing null restores
// accessFrameData.
FrameDataHandler setFrameDataHandler(FrameDataHandler handler) {
  return frameDataHandler.exchange(handler ? handler : &accessFrameData);
}

// A frameCount too large for int turns negative in the cast and is then refused as too many
// frames. The return value is the result's code; the full result goes to the caller if result is
// given and is discarded otherwise.
int ClipInsertFrameData(char const* clipName, VxPlrClipDataType type, int videoTrack, unsigned startFrame,
                        unsigned frameCount, unsigned char* buffer, unsigned* bufferSize, OpResult* result) {
  OpResult r = clipAccessFrameData(false, clipName, type, videoTrack, startFrame, static_cast<int>(frameCount), buffer,
                                   bufferSize);
  int const code = r.getCode();
  if (result) *result = r;
  else r.discard();
  return code;
}

// Follows the same rules for count and result as ClipInsertFrameData, with the data moving from
// the clip to the buffer.
int ClipExtractFrameData(char const* clipName, VxPlrClipDataType type, int videoTrack, unsigned startFrame,
                         unsigned frameCount, unsigned char* buffer, unsigned* bufferSize, OpResult* result) {
  OpResult r = clipAccessFrameData(true, clipName, type, videoTrack, startFrame, static_cast<int>(frameCount), buffer,
                                   bufferSize);
  int const code = r.getCode();
  if (result) *result = r;
  else r.discard();
  return code;
}

OpResult clipAccessFrameData(bool extract, char const* clipName, VxPlrClipDataType type, int videoTrack,
                             unsigned startFrame, int frameCount, unsigned char* buffer, unsigned* bufferSize) {
  if (frameCount < 0 || frameCount > kClipDataMaxFrames)
    return clipDataFail(clipDataTooManyFrames, "clipAccessFrameData", __LINE__);
  // Neutral-frame types leave before the clip is opened, because the other function opens it
  // itself and chooses tracks by different rules.
  if (isNeutralFrameType(type))
    return clipAccessFrameAncillaryData(extract, clipName, type, videoTrack, startFrame, frameCount, buffer,
                                        bufferSize);
  char const* const name = clipName ? clipName : "";
  // A null buffer is accepted with a size of 0, which lets a caller learn the bytes wanted from
  // the Buffer Too Small answer.
  if (!clipName || !bufferSize || (!buffer && *bufferSize))
    return clipDataFail(clipDataInternalError, "clipAccessFrameData", __LINE__);
  CClipFile clip(false);
  // Only insertion of the clip timecode type loads the clip for writing; other insertions put
  // their bytes into the media file through the walk.
  if (!openClip(clip, name, !(type == vxPlrClipDataClipTimecode && !extract)))
    return clipDataFail(clipDataClipNotFound, "clipAccessFrameData", __LINE__, "failed to access clip %s\n", name);
  VxFrameRate rate = vxFrmRateInvalid;
  // An unknown rate is not fatal in itself, but it does rule out the two caption field types
  // below.
  if (!clip.getFrameRate(&rate)) rate = vxFrmRateInvalid;

  if (!knownDirectType(type))
    return clipDataFail(clipDataBadDataType, "clipAccessFrameData", __LINE__, "bad data type (%d) for clip %s\n",
                        static_cast<int>(type), name);
  if ((type == vxPlrClipDataCcField1 || type == vxPlrClipDataCcField2) && rate != vxFrmRate25 &&
      rate != vxFrmRate2997)
    return clipDataFail(clipDataBadDataType, "clipAccessFrameData", __LINE__, "bad data type (%d) for clip %s\n",
                        static_cast<int>(type), name);
  unsigned const fixedSize = clipDataRecordSize(type);
  bool const timecodeType = isEntryTimecodeType(type);
  unsigned const capacity = *bufferSize;
  // The product is compared in 64 bits. The test uses the count as requested, before it is cut to
  // the clip's end: 10 frames of a 4-byte record need 40 bytes even if the clip has only 6 frames
  // left.
  if (fixedSize && capacity < static_cast<unsigned long long>(frameCount) * fixedSize) {
    *bufferSize = static_cast<unsigned>(frameCount) * fixedSize;
    return clipDataFail(clipDataBufferTooSmall, "clipAccessFrameData", __LINE__, "buffer too small for clip %s  %u %u %u\n",
                        name, fixedSize, static_cast<unsigned>(frameCount), capacity);
  }
  OpResult r = checkFrames(clip, name, startFrame, frameCount);
  if (!r) return r;
  unsigned tracks = 0;
  r = countVideoTracks(clip, name, tracks);
  if (!r) return r;

  bool found = false, haveOther = false;
  unsigned chosen = 0, other = 0;
  ZiRozidType kind = ziRozidTypeNone, otherKind = ziRozidTypeNone;
  for (unsigned n = 0; n < tracks && !found; ++n) {
    // Track numbers from the caller start at 1, those of the clip at 0. Zero or a negative number
    // means that all tracks are candidates and the first fitting one wins.
    if (videoTrack > 0 && n != static_cast<unsigned>(videoTrack - 1)) continue;
    ZiRozidType k = ziRozidTypeNone;
    if (!clip.getMediaType(vxPlrTrackVideo, n, &k, nullptr)) continue;
    // Tracks that hold only ancillary data are passed over, since the types handled here are
    // looked for in picture or raw VBI samples.
    if (k == ziRozidTypeS436mVbi || k == ziRozidTypeS436mAnc || k == ziRozidTypeGxfAnc) continue;
    if (type == vxPlrClipDataVbi) {
      if (k == ziRozidTypeVbi) {
        found = true;
        chosen = n;
        kind = k;
      } else if (!haveOther) {
        // A raw VBI request prefers a VBI track, so the first track of another kind is merely
        // remembered while the search goes on.
        haveOther = true;
        other = n;
        otherKind = k;
      }
    } else if (k != ziRozidTypeVbi) {
      found = true;
      chosen = n;
      kind = k;
    }
  }
  // With no VBI track, raw VBI can still come from MPEG samples, provided the remembered track is
  // MPEG. Other types do not reach this fallback, as haveOther is set only for raw VBI.
  if (!found && haveOther && otherKind == ziRozidTypeMpeg) {
    found = true;
    chosen = other;
    kind = otherKind;
  }
  if (!found)
    return clipDataFail(clipDataNoVideoTrack, "clipAccessFrameData", __LINE__, "failed to find a %s track for clip %s\n",
                        type == vxPlrClipDataVbi ? "vbi" : "video", name);
  if ((type == vxPlrClipDataCcA53 && kind != ziRozidTypeMpeg && kind != ziRozidTypeAvc) ||
      (type == vxPlrClipDataVideoIndex && kind != ziRozidTypeMpeg) ||
      (type == vxPlrClipDataAfd && kind != ziRozidTypeAvc))
    return clipDataFail(clipDataBadDataType, "clipAccessFrameData", __LINE__, "bad data type (%d) for clip %s\n",
                        static_cast<int>(type), name);
  // The AVC object works on the clip opened here, with the frame count already cut to the clip's
  // end.
  if (kind == ziRozidTypeAvc)
    return clipAccessFrameClipData(clip, extract, name, chosen, kind, type, startFrame, frameCount, buffer,
                                   bufferSize);
  bool direct = false;
  for (DirectRead const& d : kDirectReads) direct = direct || d.kind == kind;
  if (!direct) return clipDataFail(clipDataBadVideoType, "clipAccessFrameData", __LINE__);

  DirectWalk walk(clip, name, extract, type, chosen, kind, rate, fixedSize, timecodeType);
  unsigned total = 0, needed = 0;
  r = walk.run(startFrame, frameCount, buffer, capacity, total, needed);
  // After a failed walk the size is 0, so bytes from earlier frames are not reported, except when
  // the buffer was too small and the bytes needed are known.
  if (r) *bufferSize = total;
  else *bufferSize = r.getCode() == clipDataBufferTooSmall && needed ? needed : 0;
  return r;
}

// Repeats the count and pointer checks because it can be called directly as well as from
// clipAccessFrameData.
OpResult clipAccessFrameAncillaryData(bool extract, char const* clipName, VxPlrClipDataType type, int videoTrack,
                                      unsigned startFrame, int frameCount, unsigned char* buffer,
                                      unsigned* bufferSize) {
  if (frameCount < 0 || frameCount > kClipDataMaxFrames)
    return clipDataFail(clipDataTooManyFrames, "clipAccessFrameAncillaryData", __LINE__);
  char const* const name = clipName ? clipName : "";
  if (!clipName || !bufferSize || (!buffer && *bufferSize))
    return clipDataFail(clipDataInternalError, "clipAccessFrameAncillaryData", __LINE__);
  CClipFile clip(false);
  if (!openClip(clip, name, true))
    return clipDataFail(clipDataClipNotFound, "clipAccessFrameAncillaryData", __LINE__, "failed to access clip %s\n",
                        name);
  OpResult r = checkFrames(clip, name, startFrame, frameCount);
  if (!r) return r;
  unsigned tracks = 0;
  r = countVideoTracks(clip, name, tracks);
  if (!r) return r;
  for (unsigned n = 0; n < tracks; ++n) {
    if (videoTrack > 0 && n != static_cast<unsigned>(videoTrack - 1)) continue;
    ZiRozidType k = ziRozidTypeNone;
    // A track whose kind cannot be read, or does not carry the type, is passed over and the search
    // continues, so a clip with a picture track ahead of its ancillary track still works.
    if (!clip.getMediaType(vxPlrTrackVideo, n, &k, nullptr) || !carries(type, k)) continue;
    return clipAccessFrameClipData(clip, extract, name, n, k, type, startFrame, frameCount, buffer, bufferSize);
  }
  return clipDataFail(clipDataNoVideoTrack, "clipAccessFrameAncillaryData", __LINE__,
                      "failed to find a VBI/Vanc track for clip %s\n", name);
}

// The clip must be open and stay so for the call, since the object made here keeps a reference to
// it. A refusal before the walk leaves *bufferSize as it came in.
OpResult clipAccessFrameClipData(CClipFile& clip, bool extract, char const* clipName, unsigned track,
                                 ZiRozidType kind, VxPlrClipDataType type, unsigned startFrame, int frameCount,
                                 unsigned char* buffer, unsigned* bufferSize) {
  if (!bufferSize) return clipDataFail(clipDataInternalError, "clipAccessFrameClipData", __LINE__);
  // Copies the capacity now, because *bufferSize is overwritten with the outcome after the walk.
  FrameDataRequest const request(clipName, track, startFrame, frameCount, type, extract, buffer, *bufferSize);
  std::unique_ptr<ClipData> data;
  // This test has to come before the plain MPEG one: embedded VBI of an MPEG track in a GXF file
  // goes to GxfClipData, while the same request in another file type goes to MpegClipData.
  if (kind == ziRozidTypeGxfAnc || (kind == ziRozidTypeMpeg && type == vxPlrClipDataEmbeddedVbi &&
                                    clip.getFileType() == fileTypeGxf))
    data.reset(new (std::nothrow) GxfClipData(clip, request));
  else if (kind == ziRozidTypeMpeg)
    data.reset(new (std::nothrow) MpegClipData(clip, request));
  else if (kind == ziRozidTypeAvc)
    data.reset(new (std::nothrow) AvcClipData(clip, request));
  else if (kind == ziRozidTypeDnxhd)
    data.reset(new (std::nothrow) DnxhdClipData(clip, request));
  else if (kind == ziRozidTypeS436mVbi || kind == ziRozidTypeS436mAnc)
    data.reset(new (std::nothrow) S436mClipData(clip, request));
  else if (kind == ziRozidTypeDv)
    data.reset(new (std::nothrow) DvClipData(clip, request));
  else
    return clipDataFail(clipDataBadVideoType, "clipAccessFrameClipData", __LINE__);
  if (!data) return clipDataFail(clipDataInternalError, "clipAccessFrameClipData", __LINE__);
  // The kind alone selects the class, so the object itself has the last word on the type before
  // any frame is touched.
  if (!data->isDataSupported(type))
    return clipDataFail(clipDataBadDataType, "clipAccessFrameClipData", __LINE__,
                        "data type %d, is not supported by selected track %d\n", static_cast<int>(type),
                        static_cast<int>(track));
  OpResult r = data->accessClipData();
  // The size is set whether or not the walk succeeded, so after a failure the caller still sees
  // how many bytes were produced or inserted.
  if (extract) {
    *bufferSize = data->getVexmarDataBufferSize();
    // A record that did not fit: the bytes so far and the ones it wants.
    if (r.getCode() == clipDataBufferTooSmall && data->getBytesWanted())
      *bufferSize += data->getBytesWanted();
    if (clipDataDebug.on(clipDataBits::showDataOnRead)) data->dumpVexmarBuffer();
  } else {
    *bufferSize = data->getNBytesInserted();
    if (clipDataDebug.on(clipDataBits::showDataOnWrite)) data->dumpVexmarBuffer();
  }
  return r;
}
