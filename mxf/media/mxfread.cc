// Sample reads of an MXF movie: special readers, the intercepted read that
// brings a whole edit unit through the file's cache before the caller's
// read runs again, the reporting of failed core reads, and the hooks the
// node tree calls while it reads (file per agent, system elements); the red
// zone of a growing file and the movies that hold a movie's external
// essence.
#include <cstdio>

#include "fileio/pathparser.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "foundation/msgclamp.h"
#include "media/readcompletionthread.h"
#include "mediaclipdesc.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/gc/mxfgcnode.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/gc/mxfrecords.h"
#include "mxf/media/mxfsysstream.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"

namespace mxfread_detail {

OpResult note(OpResult::Type type, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, MediaCoreOpSubsystem::internalError, mxfOpSubsystem, OpCodeLocation("mxfread", function, line),
                  text);
}

// Where the intercepted read of an edit unit goes: its file offset and size.
struct EditUnitPlace {
  unsigned long long offset = 0;
  unsigned size = 0;
  bool placed = false;
};

// The edit unit that holds a sample: the sample itself on a video track,
// else the sample's time in frames of the movie's video rate, rounded.
// False for a clip without a sample rate.
bool editUnitOf(MxfMediaObj const& obj, MediaTrackDesc const& track, MediaClipDesc const& clip,
                unsigned long long sample, unsigned long long& eu) {
  if (track.getType() == dataTypeVideo) {
    eu = sample;
    return true;
  }
  if (clip.getSampleRate() == 0) return false;
  FixedPoint<16u> seconds = FixedPoint<16u>(sample * clip.getTicksPerSample()) / clip.getSampleRate();
  eu = (seconds * obj.getRealVideoRate()).round().uint64Value();
  return true;
}

// The place of edit unit eu from the indexer, the text of the messages
// growing as the "read intercept" bit asks. Not placed when the variable
// sizes around it are not indexed yet.
EditUnitPlace placeEditUnit(MxfIndexer& ix, unsigned long long eu, MediaAgent agent, FormatStr& text) {
  EditUnitPlace place;
  bool const trace = mxfDebug.on(mxfDbgReadIntercept);
  unsigned const cbe = ix.getEditUnitSize();
  if (cbe != 0) {
    place.size = cbe;
    place.offset = ix.getFileOffset(static_cast<unsigned long long>(cbe) * eu, agent);
    if (trace) text.format("idx sz=%d,off=%lld", static_cast<int>(cbe), static_cast<long long>(place.offset));
    place.placed = true;
    return place;
  }
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
  unsigned long long const start = ix.getVbeEuStreamOffsetLokd(0, eu, nullptr, agent);
  unsigned long long const end = ix.getVbeEuStreamOffsetLokd(start, eu + 1, nullptr, agent);
  place.size = static_cast<unsigned>(end - start);
  place.offset = ix.getFileOffset(start, agent);
  if (trace)
    text.format("sz=%lld-%lld=%lld,off=%lld", static_cast<long long>(end), static_cast<long long>(start),
                static_cast<long long>(place.size), static_cast<long long>(place.offset));
  place.placed = !(place.size == 0 || end == 0 || place.offset == 0 || (start == 0 && eu != 0));
  return place;
}

// Whether the edit unit lies inside the file the request reads: an index
// may name sizes no file holds, and the intercepted read would ask for
// them whole.
bool insideFile(MxfMediaObj const& obj, MediaSampleInMovie const& sample, EditUnitPlace const& place) {
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = obj.getFp(result, sample.mediaId, false, sample.agent);
  result.discard();
  long long const size = fp.get() ? fp->size() : -1;
  return size >= 0 && place.offset <= static_cast<unsigned long long>(size) &&
         place.size <= static_cast<unsigned long long>(size) - place.offset;
}

// Failed core reads are many when a file goes away under its readers: one
// limiter for every MXF movie keeps them from flooding the log.
MsgClamp& failedReadClamp() {
  static MsgClamp clamp;
  return clamp;
}

}  // namespace mxfread_detail

OpResult MxfMediaObj::vaRead(MediaReadReq const& request) const {
  using namespace mxfread_detail;
  MediaSampleInMovie const& sample = request.sample;
  unsigned const trackCount = getNumTracks();
  if (sample.track >= trackCount) {
    FormatStr text("requested read from track %d, but only have %d tracks", static_cast<int>(sample.track),
                   static_cast<int>(trackCount));
    return note(OpResult::ErrorType, "vaRead", __LINE__, text.get());
  }
  if (sample.synthesized) return callCoreVaRead(request, "frameN");

  SpecialReader const* reader = nullptr;
  if (specialReaderCount_.load(std::memory_order_acquire) != 0) {
    VexmarPosix::ScopeLock<Lock> hold(lock_);
    for (unsigned i = 0; i < specialReaders_.size() && !reader; ++i)
      if (specialReaders_[i]->isHandled(request)) reader = specialReaders_[i];
  }
  if (reader) {
    OpResult result = reader->vaRead(*this, request);
    if (!result && !mxfDebug.on(mxfDbgReadIntercept)) {
      AutoPtr<char> text = request.toString();
      debugMsg("%s: vaRead(%s) sr fail\n", PathParser::masked(getPath(getMediaId(0))).get(), text.get());
    }
    return result;
  }

  bool intercept = request.isExternalReq();
  if (sample.isComplete()) return callCoreVaRead(request, "complete");

  MxfTrackDesc* track = tracks_[sample.track];
  MxfClipDesc* clip = sample.clip < track->getNumClips() ? track->getMxfClip(sample.clip) : nullptr;
  if (!clip) return note(OpResult::ErrorType, "vaRead", __LINE__);
  MxfMediaLookup* lookup = clip->getMxfLookup(MxfClipDesc::targetOrOwnLookup);
  if (!lookup) return note(OpResult::ErrorType, "vaRead", __LINE__);
  MxfIndexer* ix = lookup->getIndex();
  if (!ix) return note(OpResult::ErrorType, "vaRead", __LINE__);
  if (!ix->hasTimecodeItem() && sample.hasSize() && sample.hasOffset()) intercept = false;
  if (!intercept) return callCoreVaRead(request, "!redirect");

  unsigned long long eu = 0;
  FormatStr text(128);
  if (!editUnitOf(*this, *track, *clip, sample.sample, eu)) return callCoreVaRead(request, "!intercept");
  EditUnitPlace const place = placeEditUnit(*ix, eu, sample.agent, text);
  if (!place.placed || !insideFile(*this, sample, place)) {
    text.cat(" !intercept");
    return callCoreVaRead(request, text.get());
  }

  ReadCompletionThread& service = ReadCompletionThread::getRef();
  RedirectedReadHandler::Request* record = service.allocRequest(request);
  if (!record) return callCoreVaRead(request, "no tag");
  void* handle = service.getHandle(record);
  MediaReadReq whole(readCbAnchor_, request.allocId, handle, request.fragmentary, request.cacheL2R, sample);
  MediaObj::setReadReqOrigin(whole, MediaReadReq::originRedirected);
  whole.sample.numChunks = 1;
  whole.sample.chunks[0].offset = place.offset;
  whole.sample.chunks[0].size = place.size;
  whole.sample.info.setSize(place.size);
  text.cat(" intercept");
  OpResult result = callCoreVaRead(whole, text.get());
  if (!result) {
    // Reported above; the caller learns it through its hook.
    result.discard();
    service.failRequest(handle, 3);
  }
  return OpResult();
}

OpResult MxfMediaObj::callCoreVaRead(MediaReadReq const& request, char const* why) const {
  OpResult result = MediaObj::vaRead(request);
  if (result) return result;
  AutoPtr<char> desc = request.toString();
  FormatStr text("%s vaRead(%s) fail %s", PathParser::masked(getPath(getMediaId(0))).get(), desc.get(), why ? why : "");
  if (mxfDebug.on(mxfDbgReadIntercept)) {
    AutoPtr<char> stack = getStackTrace();
    errorMsg("%s\nstk: %s\n", text.get(), stack.get());
  } else {
    mxfread_detail::failedReadClamp().error("%s\n", text.get());
  }
  return result;
}

bool MxfMediaObj::readCb(BasicIOTypes::ReadNotify const& notify) {
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  void* handle = const_cast<void*>(notify.tag);
  if (notify.error != 0) return service.failRequest(handle, notify.error);
  // The whole edit unit was wanted in the file's cache only.
  obufFree(notify.obuf);
  return service.queueRequest(handle);
}

OpResult MxfMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  if (sample.track >= getNumTracks()) return mxfread_detail::note(OpResult::WarningType, "vsRead", __LINE__);
  return MediaObj::vsRead(sample, buffer);
}

bool MxfMediaObj::fileForAgent(MxfTypes::FileForAgent& request) {
  MediaAgent agent = request.agent;
  if (agent == nullptr || getContainment() == containmentByRef) agent = MediaAgent();
  OpResult result;
  request.fp = getFp(result, getMediaId(0), agent);
  BasicFileIO* file = request.fp.get();
  if (!file) {
    result.deliverNote(false);
    return false;
  }
  result.discard();
  if (!file->isOpen() && !file->open()) {
    logIfFalse(false, "fileForAgent", "mxfread", __LINE__);
    return false;
  }
  return setWrapperCacheBlocks(*file, false);
}

MxfTypes::ParsedValues MxfMediaObj::parseSystemElem(MxfTypes::ElemParse& parse) {
  MxfContentElemNode* node = parse.info ? parse.info->node.get() : nullptr;
  if (!node || !parse.buf) return MxfTypes::parsedNothing;
  KlvBuffer& buf = *parse.buf;
  unsigned long long const at = buf.beginOffset();
  node->setValueLength(MxfTypes::BER(parse.bytes));
  parse.timecode = node->readUserTimecode(buf);
  unsigned found = MxfTypes::parsedNothing;
  if (parse.timecode.isValid()) {
    found = MxfTypes::parsedTimecode;
    if (parse.tcBase && parse.tcBase->isValid()) {
      long long const d = parse.tcBase->subtractFrom(parse.timecode);
      if (d >= 0) {
        parse.eu = static_cast<unsigned long long>(d);
        found |= MxfTypes::parsedEditUnit;
      }
    }
  }
  buf.seekInput(at);
  return static_cast<MxfTypes::ParsedValues>(found);
}

MediaRedZone MxfMediaObj::getRedZone(bool assumeWriting) const {
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = getFp(result, getMediaId(0), MediaAgent());
  result.discard();
  if (!fp.get() || leftToRight_) return MediaRedZone::okToCopy();
  if (!assumeWriting && !desc_.writable && !fp->getInfo().openForWrite) return MediaRedZone::okToCopy();
  // A writer lays its tree out again under this lock while it records.
  VexmarPosix::ScopeLock<Lock> hold(lock_);
  MxfRootNode* root = root_.get();
  if (!root) return MediaRedZone::notReady();
  if (!root->hasFooter()) return MediaRedZone::okToCopy();
  if (getContainment() != containmentEmbedded) return MediaRedZone::notReady();
  MxfIndexer* ix = root->getIndexer(0u);
  if (!ix) return MediaRedZone::okToCopy();

  long long const size = fp->size();
  unsigned long long const fileSize = size > 0 ? static_cast<unsigned long long>(size) : 0;
  unsigned long long zone = 0;
  for (unsigned n = 1; MxfPartPackNode* p = root->getIndexedPartition(n); ++n)
    if (p->getType() == MxfPartPackNode::typeFooter) {
      zone += p->getParts123Size();
      break;
    }
  if (hasMxfStyle(mxfStyleEvtr)) return MediaRedZone(zone + ix->getEditUnitSize());
  // The part from a node to the end of the file; false when the node lies
  // beyond it.
  auto takeFrom = [&](MxfNode const* node) {
    unsigned long long const distance = fileSize - node->getFileOffset();
    if (distance >= fileSize) return false;
    if (distance > zone) zone = distance;
    return true;
  };
  if (ix->isAllCbe()) {
    if (ix->getWrapType() == MxfTypes::clipWrap) {
      MxfGcNode const* gc = ix->getLastGc();
      if (!gc || !takeFrom(gc)) return MediaRedZone::notReady();
    } else {
      zone = ix->getGcSizeIncrement() + 10ull * ix->getEditUnitSize() + zone + 20;
    }
    return MediaRedZone(zone);
  }
  if (MxfIndexTableNode const* last = ix->getLastIndex())
    if (!takeFrom(last)) return MediaRedZone::notReady();
  MxfGcNode const* gc = ix->getLastGc();
  if (!gc || !takeFrom(gc)) return MediaRedZone::notReady();
  return MediaRedZone(zone);
}

std::list<MediaObj*> MxfMediaObj::getExternalRefMediaObj() const {
  std::list<MediaObj*> objects;
  for (MxfTrackDesc const* track : tracks_)
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      MxfClipDesc const* clip = track->getMxfClip(c);
      MxfMediaLookup* target = clip ? clip->getMxfLookup(MxfClipDesc::targetLookupOnly) : nullptr;
      MxfClipDesc* targetClip = target ? target->getMxfClip() : nullptr;
      if (targetClip) objects.push_back(&targetClip->getNativeObj());
    }
  return objects;
}
