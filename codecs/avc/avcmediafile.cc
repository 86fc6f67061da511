// The AVC media object: recognising and opening raw AVC files, the reader
// and writer constructors, the track, the length, the sample reads that put
// SPS and PPS back in front of marked samples, the writes through the
// AVC-Intra buffer handler, and the format's registration.
#include "codecs/avc/avcmediafile.h"

#include <algorithm>

#include "codecs/common/codecmediautil.h"
#include "codecs/avc/nalunit.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediawriterfile.h"
#include "mediaagent.h"
#include "media/mediaregistrar.h"
#include "streams/filebcp.h"

// Opens raw AVC streams, framed by start codes or 32-bit lengths, as media objects with one track,
// and moves their samples in and out. openReader finds and decodes the first SPS, from which the
// constructor builds the track and clip; writers start without one. A marked sample is read
// without its prefix, which the lookup then inserts, in readCb for asynchronous reads and in
// vsRead itself for the others. Writes pass through the lookup's AVC-Intra handler when it has
// one, and a refused frame sets writeRefused, which setRecording checks when recording stops.
// Length updates run under the lookup's lock.
DebuggerOn avcNaluTraceCnt("avcNaluTraceCnt", 0);
DebuggerOn avcProxyDisableIpv("avcProxyNoIpvBlack", 0);
DebuggerOn avcSpsPpsInjectDisable("avcSpsPpsInjectDisable", 0);
DebuggerOn avcSamplesAtOpen("avcSamplesAtOpen", AvcMediaLookup::kSamplesAtOpen, DebuggerTypes::Init());
DebuggerOn avcWalkChunkBytes("avcWalkChunkBytes", 0, DebuggerTypes::Init());

MediaCoreOpSubsystem avcOpSubsystem("AVC");

namespace avcmediafile_detail {

char const kSource[] = "avcmediafile";

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, avcOpSubsystem, OpCodeLocation(kSource, function, line), text);
}

// The line comes from the caller, so each refusal in openReader can be told apart in the log.
OpResult parserWarning(unsigned line) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::mediaParserError, "AvcMediaObj::openReader", line);
}

const unsigned kHeaderBytes = 512;
// Length-prefixed NAL units looked at for an SPS before giving up.
const unsigned kMaxUnitsBeforeSps = 1000;
// The bytes of an SPS that are extracted: far more than its syntax needs.
const unsigned kMaxSpsBytes = AvcMediaLookup::kMaxNalLength;

// The RBSP of the SPS whose header was just read: in Annex B up to the next
// start code or the end of the data; with length prefixes the unit's
// length less its header. False when it cannot be had.
bool spsPayload(DynamicBcp& bcp, AvcParse::Nal_unit const& nal, bool annexB, unsigned length,
                AvcParse::Nal_unit::Payload& out) {
  // Stays 0 unless a length is found, and 0 is refused below. The caller must have decoded the NAL
  // header already, so that bcp stands at the first payload byte.
  unsigned long long n = 0;
  if (annexB) {
    bool atEnd = false;
    if (!AvcMediaLookup::measurePayload(bcp, n, atEnd)) return false;
  } else {
    // The length counts the one-byte header that has been read: a unit of 30 bytes leaves 29. The
    // test keeps a length of 0 from wrapping round to a huge value.
    n = length > 0 ? length - 1 : 0;
  }
  n = std::min<unsigned long long>(n, kMaxSpsBytes);
  return n != 0 && nal.getPayload(bcp, out, n, 0);
}

// A read of a marked sample in flight: the caller's request, kept until
// both the read's completion and vaRead are done with it. A read the
// framework refuses has no completion (one chunk is read), so vaRead then
// frees it alone unless the completion has already begun.
struct SavedRead {
  explicit SavedRead(MediaReadReq const& r) : request(r) {}
  void release() {
    // fetch_sub returns the count before the decrement, so the caller that sees 1 holds the last
    // share. After release() the object may be gone and must not be touched.
    if (refs.fetch_sub(1) == 1) delete this;
  }

  MediaReadReq request;
  // One share belongs to vaRead and one to the completion, which may finish in either order.
  std::atomic<int> refs{2};
  // Set by readCb on entry. vaRead looks at it only when the read was refused, to learn whether
  // the completion will drop its own share.
  std::atomic<bool> completing{false};
};

// The sample as the file holds it: its chunks, without the prefix.
void unmark(MediaSampleInMovie& s) {
  // A marked sample's size includes the prefix: 10,060 with a prefix of 60 is 10,000 in the file.
  // This must come before prefixSize is cleared, and a prefix larger than the sample gives 0
  // instead of wrapping.
  s.info.size = s.info.size >= s.prefixSize ? s.info.size - s.prefixSize : 0;
  s.prefixSize = s.prefixHeld = 0;
  s.prefix = nullptr;
}

// A sample without chunks has nothing in the file to put a prefix in front of, so it takes the
// plain read path.
bool isMarked(MediaSampleDesc const& s) { return s.numChunks != 0 && s.hasPrefix(); }

}  // namespace avcmediafile_detail

// Relies on the numbering of the standard, where the slice types, data partitions included, run
// without a gap from 1 to 5.
bool isVclNalUnit(AvcParse::Nal_unit_type type) { return type >= AvcParse::nalSlice && type <= AvcParse::nalSliceIdr; }

// ---------------------------------------------------------------------------
// Opening

MediaObj* AvcMediaObj::openReader(AutoRefPtr<BasicFileIO> file, OpResult& result) {
  auto fail = [&result](unsigned line) -> MediaObj* {
    result = avcmediafile_detail::parserWarning(line);
    return nullptr;
  };
  AutoArrayPtr<char> head = readRawHeader(file, avcmediafile_detail::kHeaderBytes, result);
  if (!head.get()) return nullptr;
  // Clears what readRawHeader may have left, so a successful open returns a clean result; the
  // refusals below set it again.
  result = OpResult();
  // A short file is judged on the bytes it has.
  long long fileBytes = file->size();
  unsigned have = fileBytes > 0 ? static_cast<unsigned>(std::min<long long>(fileBytes, avcmediafile_detail::kHeaderBytes))
                                : avcmediafile_detail::kHeaderBytes;
  // For a file of 300 bytes this is true and have is 300; from 513 bytes on it is false, and a
  // unit cut off by the end of the header may continue in the file.
  bool wholeFile = fileBytes >= 0 && static_cast<unsigned long long>(fileBytes) <= avcmediafile_detail::kHeaderBytes;
  simpleSgl_s seg{reinterpret_cast<unsigned char*>(head.get()), have};
  DynamicBcp bcp("AvcMediaObj::openReader", true);
  bcp.setList(1, &seg);
  // The first four bytes decide the framing for the whole open. Values 0 and 1 are leading zeros
  // or the start code 00 00 00 01; anything else is taken as the length of the first unit.
  unsigned w = bcp.decode(32);
  bool annexB = w <= 1;
  if (annexB) {
    // Gives the four bytes back, since the start code to be found may lie in them.
    bcp.pushBackCacheBits(32);
    if (AvcParse::nextStartCodePrefix(bcp, 1) == 0) return fail(__LINE__);
  }
  AvcParse::Nal_unit nal;
  nal.decode(bcp);
  if (nal.nal_unit_type.get() == AvcParse::nalSps) {
    AvcParse::Nal_unit::Payload rbsp;
    unsigned long long rest = 0;
    bool atEnd = false;
    // The header decides only when the SPS lies in it whole; else the scan
    // below reads it from the file.
    bool inHeader = annexB ? AvcMediaLookup::measurePayload(bcp, rest, atEnd) && (!atEnd || wholeFile)
                           : have >= 4 && w <= have - 4;
    // In Annex B, a payload that ran to the end of the buffer counts only if the buffer is the
    // whole file. With lengths, a full header of 512 bytes holds a unit of up to 508; have is
    // tested against 4 first because the unsigned subtraction would wrap.
    if (inHeader) {
      // A bad SPS in the header ends the open here; the scan below is only for an SPS that is not
      // first or not whole.
      if (!avcmediafile_detail::spsPayload(bcp, nal, annexB, w, rbsp)) return fail(__LINE__);
      AvcParse::Seq_parameter_set_rbsp sps;
      sps.decode(rbsp);
      if (!sps.isPresent()) return fail(__LINE__);
      return new AvcMediaObj(file, sps);
    }
  }

  // Scan the file for its first SPS.
  file->advise(BasicIOTypes::privateCache);
  // Starts again at offset 0, so the units already seen in the header are passed once more and the
  // framing found there still applies.
  FileBitChunkParser parser(*file, 0);
  DynamicBcp& in = parser.getBcp();
  unsigned count = 0;
  unsigned length = 0;
  bool found = false;
  // The limit binds only length-prefixed files, because the Annex B branch never raises count.
  // That branch ends at an SPS or when no further start code is found.
  while (count < avcmediafile_detail::kMaxUnitsBeforeSps) {
    if (annexB) {
      if (AvcParse::nextStartCodePrefix(in, 1) == 0) return fail(__LINE__);
      nal.decode(in);
      if (nal.nal_unit_type.get() == AvcParse::nalSps) {
        found = true;
        break;
      }
      continue;
    }
    // Unread bits in the cache go back first, so that the four length bytes are taken from the
    // true position in the file.
    in.pushBackCache();
    if (!in.reserveInputBytes(4)) return fail(__LINE__);
    length = in.decode(32);
    // A length of 0 cannot step over anything: the framing is lost.
    if (length == 0) return fail(__LINE__);
    // Marks where the unit begins, just behind its length, so that the skip below can allow for
    // what decoding the header has used up.
    long long after = in.getFileOffset(0);
    nal.decode(in);
    if (nal.nal_unit_type.get() == AvcParse::nalSps) {
      found = true;
      break;
    }
    // Tested after the SPS check, so only a unit to be stepped over is refused for its length; an
    // over-long SPS is still tried, with its payload capped by spsPayload.
    if (length > AvcMediaLookup::kMaxNalLength) return fail(__LINE__);
    ++count;
    in.pushBackCache();
    long long passed = in.getFileOffset(0) - after;
    if (passed < length) {
      // With a length of 2000 and one header byte read, 1999 bytes remain. A unit of one byte has
      // nothing left and skips this step.
      unsigned skip = length - static_cast<unsigned>(passed);
      // Fewer bytes discarded than asked for means the file ends inside this unit, so no SPS can
      // follow.
      if (in.discard(skip) < skip) return fail(__LINE__);
    }
  }
  // Reached only when 1000 length-prefixed units held no SPS; the other ways out of the loop have
  // returned. This is an error with the path in its text, where the other refusals are warnings.
  if (!found) {
    FormatStr text("cannot find sequence header after %d NAL units in %s", static_cast<int>(count),
                   file->getPath() ? file->getPath() : "");
    result = avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::mediaParserError,
                                       "AvcMediaObj::openReader", __LINE__, text.get());
    return nullptr;
  }
  AvcParse::Nal_unit::Payload rbsp;
  // The parser still stands behind the SPS header, and length is that unit's own; in Annex B it is
  // 0 and not used.
  if (!avcmediafile_detail::spsPayload(in, nal, annexB, length, rbsp)) return fail(__LINE__);
  AvcParse::Seq_parameter_set_rbsp sps;
  sps.decode(rbsp);
  if (!sps.isPresent()) return fail(__LINE__);
  return new AvcMediaObj(file, sps);
}

MediaObj* AvcMediaObj::openFileWriter(char const* path, OpResult& result, MediaContainment, MediaFileType, bool create,
                                      BasicIOTypes::SizeAdvice, char const*) {
  AutoRefPtr<BasicFileIO> file =
      MediaWriterFile::open("AvcMediaObj", path, create, BasicIOTypes::lgStripe, avcOpSubsystem,
                            OpCodeLocation(avcmediafile_detail::kSource, "AvcMediaObj::openFileWriter", __LINE__), result);
  // The reason is already in result, put there by open().
  if (!file.get()) return nullptr;
  return new AvcMediaObj(file, OpenAsWriter());
}

MediaObj* AvcMediaObj::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new AvcMediaObj(OpenAsWriter());
}

// ---------------------------------------------------------------------------
// Construction

AvcMediaObj::AvcMediaObj(AutoRefPtr<BasicFileIO> file, AvcParse::Seq_parameter_set_rbsp const& sps)
    : MediaObj(file->getVersion(), cacheRef),
      desc(*this, fileTypeAvc, 0xFFFFFFFFu, false, encodingAvc, videoRateUnknown, 0),
      fileSize(file->size() > 0 ? static_cast<unsigned long long>(file->size()) : 0),
      numTracks(1),
      readAnchor(new BridgeAnchor<AvcMediaObj, BasicIOTypes::ReadNotify const&, bool>(*this, &AvcMediaObj::readCb)) {
  // Must come before the track is made, because the clip's constructor asks for getMediaId(0).
  allocMediaId(file);
  track = new AvcMediaTrackDesc(*this, sps);
  AvcMediaClipDesc& clip = track->getAvcClip();
  // The time scale is the sample rate in hundredths: 2997 over 100 ticks gives 2997, and 600 over
  // 24 gives 2500. Without ticks the division is left out and the placeholder from the initialiser
  // stays.
  if (clip.getTicksPerSample() != 0)
    desc.timeScale = (FixedPoint<16u>(static_cast<unsigned long long>(clip.getSampleRate()) * 100) /
                      clip.getTicksPerSample())
                         .uint32Value();
  // The 0 is not the final length: for a reader, update() replaces it with what the lookup
  // reports.
  update(0, false);
  notifyLength(*track);
}

AvcMediaObj::AvcMediaObj(AutoRefPtr<BasicFileIO> file, OpenAsWriter)
    : MediaObj(file->getVersion(), cacheRef),
      desc(*this, fileTypeAvc, 2997, true, encodingAvc, videoRateUnknown, 0),
      fileSize(file->size() > 0 ? static_cast<unsigned long long>(file->size()) : 0),
      readAnchor(new BridgeAnchor<AvcMediaObj, BasicIOTypes::ReadNotify const&, bool>(*this, &AvcMediaObj::readCb)) {
  allocMediaId(file);
  track = new AvcMediaTrackDesc(*this);
  update(0, false);
  // Closed only after its version and size have been read and allocMediaId has had it.
  file->close();
}

AvcMediaObj::AvcMediaObj(OpenAsWriter)
    : MediaObj(0, cacheRef),
      desc(*this, fileTypeAvc, 2997, true, encodingAvc, videoRate2997, 0),
      readAnchor(new BridgeAnchor<AvcMediaObj, BasicIOTypes::ReadNotify const&, bool>(*this, &AvcMediaObj::readCb)) {
  track = new AvcMediaTrackDesc(*this);
  // Passes the standard from the descriptor to the track, so it has to follow the creation of
  // both.
  setRate(desc.standard);
  update(0, false);
  notifyLength(*track);
}

// The read anchor is the last member, so it dies first: no completion
// reaches the object while its track is deleted.
AvcMediaObj::~AvcMediaObj() = default;

// ---------------------------------------------------------------------------
// Tracks and length

MediaTrackDesc* AvcMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  // The data type is tested before create(), because the clip can be created only once and a
  // request for another type must not use that up.
  if (track.get() && param.dataType == track->getType() && track->create()) {
    OpResult r = track->setParam(param);
    if (r) {
      numTracks = 1;
      result = OpResult();
      return track.get();
    }
    // The caller gets the one warning below in place of this note, which is dropped on purpose.
    r.discard();
  }
  result = avcmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError,
                                     "AvcMediaObj::createTrack", __LINE__, "unable to create track");
  return nullptr;
}

void AvcMediaObj::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  CodecMediaUtil::videoFileTypes(type, fileTypeAvc, types);
}

bool AvcMediaObj::setRate(MediaVideoRate rate) { return track.get() && track->setRate(rate, dataTypeVideo); }

void AvcMediaObj::update(unsigned long long length, bool force) {
  if (!track.get()) return;
  AvcMediaLookup* lookup = track->getAvcLookup();
  // Without a lookup there is no count to compare with and no lock to take, so the caller's length
  // goes through as it is.
  if (!lookup) {
    track->update(desc, length, force);
    desc.setLength(*track);
    return;
  }
  // The lengths change under the lookup's lock: its requests, on any
  // number of threads, end here.
  VexmarPosix::ScopeLock<AvcMediaLookup::Lock> hold(lookup->lock());
  if (!force) {
    unsigned long long reported = lookup->reportedLength();
    // A reader always takes the lookup's count. A writer takes it only when it is larger: 120
    // reported against 100 given becomes 120, while 80 reported leaves 100.
    if (!desc.writable || reported > length) {
      length = reported;
      // The clip ignores a length that is not larger than its own unless forced, so a reader's
      // length could otherwise never go down.
      force = true;
    }
  }
  track->update(desc, length, force);
  // Follows the track's update, since the descriptor copies its length from the track.
  desc.setLength(*track);
}

bool AvcMediaObj::getFinalFrameLength(unsigned long long& length) const {
  // Set before the first return, so a caller told false finds the largest value and not a length
  // that may still grow.
  length = ~0ull;
  AvcMediaLookup const* lookup = findLookup();
  if (desc.writable || !lookup) return false;
  VexmarPosix::ScopeLock<AvcMediaLookup::Lock> hold(lookup->lock());
  AvcMediaLookup::AvciLayout const layout = lookup->getAvciLayout();
  bool const fixed = layout == AvcMediaLookup::FixedPlain || layout == AvcMediaLookup::FixedWithSpsPps;
  // In a fixed layout the length is final from the start. For any other stream it is final only
  // once the lookup has reached the end of the file.
  if (!fixed && !lookup->endReached()) return false;
  length = getFrameLength();
  return true;
}

// ---------------------------------------------------------------------------
// Sample I/O

AvcMediaLookup const* AvcMediaObj::findLookup() const {
  MediaClipDesc const* clip = track.get() ? track->getClip(0) : nullptr;
  // The cast gives null for a lookup of another type, so callers need test only for null.
  return clip ? dynamic_cast<AvcMediaLookup const*>(clip->getLookup()) : nullptr;
}

OpResult AvcMediaObj::vaRead(MediaReadReq const& request) const {
  if (!avcmediafile_detail::isMarked(request.sample)) return MediaObj::vaRead(request);
  avcmediafile_detail::SavedRead* saved = new avcmediafile_detail::SavedRead(request);
  // The caller's hook and tag are replaced in a copy, which brings the completion to readCb with
  // saved as its tag; the originals wait in saved->request. The mark is removed so that the
  // framework reads only bytes the file holds.
  MediaReadReq inner = request;
  inner.hook = readAnchor.get();
  inner.tag = saved;
  avcmediafile_detail::unmark(inner.sample);
  OpResult r = MediaObj::vaRead(inner);
  if (!r) {
    r.discard();
    // Without a completion under way the completion's share goes too.
    if (!saved->completing.load()) saved->release();
    // Drops vaRead's own share. If the completion had begun, it drops the other one itself at the
    // end of readCb.
    saved->release();
    return avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "AvcMediaObj::vaRead",
                                     __LINE__);
  }
  // The completion may have run before MediaObj::vaRead returned, so this can be the release that
  // frees saved.
  saved->release();
  return OpResult();
}

bool AvcMediaObj::readCb(BasicIOTypes::ReadNotify const& notice) {
  avcmediafile_detail::SavedRead* saved =
      static_cast<avcmediafile_detail::SavedRead*>(const_cast<void*>(notice.tag));
  // Must be the first step: until it is set, a refused vaRead would release this side's share as
  // well.
  saved->completing.store(true);
  MediaReadReq const& request = saved->request;
  bool delivered = false;
  if (notice.error != 0) {
    // The caller knows only its own tag, so the notice is built anew with that tag and the
    // original error.
    BasicIOTypes::ReadNotify failed(notice.obuf, request.tag);
    failed.error = notice.error;
    if (request.hook) request.hook->callCb(failed);
    else obufFree(notice.obuf);
  } else {
    AvcMediaLookup const* lookup = findLookup();
    OpResult r = lookup ? lookup->insertPrefix(request.sample, notice.obuf)
                        : OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, avcOpSubsystem);
    if (!r) {
      // Nobody takes this note: it is logged when it goes.
      char const* why = r.getNote() ? r.getNote()->getText() : nullptr;
      // The text in why belongs to r's note, so the new note has to be made before r is discarded.
      OpResult failed = avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError,
                                                  "AvcMediaObj::readCb", __LINE__, why);
      r.discard();
      obufFree(notice.obuf);
      // The buffer has just been freed, so this notice carries only the tag and an error.
      if (request.hook) request.hook->callCb(BasicIOTypes::ReadNotify(request.tag, 12));
    } else {
      if (request.hook) {
        request.hook->callCb(BasicIOTypes::ReadNotify(notice.obuf, request.tag));
        // Stays false on every other path: true means that the caller's hook was given a filled
        // buffer.
        delivered = true;
      } else {
        obufFree(notice.obuf);
      }
    }
  }
  // Comes last because request refers into saved, which may be deleted here.
  saved->release();
  return delivered;
}

OpResult AvcMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  AvcMediaLookup const* lookup = findLookup();
  auto stored = [&](MediaSampleInMovie const& s) {
    // Only a reader's own media can be served by the lookup. If readWalked declines, the ordinary
    // read below fetches the sample.
    if (lookup && !desc.writable && s.mediaId == getMediaId(0) && lookup->readWalked(s, buffer)) return OpResult();
    return MediaObj::vsRead(s, buffer);
  };
  if (!avcmediafile_detail::isMarked(sample)) return stored(sample);
  if (!lookup)
    return avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "AvcMediaObj::vsRead",
                                     __LINE__);
  // The marks are removed from a copy, since insertPrefix needs the original sample to know which
  // prefix goes in front.
  MediaSampleInMovie inFile = sample;
  avcmediafile_detail::unmark(inFile);
  OpResult r = stored(inFile);
  if (!r) return r;
  return lookup->insertPrefix(sample, buffer);
}

OpResult AvcMediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  if (!track.get()) {
    // This method owns the buffer from the call on: it frees it on its own refusals and otherwise
    // hands it to MediaObj::vaWrite.
    obufFree(buffer);
    return avcmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "AvcMediaObj::vaWrite",
                                     __LINE__);
  }
  AvcMediaLookup* lookup = track->getAvcLookup();
  AvciBufHandler* handler = lookup ? lookup->getAvciBufHandler() : nullptr;
  // Without a handler the stream is not treated as AVC-Intra, and the sample is written exactly as
  // given.
  if (!handler) return MediaObj::vaWrite(sample, buffer);
  MediaSampleInMovie out;
  if (!handler->vaPrepareWrite(sample, out, buffer)) {
    // Nothing that does not match its sample is written.
    obufFree(buffer);
    // Remembered beyond this call, because the recording now lacks a frame and setRecording has to
    // act on that at the end.
    writeRefused.store(true);
    return avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "AvcMediaObj::vaWrite",
                                     __LINE__, "the AVC-Intra frame cannot be prepared");
  }
  return MediaObj::vaWrite(out, buffer);
}

OpResult AvcMediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  if (!track.get())
    return avcmediafile_detail::note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, "AvcMediaObj::vsWrite",
                                     __LINE__);
  AvcMediaLookup* lookup = track->getAvcLookup();
  AvciBufHandler* handler = lookup ? lookup->getAvciBufHandler() : nullptr;
  if (!handler) return MediaObj::vsWrite(sample, buffer);
  MediaSampleInMovie out;
  // The caller's buffer is const, so the handler puts the prepared frame in a second one, and that
  // is what gets written.
  MediaIoBuf outBuf;
  if (!handler->vsPrepareWrite(sample, out, buffer, outBuf)) {
    writeRefused.store(true);
    return avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "AvcMediaObj::vsWrite",
                                     __LINE__, "the AVC-Intra frame cannot be prepared");
  }
  return MediaObj::vsWrite(out, outBuf);
}

OpResult AvcMediaObj::setRecording(bool on) {
  OpResult r = MediaObj::setRecording(on);
  // The removal needs all of these: the base class succeeded, recording is being switched off, a
  // frame was refused, and this is a writer that has media. Otherwise the base result is returned
  // unchanged.
  if (!r || on || !writeRefused.load() || !getDesc().writable || getMediaCount() == 0) return r;
  // The text is made before remove(), while the object still has its path.
  FormatStr text("%s: a frame was refused, so the recording is removed", getPath(nullptr) ? getPath(nullptr) : "(memory)");
  OpResult removed = remove();
  // A failed removal is reported in place of the refused frame, as the file may then still exist.
  if (!removed) return removed;
  return avcmediafile_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "AvcMediaObj::setRecording",
                                   __LINE__, text.get());
}

// ---------------------------------------------------------------------------
// Registration

namespace avcmediafile_detail {

// Constructing this static object registers the format, so that happens during static
// initialisation and only if this object file is linked in.
MediaFormatRegistration<AvcMediaObj, AvcMediaClipDesc> avcMediaFileInit(fileTypeAvc, CodecMediaUtil::kPriority,
                                                                        CodecMediaUtil::kPriority);

}  // namespace avcmediafile_detail

// Referenced by the framework's link anchors, so a static link keeps this
// format and its file-init object.
void forceLinkAvcMediaObj() {}
