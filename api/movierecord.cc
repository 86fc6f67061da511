// Recording into a movie created by open: the precharge, record and
// rollout phases, frames written with their bytes or, by reference, as
// places in media files registered before, and the two settings a save
// hands to the copier (maximum record age, trimmed audio).
#include <sys/uio.h>

#include <cstring>
#include <string>

#include "api/movieedit.h"
#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "audio/adtsheader.h"
#include "clipfile/clipfile.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxmovie.h"

namespace {

// The sample coding and reference type of a written frame by its public
// coding type; any other value codes 0 with reference type 14.
struct RecordCoding {
  // Sample coding handed to SampleInfo for the written frame.
  SampleCodingType coding;
  // Reference type paired with the coding. It is stored on its own because the same coding occurs
  // with different reference types.
  unsigned char refType;
};

// Indexed by the numeric value of the public coding type, so the order of the entries must follow
// that enum. Values 1 and 2 both give codingI and differ only in reference type, 14 against 10.
RecordCoding const kRecordCodings[] = {
    {static_cast<SampleCodingType>(0), 14}, {codingI, 14}, {codingI, 10}, {codingP, 14}, {codingB, 14},
};

// The unsigned cast turns a negative value into a very large one, so a single upper bound check
// covers both ends. With five entries, 2 gives codingI with reference type 10, while 5 or -1 falls
// back to entry 0.
RecordCoding recordCodingOf(VxSampleCodingType t) {
  uint32_t const v = static_cast<uint32_t>(t);
  return v < sizeof kRecordCodings / sizeof kRecordCodings[0] ? kRecordCodings[v] : kRecordCodings[0];
}

// The first checks of every recording operation: a movie being recorded,
// without a timeline, with its media object.
VxMovieErr recordingMovie(MovieImpl& impl, AutoRefPtr<MediaObj>& movie, char const* function) {
  // State 3 is the only one in which recording operations go on. The setters further down demand 0
  // or 2, so settings and recording exclude each other.
  if (impl.changeState != 3) return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "movie is not recording");
  if (impl.getTimeline()) return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "movie has a timeline");
  // The reference lands in the caller's holder, which keeps the media object alive for the whole
  // operation.
  movie = impl.mediaObj().getRefPtr();
  if (!movie.get()) return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "no movie open");
  return vxMovieErrOk;
}

// Ends a morph still under way; error 4 when it does not end.
VxMovieErr endMorphOf(MovieImpl& impl, MediaObj& movie, char const* function) {
  if (movie.isMorphing()) movie.endMorph();
  // endMorph gives no result to look at here, so asking the movie again is how a failed end is
  // noticed.
  if (movie.isMorphing())
    return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "movie's tracks are still being made");
  return vxMovieErrOk;
}

// Frames written so far plus the rollout of the track's last clip.
unsigned prechargeOf(MediaObj const& movie, MediaTrackDesc const& track) {
  // Summed in 64 bits and narrowed only on return.
  unsigned long long frames = movie.getFrameLength();
  unsigned const n = track.getNumClips();
  MediaClipDesc const* last = n ? track.getClip(n - 1) : nullptr;
  if (last && last->getRollout() != 0) {
    FixedPoint<16u> const mediaRate = last->getMediaRate();
    // A zero media rate would be a division by zero, so such a rollout adds nothing. Otherwise the
    // rollout is converted from media units to movie frames: 48000 units at a media rate of 48000
    // in a movie of 25 frames per second add 48000 * 25 / 48000 = 25 frames.
    if (mediaRate != FixedPoint<16u>(0))
      frames += (FixedPoint<16u>(static_cast<int64_t>(last->getRollout())) *
                 MediaObj::getRealVideoRate(last->getVideoRate()) / mediaRate)
                    .uint32Value();
  }
  return static_cast<unsigned>(frames);
}

// Starts a new clip of a referenced track in the media file of id: the
// first track of that file with clips, the track's data type and the
// parameters the track was created with. 0, or the error stored.
VxMovieErr referToMedia(MovieImpl& impl, MediaObj& movie, MediaTrackDesc& track, unsigned trackNum,
                        unsigned long long id, char const* function) {
  // The public media id is the address of the movie's own record for the file, carried as an
  // integer. Zero is refused without asking the movie for a path.
  MediaIdRec* const rec = reinterpret_cast<MediaIdRec*>(static_cast<uintptr_t>(id));
  char const* path = id ? movie.getPath(rec) : nullptr;
  if (!path || !*path) return impl.setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "info.mediaId");
  // Copied because the path is still needed for the error messages after the movie has been
  // changed below.
  std::string const file = path;
  OpResult result;
  // The opened file must stay held until the end of the function: the track found in it and the
  // clip used as a model belong to it.
  AutoRefPtr<MediaObj> media(MediaObj::openReader(file.c_str(), MediaObj::readOnlyMode, result), preReferenced);
  // There are two ways to fail. A null object with a successful result gets an error of its own,
  // since storing that result would report success; otherwise the opener's result is stored.
  if (!media.get()) {
    if (result.success())
      return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "%s did not open", file.c_str());
    return impl.setLastError(result, function, __FILE__, __LINE__, true);
  }
  if (media->getNumTracks() == 0)
    return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "%s has no tracks", file.c_str());
  MediaTrackDesc* found = nullptr;
  // Stops at the first match. A track number without stored parameters skips the search entirely
  // and ends in the "no track like" error.
  for (unsigned i = 0; i < media->getNumTracks() && !found && trackNum < impl.trackParams.size(); ++i) {
    MediaTrackDesc* candidate = media->getTrack(i);
    // Tracks without clips are passed over because clip 0 of the match serves as the model for the
    // new clip.
    if (!candidate || candidate->getNumClips() == 0 || candidate->getType() != track.getType()) continue;
    MediaClipParam const have = candidate->getParam();
    MediaClipParam& stored = impl.trackParams[trackNum];
    // Sound of any sample rate matches: the stored set takes the
    // candidate's rate.
    if (track.getType() == dataTypeAudio) stored.sampleRate = have.sampleRate;
    if (have == stored) found = candidate;
  }
  if (!found) {
    // The parameters asked for tell the host what the file lacks.
    AutoPtr<char> const wanted =
        trackNum < impl.trackParams.size() ? impl.trackParams[trackNum].toString() : AutoPtr<char>();
    return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "%s has no track like track %u (%s)",
                             file.c_str(), trackNum, wanted.get() ? wanted.get() : "");
  }
  // Callers arrive with the morph ended, and creating a clip is bracketed by a morph of its own.
  // It is ended before the clip is checked, so a refusal also leaves the movie out of the morph.
  movie.beginMorph();
  // containmentByRef makes the new clip point at the media file instead of holding the media in
  // the movie.
  MediaClipDesc* clip = track.createClip(*found->getClip(0), containmentByRef, result);
  movie.endMorph();
  if (!clip) {
    if (result.success())
      return impl.setLastError(vxMovieErrUnknown, function, __FILE__, __LINE__, "track %u refused a clip of %s",
                               trackNum, file.c_str());
    return impl.setLastError(result, function, __FILE__, __LINE__, true);
  }
  result.discard();
  return vxMovieErrOk;
}

// The sizes of up to two AAC frames of a written sample, by the frame
// record's runs or the ADTS headers of its bytes. 0, or the error stored.
VxMovieErr aacSizes(MovieImpl& impl, VxFrameInfo const& info, char const* data, MediaRecordReq& request,
                    char const* function) {
  // One sample, or none, takes the whole size as its only frame, and neither the runs nor the
  // bytes are examined.
  if (info.nSamples <= 1) {
    request.extra[0] = info.size;
    return vxMovieErrOk;
  }
  // As nSamples is above 1 here, this matches exactly two samples in two runs.
  if (info.nChunks == info.nSamples && info.nChunks <= 2) {
    // The two runs must touch, because the request carries a single place for the sample. With
    // offset0 1000 and size0 300, offset1 has to be 1300; 1304 is refused.
    if (info.offset0 + info.size0 != info.offset1)
      return impl.setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "info.nChunks");
    request.extra[0] = info.size0;
    request.extra[1] = info.size1;
    return vxMovieErrOk;
  }
  // Several runs in any other combination, such as three samples in three runs, are refused. Zero
  // or one run goes on to the header walk.
  if (info.nChunks > 1) return impl.setLastError(vxMovieErrInvalidArgument, function, __FILE__, __LINE__, "info.nChunks");
  // A frame written by reference has no bytes to parse. This still succeeds, with the request's
  // sizes left as constructed.
  if (!data) return vxMovieErrOk;
  iovec bytes = {const_cast<char*>(data), info.size};
  unsigned found = 0;
  // Stops after two frames or when less than a full header remains. For 700 bytes holding frames
  // of 300 and 400, it reads headers at 0 and 300, stores 300 and 400 and ends at 700. A header
  // that does not decode ends the walk without an error, keeping the sizes found so far.
  for (unsigned long long at = 0; found < 2 && at + AdtsHeader::kSize <= info.size;) {
    AdtsHeader header;
    if (!header.decode(&bytes, 1, static_cast<unsigned>(at))) break;
    // A frame is never shorter than its header: the walk always moves.
    if (header.frameLength < AdtsHeader::kSize) break;
    request.extra[found++] = header.frameLength;
    at += header.frameLength;
  }
  return vxMovieErrOk;
}

// Writes one frame in this process. After the checks it makes sure a referenced track's last clip
// lies in the right media file, works out the position behind everything already on the track,
// describes the samples in a request, lets the track place them, and finally writes the bytes if
// there are any.
VxMovieErr writeFrameLocal(MovieImpl& impl, int trackNum, VxFrameInfo const& info, char* data) {
  char const* const function = "writeFrame";
  AutoRefPtr<MediaObj> movie;
  if (VxMovieErr const code = recordingMovie(impl, movie, function)) return code;
  // beginPrecharge and beginRecord are what end the morph, so a movie still morphing has had
  // neither call.
  if (movie->isMorphing())
    return VX_EDIT_FAIL(impl, vxMovieErrBadState, "recording has not begun (beginPrecharge or beginRecord)");
  // The sign is tested before the cast; a negative number would otherwise be compared as a huge
  // unsigned one.
  if (trackNum < 0 || static_cast<unsigned>(trackNum) >= movie->getNumTracks())
    return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackNum");
  MediaTrackDesc* track = movie->getTrack(static_cast<unsigned>(trackNum));
  if (!track) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "trackNum");
  bool const referenced = impl.wrapMode == vxWrapReferenced;
  if (track->getNumClips() == 0 && !referenced) return VX_EDIT_FAIL(impl, vxMovieErrBadState, "track has no clips");
  // Bytes and references exclude each other: a movie holding its media needs data unless the frame
  // has no samples, and a referenced movie must get none.
  if (!referenced && !data && info.nSamples != 0) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "data");
  if (referenced && data) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "data");
  if (referenced) {
    unsigned const n = track->getNumClips();
    MediaClipDesc const* last = n ? track->getClip(n - 1) : nullptr;
    // Consecutive frames naming the same media id extend the last clip. A first frame or a change
    // of id starts a new clip, so alternating between two files makes a clip per frame.
    if (!last || reinterpret_cast<uintptr_t>(last->getMediaId()) != info.mediaId)
      if (VxMovieErr const code = referToMedia(impl, *movie, *track, static_cast<unsigned>(trackNum), info.mediaId,
                                               function))
        return code;
  }
  // Fetched only now because a referenced track may have received its first clip just above.
  MediaClipDesc* first = track->getNumClips() ? track->getClip(0) : nullptr;
  if (!first) return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "track has no clips");
  OpResult result;
  // The test for zero makes this happen once per track: later frames find the target rollout
  // already set.
  if (impl.longGop && first->getTargetRollout() == 0) {
    result = track->setTargetRollout(1);
    if (!result) return impl.setLastError(result, function, __FILE__, __LINE__, true);
  }
  RecordCoding const coding = recordCodingOf(info.codingType);
  SampleInfo const sampleInfo(coding.coding, coding.refType, info.size);
  if (first->getNumEdits() == 0) return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "track's first clip has no edits");
  MediaEditDesc const* edit = first->getEdit(0);
  // The position is the first edit's in point plus the lengths of all clips plus the last clip's
  // rollout. In point 0, clips of 100 and 50 and a rollout of 10 put the next sample at 160.
  uint32_t position = static_cast<uint32_t>(edit->getIn());
  unsigned const clips = track->getNumClips();
  for (unsigned i = 0; i < clips; ++i)
    if (MediaClipDesc const* c = track->getClip(i)) position += static_cast<uint32_t>(c->getLength());
  // The first clip exists at this point, so clips is at least 1 and the index cannot wrap around.
  if (MediaClipDesc const* last = track->getClip(clips - 1)) position += static_cast<uint32_t>(last->getRollout());

  // A video write is one sample, whatever info.nSamples says.
  unsigned count = 1;
  MediaEncodingType const encoding = first->getEncoding();
  if (track->getType() != dataTypeVideo) {
    // For these encodings the count comes from the byte size and info.nSamples is not used. 7680
    // bytes in 2 channels of 16 bits are 7680 / 2 / 2 = 1920 samples.
    if (encoding == encodingPcm || encoding == encodingAes3 || encoding == encodingALaw) {
      unsigned const bytesPerUnit = first->getBitsPerUnit() / 8;
      // A clip that reports no channels or less than a byte per sample
      // cannot say how many samples the bytes hold.
      if (first->getChannels() == 0 || bytesPerUnit == 0) return VX_EDIT_FAIL(impl, vxMovieErrInvalidArgument, "info");
      count = info.size / first->getChannels() / bytesPerUnit;
    } else {
      // Other encodings have no fixed size per sample, so the caller's count is taken as it
      // stands.
      count = info.nSamples;
    }
  }
  MediaRecordReq request(position, count, sampleInfo);
  if (encoding == encodingAac)
    if (VxMovieErr const code = aacSizes(impl, info, data, request, function)) return code;
  // Without bytes the request names where they already lie, taken from offset0.
  if (!data) {
    request.hasByteOffset = true;
    request.byteOffset = info.offset0;
  }
  // The timecode is optional; an invalid one leaves the request's own default.
  if (info.timecode.IsValid()) {
    MediaVideoRate const rate = movie->getVideoRate();
    request.timecode = MediaTimecode(info.timecode, CClipFile::getFrameRate(rate), movie->getRealVideoRate());
  }
  MediaSampleInMovie where;
  // This must come before the write: addSamples fills in the place that vsWrite then puts the
  // bytes at.
  if (!track->addSamples(request, where, result)) {
    if (result.success()) return VX_EDIT_FAIL(impl, vxMovieErrUnknown, "track %d refused the frame", trackNum);
    return impl.setLastError(result, function, __FILE__, __LINE__, true);
  }
  result.discard();
  if (data) {
    MediaIoBuf const buffer(reinterpret_cast<unsigned char*>(data), info.size);
    result = movie->vsWrite(where, buffer);
    if (!result) return impl.setLastError(result, function, __FILE__, __LINE__, true);
  }
  impl.modified = true;
  return impl.setLastError(vxMovieErrOk);
}

// A begin operation sent to the server.
VxMovieErr remoteBegin(MovieImpl& impl, unsigned* (*proc)(handle_data*, CLIENT*), char const* function) {
  // The server knows the movie by this pair of client id and handle.
  handle_data h = {impl.getClientId(), impl.getRemoteHandle()};
  unsigned reply = 0;
  VxMovieErr const code = impl.remoteCall(proc, &h, &reply, function, __LINE__);
  // Two layers of failure: a failed call returns its own code, while a completed one brings the
  // server's error code in reply, which is stored here so that the local last error agrees with
  // it.
  return code ? code : impl.setLastError(static_cast<VxMovieErr>(reply));
}

// The settings may change while nothing waits to be flushed or recorded.
VxMovieErr settingsMovie(MovieImpl& impl, char const* function) {
  // Fetched only to prove that a movie is open. The call hands out a reference, which is why it is
  // released at once.
  MediaObj* native = impl.getNativeObj();
  if (!native) return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "no movie open");
  native->release();
  // State 2 is what setTrimmedAudio leaves behind, so one setting can be followed by another.
  if (impl.changeState != 0 && impl.changeState != 2)
    return impl.setLastError(vxMovieErrBadState, function, __FILE__, __LINE__, "movie has changes to flush or is recording");
  return vxMovieErrOk;
}

// Movie files whose header is laid out once, from the clips their tracks
// hold when recording begins. A referenced movie's tracks get their clips
// only from the frames written later, when the header can no longer take
// them.
MediaFileType const kHeaderFromFirstClips[] = {fileTypeMxf};

}  // namespace

// Refuses recording by reference for the file types listed above and passes everything else. Both
// begin operations ask it before ending the morph, so a refusal leaves the movie's tracks as they
// were.
VxMovieErr movieReferencedRecording(MovieImpl& impl, MediaObj const& movie, char const* function) {
  if (impl.wrapMode != vxWrapReferenced) return vxMovieErrOk;
  MediaFileType const type = movie.getDesc().fileType;
  for (MediaFileType t : kHeaderFromFirstClips)
    if (t == type)
      return impl.setLastError(vxMovieErrNotSupported, function, __FILE__, __LINE__,
                               "%s movies are not recorded by reference: the header is made when recording begins, "
                               "before the frames name their media files",
                               MediaNames::get(type));
  return vxMovieErrOk;
}

// Opens the precharge phase by ending the morph in which the tracks were made, after which
// writeFrame accepts frames. It works once per recording: a second call finds the morph ended and
// fails.
VxMovieErr VxMovie::beginPrecharge() {
  impl_->logFunc("beginPrecharge", nullptr);
  if (impl_->isRemote()) return remoteBegin(*impl_, &vxmoviebeginprecharge_1, __func__);
  AutoRefPtr<MediaObj> movie;
  if (VxMovieErr const code = recordingMovie(*impl_, movie, __func__)) return code;
  if (!movie->isMorphing()) return VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "recording has begun");
  if (VxMovieErr const code = movieReferencedRecording(*impl_, *movie, __func__)) return code;
  if (VxMovieErr const code = endMorphOf(*impl_, *movie, __func__)) return code;
  if (impl_->recordingBegun) return VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "recording has begun");
  impl_->recordingBegun = true;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// Starts the record phase, either after beginPrecharge or directly. Whatever has been written
// until now becomes the precharge: 50 frames written after beginPrecharge give each track a
// precharge of 50, and none written gives 0.
VxMovieErr VxMovie::beginRecord() {
  impl_->logFunc("beginRecord", nullptr);
  if (impl_->isRemote()) return remoteBegin(*impl_, &vxmoviebeginrecord_1, __func__);
  AutoRefPtr<MediaObj> movie;
  if (VxMovieErr const code = recordingMovie(*impl_, movie, __func__)) return code;
  // A morph already ended means beginPrecharge has made this check.
  if (movie->isMorphing())
    if (VxMovieErr const code = movieReferencedRecording(*impl_, *movie, __func__)) return code;
  if (VxMovieErr const code = endMorphOf(*impl_, *movie, __func__)) return code;
  unsigned const n = movie->getNumTracks();
  unsigned precharge = 0;
  // Takes the first track that yields a nonzero value. The movie's frame length is part of every
  // track's sum, so tracks after the first matter only while that length is 0 and a rollout alone
  // counts.
  for (unsigned i = 0; i < n && precharge == 0; ++i)
    if (MediaTrackDesc const* track = static_cast<MediaObj const&>(*movie).getTrack(i))
      precharge = prechargeOf(*movie, *track);
  // All tracks get the same precharge, including those that yielded 0 themselves.
  for (unsigned i = 0; i < n; ++i) {
    MediaTrackDesc* track = movie->getTrack(i);
    if (!track) continue;
    OpResult const r = track->setPrecharge(precharge);
    if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
  }
  impl_->recordingBegun = true;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// Opens the rollout phase, which the media object carries out itself. It needs an earlier
// beginPrecharge or beginRecord, seen both in the ended morph and in recordingBegun.
VxMovieErr VxMovie::beginRollout() {
  impl_->logFunc("beginRollout", nullptr);
  if (impl_->isRemote()) return remoteBegin(*impl_, &vxmoviebeginrollout_1, __func__);
  AutoRefPtr<MediaObj> movie;
  if (VxMovieErr const code = recordingMovie(*impl_, movie, __func__)) return code;
  if (movie->isMorphing()) return VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "recording has not begun");
  if (!impl_->recordingBegun) return VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "recording has not begun");
  OpResult const r = movie->beginRollout();
  if (!r) return impl_->setLastError(r, __func__, __FILE__, __LINE__, true);
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// Logs the call, then either sends the frame to the server or writes it locally. The log line
// comes before any check, so refused frames appear in it too.
VxMovieErr VxMovie::writeFrame(int trackNum, VxFrameInfo const& info, char* data) {
  VxTcData const& tc = info.timecode;
  impl_->logFunc("writeFrame",
                 "%d,{codingType:%s,nSamples:%d,size:%d,timecode:%02d:%02d:%02d:%02d %s%s,mediaId:%d,nChunks:%d,"
                 "offset0:%lld,size0:%d,offset1:%lld,size1:%d,anchorFrame:%d}",
                 trackNum, MovieImpl::vxSampleCodingTypeName(info.codingType), static_cast<int>(info.nSamples),
                 static_cast<int>(info.size), static_cast<int>(tc.Hours()), static_cast<int>(tc.Minutes()),
                 static_cast<int>(tc.Seconds()), static_cast<int>(tc.Frames()), tc.IsDropFrame() ? "DF" : "NDF",
                 tc.IsValid() ? "" : "(invalid)", static_cast<int>(info.mediaId), static_cast<int>(info.nChunks),
                 static_cast<long long>(info.offset0), static_cast<int>(info.size0),
                 static_cast<long long>(info.offset1), static_cast<int>(info.size1), static_cast<int>(info.anchorFrame));
  if (impl_->isRemote()) {
    writeFrame_data args;
    // Cleared first so that no field goes out over the wire with leftover stack contents.
    std::memset(static_cast<void*>(&args), 0, sizeof args);
    args.clientId = impl_->getClientId();
    args.handle = impl_->getRemoteHandle();
    args.track = trackNum;
    vxWirePut(args.info, info);
    // A null pointer travels as a flag of its own, because a length of 0 alone could not be told
    // from an empty buffer, and a referenced movie depends on data being null.
    args.data.isNull = data ? FALSE : TRUE;
    args.data.dataOrNull_u.data.data_len = data ? info.size : 0;
    // Points at the caller's buffer without a copy, so the buffer must stay valid until the call
    // returns.
    args.data.dataOrNull_u.data.data_val = data;
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmoviewriteframe_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  return writeFrameLocal(*impl_, trackNum, info, data);
}

// The local path accepts 10 seconds and up, and only on a movie that is open and neither recording
// nor waiting to be flushed.
VxMovieErr VxMovie::setMaxRecordAge(unsigned int seconds) {
  impl_->logFunc("setMaxRecordAge", "%d", static_cast<int>(seconds));
  if (impl_->isRemote()) {
    setInt_data args = {impl_->getClientId(), impl_->getRemoteHandle(), static_cast<int>(seconds)};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmoviesetmaxrecordage_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  if (VxMovieErr const code = settingsMovie(*impl_, __func__)) return code;
  if (seconds < 10) return VX_EDIT_FAIL(*impl_, vxMovieErrInvalidArgument, "seconds");
  // Unlike trimmed audio, this leaves modified and changeState alone.
  impl_->maxRecordAge = seconds;
  return impl_->setLastError(vxMovieErrOk);
}

// Failure shows in the value: 0 when the remote call fails, 0xFFFFFFFF when no movie is open
// locally. Both lie outside the range the local setter stores, or at its far end.
unsigned int VxMovie::getMaxRecordAge() const {
  impl_->logFunc("getMaxRecordAge", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    unsigned reply = 0;
    if (impl_->remoteCall(&vxmoviegetmaxrecordage_1, &h, &reply, __func__, __LINE__)) return 0;
    // The reply is the value itself and not an error code, so success has to be stored separately.
    impl_->setLastError(vxMovieErrOk);
    return reply;
  }
  MediaObj* native = impl_->getNativeObj();
  if (!native) {
    VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "no movie open");
    return 0xFFFFFFFFu;
  }
  native->release();
  impl_->setLastError(vxMovieErrOk);
  return impl_->maxRecordAge;
}

// Counts as a change to the movie: besides storing the flag it marks the movie modified and moves
// it out of the unchanged state.
VxMovieErr VxMovie::setTrimmedAudio(bool trimmed) {
  impl_->logFunc("setTrimmedAudio", "%d", trimmed ? 1 : 0);
  if (impl_->isRemote()) {
    setTrimmedAudio_data args = {impl_->getClientId(), impl_->getRemoteHandle(), trimmed};
    unsigned reply = 0;
    VxMovieErr const code = impl_->remoteCall(&vxmoviesettrimmedaudio_1, &args, &reply, __func__, __LINE__);
    return code ? code : impl_->setLastError(static_cast<VxMovieErr>(reply));
  }
  if (VxMovieErr const code = settingsMovie(*impl_, __func__)) return code;
  impl_->trimmedAudio = trimmed;
  // Only 0 moves to 2; settingsMovie has let nothing else through but 2 itself.
  if (impl_->changeState == 0) impl_->changeState = 2;
  impl_->modified = true;
  return impl_->setLastError(vxMovieErrOk);
}

// Returns false on failure as well, so the last error is needed to tell a failed query from audio
// that is not trimmed.
bool VxMovie::getTrimmedAudio() const {
  impl_->logFunc("getTrimmedAudio", nullptr);
  if (impl_->isRemote()) {
    handle_data h = {impl_->getClientId(), impl_->getRemoteHandle()};
    bool_t reply = FALSE;
    if (impl_->remoteCall(&vxmoviegettrimmedaudio_1, &h, &reply, __func__, __LINE__)) return false;
    // Used with the success code, the macro does not report a failure here; it records the value
    // as text beside an ok result.
    VX_EDIT_FAIL(*impl_, vxMovieErrOk, "%s", reply ? "true" : "false");
    return reply;
  }
  MediaObj* native = impl_->getNativeObj();
  if (!native) {
    VX_EDIT_FAIL(*impl_, vxMovieErrBadState, "false");
    return false;
  }
  native->release();
  VX_EDIT_FAIL(*impl_, vxMovieErrOk, "%s", impl_->trimmedAudio ? "true" : "false");
  return impl_->trimmedAudio;
}

extern "C" {

// The C entry points turn the handle into an object, answer a handle that does not convert
// themselves, and leave all other work to the method.
VxMovieErr vxMovieBeginPrecharge(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->beginPrecharge() : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieBeginRecord(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->beginRecord() : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieBeginRollout(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->beginRollout() : vxMovieErrInvalidHandle;
}

VxMovieErr vxMovieWriteFrame(VxMovieHandle movie, int trackNum, VxFrameInfo* info, char* data) {
  VxMovie* m = VxMovie::castFrom(movie);
  if (!m) return vxMovieErrInvalidHandle;
  // Checked here because the method takes the record by reference and could not see a null.
  if (!info) return VX_EDIT_FAIL(*m->getImpl(), vxMovieErrInvalidArgument, "info");
  // A caller of an older version has a shorter record: only its part is read.
  VxFrameInfo known;
  // Fields beyond the caller's shorter record read as zero instead of stack contents. The number
  // of bytes copied follows from the version the movie object reports.
  std::memset(static_cast<void*>(&known), 0, sizeof known);
  std::memcpy(static_cast<void*>(&known), info, movieFrameInfoSize(m->getImpl()->getVersion()));
  return m->writeFrame(trackNum, known, data);
}

VxMovieErr vxMovieSetMaxRecordAge(VxMovieHandle movie, unsigned seconds) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->setMaxRecordAge(seconds) : vxMovieErrInvalidHandle;
}

// An invalid handle gives the same 0xFFFFFFFF as a movie that is not open.
unsigned vxMovieGetMaxRecordAge(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->getMaxRecordAge() : 0xFFFFFFFFu;
}

VxMovieErr vxMovieSetTrimmedAudio(VxMovieHandle movie, int trimmed) {
  VxMovie* m = VxMovie::castFrom(movie);
  // Only the low byte decides: 1 and 257 give true, 0 and 256 give false.
  return m ? m->setTrimmedAudio((trimmed & 0xFF) != 0) : vxMovieErrInvalidHandle;
}

// An invalid handle also reads as false.
bool vxMovieGetTrimmedAudio(VxMovieHandle movie) {
  VxMovie* m = VxMovie::castFrom(movie);
  return m ? m->getTrimmedAudio() : false;
}

}  // extern "C"
