// The PCM and A-law lookups: binding to the element, the cadence learnt
// from the first edit units of a file, the read path, duration notices and
// the record path with its check of each frame's sample count.
#include "mxf/lookups/mxfpcmlookup.h"

#include <string>

#include "audio/audiostreamdesc.h"
#include "bufferio/fsfileio.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaproperty.h"
#include "mediatrackdesc.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377sound.h"

namespace mxfpcmlookup_detail {

using M = MxfTypes;

// Bit "klv errors" of klvDebug.
constexpr unsigned kKlvErrors = 4;
// A recorded frame may bring this many samples more or fewer than the
// standard cadence says.
constexpr unsigned kSampleTolerance = 2;

OpResult pcmNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return mxfLookupNote(type, code, function, line, text);
}
OpResult alawNote(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return OpResult(type, code, mxfOpSubsystem, OpCodeLocation("mxfalawlookup", function, line), text);
}

template <class P>
SampleAndCount patternGet(P const& p, unsigned long long n) {
  if (p.len < 2) return SampleAndCount(static_cast<unsigned long long>(p.total) * n, p.counts[0], p.len);
  unsigned long long const k = n / p.len;
  unsigned const m = static_cast<unsigned>(n - k * p.len);
  unsigned long long first = static_cast<unsigned long long>(p.total) * k;
  for (unsigned i = 0; i < m; ++i) first += p.counts[(p.phase + i) % p.len];
  return SampleAndCount(first, p.counts[(p.phase + m) % p.len], p.len);
}

// The first table row (and its first rotation) that the observed counts
// follow becomes the cadence.
template <class P, size_t N>
void detectPattern(P const& observed, P& cadence, P const (&rows)[N]) {
  if (!cadence.empty() || observed.len == 0) return;
  for (P const& row : rows) {
    if (observed.len < row.len) continue;
    for (unsigned r = 0; r < row.len; ++r) {
      bool match = true;
      for (unsigned j = 0; j < row.len && match; ++j) match = observed.counts[j] == row.counts[(r + j) % row.len];
      if (match) {
        cadence = row;
        cadence.phase = static_cast<uint16_t>(r);
        return;
      }
    }
  }
}

template <class P>
void observe(P& observed, unsigned count) {
  observed.counts[observed.len] = static_cast<uint16_t>(count);
  observed.total = static_cast<uint16_t>(observed.total + count);
  ++observed.len;
}

// Asks the indexer for edit units from the precharge on, one at a time,
// until max are observed, one is missing, or one has no bytes. The caller
// holds the indexer's lock.
template <class P>
void observeUnits(MxfIndexer& ix, M::ElemId const& id, unsigned long long precharge, unsigned sampleBytes,
                  unsigned max, P& observed) {
  while (observed.len < max && sampleBytes != 0) {
    SizeAndOffReq req(MediaAgent(), id, precharge + observed.len, 1, 0, 0, 0, false);
    if (!ix.findLokd(req, true) || req.result.size <= 0) break;
    observe(observed, static_cast<unsigned>(req.result.size) / sampleBytes);
  }
}

// An edit-unit count of the movie's video rate as samples, to the nearest.
unsigned long long euToSamples(unsigned long long eu, MediaClipDesc const& clip, FixedPoint<16u> videoRate) {
  unsigned long long const rateRaw = static_cast<unsigned long long>(videoRate.rawValue());
  unsigned const ticks = clip.getTicksPerSample();
  if (rateRaw == 0 || ticks == 0) return eu;
  unsigned __int128 const num = (static_cast<unsigned __int128>(eu) * clip.getSampleRate()) << 16;
  unsigned __int128 const den = static_cast<unsigned __int128>(rateRaw) * ticks;
  return static_cast<unsigned long long>((num + den / 2) / den);
}

// The duration in samples and whether the cadence is fractional: frame
// wrapped audio whose rate is not the edit rate counts q = audio rate /
// edit rate samples per edit unit.
struct Duration {
  unsigned long long samples;
  bool fractional;
};
Duration durationOf(MxfIndexer const& ix, M::Rational const& audioRate, M::Rational const& editRate) {
  unsigned long long const eus = static_cast<unsigned long long>(ix.getDuration() > 0 ? ix.getDuration() : 0);
  if (ix.getWrapType() != M::frameWrap || audioRate == editRate) return {eus, false};
  FixedPoint<16u> const q = (audioRate / editRate).getFixed16();
  bool const fractional = (q.rawValue() & 0xFFFF) != 0;
  unsigned __int128 const product = static_cast<unsigned __int128>(eus) * static_cast<unsigned long long>(q.rawValue());
  return {static_cast<unsigned long long>((product + 0x8000) >> 16), fractional};
}

unsigned long long fileSizeOf(MxfClipDesc& clip) {
  char const* path = clip.getOwnerMovie().getPath(clip.getMediaId());
  long long const size = path ? FsFileIO::size(path) : 0;
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

// The bytes of one sample of every channel, in 64 bits: no count a
// descriptor holds wraps it.
unsigned long long unitBytes(unsigned long long bits, unsigned long long channels) { return channels * bits / 8; }

// Whether a descriptor's channels and sample width lie inside the one bound
// of every sound description; why names the one they break.
bool withinBound(unsigned bits, unsigned channels, AudioStreamDesc::Description& why) {
  return !AudioStreamDesc::beyondLimits(0, bits, channels, why);  // the rate: bounded with the clip
}

// The clip's values were bounded when it was read or created.
unsigned bytesPerSample(MediaClipDesc const& clip) {
  return static_cast<unsigned>(unitBytes(clip.getBitsPerUnit(), clip.getChannels()));
}

// The edit unit that holds a sample of the clip's rate at the movie's video
// rate, rounded down: a sample late in an edit unit belongs to it, not to
// the next one.
unsigned long long sampleToEuFloor(unsigned long long sample, MediaClipDesc const& clip, FixedPoint<16u> videoRate) {
  unsigned const rate = clip.getSampleRate();
  if (rate == 0) return 0;
  unsigned __int128 const num = static_cast<unsigned __int128>(sample) * clip.getTicksPerSample() *
                                static_cast<unsigned long long>(videoRate.rawValue());
  unsigned __int128 const den = static_cast<unsigned __int128>(rate) << 16;
  return static_cast<unsigned long long>(num / den);
}

// The edit unit of a frame-wrapped read that holds the request's first
// sample, and the first sample of that edit unit, by the lookup's cadence
// (the rate alone is a sample off at the edges of 1001-based cadences);
// other wrappings keep the request's sample and count.
// unitAt(eu) tells where edit unit eu starts and how many samples it has.
template <class UnitAt>
unsigned long long placeRequest(SizeAndOffReq& req, MediaPlayReq const& request, MediaClipDesc const& clip,
                                FixedPoint<16u> videoRate, bool frameWrapped, UnitAt const& unitAt) {
  unsigned long long const n = static_cast<unsigned long long>(request.sample);
  if (!frameWrapped) return n;
  unsigned long long eu = sampleToEuFloor(n, clip, videoRate);
  SampleAndCount at = unitAt(eu);
  // A cadence moves an edge by a sample or two, never by an edit unit.
  for (unsigned step = 0; step < 2 && eu > 0 && n < at.sample; ++step) at = unitAt(--eu);
  for (unsigned step = 0; step < 2 && at.count != 0 && n >= at.sample + at.count; ++step) at = unitAt(++eu);
  req.result.eu = eu;
  req.result.count = 1;
  return n >= at.sample ? at.sample : n;
}

}  // namespace mxfpcmlookup_detail

// ---- patterns ----

MxfPcmAudioLookup::Pattern const MxfPcmAudioLookup::m_auStdPat[5] = {
    {1, 1920, {1920, 0, 0, 0, 0}, 0},
    {1, 960, {960, 0, 0, 0, 0}, 0},
    {5, 8008, {1602, 1601, 1602, 1601, 1602}, 0},
    {5, 8008, {1600, 1602, 1602, 1602, 1602}, 0},
    {5, 4004, {800, 801, 801, 801, 801}, 0},
};

MxfAlawAudioLookup::Pattern const MxfAlawAudioLookup::m_auStdPat[7] = {
    {24000, 1001, 3, 1001, {333, 334, 334}, 0},
    {24, 1, 3, 1000, {333, 333, 334}, 0},
    {25, 1, 1, 320, {320}, 0},
    {30000, 1001, 15, 4004, {266, 267, 267, 267, 267, 267, 267, 267, 267, 267, 267, 267, 267, 267, 267}, 0},
    {30, 1, 3, 800, {266, 267, 267}, 0},
    {50, 1, 1, 160, {160}, 0},
    {60000, 1001, 15, 2002, {133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133, 134, 133}, 0},
};

SampleAndCount MxfPcmAudioLookup::Pattern::get(unsigned long long n) const {
  return mxfpcmlookup_detail::patternGet(*this, n);
}
SampleAndCount MxfAlawAudioLookup::Pattern::get(unsigned long long n) const {
  return mxfpcmlookup_detail::patternGet(*this, n);
}

// ---- construction ----

MxfPcmAudioLookup::MxfPcmAudioLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfPcmAudioLookup::MxfPcmAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::aesBwfMap);
}

MxfPcmAudioLookup::~MxfPcmAudioLookup() {}

MxfAlawAudioLookup::MxfAlawAudioLookup(MxfClipDesc& clip) : MxfMediaLookup(clip) {}

MxfAlawAudioLookup::MxfAlawAudioLookup(MxfClipDesc& clip, MxfFileDescNode& desc, MxfTypes::KnownLabel label)
    : MxfMediaLookup(clip, desc, label) {
  if (MxfPartPackNode* part = desc.getThisPartition()) containerEntry_ = part->getContainerMap(MxfTypes::alawMap);
}

MxfAlawAudioLookup::~MxfAlawAudioLookup() {}

bool MxfPcmAudioLookup::assemblyDone() {
  observed.zero();
  cadence.zero();
  return true;
}

bool MxfAlawAudioLookup::assemblyDone() {
  observed.zero();
  cadence.zero();
  return true;
}

OpResult MxfPcmAudioLookup::createComplete() { return OpResult(); }
OpResult MxfAlawAudioLookup::createComplete() { return OpResult(); }
void MxfPcmAudioLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
void MxfAlawAudioLookup::releaseKlv() { MxfMediaLookup::releaseKlv(); }
OpResult MxfPcmAudioLookup::updateParam() const { return updateKlv(*clip_); }

// ---- compressed audio carried in PCM ----

AudioParse::CompressedAudioType MxfPcmAudioLookup::getCompressedAudioType() const {
  MediaProperty const* p = clip_->getOwnerTrack().getProperty(MediaPropertyEnum::propCompressedAudioType);
  if (!p) return AudioParse::CompressedNone;
  return AudioParse::getCompressedAudioType(p->stringValue());
}

char const* MxfPcmAudioLookup::getCompressedAudioFormat() const {
  MediaProperty const* p = clip_->getOwnerTrack().getProperty(MediaPropertyEnum::propCompressedAudioFormat);
  return p ? p->stringValue() : nullptr;
}

unsigned MxfPcmAudioLookup::getCompressedAudioChannelCount() const {
  MediaProperty const* p = clip_->getOwnerTrack().getProperty(MediaPropertyEnum::propCompressedAudioChannelCount);
  return p ? p->uintValue() : 0;
}

// ---- binding ----

OpResult MxfPcmAudioLookup::init() {
  using namespace mxfpcmlookup_detail;
  if (!ok_) {
    ok_ = false;
    return pcmNote(OpResult::WarningType, 1, "init", __LINE__);
  }
  MxfIndexer* ix = getIndex();
  bool const evtr = hasMxfStyle(mxfStyleEvtr);
  if (!ix) {
    // A writer: the media object chooses clip or frame wrapping.
    // The D-10 AES3 element has no clip-wrapped form: a clip-wrap type of
    // 0 registers it frame wrapped.
    if (evtr) elemIdInfo_ = clip_->registerId(M::cpSoundItem, M::EssenceElemType(0), M::EssenceElemType(0x10));
    else if (hasMxfStyle(mxfStyleRdd9))
      elemIdInfo_ = clip_->registerId(M::gcSoundItem, M::EssenceElemType(0x04), M::EssenceElemType(0x03));
    else elemIdInfo_ = clip_->registerId(M::gcSoundItem, M::EssenceElemType(0x02), M::EssenceElemType(0x01));
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  MxfSoundDescNode const* desc = dynamic_cast<MxfSoundDescNode const*>(clip_->getMxfDesc());
  if (!desc) return pcmNote(OpResult::WarningType, 1, "init", __LINE__);

  Duration const d = durationOf(*ix, desc->getAudioRate(), clip_->getEditRate());
  if (!ix->setElemProperties(d.fractional ? M::cbeIfClipWrapped : M::alwaysCbe, elemId_,
                             evtr ? M::cpAudioEsElem : M::auEsElem, durationAnchor_)) {
    ok_ = false;
    return pcmNote(OpResult::WarningType, 2, "init", __LINE__);
  }

  unsigned bits = desc->getQuantBits(), channels = desc->getChannelCount();
  if (evtr) {
    bits = 32;
    channels = 8;
  } else {
    M::KnownLabel const coding = desc->getAudioCoding();
    if (coding == M::kl1169 || coding == M::DolbyE) {
      MxfAesDescNode const* aes = dynamic_cast<MxfAesDescNode const*>(desc);
      bits = aes ? aes->getQuantBits() : 0;
      if (bits == 0) bits = 16;
      unsigned const align = aes ? aes->getBlockAlign() : 0;
      channels = align != 0 ? align / ((bits + 7) / 8) : 2;
    }
  }
  AudioStreamDesc::Description beyond;
  if (!withinBound(bits, channels, beyond)) {
    ok_ = false;
    return pcmNote(OpResult::ErrorType, 1, "init", __LINE__, beyond.text);
  }
  MediaOffsetSummary::set(static_cast<unsigned>(unitBytes(bits, channels)), ix->getFileOffset(0, MediaAgent()),
                          d.samples, fileSizeOf(*clip_));
  return OpResult();
}

OpResult MxfAlawAudioLookup::init() {
  using namespace mxfpcmlookup_detail;
  if (!ok_) {
    ok_ = false;
    return alawNote(OpResult::WarningType, 1, "init", __LINE__);
  }
  MxfIndexer* ix = getIndex();
  if (!ix) {
    elemIdInfo_ = clip_->registerId(M::gcSoundItem, M::EssenceElemType(0x09), M::EssenceElemType(0x08));
    return OpResult();
  }
  elemId_ = clip_->getMxfElemId();
  MxfSoundDescNode const* desc = dynamic_cast<MxfSoundDescNode const*>(clip_->getMxfDesc());
  if (!desc) {
    ok_ = false;
    return alawNote(OpResult::WarningType, 1, "init", __LINE__);
  }
  Duration const d = durationOf(*ix, desc->getAudioRate(), ix->getEditRate());
  if (!ix->setElemProperties(d.fractional ? M::cbeIfClipWrapped : M::alwaysCbe, elemId_, M::auEsElem,
                             durationAnchor_)) {
    ok_ = false;
    return alawNote(OpResult::WarningType, 2, "init", __LINE__);
  }
  AudioStreamDesc::Description beyond;
  if (!withinBound(desc->getQuantBits(), desc->getChannelCount(), beyond)) {
    ok_ = false;
    return alawNote(OpResult::ErrorType, 1, "init", __LINE__);
  }
  MediaOffsetSummary::set(static_cast<unsigned>(unitBytes(desc->getQuantBits(), desc->getChannelCount())),
                          ix->getFileOffset(0, MediaAgent()), d.samples, fileSizeOf(*clip_));
  return OpResult();
}

// ---- cadence ----

SampleAndCount MxfPcmAudioLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long n) const {
  using namespace mxfpcmlookup_detail;
  MxfIndexer* ix = getIndex();
  if (!ix || getWrapType() != M::frameWrap) return MediaOffsetLookup::getSampleAndCount(clip, n);
  // What the pattern or the units observed tell of unit n, under the
  // indexer's lock; false when they tell nothing.
  auto known = [&](SampleAndCount& at) {
    if (cadence.empty() && observed.len != 0) detectAudioPattern();
    if (!cadence.empty()) {
      at = cadence.get(n);
      return true;
    }
    if (observed.len <= n) return false;
    unsigned long long first = 0;
    for (unsigned i = 0; i < n; ++i) first += observed.counts[i];
    at = SampleAndCount(first, observed.counts[n], 1);
    return true;
  };
  // The precharge is asked before the indexer's lock: finding it takes the
  // movie's lock, which others hold while they take the indexer's. With
  // nothing left to observe (every call once the first units are seen), one
  // hold of the lock answers.
  bool toObserve = false;
  SampleAndCount at;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    toObserve = cadence.empty() && observed.len < 5;
    if (!toObserve && known(at)) return at;
  }
  if (!toObserve) return MediaOffsetLookup::getSampleAndCount(clip, n);
  unsigned long long precharge = 0;
  toObserve = !clip_->getOwnerMovie().isNewClip();
  if (toObserve) precharge = clip_->getMxfPrecharge();
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    if (toObserve && cadence.empty() && observed.len < 5)
      observeUnits(*ix, elemId_, precharge, bytesPerSample(clip), 5, observed);
    if (known(at)) return at;
  }
  return MediaOffsetLookup::getSampleAndCount(clip, n);
}

SampleAndCount MxfAlawAudioLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long n) const {
  using namespace mxfpcmlookup_detail;
  MxfIndexer* ix = getIndex();
  if (!ix || getWrapType() != M::frameWrap) return MediaOffsetLookup::getSampleAndCount(clip, n);
  // The precharge is asked before the indexer's lock: finding it takes the
  // movie's lock, which others hold while they take the indexer's.
  bool toObserve = false;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    toObserve = cadence.empty() && observed.len < 15;
  }
  unsigned long long precharge = 0;
  if (toObserve) {
    toObserve = !clip_->getOwnerMovie().isNewClip();
    if (toObserve) precharge = clip_->getOwnerTrack().getPrecharge();
  }
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    if (toObserve && cadence.empty() && observed.len < 15)
      observeUnits(*ix, elemId_, precharge, bytesPerSample(clip), 15, observed);
    if (cadence.empty() && observed.len != 0) detectAudioPattern();
    if (!cadence.empty()) return cadence.get(n);
    if (observed.len > n) {
      unsigned long long first = 0;
      for (unsigned i = 0; i < n; ++i) first += observed.counts[i];
      return SampleAndCount(first, observed.counts[n], 1);
    }
  }
  return MediaOffsetLookup::getSampleAndCount(clip, n);
}

void MxfPcmAudioLookup::detectAudioPattern() const { mxfpcmlookup_detail::detectPattern(observed, cadence, m_auStdPat); }
void MxfAlawAudioLookup::detectAudioPattern() const {
  mxfpcmlookup_detail::detectPattern(observed, cadence, m_auStdPat);
}

// ---- read ----

namespace mxfpcmlookup_detail {

// External essence cut short by the end of the file: the whole samples
// present when at most two samples' bytes are missing, else nothing.
void cutToFile(MxfMediaLookup const& l, SizeAndOff& r, unsigned sampleBytes) {
  unsigned long long const end = r.offset + static_cast<unsigned long long>(r.size > 0 ? r.size : 0);
  if (!l.offsetOutOfBounds(end)) return;
  unsigned long long const fileSize = l.getMediaFileSize(false);
  unsigned long long const left = fileSize > r.offset ? fileSize - r.offset : 0;
  if (r.size > 0 && left + 2ull * sampleBytes >= static_cast<unsigned long long>(r.size)) {
    r.count = static_cast<unsigned>(left / sampleBytes);
    r.size = static_cast<int>(r.count * sampleBytes);
  } else {
    r.count = 0;
    r.size = 0;
  }
}

// A frame-wrapped edit unit that holds fewer samples than its cadence
// says: the sample asked for is not in the file.
OpResult beyondEditUnit(unsigned long long sample, unsigned count, unsigned long long eu, unsigned line) {
  FormatStr text("sample %llu lies beyond the %u samples of edit unit %llu", sample, count, eu);
  return pcmNote(OpResult::WarningType, 2, "getMediaOffset", line, text.get());
}

// The count a clip-wrapped request asks the indexer for: cut at the clip's
// end, so that a large request near the end gets the samples there (the
// answer's count says how many); other wrappings ask for the request's.
unsigned clipWrappedCount(MediaPlayReq const& request, MediaClipDesc const& clip, M::EsWrapType wrap) {
  if (wrap != M::clipWrap || request.sample < 0) return request.count;
  unsigned long long const first = static_cast<unsigned long long>(request.sample);
  unsigned long long const length = clip.getLength();
  if (first >= length || length - first >= request.count) return request.count;
  return static_cast<unsigned>(length - first);
}

// The file's last edit unit may hold a shorter element than its size
// (sound that ends inside the last picture, a filler behind it): the
// element's own length counts its samples.
void takeOwnLength(MxfIndexer& ix, SizeAndOffReq& req) {
  long long const own = ix.lastElementLengthLokd(req);
  if (own >= 0 && own < req.result.size) req.result.size = static_cast<int>(own);
}

bool embeddedWithoutElement(MxfClipDesc const& clip, M::ElemId const& id, char const* kind) {
  if (clip.getContainer() != containmentEmbedded || id.getItemType() != 0) return false;
  if (klvDebug.on(kKlvErrors)) {
    char const* path = clip.getOwnerMovie().getPath(nullptr);
    debugMsg("%s %s: unexpected embedded audio w/ invalid element id\n", path ? path : "", kind);
  }
  return true;
}

}  // namespace mxfpcmlookup_detail

bool MxfPcmAudioLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                       OpResult& result) const {
  using namespace mxfpcmlookup_detail;
  result = OpResult();
  MxfIndexer* ix = getIndex();
  if (!ix) {
    result = pcmNote(OpResult::ErrorType, 1, "getMediaOffset", __LINE__);
    return false;
  }
  if (embeddedWithoutElement(*clip_, elemId_, "pcm")) return false;
  M::EsWrapType const wrap = getWrapType();
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample),
                    clipWrappedCount(request, *clip_, wrap), 0, 0, 0, false);
  // Sound samples carry no timecode.
  req.timecodeUnused = true;
  // Once the cadence is known (every request after the first few), it
  // places the request under the same hold of the indexer's lock as the
  // find, as getSampleAndCount would answer from it; before, placing may
  // observe edit units, which takes the movie's lock first. The movie's
  // rate is asked outside the lock, as it was.
  bool const frameWrapped = wrap == M::frameWrap;
  FixedPoint<16u> const videoRate = frameWrapped ? clip_->getOwnerMovie().getRealVideoRate() : FixedPoint<16u>();
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(false, ix->getLok());
  bool byCadence = false;
  if (frameWrapped) {
    hold.lock();
    byCadence = !cadence.empty();
    if (!byCadence) hold.unlock();
  }
  unsigned long long const euFirst =
      byCadence ? placeRequest(req, request, *clip_, videoRate, true,
                               [&](unsigned long long eu) { return cadence.get(eu); })
                : placeRequest(req, request, *clip_, videoRate, frameWrapped,
                               [&](unsigned long long eu) { return getSampleAndCount(*clip_, eu); });
  if (!essenceAvailable(request)) return false;

  hold.lock();
  bool const found = ix->findLokd(req, readKl);
  if (found && frameWrapped) takeOwnLength(*ix, req);
  unloadPartitionTask();
  if (!found) return false;
  unsigned const s = bytesPerSample(*clip_);
  if (s == 0) {
    result = pcmNote(OpResult::ErrorType, 1, "getMediaOffset", __LINE__);
    return false;
  }
  SizeAndOff& r = req.result;
  unsigned long long const first = static_cast<unsigned long long>(request.sample);
  if (wrap == M::externalWrap) {
    cutToFile(*this, r, s);
    sample.set(r.count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
  } else if (wrap == M::frameWrap) {
    // An unknown (negative) size says nothing of the count: the request's.
    unsigned count = r.size >= 0 ? static_cast<unsigned>(r.size) / s : request.count;
    // A recording's short last edit unit, read before its file is reread:
    // the samples recorded into it, not its planned size.
    if (r.size >= 0 && recordedEnd_ > euFirst && euFirst + count > recordedEnd_)
      count = static_cast<unsigned>(recordedEnd_ - euFirst);
    if (observed.len == 0 && r.eu == 0) observe(observed, count);
    if (r.size < 0) {
      sample.set(count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
    } else {
      // The samples from the one asked for to the end of its edit unit.
      unsigned long long const skip = first - euFirst;
      if (skip >= count) {
        result = beyondEditUnit(first, count, r.eu, __LINE__);
        return false;
      }
      unsigned const left = count - static_cast<unsigned>(skip);
      sample.set(left, first, r.offset + skip * s, left * s, 0, false);
    }
  } else {
    sample.set(r.count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
  }
  sample.dataSample = sample.sample;
  return r.size != 0;
}

bool MxfAlawAudioLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample, bool readKl,
                                        OpResult& result) const {
  using namespace mxfpcmlookup_detail;
  result = OpResult();
  MxfIndexer* ix = getIndex();
  if (!ix) return false;
  if (embeddedWithoutElement(*clip_, elemId_, "alaw")) return false;
  M::EsWrapType const wrap = getWrapType();
  SizeAndOffReq req(request.agent, elemId_, static_cast<unsigned long long>(request.sample),
                    clipWrappedCount(request, *clip_, wrap), 0, 0, 0, false);
  // Sound samples carry no timecode.
  req.timecodeUnused = true;
  unsigned long long const euFirst =
      placeRequest(req, request, *clip_,
                   wrap == M::frameWrap ? clip_->getOwnerMovie().getRealVideoRate() : FixedPoint<16u>(),
                   wrap == M::frameWrap, [&](unsigned long long eu) { return getSampleAndCount(*clip_, eu); });
  if (!essenceAvailable(request)) return false;

  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
  if (!ix->findLokd(req, readKl)) return false;
  unsigned const s = bytesPerSample(*clip_);
  if (s == 0) return false;
  SizeAndOff& r = req.result;
  unsigned long long const first = static_cast<unsigned long long>(request.sample);
  if (wrap == M::externalWrap) {
    cutToFile(*this, r, s);
    sample.set(r.count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
  } else if (wrap == M::frameWrap) {
    if (r.size <= 0 && !notAvailableWarned_) {
      notAvailableWarned_ = true;
      char const* path = clip_->getOwnerMovie().getPath(nullptr);
      warningMsg("%s: s%lld:%d not available\n", path ? path : "", static_cast<long long>(request.sample),
                 static_cast<int>(request.count));
    }
    // An unknown (negative) size says nothing of the count: the request's,
    // as the PCM lookup answers.
    unsigned const count = r.size >= 0 ? static_cast<unsigned>(r.size) / s : request.count;
    if (observed.len == 0 && r.eu == 0) observe(observed, count);
    unsigned long long const skip = first - euFirst;
    if (r.size < 0 || skip == 0) {
      sample.set(count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
    } else {
      // The samples from the one asked for to the end of its edit unit.
      if (skip >= count) {
        result = beyondEditUnit(first, count, r.eu, __LINE__);
        return false;
      }
      unsigned const left = count - static_cast<unsigned>(skip);
      sample.set(left, first, r.offset + skip * s, left * s, 0, false);
    }
  } else {
    sample.set(r.count, first, r.offset, static_cast<unsigned>(r.size), 0, false);
  }
  sample.dataSample = sample.sample;
  return r.size != 0;
}

// A frame-wrapped file's last element may hold fewer samples than the
// cadence gives its edit unit; its own length tells how many it holds.
unsigned long long MxfPcmAudioLookup::unitShortfall(unsigned long long eu) const {
  using namespace mxfpcmlookup_detail;
  MxfIndexer* ix = getIndex();
  if (!ix || getWrapType() != M::frameWrap || clip_->getOwnerMovie().isNewClip()) return 0;
  unsigned const s = bytesPerSample(*clip_);
  if (s == 0) return 0;
  unsigned long long const planned = getSampleAndCount(*clip_, eu).count;
  SizeAndOffReq req(MediaAgent(), elemId_, eu, 1, 0, 0, 0, false);
  req.timecodeUnused = true;
  {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    bool const found = ix->findLokd(req, true);
    if (found) takeOwnLength(*ix, req);
    unloadPartitionTask();
    if (!found || req.result.size < 0) return 0;
  }
  unsigned long long const held = static_cast<unsigned long long>(req.result.size) / s;
  return planned > held ? planned - held : 0;
}

// ---- durations ----

bool MxfPcmAudioLookup::durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) {
  using namespace mxfpcmlookup_detail;
  if (!getIndex()) return false;
  unsigned long long d = event.getDuration();
  if (getWrapType() == M::frameWrap) {
    d = euToSamples(d, *clip_, clip_->getOwnerMovie().getRealVideoRate());
    setNumSamples(d);
  }
  return clip_->updateDecodedLength(d);
}

bool MxfAlawAudioLookup::durationUpdateCb(MxfTypes::DurationUpdateEvent const& event) {
  using namespace mxfpcmlookup_detail;
  if (!getIndex()) return false;
  unsigned long long d = event.getDuration();
  if (getWrapType() == M::frameWrap) d = euToSamples(d, *clip_, clip_->getOwnerMovie().getRealVideoRate());
  return clip_->updateDecodedLength(d);
}

// ---- record ----

namespace mxfpcmlookup_detail {

// The reservation of a recorded run of samples, and the description of
// what was reserved.
SizeAndOffReq recordRequest(M::ElemId const& id, MediaRecordReq const& rec) {
  return SizeAndOffReq(MediaAgent(), id, rec.sample, rec.count, static_cast<int>(rec.info.getSize()), rec.byteOffset,
                       0, rec.hasByteOffset);
}

void describeRecorded(MediaSampleDesc& sample, MediaRecordReq const& rec, SizeAndOff const& r) {
  SampleInfo info = rec.info;
  info.setSize(static_cast<unsigned>(r.size));
  sample.set(rec.count, rec.sample, r.offset, info, 0, false);
  sample.dataSample = rec.sample;
}

// A frame-wrapped record is one element: the edit unit the lookup has
// counted so far, not the first sample's number (which would leave a gap
// of a frame's samples in edit units after the first frame).
void reserveFrame(SizeAndOffReq& req, unsigned long long eu) {
  req.result.eu = eu;
  req.result.count = 1;
}

bool withinTolerance(unsigned count, unsigned expected) {
  return count + kSampleTolerance >= expected && count <= expected + kSampleTolerance;
}

// Why a recorded run of sound samples is refused: a code and a text that
// names the file, the track and the samples, and what they should have
// been; code 0 when the run is taken as far as these checks go.
struct Refusal {
  int code = 0;
  std::string text;
};

Refusal refusal(MxfClipDesc const& clip, MxfIndexer const* ix, MediaRecordReq const& rec, unsigned long long rollout,
                bool frameWrapped, unsigned expected, bool shortLastAllowed, bool endedShort) {
  char const* path = clip.getOwnerMovie().getPath(nullptr);
  FormatStr const where("%s track %d: sound samples %llu to %llu are refused: ", path ? path : "the MXF file",
                        static_cast<int>(clip.getOwnerTrack().indexOf()), static_cast<unsigned long long>(rec.sample),
                        static_cast<unsigned long long>(rec.sample) + rec.count);
  auto refuse = [&](int code, std::string const& why) { return Refusal{code, where.get() + why}; };
  unsigned const edits = clip.getNumEdits();
  MediaEditDesc const* last = edits != 0 ? clip.getEdit(edits - 1) : nullptr;
  if (!ix || !last)
    return refuse(MediaCoreOpSubsystem::internalError,
                  ix ? "the track has no edit to record into" : "the track has no index to record into");
  unsigned long long const next = last->getOut() + rollout;
  if (rec.sample != next)
    return refuse(MediaCoreOpSubsystem::outOfRange,
                  FormatStr("they do not follow on from the track's samples, which end at %llu", next).get());
  if (!frameWrapped) return Refusal();
  if (endedShort)
    return refuse(MediaCoreOpSubsystem::operationUnsupported, "the sound already ended with a short edit unit");
  bool const endsShort = shortLastAllowed && rec.count != 0 && rec.count < expected;
  if (!withinTolerance(rec.count, expected) && !endsShort)
    return refuse(MediaCoreOpSubsystem::operationUnsupported,
                  FormatStr("a frame-wrapped edit unit holds %u samples here (within %u), not %u", expected,
                            kSampleTolerance, rec.count)
                      .get());
  return Refusal();
}

}  // namespace mxfpcmlookup_detail

bool MxfPcmAudioLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  using namespace mxfpcmlookup_detail;
  chainedAddSamples(request, sample, result);
  SizeAndOffReq req = recordRequest(elemId_, request);
  result = OpResult();
  MxfIndexer* ix = getIndex();
  bool const frameWrapped = getWrapType() == M::frameWrap;
  unsigned const expected = frameWrapped && ix ? MediaOffsetLookup::getSampleAndCount(*clip_, nextEu).count : 0;
  // Sound that ends inside a frame has a last edit unit of fewer samples
  // (its element says how many); nothing follows it.
  Refusal const why = refusal(*clip_, ix, request, clip_->getRollout(), frameWrapped, expected, true, endedShort_);
  if (why.code != 0) {
    result = pcmNote(OpResult::ErrorType, why.code, "addSamples", __LINE__, why.text.c_str());
    return false;
  }
  if (frameWrapped) {
    if (!withinTolerance(request.count, expected)) endedShort_ = true;
    // Readers of a recording clip learn the cadence from observed under
    // the indexer's lock: it is written under it too.
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    reserveFrame(req, nextEu);
    ++nextEu;
    if (observed.len == 0 && nextEu == 1) observe(observed, request.count);
    recordedEnd_ = request.sample + request.count;
  }
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  essenceTracker_.notifyAdd(request);
  setNumSamples(request.sample + request.count);
  describeRecorded(sample, request, req.result);
  return true;
}

bool MxfAlawAudioLookup::addSamples(MediaRecordReq const& request, MediaSampleDesc& sample, OpResult& result) {
  using namespace mxfpcmlookup_detail;
  SizeAndOffReq req = recordRequest(elemId_, request);
  result = OpResult();
  MxfIndexer* ix = getIndex();
  bool const frameWrapped = getWrapType() == M::frameWrap;
  unsigned const expected = frameWrapped && ix ? MediaOffsetLookup::getSampleAndCount(*clip_, nextEu).count : 0;
  // A-law has no short last edit unit: every frame holds its cadence's count.
  Refusal const why = refusal(*clip_, ix, request, 0, frameWrapped, expected, false, false);
  if (why.code != 0) {
    result = alawNote(OpResult::ErrorType, why.code, "addSamples", __LINE__, why.text.c_str());
    return false;
  }
  if (frameWrapped) {
    VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix->getLok());
    reserveFrame(req, nextEu);
    ++nextEu;
    if (observed.len == 0 && nextEu == 1) observe(observed, request.count);
  }
  if (!MxfMediaLookup::addSamples(req, result)) return false;
  essenceTracker_.notifyAdd(request);
  setNumSamples(request.sample + request.count);
  describeRecorded(sample, request, req.result);
  return true;
}
