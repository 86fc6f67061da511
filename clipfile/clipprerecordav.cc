// The prerecord tracks that charge by rules of their own: MPEG-family
// video, which keeps whole GOPs and measures its stream on the way, and
// PCM audio, which keeps enough sound to recognise compressed audio
// carried in PCM when the recording begins.
#include <sys/uio.h>

#include "audio/audioparse.h"
#include "clipfile/clipenums.h"
#include "clipfile/clipfiledebug.h"
#include "clipfile/clipfileimpl.h"
#include "clipfile/clipprerecord.h"
#include "codecs/mpeg2/mpeges.h"
#include "foundation/messages.h"
#include "foundation/simplesgl.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

char const kAvSource[] = "moclipfile";

// The condition passed is a constant false, so reaching a call is itself the failure. Callers on
// error paths return this result as their own.
bool avCheck(char const* function, unsigned line) { return logIfFalse(false, function, kAvSource, line); }

bool avTrace() { return clipFileDebug.on(clipFileBits::prerecord); }

// At most this many pieces of a buffer are read for a sequence header.
int const kMaxSequenceSegments = 48;
// The bit-rate messages of one track.
unsigned const kMaxRateWarnings = 6;

// Whole frames per second of a player rate, for the measured bit rate.
unsigned framesPerSecond(VxFrameRate rate) {
  // Neighbouring codes share one whole rate. Code 6, which getFrameRate returns for a frame time
  // between a 60th and a 59th of a second, counts as 60. Codes outside the list, an invalid rate
  // among them, count as 25, so the measurement never multiplies by zero.
  switch (static_cast<unsigned>(rate)) {
    case 1:
    case 8: return 24;
    case 2: return 25;
    case 3:
    case 4: return 30;
    case 5: return 50;
    case 6:
    case 7: return 60;
    default: return 25;
  }
}

// The caller passes in its own hold, so the movie is still held while the returned track is used.
// Null means no movie or no such track.
MediaTrackDesc* movieTrackOf(MediaObj::ScopeHold& hold, ClipPrerecord::Track const& track) {
  if (!hold.valid()) return nullptr;
  return hold->getTrack(encodeMte(toMediaDataType(track.id().type()), track.id().num()));
}

}  // namespace

namespace ClipPrerecord {

// ---------------------------------------------------------------------------
// MPEG-family video.

void MpegTrack::readSequence(ClipFileImpl& clip, vendrix_OBUF* buf) {
  if (!buf) return;
  simpleSgl_s segments[kMaxSequenceSegments];
  int const count = obufNTranslateHost(buf, segments, kMaxSequenceSegments);
  // Streams of another type, and buffers that yield no segments, leave the values read earlier as
  // they were.
  if (count <= 0 || m_streamType != vxStrTypeMpeg) return;
  MpegEs es(segments, static_cast<unsigned>(count), false, 1000);
  MpegSequence seq;
  if (!es.GetSequence(&seq, 0)) return;
  m_bitrate = seq.bitRate;
  m_width = seq.horizontalSize;
  m_height = seq.verticalSize;
  m_aspect = seq.aspectRatio == mpegAspect4_3    ? vxAspectRatio4x3
             : seq.aspectRatio == mpegAspect16_9 ? vxAspectRatio16x9
                                                 : vxAspectRatioNone;
  m_vsr = seq.chromaFormat == mpegChroma420 ? vxVsr420 : seq.chromaFormat == mpegChroma422 ? vxVsr422 : vxVsrUnknown;
  m_frameRate = toFrameRate(seq.frameRateCode);
  // The level goes into the upper 16 bits and the profile into the lower ones: level 4 with
  // profile 1 gives 262145.
  m_levelAndProfile = static_cast<uint32_t>(seq.level) * 65536u + static_cast<uint32_t>(seq.profile);
  if (m_rateFrames != 0)
    m_calcBitrate =
        static_cast<uint32_t>(m_rateBytes * framesPerSecond(m_frameRate) * 8u / static_cast<uint64_t>(m_rateFrames));
  if (avTrace() || m_frameRate == vxFrmRateInvalid)
    debugMsg("CCF%d.%s%u mpeg info: fr:%u br:%u(%u) gop:%u/%u %ux%u %s %s\n", clip.getSerial(), name(m_id.type()),
             m_id.num(), static_cast<unsigned>(m_frameRate), m_bitrate, m_calcBitrate, m_gopLength, m_subGopLength,
             m_width, m_height, MediaSummaryName::get(m_aspect), MediaSummaryName::get(m_vsr));
}

unsigned MpegTrack::charge(ClipFileImpl& clip, ClipRecordReq const& req, bool, vendrix_OBUF* buf) {
  SampleCodingType const coding = req.sampleInfo.getEncoding();
  bool const intra = coding == codingI;
  if (intra) {
    if (m_gopFrames != 0) {
      m_gopLength = m_gopFrames;
      m_subGopLength = m_gopAnchors ? m_gopFrames / m_gopAnchors : 1;
    }
    m_gopFrames = 1;
    m_gopAnchors = 1;
    readSequence(clip, buf);
    if (!isCharged() && (m_numIntra > 1 || (m_numIntra == 1 && m_que.size() == 1)))
      setCharged(clip, req.frame, req.codingLetter());
    if (m_numIntra > 1) dropOldGop();
  } else {
    if (m_que.size() == 0) {
      // A GOP cannot start here.
      if (avTrace())
        debugMsg("CCF%d.%s%u discard:      %c sz=%d\n", clip.getSerial(), name(m_id.type()), m_id.num(),
                 req.codingLetter(), static_cast<int>(req.sampleInfo.getSize()));
      // The picture never reaches the queue, so its buffer has to be released here.
      if (buf) obufFree(buf);
      return 0;
    }
    if (coding == codingP) {
      if (m_numIntra > 1) {
        if (!isCharged()) setCharged(clip, req.frame, req.codingLetter());
        dropOldGop();
      }
      ++m_gopAnchors;
    }
    ++m_gopFrames;
  }
  m_que.enq(Sample(req, buf));
  if (intra) ++m_numIntra;
  if (avTrace()) {
    Sample const* newest = m_que.newestSample();
    debugMsg("CCF%d.%s%u mpeg pre:%3d: %c sz=%6u, #%d, %d intra\n", clip.getSerial(), name(m_id.type()), m_id.num(),
             static_cast<int>(m_que.size()) - 1, req.codingLetter(), req.sampleInfo.getSize(),
             newest ? static_cast<int>(newest->serial()) : 0, static_cast<int>(m_numIntra));
  }
  // Measuring begins at the first I; from then on the byte total is nonzero and every queued
  // picture is added. The totals are not restarted at a new GOP, so the measured rate is an
  // average since the beginning.
  if (m_rateBytes != 0 || intra) {
    ++m_rateFrames;
    m_rateBytes += req.sampleInfo.getSize();
  }
  return isCharged() ? RecCharged : 0u;
}

// Removes the pictures from the oldest up to, but not including, the next I. charge() calls it
// before queueing the current picture, so a queue of I P B B I B loses four samples, keeps I B,
// and m_numIntra falls from 2 to 1.
void MpegTrack::dropOldGop() {
  Sample const* oldest = m_que.oldestSample();
  if (!oldest) return;
  Sample const* newest = m_que.newestSample();
  unsigned count = 0;
  bool first = true;
  for (Sample* s = m_que.oldestSample(); s && s != newest; s = s->node().getNextClient(), first = false) {
    if (s->sampleInfo().getEncoding() == codingI) {
      if (!first) break;
      if (m_numIntra) --m_numIntra;
    }
    ++count;
  }
  m_que.drop(count);
}

// A sequence header whose 18-bit rate field is all ones states no rate:
// the stream is of variable rate (ffmpeg writes it so for every MPEG-2
// stream without a maximum rate), and nothing can be compared with it.
static bool statesNoRate(unsigned bitsPerSecond) {
  unsigned const kRateUnit = 400;       // the field counts 400 bit/s units
  unsigned const kRateField = 0x3FFFF;  // its 18 low bits
  // The mask ignores rate bits above the low 18. 104,857,200 bit/s is 262143 units, exactly the
  // all-ones field, and so states no rate; 50,000,000 bit/s is 125000 units and is compared as
  // usual.
  return (bitsPerSecond / kRateUnit & kRateField) == kRateField;
}

void MpegTrack::checkBitrate() {
  // A zero on either side means that no header was read or nothing was measured yet. Both messages
  // below share one counter, so a track stops reporting after six in total.
  if (m_bitrate == 0 || statesNoRate(m_bitrate) || m_calcBitrate == 0 || m_rateWarnings >= kMaxRateWarnings) return;
  // The first test keeps the unsigned subtraction from wrapping. Against a stated 50,000,000
  // bit/s, a measured 50,900,000 passes silently and 51,200,000 is reported.
  if (m_calcBitrate > m_bitrate && m_calcBitrate - m_bitrate > 1000000u) {
    ++m_rateWarnings;
    infoMsg("%s%u mpeg calculated bitrate > sequence header bitrate (calc:%u sh:%u)\n", name(m_id.type()), m_id.num(),
            m_calcBitrate, m_bitrate);
  } else if (m_calcBitrate < m_bitrate && (m_calcBitrate / 128) * 100 / (m_bitrate / 128 ? m_bitrate / 128 : 1) < 90) {
    // Reached when the measured rate is below 90 percent of the stated one. Dividing by 128 first
    // keeps the product with 100 inside 32 bits. For 44,000,000 against 50,000,000 this is 343750
    // * 100 / 390625 = 88, which is reported.
    ++m_rateWarnings;
    infoMsg("%s%u mpeg calculated bitrate < sequence header bitrate (calc:%u sh:%u)\n", name(m_id.type()), m_id.num(),
            m_calcBitrate, m_bitrate);
  }
}

ClipUtilFrameId MpegTrack::getBlackFrameId(vendrix_obSourceId_t sourceId) const {
  // Without a bit rate from a sequence header the description below would have no real values to
  // look up, so no frame is named.
  if (m_bitrate == 0) return kNoClipUtilFrame;
  ClipMediaDesc desc(vxStrTypeMpeg, sourceId, 0);
  desc.video.width = static_cast<int32_t>(m_width);
  desc.video.height = static_cast<int32_t>(m_height);
  desc.video.bitrate = m_bitrate;
  desc.video.vsr = m_vsr;
  return ClipUtilFrames::getUtilFrameId(desc, m_frameRate, clipUtilFrameBlack, desc.video.klv, nullptr);
}

bool MpegTrack::onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack) {
  // The black frame is looked up again with the parameters read from the stream, using the source
  // of the present id. If none matches, the present id stays.
  if (clip.getMaxRecordingPrecharge() != 0) {
    ClipUtilFrameId const id = getBlackFrameId(ClipUtilFrameIdRec(m_blackId).obSourceId());
    if (id != kNoClipUtilFrame) m_blackId = id;
  }
  // A length not yet measured counts as 1, which also keeps the division below from dividing by
  // zero.
  unsigned const subGop = m_subGopLength ? m_subGopLength : 1;
  if (subGop > 1) movieTrack.setProperty(MediaProperty(MediaPropertyEnum::propBPictCount, subGop - 1)).discard();
  // For a GOP of 12 with a sub-GOP of 3, the movie gets 2 B pictures per anchor and 12 / 3 - 1 = 3
  // P pictures. An intra-only stream has length 1 and sets neither property.
  if (m_gopLength > 1)
    movieTrack.setProperty(MediaProperty(MediaPropertyEnum::propPPictCount, m_gopLength / subGop - 1)).discard();
  if (m_levelAndProfile != 0)
    movieTrack.setProperty(MediaProperty(MediaPropertyEnum::propLevelAndProfile, m_levelAndProfile)).discard();
  // The track takes the picture size with its own parameters again.
  MediaClipParam own = movieTrack.getParam();
  if (own.dataType == movieTrack.getType()) {
    if (m_width) own.width = m_width;
    if (m_height) own.height = m_height;
    movieTrack.setParam(own).discard();
  }
  checkBitrate();
  if (movieTrack.getNumClips() != 0) {
    MediaClipDesc* first = movieTrack.getClip(0);
    MediaClipParam param(*first);
    // The stream's rate can only lower the clip's rate, never raise it. The unit size is worked
    // out from left to right: 50,000,000 with a sample rate of 2997 gives 166833 after the
    // truncating division, then 1668330.
    if (m_bitrate != 0 && m_bitrate < param.bitrate) {
      param.bitrate = m_bitrate;
      if (param.sampleRate != 0) param.bitsPerUnit = m_bitrate * 10 / param.sampleRate * 10;
    }
    if (m_vsr != vxVsrUnknown) param.chroma = toMediaChromaSample(m_vsr);
    // A stream whose sequence header was never read keeps the clip's size.
    if (m_width) param.width = m_width;
    if (m_height) param.height = m_height;
    first->setParam(param).discard();
  }
  return Track::onBeginRecord(clip, movieTrack);
}

// ---------------------------------------------------------------------------
// PCM audio.

unsigned PcmAudioTrack::getMaxBytesNecessary() {
  // Zero marks a value not yet worked out. m_bitsPerUnit must be set before the first call, since
  // the result is kept: 24 bits give 3 * 4012 = 12036 bytes. A nonzero debugger value replaces the
  // calculation.
  if (m_maxBytesNecessary == 0) {
    unsigned const sim = DebuggerOn::get("recordSimSyncWordLoc");
    m_maxBytesNecessary = sim != 0 ? sim : (m_bitsPerUnit / 8) * 4012;
  }
  return m_maxBytesNecessary;
}

bool PcmAudioTrack::initAudioParams(ClipFileImpl& clip) {
  MediaObj::ScopeHold hold(clip.getPersist());
  MediaTrackDesc* track = movieTrackOf(hold, *this);
  if (!track) {
    errorMsg("CCF%d: can't find track %s%u\n", clip.getSerial(), name(m_id.type()), m_id.num());
    return avCheck("initAudioParams", __LINE__);
  }
  MediaClipDesc const* first = track->getNumClips() ? track->getClip(0) : nullptr;
  if (!first || first->getMaxBitsPerSample() == 0) return avCheck("initAudioParams", __LINE__);
  m_channels = static_cast<uint8_t>(first->getChannels());
  m_bitsPerUnit = first->getBitsPerUnit();
  m_endian = first->getEndian();
  unsigned const perFrame = first->getMaxSampleAndCount().count;
  // Bytes of one frame at its largest sample count. With 24 bits and 1602 samples this is 9612, so
  // 12036 needed bytes give 12036 / 9612 + 1 = 2 frames to scan. If the size comes out as zero,
  // three frames are taken.
  unsigned const frameBytes = m_bitsPerUnit * perFrame * 2 / 8;
  m_scanFrames = static_cast<uint8_t>(frameBytes != 0 ? getMaxBytesNecessary() / frameBytes + 1 : 3);
  // Set only at the end, so that after a failure the next charge() or beginRecord() tries again.
  m_paramsValid = true;
  return true;
}

unsigned PcmAudioTrack::charge(ClipFileImpl& clip, ClipRecordReq const& req, bool, vendrix_OBUF* buf) {
  if (!m_paramsValid && !initAudioParams(clip)) {
    // The sample is not queued on this path, so the buffer is freed before failure is reported.
    if (buf) obufFree(buf);
    avCheck("charge", __LINE__);
    return RecFailed;
  }
  m_que.enq(Sample(req, buf));
  // Sound older than the oldest queued video is dropped, but only if m_scanFrames samples remain.
  // With 2 frames to scan, 10 queued, and audio starting at 100 against video at 105, five are
  // dropped. Were the video at 110, ten would have to go and nothing is dropped.
  if (m_que.size() > m_scanFrames) {
    long long const oldestVideo = clip.oldestVideoPrerecordFrame();
    long long const own = m_que.oldestSample()->frame();
    if (oldestVideo > own) {
      unsigned long long const n = static_cast<unsigned long long>(oldestVideo) - static_cast<unsigned long long>(own);
      if (m_que.size() - m_scanFrames >= n) m_que.drop(static_cast<unsigned>(n));
    }
  }
  // Audio waits for all video to be charged, for its own frame to reach that point, and for enough
  // samples to scan.
  if (!isCharged()) {
    long long const videoAt = clip.allVideoChargedAt();
    if (videoAt != kNotCharged && req.frame >= videoAt && m_que.size() >= m_scanFrames)
      setCharged(clip, req.frame, 0);
  }
  tracePre(clip);
  return isCharged() ? RecCharged : 0u;
}

bool PcmAudioTrack::beginRecord(ClipFileImpl& clip, Tracks& tracks, ClipUtilFrameId blackId, int frameZero,
                                VxTcData const& tc, bool startOneEarly) {
  // leave() is called on every path, including the one where enter() fails.
  if (!enter()) {
    leave();
    return avCheck("beginRecord", __LINE__);
  }
  bool ok = false;
  if (m_state != charging) {
    ok = baseBeginRecord(clip, tracks, blackId, frameZero, tc, startOneEarly);
  } else if (!m_paramsValid && !initAudioParams(clip)) {
    avCheck("beginRecord", __LINE__);
  } else {
    ok = baseBeginRecord(clip, tracks, blackId, frameZero, tc, startOneEarly);
    // The scan runs only after the base has begun the recording, and only for two-channel tracks
    // with enough samples. An incomplete scan is merely logged; the recording still counts as
    // begun.
    if (ok && m_channels == 2 && m_que.size() >= m_scanFrames && !scanAudioComplete(clip)) {
      AutoPtr<char> text = toString();
      debugMsg("track {%s} insufficient samples to scan qued audio\n", text.get());
    }
  }
  leave();
  return ok;
}

// True means that no further scanning is needed: scanning is switched off, compressed audio was
// found, or the sniffer is full without finding any. False means that the queue held too little to
// decide.
bool PcmAudioTrack::scanAudioComplete(ClipFileImpl& clip) {
  if (m_que.size() == 0) return false;
  if (DebuggerOn::get("disableAudioParseOnRecord") != 0) return true;
  AudioParse::CompressedAudioSniffer sniffer(static_cast<unsigned char>(m_bitsPerUnit / 8), m_endian);
  Sample* from = m_que.newestSample();
  // Steps back from the newest sample to cover the last m_scanFrames samples, or fewer if the
  // queue is shorter. The loop after it runs forward, so the sniffer gets the sound in recorded
  // order.
  for (unsigned n = 1; n < m_scanFrames && from->node().getPrevClient(); ++n) from = from->node().getPrevClient();
  for (Sample* s = from; s; s = s->node().getNextClient())
    if (s->data()) sniffer.addBuf(s->data());
  OpResult result;
  bool const found = sniffer.detectCompressedAudio(result);
  result.discard();
  if (found) {
    MediaObj::ScopeHold hold(clip.getPersist());
    MediaTrackDesc* track = movieTrackOf(hold, *this);
    if (!track) {
      errorMsg("CCF%d: can't find track %s%u\n", clip.getSerial(), name(m_id.type()), m_id.num());
      return avCheck("scanAudioComplete", __LINE__);
    }
    MediaProperty type(MediaPropertyEnum::propCompressedAudioType);
    type.set(sniffer.getCompressedAudioTypeAsString(), true);
    track->setProperty(type).discard();
    track->setProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioChannelCount, sniffer.getChannelCount()))
        .discard();
    MediaProperty format(MediaPropertyEnum::propCompressedAudioFormat);
    format.set(sniffer.getChannelConfigDescription(), true);
    track->setProperty(format).discard();
    return true;
  }
  return sniffer.isFull();
}

bool PcmAudioTrack::onBeginRecord(ClipFileImpl& clip, MediaTrackDesc& movieTrack) {
  // The track's parameters are renewed before the base begins the recording with them.
  renewTrackParam(movieTrack);
  return Track::onBeginRecord(clip, movieTrack);
}

bool PcmAudioTrack::recordQuedSamples(ClipFileImpl& clip) {
  Track::recordQuedSamples(clip);
  MediaObj::ScopeHold hold(clip.getPersist());
  // Looked up after the base has dealt with the queue; the result says whether the movie has this
  // track.
  if (!movieTrackOf(hold, *this)) {
    errorMsg("CCF%d: can't find track %s%u\n", clip.getSerial(), name(m_id.type()), m_id.num());
    return avCheck("recordQuedSamples", __LINE__);
  }
  return true;
}

}  // namespace ClipPrerecord
