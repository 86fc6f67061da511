// Black and repeat util frames: the process-wide table and the making of
// its frames.
#include "clipfile/cliputilframes.h"

#include <cstring>
#include <map>
#include <mutex>

#include "clipfile/clipcost.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfile.h"
#include "clipfile/clipfiledebug.h"
#include "foundation/autorefptr.h"
#include "foundation/fixedpoint.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "media/mediaoffsetlookup.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

// The table lives until the process ends; its buffers stay reserved for
// the life of the process, so it is never torn down (the buffer pools may
// be gone by then).
struct UtilFrameTable {
  std::mutex lock;
  std::map<ClipUtilFrameId, ClipUtilFrame> frames;
};

UtilFrameTable& utilFrameTable() {
  static UtilFrameTable* table = new UtilFrameTable;
  return *table;
}

// Enters the frame unless the id has an entry already; a new reference to
// the buffer of the entry that stays (the winner's when another thread was
// first), or null for an empty entry.
vendrix_OBUF* enterUtilFrame(ClipUtilFrame const& frame, bool* entered = nullptr) {
  UtilFrameTable& table = utilFrameTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto placed = table.frames.emplace(frame.getRec().id(), frame);
  if (entered) *entered = placed.second;
  vendrix_OBUF* buffer = placed.first->second.getBuffer();
  return buffer ? obufDup(buffer) : nullptr;
}

// An empty entry records that the frame cannot be made.
void enterEmptyUtilFrame(ClipUtilFrameIdRec const& rec) { enterUtilFrame(ClipUtilFrame(rec)); }

// Looks the id up: true when it has an entry, with a new reference to its
// buffer (null for an empty entry).
bool findUtilFrame(ClipUtilFrameId id, vendrix_OBUF*& buffer) {
  UtilFrameTable& table = utilFrameTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.frames.find(id);
  if (found == table.frames.end()) return false;
  vendrix_OBUF* b = found->second.getBuffer();
  buffer = b ? obufDup(b) : nullptr;
  return true;
}

// Reservation failures of every clip share one rate limit.
MsgClamp& utilReserveClamp() {
  static MsgClamp* clamp = new MsgClamp;
  return *clamp;
}

// Makes the frame's bytes; false when the clip cannot make them.
bool makeUtilFrameBytes(MediaClipDesc const& clip, ClipUtilFrameType type, bool klv, MediaSampleBuf& bytes) {
  SampleAndCount const frame = clip.getSampleAndCount(2);
  bool made = false;
  char const* what = nullptr;
  switch (type) {
    case clipUtilFrameBlack:
      made = clip.fillBlack(bytes, FixedPoint<16u>(),
                            FixedPoint<16u>(static_cast<unsigned long long>(frame.count) * clip.getTicksPerSample()),
                            klv);
      what = "black";
      break;
    case clipUtilFrameRepeat:
      made = clip.fillFwdRepeat(bytes);
      what = "fwd repeat";
      break;
    default:
      errorMsg("MediaObjClipFileSupport: util frame type %d?\n", static_cast<int>(type));
      return false;
  }
  if (made) return true;
  // Not an error: a clip whose encoding has no such frame to give (long-GOP
  // AVC without its parameter sets, several DV flavours) plays without one,
  // and the caller sees the empty entry.
  if (clipFileDebug.on(clipFileBits::utilFrame)) {
    AutoPtr<char> text = clip.toString();
    debugMsg("Cannot fill %s %s\n", text.get(), what);
  }
  return false;
}

}  // namespace

char const* getName(ClipUtilFrameType type) {
  switch (type) {
    case clipUtilFrameBlack: return "black";
    case clipUtilFrameRepeat: return "repeat";
    default: return "??";
  }
}

ClipUtilFrame& ClipUtilFrame::operator=(ClipUtilFrame const& o) {
  if (&o != this) {
    vendrix_OBUF* buffer = o.m_buffer ? obufDup(o.m_buffer) : nullptr;
    obufFree(m_buffer);
    m_buffer = buffer;
    m_rec = o.m_rec;
  }
  return *this;
}

namespace ClipUtilFrames {

unsigned getTrimSize(MediaClipDesc const& clip, ClipUtilFrameType type) {
  if (type != clipUtilFrameBlack) return 0;
  MediaOffsetLookup const* lookup = clip.getLookup();
  if (!lookup) return 0;
  return lookup->getFixedSize() * clip.getSampleAndCount(2).count;
}

bool hasEntry(ClipUtilFrameId id) {
  vendrix_OBUF* buffer = nullptr;
  bool const found = findUtilFrame(id, buffer);
  obufFree(buffer);
  return found;
}

vendrix_OBUF* getUtilFrame(ClipUtilFrameId id) {
  vendrix_OBUF* buffer = nullptr;
  findUtilFrame(id, buffer);
  if (clipFileDebug.on(clipFileBits::utilFrame))
    debugMsg("getUtilFrame(0x%x)=%p,sz=%d\n", id, static_cast<void*>(buffer), buffer ? obufSize(buffer) : 0);
  return buffer;
}

}  // namespace ClipUtilFrames

namespace {

// Makes the frame from the clip and enters it under the id given, which
// is the asking clip's: a template clip made like it may have other
// parameters, and so another id of its own.
vendrix_OBUF* makeUtilFrame(MediaClipDesc const& clip, vendrix_obSourceId_t source, ClipUtilFrameIdRec const& rec) {
  vendrix_OBUF* buffer = nullptr;
  if (findUtilFrame(rec.id(), buffer)) return buffer;
  ClipUtilFrameType const type = rec.type();
  bool const klv = rec.klv();

  // Made without the table's lock: encoding takes a while, and another
  // thread making the same frame meanwhile loses nothing but its work.
  MediaSampleBuf bytes(clip);
  if (!makeUtilFrameBytes(clip, type, klv, bytes)) {
    enterEmptyUtilFrame(rec);
    return nullptr;
  }
  unsigned const size = bytes.size();
  AutoPtr<char> text;
  vendrix_obAllocationId_t const reservation = obufReserveMemory(source, static_cast<int>(size));
  if (reservation == 0) {
    text = clip.toString();
    utilReserveClamp().error("obufReserveMemory(0x%x,%d) fails for %s %s\n", source, static_cast<int>(size),
                             text.get(), getName(type));
    enterEmptyUtilFrame(rec);
    return nullptr;
  }
  buffer = obufAllocate(reservation, static_cast<int>(size));
  if (size > 0) {
    constexpr int kMaxSegments = 40;
    vendrix_obufPair_t pairs[kMaxSegments];
    int const runs = buffer ? obufNTranslateHost(buffer, pairs, kMaxSegments) : 0;
    if (runs <= 0) {
      text = clip.toString();
      errorMsg("Not enough sgl for %s %s\n", text.get(), getName(type));
      obufFree(buffer);
      obufCancelReservation(reservation);
      enterEmptyUtilFrame(rec);
      return nullptr;
    }
    unsigned done = 0;
    for (int i = 0; i < runs && done < size; ++i) {
      unsigned n = static_cast<unsigned>(pairs[i].length);
      if (n > size - done) n = size - done;
      memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pairs[i].addr)), bytes.getMem() + done, n);
      done += n;
    }
  }
  if (clipFileDebug.on(clipFileBits::utilId)) {
    if (!text.get()) text = clip.toString();
    debugMsg("allocated %s %s, id 0x%x, sz/trim=%d/%d: %s\n", MediaNames::get(clip.getEncoding()), getName(type),
             rec.id(), static_cast<int>(size), static_cast<int>(ClipUtilFrames::getTrimSize(clip, type)), text.get());
  }
  bool entered = false;
  vendrix_OBUF* kept;
  {
    ClipUtilFrame const made(rec, buffer);
    kept = enterUtilFrame(made, &entered);
  }
  // Another thread entered the frame first: its buffer stands, and this
  // one (released with its entry above) gives its reservation back.
  if (!entered) obufCancelReservation(reservation);
  return kept;
}

}  // namespace

namespace ClipUtilFrames {

vendrix_OBUF* getUtilFrame(MediaClipDesc const& clip, vendrix_obSourceId_t source, ClipUtilFrameType type, bool klv) {
  return makeUtilFrame(clip, source, ClipUtilFrameIdRec(source, clip.getParamId(), type, klv));
}

ClipUtilFrameId getUtilFrameId(MediaClipDesc const& clip, vendrix_obSourceId_t source, ClipUtilFrameType type,
                               bool klv, bool useTemplate, unsigned* trimSize) {
  if (trimSize) *trimSize = getTrimSize(clip, type);
  ClipUtilFrameIdRec const rec(source, clip.getParamId(), type, klv);
  if (hasEntry(rec.id())) return rec.id();

  MediaClipDesc const* encodeWith = &clip;
  AutoReleasePtr<MediaObj> scratch;
  if (useTemplate) {
    encodeWith = nullptr;
    OpResult result;
    scratch = MediaObj::openObj(clip.getFileType(), result);
    MediaTrackDesc const* ownTrack = clip.getTrack();
    if (scratch.get() && ownTrack) {
      scratch->beginMorph();
      MediaTrackDesc* track = scratch->createTrack(*ownTrack, result);
      MediaClipDesc* made = track ? track->createClip(clip, containmentEmbedded, result) : nullptr;
      scratch->endMorph();
      encodeWith = made;
    }
    result.discard();
  }
  if (encodeWith)
    obufFree(makeUtilFrame(*encodeWith, source, rec));
  else
    enterEmptyUtilFrame(rec);
  return rec.id();
}

ClipUtilFrameId getUtilFrameId(ClipMediaDesc const& desc, VxFrameRate rate, ClipUtilFrameType type, bool klv,
                               unsigned* trimSize) {
  AutoReleasePtr<MediaObj> movie;
  MediaClipDesc* clip = makeTemplateClip(desc, CClipFile::getVideoRate(rate), movie);
  if (!clip) return kNoClipUtilFrame;
  return getUtilFrameId(*clip, desc.srcId, type, klv, false, trimSize);
}

}  // namespace ClipUtilFrames
