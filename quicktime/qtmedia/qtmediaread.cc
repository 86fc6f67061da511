// Sample reads of a QuickTime movie. Most samples are read as they lie in
// the file. Bytes the lookup puts ahead of a sample are its placement's
// prefix, put in front of the bytes read: the ADTS header of an AAC frame
// (stored without one) and the stored SPS/PPS of a key frame of long-GOP
// AVC in movies of other writers. Samples of unknown size (KLV-wrapped
// frames) are brought into the file cache and placed again by the
// read-completion threads.
#include <cstring>

#include "foundation/formatstr.h"
#include "media/readcompletionthread.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "streams/obuf.h"

namespace qtmediaread_detail {

typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

// Error numbers handed to a request's hook.
constexpr int kNoClip = 1;
constexpr int kNoHeader = 3;
constexpr int kBadSizes = 13;

OpResult note(int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line), text);
}

// A placement with a prefix needs more than a plain read.
bool marked(MediaSampleDesc const& s) { return s.numChunks != 0 && s.hasPrefix(); }

// Whether the prefix's bytes are there and the sample's size holds them.
bool prefixUsable(MediaSampleDesc const& s) { return s.prefix && s.info.getSize() >= s.prefixSize; }

// A key frame of long-GOP AVC whose samples leave the parameter sets to the
// description (another writer's movie, or this library's copy of one): the
// lookup put the stored SPS/PPS ahead of it, as the placement's prefix.
bool foreignAvcKey(MediaClipDesc const& clip, MediaSampleDesc const& s) {
  return s.hasPrefix() && clip.getEncoding() == encodingAvc &&
         clip.getSequenceCoding() == sequenceLongGop && s.info.getEncoding() == codingI;
}

// The locator of the bytes a placement has in the file: its chunks.
MediaSampleInMovie storedOf(MediaSampleInMovie const& sample) {
  MediaSampleInMovie stored(sample);
  stored.prefixSize = stored.prefixHeld = 0;
  stored.prefix = nullptr;
  stored.info.setSize(sample.info.getSize() - sample.prefixSize);
  return stored;
}

}  // namespace qtmediaread_detail

// ---- Asynchronous reads ----

OpResult QuicktimeMediaObj::vaRead(MediaReadReq const& request) const {
  namespace D = qtmediaread_detail;
  MediaSampleInMovie const& s = request.sample;
  QtMediaTrackDesc const* track = getNativeTrack(s.track);
  if (!track) return D::note(MediaCoreOpSubsystem::internalError, "vaRead", __LINE__, "no such track");
  MediaClipDesc const* clip = track->getClip(s.clip);
  if (!clip) return D::note(MediaCoreOpSubsystem::internalError, "vaRead", __LINE__, "no such clip");
  if (!s.hasSize()) return vaReadRct(request);
  if (!D::marked(s)) return MediaObj::vaRead(request);
  if (D::foreignAvcKey(*clip, s)) return vaReadAvc(request);
  // Any other prefix (an AAC frame's header) is copied ahead of the bytes.
  return vaReadAac(request);
}

namespace qtmediaread_detail {

enum Form { formAac, formAvc, formRct };

RedirectedReadHandler& registryOf(Form form) {
  if (form == formRct) return ReadCompletionThread::getRef();
  return RedirectedReadHandler::getRef();
}

// Registers the outer request and starts the inner read that completes to
// hook. The outer request always ends through its own hook: a full
// registry, a locator the form cannot use and a refused start fail it there.
OpResult redirect(QuicktimeMediaObj const& obj, MediaReadReq const& request, Form form, MediaReadReq::Hook const& hook) {
  RedirectedReadHandler& registry = registryOf(form);
  RedirectedReadHandler::Request* record = registry.allocRequest(request);
  if (!record) {
    // Read plainly, the marked locator would fetch the wrong bytes.
    if (request.hook) request.hook->callCb(BasicIOTypes::ReadNotify(request.tag, kNoHeader));
    return OpResult();
  }
  void* handle = registry.getHandle(record);
  MediaReadReq inner(hook, request.allocId, handle, request.fragmentary, request.cacheL2R, request.sample);
  MediaObj::setReadReqOrigin(inner, MediaReadReq::originRedirected);
  MediaSampleInMovie& s = inner.sample;
  if (form != formRct) {
    if (!prefixUsable(request.sample)) {
      // A placement whose prefix is missing cannot be completed.
      registry.failRequest(handle, kNoClip);
      return OpResult();
    }
    s = storedOf(request.sample);
  }
  OpResult result = obj.MediaObj::vaRead(inner);
  if (!result) {
    result.discard();
    // A read of two chunks may have failed through the hook already.
    if (registry.getRequestOf(handle)) registry.failRequest(handle, kNoHeader);
  }
  return OpResult();
}

}  // namespace qtmediaread_detail

OpResult QuicktimeMediaObj::vaReadAac(MediaReadReq const& request) const {
  return qtmediaread_detail::redirect(*this, request, qtmediaread_detail::formAac, m_readAac);
}

OpResult QuicktimeMediaObj::vaReadAvc(MediaReadReq const& request) const {
  return qtmediaread_detail::redirect(*this, request, qtmediaread_detail::formAvc, m_readAvc);
}

OpResult QuicktimeMediaObj::vaReadRct(MediaReadReq const& request) const {
  return qtmediaread_detail::redirect(*this, request, qtmediaread_detail::formRct, m_readRct);
}

// ---- Completions ----

bool QuicktimeMediaObj::readCbAac(BasicIOTypes::ReadNotify const& notify) {
  namespace D = qtmediaread_detail;
  RedirectedReadHandler& registry = RedirectedReadHandler::getRef();
  void* handle = const_cast<void*>(notify.tag);
  vendrix_OBUF* data = notify.obuf;
  if (notify.error != 0) {
    if (data) obufFree(data);
    return registry.failRequest(handle, notify.error);
  }
  MediaSampleDesc const* found = registry.getSampleDesc(handle);
  if (!found) return registry.completeRequest(handle, data);
  MediaSampleDesc const& s = *found;
  // The bytes read are the chunks' bytes, no more and no fewer.
  if (!D::prefixUsable(s) || !data || obufSize(data) < 0 ||
      static_cast<unsigned>(obufSize(data)) != s.info.getSize() - s.prefixSize) {
    if (data) obufFree(data);
    return registry.failRequest(handle, D::kBadSizes);
  }
  int const length = static_cast<int>(s.prefixSize);
  D::Hold hold(m_adtsLock);
  if (!m_reservationId) {
    vendrix_obSourceId_t source = 0;
    obufGetASource(data, &source);
    m_reservationId = obufReserveMemory(source, 0);
  }
  if (!m_obuf || obufSize(m_obuf) < length) {
    if (m_obuf) obufFree(m_obuf);
    m_obuf = m_reservationId ? obufAllocate(m_reservationId, static_cast<int>(obufBlockSize(m_reservationId)))
                             : nullptr;
  }
  vendrix_OBUF* bytes = m_obuf && obufSize(m_obuf) >= length ? obufCarve(m_obuf, length) : nullptr;
  iovec memory[2];
  if (!bytes || obufNTranslateHost(bytes, memory, 2) != 1 || memory[0].iov_len != s.prefixSize) {
    if (bytes) obufFree(bytes);
    obufFree(data);
    return registry.failRequest(handle, D::kNoHeader);
  }
  memcpy(memory[0].iov_base, s.prefix, s.prefixSize);
  if (!obufInsert(data, bytes, 0)) {
    obufFree(bytes);
    obufFree(data);
    return registry.failRequest(handle, D::kNoHeader);
  }
  return registry.completeRequest(handle, data);
}

bool QuicktimeMediaObj::readCbAvc(BasicIOTypes::ReadNotify const& notify) {
  RedirectedReadHandler& registry = RedirectedReadHandler::getRef();
  void* handle = const_cast<void*>(notify.tag);
  vendrix_OBUF* data = notify.obuf;
  if (notify.error != 0) {
    if (data) obufFree(data);
    return registry.failRequest(handle, notify.error);
  }
  MediaSampleDesc const* found = registry.getSampleDesc(handle);
  QtMediaLookup const* lookup = found ? getLookup(*static_cast<MediaSampleInMovie const*>(found)) : nullptr;
  vendrix_obSourceId_t source = 0;
  vendrix_OBUF* sets = lookup && obufGetASource(data, &source) ? lookup->getSpsppsObuf(source) : nullptr;
  if (sets) {
    vendrix_OBUF* copy = obufDup(sets);
    if (copy && !obufInsert(data, copy, 0)) obufFree(copy);
  }
  return registry.completeRequest(handle, data);
}

bool QuicktimeMediaObj::readCbRct(BasicIOTypes::ReadNotify const& notify) {
  ReadCompletionThread& service = ReadCompletionThread::getRef();
  void* handle = const_cast<void*>(notify.tag);
  if (notify.obuf) obufFree(notify.obuf);   // read only to bring it into the cache
  if (notify.error != 0) return service.failRequest(handle, notify.error);
  return service.queueRequest(handle);
}

// ---- Synchronous reads ----

OpResult QuicktimeMediaObj::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& buffer) const {
  namespace D = qtmediaread_detail;
  if (!D::marked(sample)) return MediaObj::vsRead(sample, buffer);
  if (!D::prefixUsable(sample))
    return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "a placement without its prefix bytes");
  MediaSampleInMovie const stored = D::storedOf(sample);
  MediaIoBuf bytes;
  OpResult result = MediaObj::vsRead(stored, bytes);
  if (!result) {
    result.deliverNote(false);
    return result;
  }
  // The prefix the placement names, as a host doing its own reads uses it.
  unsigned const length = sample.prefixSize;
  if (bytes.size() != stored.info.getSize()) {
    FormatStr text("%u bytes read of a sample of %u behind its %u-byte prefix", bytes.size(),
                   static_cast<unsigned>(stored.info.getSize()), length);
    return D::note(MediaCoreOpSubsystem::readError, "vsRead", __LINE__, text.get());
  }
  if (!buffer.resize(bytes.size() + length))
    return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "no room for the sample");
  memcpy(buffer.getMem(), sample.prefix, length);
  memcpy(buffer.getMem() + length, bytes.getMem(), bytes.size());
  return OpResult();
}
