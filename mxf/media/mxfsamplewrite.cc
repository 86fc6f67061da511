// Sample writes of an MXF writer, and its recording switch.
//
// A recorded sample has had its edit unit reserved by the track's
// addSamples, which filled in its track and clip and, when the container
// already knew it, its file offset. A write goes to that clip's lookup: an
// AVC-Intra handler may rewrite the sample first; a sample with a known
// offset is written at once through the media file list, and one whose
// offset the container has not fixed yet is left with the lookup, which
// writes it when the offset comes.
//
// The buffer of vaWrite belongs to the write from the call on: it is passed
// on, or released when the write fails.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/msgclamp.h"
#include "media/mediacoreerror.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "streams/obuf.h"

namespace mxfsamplewrite_detail {

// Failed writes come in floods when a disk fills or a file goes away under
// a recording: one limiter for every MXF writer keeps the log readable.
MsgClamp& failedWriteClamp() {
  static MsgClamp clamp;
  return clamp;
}

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfsamplewrite", function, line), text);
}

// An offset the container has not fixed yet reads below 0.
bool offsetKnown(MediaSampleInMovie const& sample) { return static_cast<long long>(sample.chunks[0].offset) >= 0; }

// Releases the buffer (null is allowed), logs the failure through the
// shared limiter and answers warning "write error" with the sample's long
// description.
OpResult failedWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  obufFree(buffer);
  AutoPtr<char> described = sample.toString(MediaSampleInMovie::full);
  FormatStr text("failed write: %s", described.get() ? described.get() : "");
  failedWriteClamp().error("%s\n", text.get());
  return note(OpResult::WarningType, MediaCoreOpSubsystem::writeError, "failedWrite", __LINE__, text.get());
}

// How far into a sample the sequence extension is looked for.
constexpr size_t kProfileLook = 65536;

// The profile_and_level_indication of the first MPEG-2 sequence extension
// within the sample's first bytes; -1 without one.
int sequenceProfileAndLevel(uint8_t const* p, size_t n) {
  size_t const end = n < kProfileLook ? n : kProfileLook;
  for (size_t i = 0; i + 6 <= end; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB5 && (p[i + 4] >> 4) == 1)
      return (p[i + 4] & 0x0F) << 4 | p[i + 5] >> 4;
  return -1;
}

// The field dominance of the first MPEG-2 picture within the sample's
// first bytes, from its picture coding extension: 1 when the top field
// comes first, 2 when the bottom one does; 0 without one, and for a
// progressive frame (whose top_field_first counts repeats).
unsigned char firstPictureDominance(uint8_t const* p, size_t n) {
  size_t const end = n < kProfileLook ? n : kProfileLook;
  for (size_t i = 0; i + 9 <= end; ++i)
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0xB5 && (p[i + 4] >> 4) == 8) {
      unsigned const structure = p[i + 6] & 0x03;
      // A field picture is the first field itself.
      if (structure == 1) return 1;
      if (structure == 2) return 2;
      if (p[i + 8] & 0x80) return 0;
      return (p[i + 7] & 0x80) ? 1 : 2;
    }
  return 0;
}

// The bytes put ahead of a platform buffer's own, in a buffer of the same
// source; false, the buffer as it was, when none can be had.
bool insertAhead(vendrix_OBUF* buffer, std::vector<unsigned char> const& lead) {
  vendrix_obSourceId_t source = 0;
  if (lead.empty() || !obufGetASource(buffer, &source)) return false;
  int const n = static_cast<int>(lead.size());
  vendrix_OBUF* head = obufAllocate(source << 28, n);
  if (!head) return false;
  int const runs = obufSegmentCount(head);
  std::vector<vendrix_obufPair_t> pairs(runs > 0 ? static_cast<size_t>(runs) : 1);
  int const got = runs > 0 ? obufNTranslateHost(head, pairs.data(), runs) : 0;
  size_t at = 0;
  for (int i = 0; i < got && at < lead.size(); ++i) {
    size_t const take = std::min<size_t>(static_cast<size_t>(pairs[i].length), lead.size() - at);
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pairs[i].addr)), lead.data() + at, take);
    at += take;
  }
  // On success the head is the buffer's.
  if (at == lead.size() && obufInsert(buffer, head, 0)) return true;
  obufFree(head);
  return false;
}

}  // namespace mxfsamplewrite_detail

MxfClipDesc* MxfMediaObj::streamProfileClip(MediaSampleInMovie const& sample) {
  bool const profile = !profileTaken_.load() && hasMxfStyle(mxfStyleRdd9);
  if (!profile && dominanceTaken_.load()) return nullptr;
  MxfTrackDesc* track = getNativeTrack(sample.track);
  MxfClipDesc* clip = track ? track->getMxfClip(sample.clip) : nullptr;
  return clip && clip->getEncoding() == encodingMpeg ? clip : nullptr;
}

void MxfMediaObj::takeStreamProfile(MediaSampleInMovie const& sample, uint8_t const* bytes, size_t size) {
  bool const profile = !profileTaken_.load() && hasMxfStyle(mxfStyleRdd9);
  bool const dominance = !dominanceTaken_.load();
  if (!bytes || (!profile && !dominance)) return;
  MxfClipDesc* clip = streamProfileClip(sample);
  if (!clip) return;
  if (profile) {
    int const indication = mxfsamplewrite_detail::sequenceProfileAndLevel(bytes, size);
    // The descriptor says what the stream's sequence extension says, not
    // what the picture size suggests.
    if (indication >= 0) {
      VexmarPosix::ScopeLock<Lock> hold(lock_);
      if (auto* desc = dynamic_cast<MxfMpegDescNode*>(clip->getMxfDesc())) {
        desc->setProfileAndLevel(static_cast<unsigned>(indication));
        markModified();
        profileTaken_ = true;
      }
    }
  }
  if (dominance) {
    // Interlaced pictures come in either order of fields (525-line
    // material often bottom first): the descriptor tells the order the
    // essence has. D-10 descriptors always state it; the others where it
    // is not the top field first a descriptor without it means.
    unsigned char const first = mxfsamplewrite_detail::firstPictureDominance(bytes, size);
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    auto* desc = dynamic_cast<MxfPictDescNode*>(clip->getMxfDesc());
    if (desc && (first == 2 || (first == 1 && hasMxfStyle(mxfStyleEvtr)))) {
      desc->setFirstField(first);
      markModified();
    }
    if (desc) dominanceTaken_ = true;
  }
}

void MxfMediaObj::takeStreamProfile(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  using mxfsamplewrite_detail::kProfileLook;
  // Only the first bytes of an MPEG-2 picture are gathered.
  if (!buffer || !streamProfileClip(sample)) return;
  // The descriptor's runs may lie anywhere: the first bytes are gathered
  // into one piece, so that an extension split between runs is found too.
  int const runs = obufSegmentCount(buffer);
  if (runs <= 0) return;
  std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs));
  int const got = obufNTranslateHost(buffer, pairs.data(), runs);
  std::vector<uint8_t> head;
  for (int i = 0; i < got && head.size() < kProfileLook; ++i) {
    auto const* run = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(pairs[i].addr));
    size_t const take = std::min<size_t>(static_cast<size_t>(pairs[i].length), kProfileLook - head.size());
    if (!run) break;
    head.insert(head.end(), run, run + take);
  }
  takeStreamProfile(sample, head.data(), head.size());
}

void MxfMediaObj::latchWriteFailure(int error) {
  int none = 0;
  if (!writeFailure_.compare_exchange_strong(none, error > 0 ? error : EIO)) return;
  mxfsamplewrite_detail::failedWriteClamp().error("%s: a write failed (%s); no further sample is written\n",
                                                  shownFirstMediaPath().get(),
                                                  BasicFileIO::getErrorName(writeFailure_.load()));
}

OpResult MxfMediaObj::latchedWriteFailure(MediaIdRec* id) {
  if (writeFailure_.load() == 0) {
    OpResult opened;
    AutoRefPtr<BasicFileIO> fp = getFp(opened, id ? id : getMediaId(0), true, MediaAgent());
    opened.discard();
    if (fp.get())
      if (int failed = fp->peekWriteError()) latchWriteFailure(failed);
  }
  int const failed = writeFailure_.load();
  if (failed == 0) return OpResult();
  FormatStr text("%s: an earlier write failed: %s", shownFirstMediaPath().get(), BasicFileIO::getErrorName(failed));
  return mxfsamplewrite_detail::note(OpResult::ErrorType, MediaCoreOpSubsystem::writeError, "latchedWriteFailure",
                                     __LINE__, text.get());
}

MxfMediaLookup* MxfMediaObj::getLookup(MediaSampleInMovie const& sample) const {
  MxfTrackDesc* track = getNativeTrack(sample.track);
  MxfClipDesc* clip = track ? track->getMxfClip(sample.clip) : nullptr;
  return clip ? dynamic_cast<MxfMediaLookup*>(clip->getLookup()) : nullptr;
}

OpResult MxfMediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  namespace D = mxfsamplewrite_detail;
  MxfMediaLookup* lookup = getLookup(sample);
  if (!lookup) {
    obufFree(buffer);
    return D::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "MxfMediaObj::vaWrite", __LINE__);
  }
  if (!buffer) return D::failedWrite(sample, nullptr);
  if (OpResult failed = latchedWriteFailure(sample.mediaId); !failed) {
    obufFree(buffer);
    return failed;
  }
  // The handler's sample stands for the caller's from here on.
  MediaSampleInMovie prepared;
  MediaSampleInMovie const* s = &sample;
  if (AvciBufHandler* handler = lookup->getAvciBufHandler()) {
    if (!handler->vaPrepareWrite(sample, prepared, buffer)) return D::failedWrite(prepared, buffer);
    s = &prepared;
  }
  if (std::vector<unsigned char> lead; lookup->takeLeadingBytes(*s, lead) && !D::insertAhead(buffer, lead))
    return D::failedWrite(*s, buffer);
  takeStreamProfile(*s, buffer);
  if (D::offsetKnown(*s)) {
    // The base write takes the buffer whatever happens.
    OpResult result = MediaObj::vaWrite(*s, buffer);
    if (result) lookup->notifyWrite(*s);
    else if (result.getCode() == MediaCoreOpSubsystem::writeError) latchWriteFailure(0);
    return result;
  }
  // The lookup keeps the buffer until the container fixes the offset.
  if (!lookup->write(*s, buffer)) return D::failedWrite(*s, buffer);
  return OpResult();
}

OpResult MxfMediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  namespace D = mxfsamplewrite_detail;
  MxfMediaLookup* lookup = getLookup(sample);
  if (!lookup) return D::note(OpResult::ErrorType, MediaCoreOpSubsystem::unknownError, "MxfMediaObj::vsWrite", __LINE__);
  if (OpResult failed = latchedWriteFailure(sample.mediaId); !failed) return failed;
  MediaSampleInMovie prepared;
  MediaIoBuf preparedBuffer;
  MediaSampleInMovie const* s = &sample;
  MediaIoBuf const* bytes = &buffer;
  if (AvciBufHandler* handler = lookup->getAvciBufHandler()) {
    if (!handler->vsPrepareWrite(sample, prepared, buffer, preparedBuffer)) return D::failedWrite(sample, nullptr);
    s = &prepared;
    bytes = &preparedBuffer;
  }
  // Headers the sample was sized with go ahead of the caller's bytes.
  MediaIoBuf led;
  if (std::vector<unsigned char> lead; lookup->takeLeadingBytes(*s, lead)) {
    unsigned const own = s->info.getSize() >= lead.size() ? s->info.getSize() - static_cast<unsigned>(lead.size()) : 0;
    if (bytes->size() < own || !led.resize(s->info.getSize(), MediaIoBuf::discardContents))
      return D::failedWrite(*s, nullptr);
    std::memcpy(led.getMem(), lead.data(), lead.size());
    std::memcpy(led.getMem() + lead.size(), bytes->getMem(), own);
    bytes = &led;
  }
  takeStreamProfile(*s, static_cast<uint8_t const*>(bytes->getMem()), bytes->size());
  if (D::offsetKnown(*s)) {
    OpResult result = MediaObj::vsWrite(*s, *bytes);
    if (result) lookup->notifyWrite(*s);
    else if (result.getCode() == MediaCoreOpSubsystem::writeError) latchWriteFailure(0);
    return result;
  }
  // The lookup copies the bytes it keeps.
  if (!lookup->write(*s, *bytes)) return D::failedWrite(*s, nullptr);
  return OpResult();
}

OpResult MxfMediaObj::setRecording(bool recording) {
  if (recording != desc_.recording) {
    // Stopping closes the file off, once: footer, the index taken into it
    // and the random index pack. A writer whose header updates were
    // cancelled leaves its file as it is.
    if (desc_.recording && desc_.writable && root_.get()) root_->cauterize();
    if (hasExternalMxf_)
      for (MxfTrackDesc* track : tracks_) track->setRecordingExternalMxf(recording);
  }
  OpResult result = MediaObj::setRecording(recording);
  // The base refuses a movie that may no longer be written; a writer whose
  // updates were cancelled must still be able to stop recording, or its
  // final length would never be asked for.
  if (!recording && desc_.recording) desc_.setRecording(false);
  return result;
}
