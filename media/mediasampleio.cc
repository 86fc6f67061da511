// Sample reads and writes: the media object's base bodies and the media
// file list's reads and writes of placed samples (at most two chunks of one
// media file each). A write that does not happen says which file, which
// bytes and why.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "bufferio/bufferioposix.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "media/chunkhandler.h"
#include "media/derivedmedia.h"
#include "media/mediaobjimpl.h"
#include "media/mediavalidator.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/mediafilelist.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

char const kSampleSource[] = "mediautil";

OpResult sampleNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mediaCoreOpSubsystem, OpCodeLocation(kSampleSource, function, line), text);
}

OpResult sampleWarning(int code, char const* function, unsigned line, char const* text = nullptr) {
  return sampleNote(OpResult::WarningType, code, function, line, text);
}

OpResult sampleError(int code, char const* function, unsigned line, char const* text = nullptr) {
  return sampleNote(OpResult::ErrorType, code, function, line, text);
}

unsigned usedChunks(MediaSampleDesc const& s) { return s.numChunks < 2 ? s.numChunks : 2; }

unsigned long long chunkTotal(MediaSampleDesc const& s) {
  unsigned long long total = 0;
  for (unsigned i = 0; i < usedChunks(s); ++i) total += s.chunks[i].size;
  return total;
}

// A chunk that does not run past the end of the 64-bit file space.
inline bool chunkPlaceable(MediaSampleDesc::Chunk const& c) { return c.offset <= ~uint64_t(0) - c.size; }

// At most two chunks, none of which runs past the end of the 64-bit file
// space.
bool chunksPlaceable(MediaSampleDesc const& s) {
  if (s.numChunks > 2) return false;
  for (unsigned i = 0; i < s.numChunks; ++i)
    if (!chunkPlaceable(s.chunks[i])) return false;
  return true;
}

bool validating() { return mediaValidate.get() != 0; }

// What keeps the local media file at path from taking a write, as the
// system names it: missing, a folder, or not writable by this process.
// Null when it looks writable (the file layer refused for a reason of its
// own) or is not a local file. The file is only looked at, never opened.
char const* writeObstacle(char const* path) {
  std::string local;
  if (!path || !*path || !posixPathPart(path, local)) return nullptr;
  struct stat st;
  if (::stat(local.c_str(), &st) != 0) return BasicFileIO::getErrorName(errno);
  if (S_ISDIR(st.st_mode)) return BasicFileIO::getErrorName(EISDIR);
  if (::faccessat(AT_FDCWD, local.c_str(), W_OK, AT_EACCESS) != 0) return BasicFileIO::getErrorName(errno);
  return nullptr;
}

// A write of bytes at offset to the media file at path, through fp, that
// did not happen: the text names the file (its password masked), the
// operation and the cause. Without a cause given: a file that could not be
// opened tells what stands in the way on disk; an open one refused the
// write itself (a lost earlier write, no buffer).
OpResult writeFailure(BasicFileIO const* fp, char const* path, unsigned long long bytes, unsigned long long offset,
                      unsigned line, char const* cause = nullptr) {
  char const* why = cause;
  if (!why && fp && !fp->isOpen()) {
    why = writeObstacle(path);
    if (!why) why = "the file could not be opened for writing";
  }
  if (!why) why = "the open file refused the write";
  AutoPtr<char> shown = PathParser::masked(path && *path ? path : "?");
  FormatStr text("cannot write %llu bytes at %llu to %s: %s", bytes, offset, shown.get(), why);
  return sampleWarning(MediaCoreOpSubsystem::writeError, "MediaFileList::write", line, text.get());
}

// The media file's path as the list names it, else as its file object
// does: the object of a file that does not exist may name none.
char const* mediaPathOf(MediaFileList& list, MediaIdRec* id, BasicFileIO const* fp) {
  char const* listed = list.getPath(MediaFileList::toIndex(id));
  if (listed && *listed) return listed;
  return fp && fp->getPath() ? fp->getPath() : "";
}

// No file object to write through: the media file list's refusal, told
// with the write it stopped.
OpResult noFileToWrite(OpResult refusal, char const* path, unsigned long long bytes, unsigned long long offset) {
  AutoPtr<char> shown = PathParser::masked(path && *path ? path : "?");
  FormatStr text("cannot write %llu bytes at %llu to %s: ", bytes, offset, shown.get());
  OpResult::Note const* note = refusal.getNote();
  if (note && note->getText() && *note->getText()) {
    refusal.prefixNote(text.get());
    return refusal;
  }
  int const code = note ? note->getCode() : MediaCoreOpSubsystem::noFileObject;
  refusal.discard();
  text.format("no file object");
  return sampleWarning(code, "MediaFileList::write", __LINE__, text.get());
}

// The failures of a synchronous read, built out of the way of the reads
// that succeed: a sample the buffer cannot take, and a chunk that came back
// short.
__attribute__((noinline, cold)) OpResult readRefused(unsigned line) {
  return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::read", line);
}

__attribute__((noinline, cold)) OpResult shortRead(BasicFileIO& f, unsigned chunk, int want, unsigned long long offset,
                                                   int got, unsigned line) {
  FormatStr text("MediaFileList::read(%s,c[%d]=%db@%lld)-->%db, fileSz=%lld", f.getPath(), static_cast<int>(chunk),
                 want, static_cast<long long>(offset), got, f.size());
  return sampleWarning(MediaCoreOpSubsystem::readError, "MediaFileList::read", line, text.get());
}

// The buffer made to hold exactly total bytes, false when it cannot. The
// chunks go back to back into it. Memory the caller lends that is large
// enough takes them where it is, so that they need no copy out of memory
// of the buffer's own; other memory is replaced as the buffer allows. A
// buffer that holds that many bytes already (a reader's requests of one
// size, read into one buffer) is left as it is: resizing it would only set
// its size to what it is.
inline __attribute__((always_inline)) bool holdExactly(MediaIoBuf& buffer, unsigned long long total) {
  if (total > MediaIoBuf::kMaxSize) return false;
  bool const fits = total <= buffer.capacity();
  if (fits && buffer.size() == total) return true;
  bool const inPlace = buffer.allocType() == MediaIoBuf::allocExternal && fits;
  return buffer.resize(static_cast<unsigned>(total), MediaIoBuf::discardContents,
                       inPlace ? MediaIoBuf::keepAllocation : MediaIoBuf::allowAllocChange);
}

// MediaFileList::read of a sample of one chunk, as the general read does
// it: the chunk into the buffer, which then holds exactly it.
inline __attribute__((always_inline)) OpResult readOne(MediaSampleInMovie const& s, MediaIoBuf& buffer,
                                                       BasicFileIO* f) {
  MediaSampleDesc::Chunk const& c = s.chunks[0];
  unsigned const total = c.size;
  if (!f || !chunkPlaceable(c) || !holdExactly(buffer, total)) return readRefused(__LINE__);
  int const want = static_cast<int>(total);
  int const got = f->read(c.offset, buffer.getMem(), want);
  if (got < want) return shortRead(*f, 0, want, c.offset, got, __LINE__);
  if (validating()) mediaValidator.validate(s, false, buffer);
  return OpResult();
}

bool recordLogging() { return mediaObjDbg.on(mediaObjBits::record1, mediaObjBits::record2); }

// Samples are written only through an object opened for writing: a writer,
// or a reader opened read-write. The file layer would open any media file
// read-write on request, so the object checks. A write of nothing writes
// nothing either way.
OpResult refusedWrite(MediaObj const& obj, MediaSampleInMovie const& s, unsigned long long bytes) {
  if (bytes == 0 || obj.getDesc().writable || obj.getImpl().isWritable()) return OpResult();
  AutoPtr<char> text = s.toString(MediaSampleInMovie::full);
  FormatStr why("MO(%s): not opened for writing: write(%s) refused", obj.getPath(s.mediaId), text.get());
  return sampleWarning(MediaCoreOpSubsystem::fileNotWritable, "write", __LINE__, why.get());
}

}  // namespace

// ---------------------------------------------------------------------------
// The media file list

OpResult MediaFileList::read(MediaReadReq const& request, AutoRefPtr<BasicFileIO> const& file, bool recording) {
  MediaSampleInMovie const& s = request.sample;
  BasicFileIO* f = file.get();
  bool valid = f && f->validate();
  if (!valid || s.numChunks == 0 || !chunksPlaceable(s)) {
    readMsgs_.error("MediaFileList::read(%db,%dchk) fails, srcfp %s\n", static_cast<int>(s.info.getSize()),
                    static_cast<int>(s.numChunks), !f ? "null" : (valid ? "valid" : "invalid"));
    return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::read", __LINE__);
  }
  if (request.isInternalReq() && request.cacheL2R &&
      (!request.fragmentary || mediaObjDbg.on(mediaObjBits::mediaCache)) && !recording &&
      !f->ping(s.chunks[0].offset, s.chunks[0].size)) {
    AutoPtr<char> text = request.toString();
    cacheMsgs_.info("%s: media read cache miss: %s\n", f->getPath(), text.get());
  }
  if (s.numChunks == 1 && !validating()) {
    // The file layer calls the requester back itself.
    BasicIOTypes::ReadReq rr{request.hook,  s.chunks[0].offset,  s.chunks[0].size, request.allocId,
                             request.tag,   request.fragmentary, request.cacheL2R};
    if (!f->read(rr)) return sampleWarning(MediaCoreOpSubsystem::readError, "MediaFileList::read", __LINE__);
    return OpResult();
  }
  ChunkHandler* handler = new ChunkHandler(request);
  if (!handler) {
    readMsgs_.error("MediaFileList::read(%db,%dchk); handler=0\n", static_cast<int>(s.info.getSize()),
                    static_cast<int>(s.numChunks));
    return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::read", __LINE__);
  }
  if (!handler->read(f)) return sampleWarning(MediaCoreOpSubsystem::readError, "MediaFileList::read", __LINE__);
  return OpResult();
}

OpResult MediaFileList::read(MediaSampleInMovie const& s, MediaIoBuf& buffer, AutoRefPtr<BasicFileIO> const& file) {
  BasicFileIO* f = file.get();
  // Nearly every sample is one chunk: its size and place are looked at
  // once, without the loops over any number of chunks.
  if (s.numChunks == 1) return readOne(s, buffer, f);
  unsigned long long total = chunkTotal(s);
  if (!f || !chunksPlaceable(s) || !holdExactly(buffer, total)) return readRefused(__LINE__);
  unsigned position = 0;
  for (unsigned i = 0; i < s.numChunks; ++i) {
    MediaSampleDesc::Chunk const& c = s.chunks[i];
    int want = static_cast<int>(c.size);
    int got = f->read(c.offset, buffer.getMem() + position, want);
    if (got < want) return shortRead(*f, i, want, c.offset, got, __LINE__);
    position += c.size;
  }
  // Checked once the whole sample is in.
  if (validating()) mediaValidator.validate(s, false, buffer);
  return OpResult();
}

OpResult MediaFileList::write(MediaSampleInMovie const& s, MediaIoBuf const& buffer) {
  unsigned long long total = chunkTotal(s);
  if (total == 0 && buffer.size() == 0) return OpResult();
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = getFp(s.mediaId, true, s.agent, result);
  if (!fp.get()) {
    AutoPtr<char> text = s.toString(MediaSampleInMovie::full);
    objectMsgs_.error("MO: no fp for write(%s,MediaIoBuf)\n", text.get());
    return noFileToWrite(result, mediaPathOf(*this, s.mediaId, nullptr), total, s.numChunks ? s.chunks[0].offset : 0);
  }
  if (total == 0) {
    // Bytes given for a sample placed with no size (a lookup told no size):
    // nothing would reach the file, and a success would claim they did.
    AutoPtr<char> text = s.toString(MediaSampleInMovie::full);
    FormatStr why("MO(%s): buffer of %ub for a sample of 0b, nothing written: write(%s)", fp->getPath(),
                  buffer.size(), text.get());
    objectMsgs_.error("%s\n", why.get());
    return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::write", __LINE__, why.get());
  }
  if (!chunksPlaceable(s) || total > buffer.size()) {
    // The chunks would be written from beyond the caller's bytes.
    AutoPtr<char> text = s.toString(MediaSampleInMovie::full);
    FormatStr why("MO(%s): buffer of %ub too small for write(%s)", fp->getPath(), buffer.size(), text.get());
    objectMsgs_.error("%s\n", why.get());
    return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::write", __LINE__, why.get());
  }
  if (validating()) mediaValidator.validate(s, true, buffer);
  unsigned position = 0;
  for (unsigned i = 0; i < s.numChunks; ++i) {
    MediaSampleDesc::Chunk const& c = s.chunks[i];
    if (fp->write(c.offset, buffer.getMem() + position, static_cast<int>(c.size)) != static_cast<int>(c.size))
      return writeFailure(fp.get(), mediaPathOf(*this, s.mediaId, fp.get()), c.size, c.offset, __LINE__);
    position += c.size;
  }
  return OpResult();
}

OpResult MediaFileList::write(MediaSampleInMovie const& s, vendrix_OBUF* buffer) {
  unsigned long long total = chunkTotal(s);
  int have = buffer ? obufSize(buffer) : 0;
  if (total == 0 && have == 0) {
    obufFree(buffer);
    return OpResult();
  }
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = getFp(s.mediaId, true, s.agent, result);
  char const* path = fp.get() && fp->getPath() ? fp->getPath() : "";
  int expected = static_cast<int>(s.info.getSize());
  bool twoParts = s.numChunks == 2 && have > static_cast<int>(s.chunks[0].size);
  FormatStr why;
  if (!fp.get()) {
    why.format("MO: no fp");
  } else if (!buffer && expected != 0) {
    why.format("MO(%s): no obuf", path);
  } else if (expected >= 0 && have > expected) {
    why.format("MO(%s): obuf too large, expected %db,got %db", path, expected, have);
  } else if (s.numChunks == 0 || !chunksPlaceable(s) ||
             (twoParts && static_cast<unsigned long long>(have) > total)) {
    // Each part of the descriptor goes to its own chunk; what does not fit
    // them has no place.
    why.format("MO(%s): obuf of %db does not fit %d chunks of %llub", path, have, static_cast<int>(s.numChunks),
               total);
  }
  if (!why.empty()) {
    AutoPtr<char> text = s.toString(MediaSampleInMovie::full);
    why.format(": write(%s,obuf=%p", text.get(), static_cast<void*>(buffer));
    if (buffer) {
      why.format(",sz=%d,max=%u", have, s.info.getSize());
      obufFree(buffer);
    }
    why.format(")\n");
    // The text holds a path: it is logged as it stands, never as a format.
    objectMsgs_.error("%s", why.get());
    if (!fp.get())
      return noFileToWrite(result, mediaPathOf(*this, s.mediaId, nullptr),
                           have > 0 ? static_cast<unsigned long long>(have) : 0, s.numChunks ? s.chunks[0].offset : 0);
    return sampleWarning(MediaCoreOpSubsystem::internalError, "MediaFileList::write", __LINE__, why.get());
  }
  if (validating()) mediaValidator.validate(s, true, buffer);
  // The descriptor goes with the write, failed or not: what it held is
  // counted first.
  unsigned long long const bytes = have > 0 ? static_cast<unsigned long long>(have) : 0;
  // Named for a failure only: the list asks the file system for it.
  auto media = [&] { return mediaPathOf(*this, s.mediaId, fp.get()); };
  if (!twoParts) {
    if (!fp->write(s.chunks[0].offset, buffer))
      return writeFailure(fp.get(), media(), bytes, s.chunks[0].offset, __LINE__);
    return OpResult();
  }
  // The first chunk's bytes at its offset, the rest at the second chunk's.
  vendrix_OBUF* head = obufCarve(buffer, static_cast<int>(s.chunks[0].size));
  if (!head) {
    obufFree(buffer);
    return writeFailure(fp.get(), media(), bytes, s.chunks[0].offset, __LINE__, "cannot split the buffer");
  }
  if (!fp->write(s.chunks[0].offset, head)) {
    obufFree(buffer);
    return writeFailure(fp.get(), media(), s.chunks[0].size, s.chunks[0].offset, __LINE__);
  }
  if (!fp->write(s.chunks[1].offset, buffer))
    return writeFailure(fp.get(), media(), bytes - s.chunks[0].size, s.chunks[1].offset, __LINE__);
  return OpResult();
}

// ---------------------------------------------------------------------------
// The media object's base bodies

OpResult MediaObj::vaRead(MediaReadReq const& request) const {
  MediaSampleInMovie const& s = request.sample;
  if (!s.hasSize() || !s.hasOffset())
    return sampleError(MediaCoreOpSubsystem::internalError, "vaRead", __LINE__, "sample without size or offset");
  if (s.synthesized) {
    // Frame N: the copy of the synthesized frame, delivered here and now.
    MediaTrackDesc const* track = getTrack(static_cast<unsigned>(s.track));
    unsigned clips = track ? track->getNumClips() : 0;
    MediaClipDesc const* clip = clips ? track->getClip(clips - 1) : nullptr;
    MediaOffsetLookup const* lookup = clip ? clip->getLookup() : nullptr;
    vendrix_OBUF* frame = lookup ? lookup->getFrameNObufCopy(request) : nullptr;
    if (!frame) return sampleError(MediaCoreOpSubsystem::internalError, "vaRead", __LINE__, "no frame N");
    if (request.hook) request.hook->callCb(BasicIOTypes::ReadNotify(frame, request.tag));
    else obufFree(frame);
    return OpResult();
  }
  if (s.closeOther && s.track < getNumTracks()) {
    // A reader moving along a track keeps only the movie's first file and
    // the one it reads now.
    MediaIdRec* first = getMediaId(0);
    MediaTrackDesc const* track = getTrack(static_cast<unsigned>(s.track));
    for (unsigned i = 0; track && i < track->getNumClips(); ++i) {
      MediaClipDesc const* clip = track->getClip(i);
      MediaIdRec* id = clip ? clip->getMediaId() : nullptr;
      // A null id would close every file of the agent.
      if (id && id != first && id != s.mediaId) close(id, s.agent).discard();
    }
  }
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = getFp(result, s.mediaId, false, s.agent);
  result.discard();
  return getMediaFileList().read(request, fp, isRecording());
}

// The list's read in line (flatten), its only caller: every sample a host
// reads comes this way.
__attribute__((flatten)) OpResult MediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = getFp(result, sample.mediaId, false, sample.agent);
  // A found handle leaves the result empty: nothing to discard.
  if (result.getNote()) result.discard();
  return getImpl().getFileList().read(sample, buffer, fp);
}

OpResult MediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  if (recordLogging()) log(sample);
  OpResult refused = refusedWrite(*this, sample, chunkTotal(sample) + (buffer ? obufSize(buffer) : 0));
  if (!refused) {
    obufFree(buffer);
    return refused;
  }
  return getMediaFileList().write(sample, buffer);
}

OpResult MediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  if (recordLogging()) log(sample);
  OpResult refused = refusedWrite(*this, sample, chunkTotal(sample));
  if (!refused) return refused;
  return getMediaFileList().write(sample, buffer);
}

OpResult MediaObj::saRead(MediaReadReq const& request) {
  AutoReleasePtr<MediaObj> obj(getOpenObj(request.sample.pathId));
  if (!obj.get()) {
    static MsgClamp clamp;
    AutoPtr<char> text = request.toString();
    clamp.error("MO::saRead: no object for %s\n", text.get());
    return sampleWarning(MediaCoreOpSubsystem::internalError, "saRead", __LINE__);
  }
  return obj->vaRead(request);
}

OpResult MediaObj::saWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  AutoReleasePtr<MediaObj> obj(getOpenObj(sample.pathId));
  if (!obj.get()) {
    obufFree(buffer);
    return sampleWarning(MediaCoreOpSubsystem::internalError, "saWrite", __LINE__);
  }
  return obj->vaWrite(sample, buffer);
}

void MediaObj::setLookAhead(MediaAgent agent, unsigned count) {
  unsigned n = getMediaCount();
  for (unsigned i = 0; i < n; ++i) {
    OpResult result;
    AutoRefPtr<BasicFileIO> fp = getFp(result, getMediaId(i), agent);
    result.discard();
    if (!fp.get()) continue;
    fp->open();
    fp->setLookAhead(count);
  }
}

void MediaObj::setReadReqOrigin(MediaReadReq& request, MediaReadReq::Origin origin) { request.setOrigin(origin); }

unsigned long long MediaObj::getReadSafeFrameLength() const { return MediaObjImpl::getReadSafeFrameCount(this); }

unsigned long long MediaObjImpl::getReadSafeFrameCount(MediaObj const* obj) {
  LengthWatch*& slot = obj->getImpl().getLengthWatch();
  LengthWatch* watch = __atomic_load_n(&slot, __ATOMIC_ACQUIRE);
  if (!watch) {
    LengthWatch* made = LengthWatch::make();
    if (!made) return obj->getFrameLength();   // no watch in the link: the length as it stands
    LengthWatch* expected = nullptr;
    if (__atomic_compare_exchange_n(&slot, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      watch = made;
    } else {
      delete made;
      watch = expected;
    }
  }
  return watch->safeLength(obj);
}
