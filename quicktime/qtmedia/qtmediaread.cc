// Sample reads of a QuickTime movie. Most samples are read as they lie in
// the file. AAC frames, stored without their ADTS headers, are marked by the
// lookup with a negated first offset and get a header in front of each
// frame; key frames of long-GOP AVC in movies of other writers carry the
// stored SPS/PPS as their placement's prefix, put in front of the bytes
// read; samples of unknown size (KLV-wrapped frames) are
// brought into the file cache and placed again by the read-completion
// threads.
#include <cstring>

#include "audio/adtsheader.h"
#include "foundation/formatstr.h"
#include "media/readcompletionthread.h"
#include "mediaagent.h"
#include "mediacoreerror.h"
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

// A first offset of the high half marks a sample that needs more than a
// plain read.
// So does a placement with a prefix.
bool marked(MediaSampleDesc const& s) {
  return s.numChunks != 0 && (static_cast<long long>(s.chunks[0].offset) <= 0 || s.hasPrefix());
}

unsigned long long unnegated(unsigned long long offset) { return 0ull - offset; }

// The ADTS header of a clip's frames: its rate and channel layout (eight
// channels are layout 7; counts ADTS cannot name keep the default pair).
AdtsHeader adtsFor(MediaClipDesc const& clip) {
  AdtsHeader header;
  header.setSampleRate(clip.getSampleRate());
  unsigned const channels = clip.getChannels();
  if (channels >= 1 && channels <= 6) header.channelConfig = static_cast<uint8_t>(channels);
  else if (channels == 8) header.channelConfig = 7;
  return header;
}

// A key frame of long-GOP AVC of another writer: the lookup put the stored
// SPS/PPS ahead of it, as the placement's prefix.
bool foreignAvcKey(QuicktimeMediaObj const& obj, MediaClipDesc const& clip, MediaSampleDesc const& s) {
  return s.hasPrefix() && !obj.isVexmarMovie() && clip.getEncoding() == encodingAvc &&
         clip.getSequenceCoding() == sequenceLongGop && s.info.getEncoding() == codingI;
}

// The frames of a marked AAC sample: at most two, each holding its header,
// whose payloads make up exactly the stored bytes.
bool aacSizesFit(MediaSampleDesc const& s, unsigned long long stored) {
  if (s.sampleCount == 0 || s.sampleCount > 2) return false;
  unsigned long long payload = 0, whole = 0;
  for (unsigned i = 0; i < s.sampleCount; ++i) {
    if (s.sampleSizes[i] < AdtsHeader::kSize) return false;
    payload += s.sampleSizes[i] - AdtsHeader::kSize;
    whole += s.sampleSizes[i];
  }
  return payload == stored && whole == s.info.getSize();
}

// The locator of the bytes a marked sample has in the file.
MediaSampleInMovie storedOf(MediaSampleInMovie const& sample, bool avc) {
  MediaSampleInMovie stored(sample);
  if (avc) {
    stored.prefixSize = 0;
    stored.prefix = nullptr;
    stored.info.setSize(sample.info.getSize() - sample.prefixSize);
  } else {
    stored.chunks[0].offset = unnegated(sample.chunks[0].offset);
  }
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
  if (D::foreignAvcKey(*this, *clip, s)) return vaReadAvc(request);
  if (clip->getEncoding() == encodingAac) return vaReadAac(request);
  return MediaObj::vaRead(request);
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
  if (form == formAac) {
    s = storedOf(request.sample, false);
    unsigned long long stored = 0;
    for (unsigned i = 0; i < s.numChunks && i < 2; ++i) stored += s.chunks[i].size;
    s.info.setSize(static_cast<unsigned>(stored));
  } else if (!request.sample.hasPrefix() || request.sample.info.getSize() < request.sample.prefixSize) {
    // A key frame placed without its prefix cannot be completed.
    registry.failRequest(handle, kNoClip);
    return OpResult();
  } else {
    s = storedOf(request.sample, true);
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
  MediaSampleInMovie const s(*static_cast<MediaSampleInMovie const*>(found));
  QtMediaTrackDesc const* track = getNativeTrack(s.track);
  QtMediaClipDesc const* clip = track ? track->getQtClip(s.clip) : nullptr;
  if (!clip) {
    obufFree(data);
    return registry.failRequest(handle, D::kNoClip);
  }
  if (!D::aacSizesFit(s, data ? static_cast<unsigned>(obufSize(data)) : 0)) {
    obufFree(data);
    return registry.failRequest(handle, D::kBadSizes);
  }
  AdtsHeader header = D::adtsFor(*clip);
  int position = 0;
  D::Hold hold(m_adtsLock);
  if (!m_reservationId) {
    vendrix_obSourceId_t source = 0;
    obufGetASource(data, &source);
    m_reservationId = obufReserveMemory(source, 0);
  }
  for (unsigned i = 0; i < s.sampleCount; ++i) {
    if (!m_obuf || obufSize(m_obuf) < static_cast<int>(AdtsHeader::kSize)) {
      if (m_obuf) obufFree(m_obuf);
      m_obuf = m_reservationId ? obufAllocate(m_reservationId, static_cast<int>(obufBlockSize(m_reservationId)))
                               : nullptr;
    }
    vendrix_OBUF* bytes = m_obuf ? obufCarve(m_obuf, static_cast<int>(AdtsHeader::kSize)) : nullptr;
    iovec memory[2];
    if (!bytes || obufNTranslateHost(bytes, memory, 2) != 1) {
      if (bytes) obufFree(bytes);
      obufFree(data);
      return registry.failRequest(handle, D::kNoHeader);
    }
    header.setDataSize(s.sampleSizes[i] - AdtsHeader::kSize);
    header.encode(static_cast<unsigned char*>(memory[0].iov_base));
    if (!obufInsert(data, bytes, position)) {
      obufFree(bytes);
      obufFree(data);
      return registry.failRequest(handle, D::kNoHeader);
    }
    position += static_cast<int>(s.sampleSizes[i]);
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
  QtMediaTrackDesc const* track = getNativeTrack(sample.track);
  MediaClipDesc const* clip = track ? track->getClip(sample.clip) : nullptr;
  if (!clip) return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "no such track or clip");
  bool const avc = D::foreignAvcKey(*this, *clip, sample);
  if (!avc && clip->getEncoding() != encodingAac) return MediaObj::vsRead(sample, buffer);
  if (avc && (!sample.prefix || sample.info.getSize() < sample.prefixSize))
    return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "key frame without its parameter sets");
  MediaSampleInMovie const stored = D::storedOf(sample, avc);
  MediaIoBuf bytes;
  OpResult result = MediaObj::vsRead(stored, bytes);
  if (!result) {
    result.deliverNote(false);
    return result;
  }
  if (avc) {
    // The prefix the placement names, as a host doing its own reads uses it.
    unsigned char const* sets = sample.prefix;
    unsigned const length = sample.prefixSize;
    if (bytes.size() != stored.info.getSize())
      return D::note(MediaCoreOpSubsystem::readError, "vsRead", __LINE__, "short read of a key frame");
    if (!buffer.resize(bytes.size() + length))
      return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "no room for the key frame");
    if (length) memcpy(buffer.getMem(), sets, length);
    memcpy(buffer.getMem() + length, bytes.getMem(), bytes.size());
    return OpResult();
  }
  // Per-frame sizes that do not match the bytes read would copy past them.
  if (!D::aacSizesFit(sample, bytes.size())) {
    FormatStr text("%u AAC frames of %u bytes do not fit the %u bytes read", static_cast<unsigned>(sample.sampleCount),
                   static_cast<unsigned>(sample.info.getSize()), bytes.size());
    return D::note(MediaCoreOpSubsystem::readError, "vsRead", __LINE__, text.get());
  }
  if (!buffer.resize(sample.info.getSize()))
    return D::note(MediaCoreOpSubsystem::internalError, "vsRead", __LINE__, "no room for the frames");
  AdtsHeader header = D::adtsFor(*clip);
  unsigned out = 0, in = 0;
  for (unsigned i = 0; i < sample.sampleCount; ++i) {
    unsigned const payload = sample.sampleSizes[i] - AdtsHeader::kSize;
    header.setDataSize(payload);
    header.encode(buffer.getMem() + out);
    memcpy(buffer.getMem() + out + AdtsHeader::kSize, bytes.getMem() + in, payload);
    out += sample.sampleSizes[i];
    in += payload;
  }
  return OpResult();
}
