// The base offset lookup: reference counting, chaining, default answers,
// video frames to audio samples with the 29.97 Hz and 59.94 Hz cadences,
// and the frame just after a clip's end (frame N).
#include "media/mediaoffsetlookup.h"

#include <cstring>
#include <vector>

#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"
#include "mediatrackdesc.h"

namespace {

typedef FixedPoint<16u> Fixed;
typedef VexmarPosix::ScopeLock<VexmarPosix::JMutex> Hold;

OpResult lookupNote(OpResult::Type type, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, MediaCoreOpSubsystem::internalError, mediaCoreOpSubsystem,
                  OpCodeLocation("mediautil", function, line), text);
}

// ---- Audio cadences ----

// Which positions of a sequence hold the shorter count.
enum ShortRule {
  shortAtFirst,            // position 0
  shortAtFirstTwo,         // positions 0 and 1
  shortAtFirstAndSeventh,  // positions 0 and 7
  shortAtEven,             // every even position
  shortAt44100,            // 0, 68, 136 and every p with p mod 4 = 3
};

struct Cadence {
  MediaVideoRate rate;
  unsigned sampleRate;
  unsigned length;
  unsigned shortCount;
  unsigned longCount;
  ShortRule rule;
};

constexpr Cadence kCadences[] = {
    {videoRate2997, 48000, 5, 1600, 1602, shortAtFirst},
    {videoRate2997, 32000, 15, 1066, 1068, shortAtFirstAndSeventh},
    {videoRate2997, 44100, 200, 1470, 1472, shortAt44100},
    {videoRate2997, 8000, 15, 266, 267, shortAtFirst},
    {videoRate5994, 48000, 10, 800, 801, shortAtFirstTwo},
    {videoRate5994, 32000, 15, 533, 534, shortAtFirstAndSeventh},
    {videoRate5994, 44100, 200, 735, 736, shortAt44100},
    {videoRate5994, 8000, 15, 133, 134, shortAtEven},
};

bool isShort(ShortRule rule, unsigned p) {
  switch (rule) {
    case shortAtFirst: return p == 0;
    case shortAtFirstTwo: return p < 2;
    case shortAtFirstAndSeventh: return p == 0 || p == 7;
    case shortAtEven: return p % 2 == 0;
    case shortAt44100: return p == 0 || p == 68 || p == 136 || p % 4 == 3;
  }
  return false;
}

unsigned countAt(Cadence const& c, unsigned p) { return isShort(c.rule, p) ? c.shortCount : c.longCount; }

constexpr unsigned kCadenceCount = sizeof kCadences / sizeof kCadences[0];
constexpr unsigned kLongestCadence = 200;

// Samples from the start of each sequence to each position, summed once.
struct CadenceSums {
  unsigned long long before[kCadenceCount][kLongestCadence + 1];
  CadenceSums() {
    for (unsigned c = 0; c < kCadenceCount; ++c) {
      before[c][0] = 0;
      for (unsigned p = 0; p < kCadences[c].length; ++p) before[c][p + 1] = before[c][p] + countAt(kCadences[c], p);
    }
  }
};

unsigned long long sumBefore(Cadence const& c, unsigned p) {
  static CadenceSums const sums;
  return sums.before[&c - kCadences][p];
}

Cadence const* cadenceOf(MediaVideoRate rate, unsigned sampleRate) {
  if (rate == videoRateUnknown) rate = videoRate2997;
  for (Cadence const& c : kCadences)
    if (c.rate == rate && c.sampleRate == sampleRate) return &c;
  return nullptr;
}

// The even sample at which video frame n starts, without a cadence.
unsigned long long evenStart(MediaClipDesc const& clip, unsigned long long frame, Fixed frameRate) {
  long long s = clip.convertFrom(Fixed(frame), frameRate).int64Value();
  return static_cast<unsigned long long>(s < 0 ? 0 : s) & ~1ull;
}

unsigned long long ceilDiv(unsigned long long a, unsigned long long b) { return (a + b - 1) / b; }

}  // namespace

// ---------------------------------------------------------------------------

MediaOffsetLookup::MediaOffsetLookup(MediaOffsetSummary const& summary) : MediaOffsetSummary(summary) {}

MediaOffsetLookup::~MediaOffsetLookup() {
  if (chained_) chained_->release();
  if (chainedObj_) chainedObj_->release();
  delete frameN_.load();
}

void MediaOffsetLookup::close() const {
  if (chained_) chained_->close();
}

bool MediaOffsetLookup::needToBeChained() const { return false; }
bool MediaOffsetLookup::detach(MediaClipDesc*) { return false; }

int MediaOffsetLookup::preserve() const {
  int n = refCount_.preserve();
  if (n <= 1 || n > 100) {
    errorMsg("MediaOffsetLookup::preserve(): ==>%d\n", n);
    debugBkpt();
  }
  return n;
}

int MediaOffsetLookup::release() const {
  int n = refCount_.release();
  if (n == 0) delete this;
  return n;
}

int MediaOffsetLookup::setParams(MediaPropertyList const&) { return 0; }

bool MediaOffsetLookup::getFrameInfo(MediaPlayReq const& request, MediaSampleDesc& sample, OpResult& result) const {
  return getMediaOffset(request, sample, result);
}

OpResult MediaOffsetLookup::adviseLookAhead(MediaPlayReq const&, bool, vendrix_obAllocationId_t) { return OpResult(); }

bool MediaOffsetLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  return chainedAddSamples(request, sample, result);
}

OpResult MediaOffsetLookup::addEmptyEdit(unsigned long long) { return OpResult(); }

bool MediaOffsetLookup::appendChainedLookup(MediaOffsetLookup* next) {
  if (!next || !next->needToBeChained()) return false;
  MediaOffsetLookup* last = this;
  for (;;) {
    // A lookup already in the chain would close it into a loop.
    if (last == next) return false;
    if (!last->chained_) break;
    last = last->chained_;
  }
  last->chained_ = next;
  next->preserve();
  // The chain adds samples to the other object's lookup from now on, while
  // that object itself may be left with no holder but the cache of open
  // objects (a movie's media file, made for a new track and handed over).
  // The cache would expire it meanwhile: flush and close it, header fix
  // and all, on its own thread while this chain still adds samples, then
  // delete it. So the chain keeps the object until it goes. Never the
  // chain's own object: it would never go.
  MediaClipDesc* target = next->getClip();
  MediaObj* owner = target ? target->getObj() : nullptr;
  MediaClipDesc const* own = getClip();
  if (owner && (!own || own->getObj() != owner)) {
    owner->preserve();
    last->chainedObj_ = owner;
  }
  return true;
}

OpResult MediaOffsetLookup::updateNumSamples(unsigned long long) {
  return lookupNote(OpResult::WarningType, "updateNumSamples", __LINE__);
}

MediaOffsetSummary MediaOffsetLookup::getSummary() const { return *this; }
bool MediaOffsetLookup::getAncillarySummary(MediaOffsetSummary&, unsigned&) const { return false; }

bool MediaOffsetLookup::chainedAddSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  if (chained_) return chained_->addSamples(request, sample, result);
  result = OpResult();
  return true;
}

// ---- Frames to audio samples ----

SampleAndCount MediaOffsetLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  if (clip.getType() != dataTypeAudio) return SampleAndCount(frame, 1, 1);
  MediaVideoRate rate = clip.getVideoRate();
  if (clip.getEncoding() == encodingAac) {
    unsigned t = clip.getTicksPerSample();   // PCM samples per AAC frame
    if (t == 0) return SampleAndCount();     // a damaged clip: no frames
    Fixed frameRate = MediaObj::getRealVideoRate(rate == videoRateUnknown ? videoRate2997 : rate);
    // The frames ahead of the edit (an encoder's priming, the clip's
    // precharge) go with the first video frame; the frames the edit
    // presents follow the video from there, so that the last of them,
    // short as it may be, goes with the last video frame.
    MediaEditDesc const* edit = clip.getNumEdits() ? clip.getEdit(0) : nullptr;
    unsigned long long const pre = edit && !edit->isEmpty() ? edit->getIn() : 0;
    unsigned long long first = frame ? pre + ceilDiv(evenStart(clip, frame, frameRate), t) : 0;
    unsigned long long next = pre + ceilDiv(evenStart(clip, frame + 1, frameRate), t);
    return SampleAndCount(first, static_cast<unsigned>(next - first), 1);
  }
  if (Cadence const* c = cadenceOf(rate, clip.getSampleRate())) {
    unsigned long long total = sumBefore(*c, c->length);
    unsigned p = static_cast<unsigned>(frame % c->length);
    return SampleAndCount(frame / c->length * total + sumBefore(*c, p), countAt(*c, p), c->length);
  }
  // A clip without a video rate (sound alone) counts its frames at
  // 29.97 Hz, as the cadences above do: a rate of no row would make every
  // frame a whole second of sound.
  Fixed frameRate = MediaObj::getRealVideoRate(rate == videoRateUnknown ? videoRate2997 : rate);
  unsigned long long s0 = evenStart(clip, frame, frameRate);
  unsigned long long s1 = evenStart(clip, frame + 1, frameRate);
  return SampleAndCount(s0, static_cast<unsigned>(s1 - s0), 1);
}

bool soundFramesStartAtEdit(MediaClipDesc const& clip) {
  if (clip.getType() != dataTypeAudio || clip.getEncoding() != encodingPcm) return false;
  MediaEditDesc const* edit = clip.getNumEdits() ? clip.getEdit(0) : nullptr;
  return edit && !edit->isEmpty() && edit->getIn() != 0 && clip.getSampleAndCount(0).sample == edit->getIn();
}

SampleAndCount MediaOffsetLookup::getMaxSampleAndCount(MediaClipDesc const& clip) const {
  if (clip.getType() != dataTypeAudio) return SampleAndCount(0, 1, 1);
  SampleAndCount most;
  for (unsigned long long frame = 0; frame < 5; ++frame) {
    unsigned n = getSampleAndCount(clip, frame).count;
    if (n > most.count) most.count = n;
  }
  return most;
}

// ---- Frame N ----

namespace {

// Whether a request asks for the frame just after the clip's end, from an
// agent that wants frame-N service.
bool wantsFrameN(MediaClipDesc const& clip, MediaPlayReq const& request) {
  if (request.agent == nullptr || clip.getLength() == 0) return false;
  MediaEditDesc const* edit = clip.getNumEdits() ? clip.getEdit(0) : nullptr;
  if (!edit || static_cast<unsigned long long>(request.sample) != edit->getIn() + clip.getLength()) return false;
  MediaAgentPropId id = static_cast<MediaAgentPropId>(MediaOffsetLookup::kFrameNAgentProperty);
  GenericProperty<MediaAgentPropId> p = request.agent->getProperty(id);
  return p.propId() == id && p.uintValue() != 0;
}

}  // namespace

bool MediaOffsetLookup::getMediaOffsetFrameN(MediaClipDesc const& clip, MediaPlayReq const& request,
                                             MediaSampleDesc& sample, OpResult& result) const {
  result = OpResult();
  if (!wantsFrameN(clip, request)) return false;
  if (mediaObjDbg.on(mediaObjBits::synthFrameN)) {
    FrameNData* data = frameN_.load();
    if (!data) {
      Hold hold(lock_);
      data = frameN_.load();
      if (!data) {
        data = new FrameNData(clip, request);
        if (!data->valid()) {
          delete data;
          result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, "cannot synthesize frame N");
          return false;
        }
        frameN_.store(data);
      }
    }
    MediaPlayReq last = request;
    last.sample = request.sample - 1;
    if (!getMediaOffset(last, sample, result)) {
      if (result) result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, "no last frame");
      return false;
    }
    if (sample.info.getEncoding() != codingB) sample.dataSample = sample.sample;
    sample.synthesized = true;
    sample.sample = static_cast<unsigned long long>(request.sample);
    unsigned long long offset = sample.chunks[0].offset + sample.chunks[0].size;
    sample.numChunks = 1;
    sample.chunks[0].offset = offset;
    sample.chunks[0].size = data->size();
    sample.info.setEncoding(codingI);
    sample.info.setSize(data->size());
    data->setOffset(offset);
    return true;
  }
  // Repeat the last anchor frame under the number of frame N.
  MediaPlayReq prev = request;
  prev.sample = request.sample - 1;
  prev.frameNumber = request.frameNumber - 1;
  long long anchor = prev.sample;
  if (!getMediaOffset(prev, sample, result)) {
    if (!result) return false;
    AutoPtr<char> text = clip.toString();
    FormatStr why("%s: no frame before sample %lld (count %u, frame %lld, wrapped %s)", text.get(),
                  static_cast<long long>(request.sample), static_cast<unsigned>(request.count),
                  static_cast<long long>(request.frameNumber), request.wrapped ? "true" : "false");
    result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, why.get());
    return false;
  }
  if (sample.info.getEncoding() == codingB) {
    long long ref = static_cast<long long>(sample.dataSample);
    if (prev.sample <= ref) {
      result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, "B frame anchor does not precede it");
      return false;
    }
    prev.sample = prev.frameNumber = anchor = ref;
    if (!getMediaOffset(prev, sample, result)) {
      if (result) result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, "no anchor frame");
      return false;
    }
  }
  if (sample.info.getEncoding() == codingB) {
    result = lookupNote(OpResult::ErrorType, "getMediaOffsetFrameN", __LINE__, "expected I or P frame");
    return false;
  }
  sample.synthesized = false;
  sample.sample = static_cast<unsigned long long>(request.sample);
  sample.dataSample = static_cast<unsigned long long>(anchor);
  return true;
}

vendrix_OBUF* MediaOffsetLookup::getFrameNObufCopy(MediaReadReq const& request) const {
  FrameNData* data = frameN_.load();
  return data ? data->getObufCopy(request) : nullptr;
}

// ---- The synthesized frame ----

AutoPtr<MediaSampleBuf> MediaOffsetLookup::FrameNData::makeFrame(MediaClipDesc const& clip) {
  OpResult result;
  AutoReleasePtr<MediaObj> writer(MediaObj::openObj(clip.getFileType(), result));
  if (!writer.get()) {
    result.deliverNote(true);
    return AutoPtr<MediaSampleBuf>();
  }
  MediaClipParam param(clip);
  MediaTrackDesc* track = writer->createTrack(param, result);
  MediaClipDesc* black = track ? track->createClip(param, result) : nullptr;
  if (!black) {
    result.deliverNote(true);
    return AutoPtr<MediaSampleBuf>();
  }
  AutoPtr<MediaSampleBuf> frame(new MediaSampleBuf(clip));
  if (!logIfFalse(black->fillBlack(*frame, Fixed(), Fixed(black->getTicksPerSample()), false), "fillBlack",
                  "mediautil", __LINE__))
    return AutoPtr<MediaSampleBuf>();
  return frame;
}

MediaOffsetLookup::FrameNData::FrameNData(MediaClipDesc const& clip, MediaPlayReq const&) : frame_(makeFrame(clip)) {}

MediaOffsetLookup::FrameNData::FrameNData(AutoPtr<MediaSampleBuf> frame) : frame_(frame) {}

MediaOffsetLookup::FrameNData::~FrameNData() { obufFree(copy_.load()); }

unsigned MediaOffsetLookup::FrameNData::size() const { return frame_.get() ? frame_->size() : 0; }

vendrix_OBUF* MediaOffsetLookup::FrameNData::getObufCopy(MediaReadReq const& request) {
  if (!frame_.get()) return nullptr;
  vendrix_OBUF* copy = copy_.load();
  if (!copy) {
    Hold hold(lock_);
    copy = copy_.load();
    if (!copy) {
      unsigned n = frame_->size();
      copy = obufAllocate(request.allocId, static_cast<int>(n));
      if (!logIfNull(copy, "obufAllocate", "mediautil", __LINE__)) return nullptr;
      int runs = obufSegmentCount(copy);
      std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs > 0 ? runs : 0));
      int got = runs > 0 ? obufNTranslateHost(copy, pairs.data(), runs) : 0;
      if (!logIfFalse(n == 0 || (got == runs && got > 0), "obufNTranslateHost", "mediautil", __LINE__)) {
        obufFree(copy);
        return nullptr;
      }
      unsigned char const* bytes = frame_->getMem();
      unsigned done = 0;
      for (int i = 0; i < got && done < n; ++i) {
        unsigned take = static_cast<unsigned>(pairs[static_cast<size_t>(i)].length);
        if (take > n - done) take = n - done;
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pairs[static_cast<size_t>(i)].addr)), bytes + done, take);
        done += take;
      }
      copy_.store(copy);
    }
  }
  return obufDup(copy);
}
