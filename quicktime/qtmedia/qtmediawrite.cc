// Sample writes of a QuickTime movie. Before the framework writes a
// sample's bytes at the place the write cache gave it, the clip's lookup
// makes them what the tables describe: AVC-Intra frames get or lose their
// parameter-set header, other AVC in start-code framing gets 4-byte NAL
// lengths in the size it was placed with (its first SPS/PPS go into the
// "avcC"; with 3-byte start codes the room comes from the units a stored
// sample needs no more, or the picture is placed again at the size it
// takes), and AAC frames lose their ADTS headers. Readers of a recording
// learn of each sample once it is on disk; a sample whose bytes are refused
// is taken back from the tables.
#include <cstring>
#include <string>
#include <vector>

#include "audio/adtsheader.h"
#include "codecs/avc/avcibufhandler.h"
#include "foundation/formatstr.h"
#include "mediaagent.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "streams/obuf.h"

namespace qtmediawrite_detail {

constexpr unsigned kAdts = AdtsHeader::kSize;

OpResult note(int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(OpResult::ErrorType, code, qtOpSubsystem, OpCodeLocation("qtmediafile", function, line), text);
}

// A placement in a file whose frames a clip indexes where they lie (a
// source opened only for reading) takes no bytes: they would overwrite the
// source. The refusal comes before the file is opened for writing.
OpResult inPlaceRefusal(QuicktimeMediaObj const& obj, MediaSampleInMovie const& sample, char const* function,
                        unsigned line) {
  QtMediaTrackDesc const* track = obj.getNativeTrack(sample.track);
  if (!track || !track->indexesInPlace(sample.mediaId)) return OpResult();
  FormatStr text("%s: track %u indexes the frames of %s where they lie: writing there is refused",
                 obj.getPath(nullptr), static_cast<unsigned>(sample.track), obj.getPath(sample.mediaId));
  return OpResult(OpResult::ErrorType, MediaCoreOpSubsystem::fileNotWritable, qtOpSubsystem,
                  OpCodeLocation("qtmediafile", function, line), text.get());
}

// A sample stored with NAL lengths keeps the size it was placed with: a
// unit behind a 3-byte start code needs one byte more, which the units a
// stored sample needs no more must give. The refusal names the movie, the
// sample and why the units do not fit.
OpResult unfit(char const* function, unsigned line, char const* movie, MediaSampleInMovie const& in,
               std::string const& why) {
  FormatStr text("%s: AVC sample %llu with 3-byte start codes cannot be stored with 4-byte NAL lengths in the %u "
                 "bytes it was placed with: %s",
                 movie, static_cast<unsigned long long>(in.sample), static_cast<unsigned>(in.info.getSize()),
                 why.c_str());
  return note(MediaCoreOpSubsystem::operationUnsupported, function, line, text.get());
}

// A movie whose AVC description has no parameter sets opens in no decoder:
// a key frame that carries none, written while the description has none
// (a source that kept them nowhere it handed on), is refused, naming the
// track and the essence, rather than written as if the copy were whole.
bool setsMissing(QtMediaLookup const& lookup, char const* movie, MediaSampleInMovie const& in, char const* function,
                 unsigned line, OpResult& result) {
  if (lookup.getSpsPpsLength() || in.info.getEncoding() != codingI) return false;
  FormatStr text("%s: track %u (AVC video): key frame %llu carries no SPS/PPS and the track's sample description "
                 "has none: its decoder configuration cannot be written",
                 movie ? movie : "movie", static_cast<unsigned>(in.track),
                 static_cast<unsigned long long>(in.sample));
  result = note(MediaCoreOpSubsystem::writeError, function, line, text.get());
  return true;
}

// Whether a prepare's refusal is that of an AVC picture whose units do not
// fit the place it was given (see unfit).
bool unfitRefusal(QtMediaLookup const& lookup, OpResult const& result) {
  MediaClipDesc const* clip = lookup.getClip();
  return result.failure() && result.getCode() == MediaCoreOpSubsystem::operationUnsupported && clip &&
         clip->getEncoding() == encodingAvc;
}

// Fits a sample held in segments (see QtMediaLookup::fitPart10To15) and
// leaves the result in them.
bool fitSegments(QtMediaLookup& lookup, std::vector<iovec> const& segments, std::string& why) {
  std::vector<unsigned char> bytes;
  for (iovec const& s : segments) {
    unsigned char const* p = static_cast<unsigned char const*>(s.iov_base);
    bytes.insert(bytes.end(), p, p + s.iov_len);
  }
  std::vector<unsigned char> fitted(bytes.size());
  if (!lookup.fitPart10To15(bytes.data(), bytes.size(), fitted.data(), why)) return false;
  size_t at = 0;
  for (iovec const& s : segments) {
    memcpy(s.iov_base, fitted.data() + at, s.iov_len);
    at += s.iov_len;
  }
  return true;
}

// Copies the n bytes at offset of a segmented buffer; false when they are
// not all there.
bool peek(iovec const* segments, size_t count, unsigned long long offset, unsigned char* out, unsigned n) {
  unsigned got = 0;
  for (size_t s = 0; s < count && got < n; ++s) {
    size_t const len = segments[s].iov_len;
    if (offset >= len) {
      offset -= len;
      continue;
    }
    unsigned char const* p = static_cast<unsigned char const*>(segments[s].iov_base);
    while (offset < len && got < n) out[got++] = p[offset++];
    offset = 0;
  }
  return got == n;
}

// The stored sizes of the AAC frames of a sample and the check that the
// caller's bytes are those frames, each behind a 7-byte ADTS header
// without CRC whose frame length is the frame's. A failed result says what
// does not match.
class AacFrames {
public:
  AacFrames(MediaSampleInMovie const& in, unsigned long long bufferSize, char const* function) {
    count = in.sampleCount;
    if (count == 0 || count > 2) {
      FormatStr text("%u AAC frames in one write", count);
      result = note(MediaCoreOpSubsystem::operationUnsupported, function, __LINE__, text.get());
      return;
    }
    unsigned long long total = 0;
    for (unsigned i = 0; i < count; ++i) {
      sizes[i] = count < 2 ? in.info.getSize() : in.sampleSizes[i];
      total += sizes[i];
    }
    if (total != in.info.getSize() || total + static_cast<unsigned long long>(kAdts) * count != bufferSize) {
      FormatStr text("AAC frames of %llu bytes and %u headers do not fill the %llu bytes given", total, count,
                     bufferSize);
      result = note(MediaCoreOpSubsystem::mediaParserError, function, __LINE__, text.get());
    }
  }

  // Checks the headers; segments hold the caller's bytes.
  void checkHeaders(iovec const* segments, size_t n, char const* function) {
    unsigned long long at = 0;
    for (unsigned i = 0; i < count && result; ++i) {
      unsigned char h[kAdts];
      if (!peek(segments, n, at, h, kAdts) || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0) {
        result = note(MediaCoreOpSubsystem::mediaParserError, function, __LINE__, "AAC frame without ADTS syncword");
      } else if (!(h[1] & 1)) {
        result = note(MediaCoreOpSubsystem::operationUnsupported, function, __LINE__, "AAC frame with a CRC");
      } else {
        unsigned const length = (h[3] & 3u) << 11 | static_cast<unsigned>(h[4]) << 3 | h[5] >> 5;
        if (length != sizes[i] + kAdts) {
          FormatStr text("ADTS frame length %u for a frame of %u bytes", length, sizes[i]);
          result = note(MediaCoreOpSubsystem::mediaParserError, function, __LINE__, text.get());
        }
      }
      at += kAdts + sizes[i];
    }
  }

  unsigned count = 0;
  unsigned sizes[2] = {0, 0};
  OpResult result;
};

// The bytes of a placement handed to the writer that the source keeps out
// of band: the parameter sets a reader set in ahead of a key frame, at
// [prefixHeld, prefixSize) of the bytes (see describeRecorded of the
// write cache). 0 when there are none.
unsigned outOfBand(MediaSampleInMovie const& s) { return s.prefixSize > s.prefixHeld ? s.prefixSize - s.prefixHeld : 0; }

// The placement without them: its size is already the stored one.
MediaSampleInMovie storedOf(MediaSampleInMovie const& s) {
  MediaSampleInMovie stored(s);
  stored.prefixSize = stored.prefixHeld = 0;
  stored.prefix = nullptr;
  return stored;
}

// The sample's bytes without the ones kept out of band, into stored. A
// description that has no parameter sets yet takes them from all of the
// bytes, as from a first key frame that holds them in-band.
bool takeOutOfBand(QtMediaLookup& lookup, MediaSampleInMovie const& in, unsigned char const* bytes, size_t size,
                   MediaIoBuf& stored, OpResult& result) {
  unsigned const cut = outOfBand(in);
  if (size != static_cast<unsigned long long>(in.info.getSize()) + cut || in.prefixHeld > in.info.getSize()) {
    FormatStr text("AVC sample %llu: %zu bytes given for %u stored and %u kept out of band",
                   static_cast<unsigned long long>(in.sample), size, static_cast<unsigned>(in.info.getSize()), cut);
    result = note(MediaCoreOpSubsystem::internalError, "prepareWrite", __LINE__, text.get());
    return false;
  }
  if (!lookup.getSpsPpsLength()) lookup.setSpsPps(static_cast<unsigned>(size), bytes);
  if (!stored.resize(in.info.getSize())) {
    result = note(MediaCoreOpSubsystem::internalError, "prepareWrite", __LINE__, "no room for the sample");
    return false;
  }
  memcpy(stored.getMem(), bytes, in.prefixHeld);
  memcpy(stored.getMem() + in.prefixHeld, bytes + in.prefixHeld + cut, in.info.getSize() - in.prefixHeld);
  return true;
}

}  // namespace qtmediawrite_detail

// ---- Preparing ----

bool QtMediaLookup::vsPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, MediaIoBuf const& inBuf,
                                   MediaIoBuf& outBuf, OpResult& result) {
  namespace D = qtmediawrite_detail;
  result = OpResult();
  if (AvciBufHandler* avci = getAvciBufHandler()) {
    if (!avci->vsPrepareWrite(in, out, inBuf, outBuf))
      result = D::note(MediaCoreOpSubsystem::writeError, "vsPrepareWrite", __LINE__, "AVC-Intra frame not prepared");
    return true;
  }
  if (m_clip.getEncoding() == encodingAvc) {
    // The bytes kept out of band (see D::outOfBand) are taken out first:
    // what follows works on the sample as the file stores it.
    MediaIoBuf storedBuf;
    unsigned const outOfBand = D::outOfBand(in);
    if (outOfBand) {
      if (!D::takeOutOfBand(*this, in, inBuf.getMem(), inBuf.size(), storedBuf, result)) return false;
    }
    MediaIoBuf const& inBytes = outOfBand ? storedBuf : inBuf;
    // The caller's bytes stay as they are: the conversion works on a copy.
    bool converted = false;
    if (m_nalState != 4) {
      outBuf = inBytes;
      if (outBuf.size() != inBytes.size()) {
        result = D::note(MediaCoreOpSubsystem::internalError, "vsPrepareWrite", __LINE__, "no room for the sample");
        return false;
      }
      iovec whole{outBuf.getMem(), outBuf.size()};
      bool shortCode = false;
      bool const found = outBuf.size() && convertPart10To15(1, &whole, &shortCode);
      if (m_nalState == ~0u) m_nalState = found ? 0 : 4;
      std::string why;
      // The caller's bytes are as they came: the fit starts from them.
      if (m_nalState == 0 && shortCode && !fitPart10To15(inBytes.getMem(), inBytes.size(), outBuf.getMem(), why)) {
        result = D::unfit("vsPrepareWrite", __LINE__, m_clip.getNativeObj().getPath(nullptr), in, why);
        return false;
      }
      converted = m_nalState == 0;
    }
    MediaIoBuf const& written = converted ? outBuf : inBytes;
    // Without a video description setSpsPps stores nothing.
    if (!getSpsPpsLength()) setSpsPps(written.size(), written.getMem());
    if (D::setsMissing(*this, m_clip.getNativeObj().getPath(nullptr), in, "vsPrepareWrite", __LINE__, result)) return false;
    if (outOfBand && !converted) outBuf = storedBuf;
    if (converted || outOfBand) out = D::storedOf(in);
    return converted || outOfBand;
  }
  if (m_clip.getEncoding() == encodingAac) {
    D::AacFrames frames(in, inBuf.size(), "vsPrepareWrite");
    iovec whole{const_cast<unsigned char*>(inBuf.getMem()), inBuf.size()};
    if (frames.result) frames.checkHeaders(&whole, 1, "vsPrepareWrite");
    if (!frames.result) {
      result = frames.result;
      return false;
    }
    if (!outBuf.resize(in.info.getSize())) {
      result = D::note(MediaCoreOpSubsystem::internalError, "vsPrepareWrite", __LINE__, "no room for the frames");
      return false;
    }
    out = in;
    unsigned from = D::kAdts, to = 0;
    for (unsigned i = 0; i < frames.count; ++i) {
      memcpy(outBuf.getMem() + to, inBuf.getMem() + from, frames.sizes[i]);
      to += frames.sizes[i];
      from += frames.sizes[i] + D::kAdts;
    }
    return true;
  }
  return false;
}

bool QtMediaLookup::vaPrepareWrite(MediaSampleInMovie const& in, MediaSampleInMovie& out, vendrix_OBUF* buffer,
                                   OpResult& result) {
  namespace D = qtmediawrite_detail;
  result = OpResult();
  if (AvciBufHandler* avci = getAvciBufHandler()) {
    if (!avci->vaPrepareWrite(in, out, buffer))
      result = D::note(MediaCoreOpSubsystem::writeError, "vaPrepareWrite", __LINE__, "AVC-Intra frame not prepared");
    return true;
  }
  if (m_clip.getEncoding() == encodingAvc) {
    unsigned const outOfBand = D::outOfBand(in);
    if (outOfBand) {
      // Taken out where they lie in the buffer, once the description has
      // them (see D::takeOutOfBand).
      std::vector<unsigned char> bytes;
      for (iovec const& segment : qtHostSegments(buffer)) {
        unsigned char const* p = static_cast<unsigned char const*>(segment.iov_base);
        bytes.insert(bytes.end(), p, p + segment.iov_len);
      }
      MediaIoBuf stored;
      if (!D::takeOutOfBand(*this, in, bytes.data(), bytes.size(), stored, result)) return false;
      if (!obufCut(buffer, static_cast<int>(in.prefixHeld), static_cast<int>(outOfBand))) {
        result = D::note(MediaCoreOpSubsystem::internalError, "vaPrepareWrite", __LINE__,
                         "the bytes kept out of band were not cut");
        return false;
      }
      out = D::storedOf(in);
    }
    if (m_nalState != 4) {
      // Every segment: a sample converted only in part would be written
      // with start codes left in it.
      std::vector<iovec> segments = qtHostSegments(buffer);
      if (segments.empty()) {
        result = D::note(MediaCoreOpSubsystem::internalError, "vaPrepareWrite", __LINE__, "AVC sample without bytes");
        return false;
      }
      unsigned const count = static_cast<unsigned>(segments.size());
      // Looked for before anything changes: a sample with 3-byte start
      // codes is fitted from its bytes as they came.
      StartCodes const codes = findStartCodes(count, segments.data());
      if (m_nalState == ~0u) m_nalState = codes.full ? 0 : 4;
      std::string why;
      if (m_nalState == 0 && codes.shortCode) {
        if (!D::fitSegments(*this, segments, why)) {
          result = D::unfit("vaPrepareWrite", __LINE__, m_clip.getNativeObj().getPath(nullptr), in, why);
          return false;
        }
      } else if (m_nalState == 0) {
        convertPart10To15(count, segments.data());
      }
    }
    if (!getSpsPpsLength()) setSpsPps(buffer);
    if (D::setsMissing(*this, m_clip.getNativeObj().getPath(nullptr), in, "vaPrepareWrite", __LINE__, result)) return false;
    return outOfBand != 0;
  }
  if (m_clip.getEncoding() == encodingAac) {
    D::AacFrames frames(in, buffer ? static_cast<unsigned long long>(obufSize(buffer)) : 0, "vaPrepareWrite");
    if (frames.result) {
      std::vector<iovec> segments = qtHostSegments(buffer);
      frames.checkHeaders(segments.data(), segments.size(), "vaPrepareWrite");
    }
    if (!frames.result) {
      result = frames.result;
      return false;
    }
    out = in;
    int at = 0;
    for (unsigned i = 0; i < frames.count; ++i) {
      if (!obufCut(buffer, at, static_cast<int>(D::kAdts))) {
        result = D::note(MediaCoreOpSubsystem::internalError, "vaPrepareWrite", __LINE__, "ADTS header not cut");
        return false;
      }
      at += static_cast<int>(frames.sizes[i]);
    }
    return true;
  }
  return false;
}

// ---- Writing ----

OpResult QuicktimeMediaObj::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  namespace D = qtmediawrite_detail;
  QtMediaLookup* lookup = getLookup(sample);
  if (!lookup) return D::note(MediaCoreOpSubsystem::internalError, "vsWrite", __LINE__, "no lookup for the sample");
  if (OpResult refused = D::inPlaceRefusal(*this, sample, "vsWrite", __LINE__); !refused) return refused;
  MediaSampleInMovie prepared;
  MediaIoBuf preparedBuffer;
  OpResult result;
  bool const use = lookup->vsPrepareWrite(sample, prepared, buffer, preparedBuffer, result);
  if (D::unfitRefusal(*lookup, result)) {
    std::vector<unsigned char> const bytes(buffer.getMem(), buffer.getMem() + buffer.size());
    OpResult again;
    if (writeAtFittedSize(*lookup, sample, bytes, again)) {
      result.discard();
      return again;
    }
  }
  if (result) result = MediaObj::vsWrite(use ? prepared : sample, use ? preparedBuffer : buffer);
  MediaSampleInMovie const& s = use ? prepared : sample;
  if (result) {
    lookup->notifyWrite(s);
    writeHeaderAtBound(s.track);
  } else {
    withdrawRefused(sample, result);
  }
  return result;
}

OpResult QuicktimeMediaObj::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  namespace D = qtmediawrite_detail;
  QtMediaLookup* lookup = getLookup(sample);
  if (!lookup) {
    obufFree(buffer);
    return D::note(MediaCoreOpSubsystem::internalError, "vaWrite", __LINE__, "no lookup for the sample");
  }
  if (OpResult refused = D::inPlaceRefusal(*this, sample, "vaWrite", __LINE__); !refused) {
    obufFree(buffer);
    return refused;
  }
  MediaSampleInMovie prepared;
  OpResult result;
  bool const use = lookup->vaPrepareWrite(sample, prepared, buffer, result);
  MediaSampleInMovie const& s = use ? prepared : sample;
  if (D::unfitRefusal(*lookup, result)) {
    std::vector<unsigned char> bytes;
    for (iovec const& segment : qtHostSegments(buffer)) {
      unsigned char const* p = static_cast<unsigned char const*>(segment.iov_base);
      bytes.insert(bytes.end(), p, p + segment.iov_len);
    }
    OpResult again;
    if (writeAtFittedSize(*lookup, sample, bytes, again)) {
      obufFree(buffer);
      result.discard();
      return again;
    }
  }
  if (!result) {
    obufFree(buffer);
  } else {
    // The base write takes the buffer whatever happens.
    result = MediaObj::vaWrite(s, buffer);
  }
  if (result) {
    lookup->notifyWrite(s);
    writeHeaderAtBound(s.track);
  } else {
    withdrawRefused(sample, result);
  }
  return result;
}
