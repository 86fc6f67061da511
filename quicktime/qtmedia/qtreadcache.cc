// The read cache of a clip's lookup and its lookup history.
//
// A lookup turns a play request into byte ranges: the edit list maps the
// clip's samples onto media samples, the sample-to-chunk table finds their
// chunk, the chunk offsets and sample sizes their bytes. The cursor (the
// media sample whose offset is known) is carried between lookups, so that
// sequential reads touch the tables only at chunk boundaries.
#include "quicktime/qtmedia/qtreadcache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "audio/adtsheader.h"
#include "bufferio/fsfileio.h"
#include "fileio/basicfileio.h"
#include "foundation/clock.h"
#include "foundation/formatstr.h"
#include "foundation/locks.h"
#include "foundation/messages.h"
#include "mediaagent.h"
#include "mediaproperty.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qtsamplesize.h"

namespace qtreadcache_detail {

// The key of a KLV-wrapped IMX frame and the bytes ahead of its value: the
// key, 0x83 and a 24-bit length.
constexpr unsigned char kImxKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                       0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
constexpr unsigned kKlvHead = 20;
// Each AAC sample gets an ADTS header on read.
constexpr unsigned kAdtsHeader = AdtsHeader::kSize;
// Chunk offsets shown around a chunk whose offset is 0.
constexpr int kStcoAround = 8;
// The farthest back a sample shown later is looked for: far beyond the
// reordering any coding allows (AVC's is 16 frames), and a bound on the
// work a damaged table can ask for.
constexpr unsigned kMaxReorderReach = 64;

// What the lookup treats differently about a clip.
struct Kind {
  bool dvAudio = false;
  bool avcWithSets = false;   // AVC whose description may hold its SPS/PPS
  bool aac = false;
  bool klv = false;
};

Kind classify(QtMediaClipDesc const& clip) {
  Kind k;
  MediaDataType const type = clip.getType();
  MediaEncodingType const enc = clip.getEncoding();
  k.dvAudio = type == dataTypeAudio && enc == encodingDv;
  k.avcWithSets = type == dataTypeVideo && enc == encodingAvc && !clip.isAvcIntraEssence();
  k.aac = type == dataTypeAudio && enc == encodingAac;
  k.klv = clip.getKlvPacked();
  return k;
}

char const* orEmpty(char const* s) { return s ? s : ""; }

// The movie's file, for messages.
char const* moviePath(QtMediaClipDesc const& clip) { return orEmpty(clip.getNativeObj().getPath(nullptr)); }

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

// Changes of the lookup debug variable: when it asks for histories or
// status, every live history reports once at its next lookup. Installed
// with the first history.
class LookupDbgWatcher {
public:
  LookupDbgWatcher() : m_anchor(*this, &LookupDbgWatcher::debugCb) {
    qtLookupDbg.set(static_cast<DebugHook const*>(m_anchor));
  }
  bool debugCb(DebugRecord const& record) {
    if (&record.debugger() == &qtLookupDbg &&
        (qtLookupDbg.on(QtLookupDbg::history) || qtLookupDbg.on(QtLookupDbg::status)))
      ++LookupHistory::s_statSerial;
    return true;
  }

private:
  BridgeAnchor<LookupDbgWatcher, DebugRecord const&, bool> m_anchor;
};

void watchLookupDbg() {
  static std::once_flag once;
  std::call_once(once, [] { static LookupDbgWatcher watcher; });
}

}  // namespace qtreadcache_detail

using namespace qtreadcache_detail;

// ---- Cursor ------------------------------------------------------------------

void LookupState::invalidate(bool alsoChunkSet) {
  m_chunk = -1;
  m_chunkFirstSample = 0;
  m_chunkOffset = 0;
  m_cursorSample = ~0ull;
  m_cursorOffset = 0;
  if (alsoChunkSet) m_chunkSet.invalidate();
}

AutoPtr<char> LookupState::toString() const {
  FormatStr text("%d,%lld,%lld,%lld,%lld,", m_chunk, static_cast<long long>(m_chunkFirstSample),
                 static_cast<long long>(m_chunkOffset), static_cast<long long>(m_cursorSample),
                 static_cast<long long>(m_cursorOffset));
  text += m_chunkSet.toString();
  return text.releaseString();
}

// ---- History -----------------------------------------------------------------

void LookupHistory::Entry::set(MediaPlayReq const& request, QtSampleOffset const& offset, LookupState const& state,
                               bool reloaded) {
  m_time = static_cast<uint32_t>(Clock::nowRelative());
  m_request = request;
  m_offset = offset;
  m_state = state;
  m_reloaded = reloaded;
}

AutoPtr<char> LookupHistory::Entry::toString() const {
  FormatStr text("%sreq={%us@%lld,%p},off={%ub@%llu},state={", m_reloaded ? "reload," : "", m_request.count,
                 static_cast<long long>(m_request.sample), m_request.agent.getToken(), m_offset.size,
                 static_cast<unsigned long long>(m_offset.offset));
  text += m_state.toString();
  text += "}";
  return text.releaseString();
}

LookupHistory::LookupHistory() : m_serial(static_cast<unsigned>(s_statSerial.getCount())) { watchLookupDbg(); }

LookupHistory::~LookupHistory() {
  if (m_name.get() && qtLookupDbg.on(QtLookupDbg::dtor)) status();
}

bool LookupHistory::enabled() { return qtLookupDbg.on(QtLookupDbg::enabled); }

void LookupHistory::init(QtSampleTable const& table) {
  QtAtomSampleSize const* stsz = table.getStsz();
  QtAtomSampleChunkOff const* stco = table.getStco();
  FormatStr name;
  char const* movie = stsz ? stsz->getMoviePath() : nullptr;
  name += orEmpty(movie ? FsFileIO::filePart(movie) : nullptr);
  name += "(";
  if (stsz && stsz->getParent()) name += stsz->getParent()->getAtomPath().get();
  name += ")";
  m_name = name.releaseString();
  m_samples.m_count = stsz ? stsz->getNumEntries() : 0;
  m_chunks.m_count = stco ? stco->getNumEntries() : 0;
}

void LookupHistory::add(QtSampleTable const& table, MediaPlayReq const& request, QtSampleOffset const& offset,
                        QtAtomEditList::Phys const& span, LookupState const& state, bool reloaded) {
  if (!m_name.get()) init(table);
  unsigned const index = m_count;
  Entry& e = m_entries[index % ringSize];
  e.set(request, offset, state, reloaded);
  ++m_count;
  if (index > 0) {
    Entry const& prev = m_entries[(index - 1) % ringSize];
    if (prev.m_request.endSample() == request.sample && prev.m_offset.offset + prev.m_offset.size != offset.offset) {
      debugMsg("dis: [%d]=%s\n", static_cast<int>(index - 1), prev.toString().get());
      debugMsg("dis: [%d]=%s\n", static_cast<int>(index), e.toString().get());
    }
  }
  QtAtomSampleChunkOff const* stco = table.getStco();
  if (state.m_chunkOffset == 0 && stco) {
    int const n = static_cast<int>(stco->getNumEntries());
    int const from = state.m_chunk - kStcoAround < 0 ? 0 : state.m_chunk - kStcoAround;
    int const to = state.m_chunk + kStcoAround >= n ? n - 1 : state.m_chunk + kStcoAround;
    if (from > to) {
      debugMsg("dis: stco[%d] %lldb@%lld: index %d out of range\n", state.m_chunk,
               static_cast<long long>(offset.size), static_cast<long long>(offset.offset), state.m_chunk);
    } else {
      FormatStr text("dis: stco[%d..%d] %lldb@%lld ={", from, to, static_cast<long long>(offset.size),
                     static_cast<long long>(offset.offset));
      for (int c = from; c <= to; ++c)
        text.format("%s%lld", c == from ? "" : ",",
                     static_cast<long long>(stco->getChunkOffset(static_cast<unsigned>(c), request.agent)));
      text += "}\n";
      debugMsg("%s", text.get());
    }
  }
  QtAtomSampleSize const* stsz = table.getStsz();
  if (stsz && !stsz->isFixed()) m_samples.set(static_cast<uint32_t>(span.start));
  if (state.m_chunk >= 0) m_chunks.set(static_cast<uint32_t>(state.m_chunk));
  unsigned const serial = static_cast<unsigned>(s_statSerial.getCount());
  if (serial != m_serial) {
    if (qtLookupDbg.on(QtLookupDbg::status)) status();
    if (qtLookupDbg.on(QtLookupDbg::history)) dump();
    m_serial = serial;
  }
}

void LookupHistory::dump() const {
  status();
  unsigned const shown = m_count < ringSize ? m_count : ringSize;
  for (unsigned k = 0; k < shown; ++k) {
    unsigned const index = m_count - 1 - k;
    debugMsg("  %d: %s\n", static_cast<int>(index), m_entries[index % ringSize].toString().get());
  }
}

void LookupHistory::status() const {
  debugMsg("%s: %d lookups,stsz[%d..%d..%d],stco[%d..%d..%d]\n", orEmpty(m_name.get()), static_cast<int>(m_count),
           static_cast<int>(m_samples.m_min), static_cast<int>(m_samples.m_max), static_cast<int>(m_samples.m_count),
           static_cast<int>(m_chunks.m_min), static_cast<int>(m_chunks.m_max), static_cast<int>(m_chunks.m_count));
}

// ---- Read cache --------------------------------------------------------------

void QtReadCache::init(QtMediaClipDesc const& clip) {
  m_clip = &clip;
  m_fileSize = getClipFileSize();
}

unsigned long long QtReadCache::getClipFileSize() const {
  if (!m_clip) return 0;
  MediaIdRec* id = m_clip->getMediaId();
  if (!id) return 0;
  // The path the movie resolved for this media file when it was assembled;
  // never resolved again here.
  char const* path = m_clip->getNativeObj().getPath(id);
  if (!path || !*path) return 0;
  long long const size = FsFileIO::size(path);
  return size > 0 ? static_cast<unsigned long long>(size) : 0;
}

namespace {
// The reason of the last failed lookup of this thread: the lookup runs
// under the track's lock, the caller builds its result after it.
thread_local char const* tRefusal = nullptr;
// The text of a refusal that names a sample.
thread_local std::string tRefusalText;
}  // namespace

bool QtReadCache::invalidate() {
  m_state.invalidate(true);
  return false;
}

bool QtReadCache::refuse(char const* why) {
  tRefusal = why;
  return invalidate();
}

char const* QtReadCache::refusal() { return tRefusal; }

bool QtReadCache::lookup(QtSampleTable const& table, MediaPlayReq const& request, MediaSampleDesc& desc,
                         bool read) const {
  return write().lookup(table, request, desc, read);
}

bool QtReadCache::reload(QtSampleTable const& table, QtAtomEditList::Phys& span, FileIoClientRec* agent) {
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomSampleSize const* stsz = table.getStsz();
  if (!stsc || !stco || !stsz) return refuse("the sample tables are incomplete");
  QtChunkSet& set = m_state.m_chunkSet;
  unsigned long long const start = span.start;
  bool const outside = start < set.firstSample || start - set.firstSample >= set.samples;
  if (outside || !m_state.hasCursor()) {
    m_state.invalidate(false);
    if (!stsc->getChunkSet(start, set)) {
      if (quicktimeDbg.on(qtDbgMissingSamples))
        qtReadCacheClamp.debug("can't get chunk set for %lld from %s\n", static_cast<long long>(start),
                               set.toString().get());
      return refuse("no sample-to-chunk run holds the sample");
    }
  }
  // A damaged table may say a run has no samples per chunk.
  if (set.samplesPerChunk == 0 || set.samplesPerChunk == ~0u)
    return refuse("the sample-to-chunk run holding the sample has no samples per chunk");
  unsigned long long const k = (start - set.firstSample) / set.samplesPerChunk;
  unsigned long long const chunk = set.firstChunk + k;
  // A chunk the offset table does not list has no place in the file: it is
  // never read from offset 0.
  if (chunk > 0x7FFFFFFFull || chunk >= stco->getNumEntries())
    return refuse("the sample's chunk has no entry in the chunk-offset table");
  if (static_cast<int32_t>(chunk) != m_state.m_chunk) {
    m_state.m_chunk = static_cast<int32_t>(chunk);
    m_state.m_chunkOffset = chunkOffset(*stco, static_cast<unsigned>(chunk), agent);
    m_state.m_chunkFirstSample = set.firstSample + static_cast<unsigned long long>(set.samplesPerChunk) * k;
  }
  m_state.m_cursorSample = start;
  m_state.m_cursorOffset = m_state.m_chunkOffset;
  unsigned long long const d = start - m_state.m_chunkFirstSample;
  if (d == 0) return true;
  if (stsz->isFixed()) {
    QtAtomSampleDesc const* stsd = table.getStsd();
    QtAudioSampleDesc const* audio = stsd ? stsd->getAudioDesc(1) : nullptr;
    if (classify(*m_clip).dvAudio && audio && audio->getSamplesPerPacket() != 0) {
      FixedPoint<16u> const packets = FixedPoint<16u>(d) / FixedPoint<16u>(audio->getSamplesPerPacket());
      m_state.m_cursorOffset += static_cast<unsigned long long>(audio->getBytesPerFrame()) * packets.round().uint64Value();
    } else {
      m_state.m_cursorOffset += d * stsz->getFixedSampleSize();
    }
    return true;
  }
  // Sizes past the table do not exist: the lookup finds no bytes there.
  unsigned long long const first = m_state.m_chunkFirstSample;
  unsigned long long const entries = stsz->getNumEntries();
  unsigned long long const last = start < entries ? start : entries;
  for (unsigned long long i = first; i < last; ++i) {
    unsigned const size = sampleSize(*stsz, i, agent);
    if (size == 0) qtReadCacheClamp.error("QtRdCache::reload: %s: stsz[%d]=0\n", moviePath(*m_clip), static_cast<int>(i));
    m_state.m_cursorOffset += size;
  }
  return true;
}

bool QtReadCache::overAtomHeader(QtSampleTable const& table, unsigned long long offset, unsigned long long size) {
  if (!m_clip || m_clip->getContainer() != containmentEmbedded || m_clip->getNativeObj().isWriter() ||
      m_clip->getNativeObj().getDesc().writable)
    return false;
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomRoot const* root = stco ? stco->findRoot() : nullptr;
  if (!root) return false;
  if (root != m_atomHeadsRoot) {
    m_atomHeads.clear();
    for (BaseQtAtom const* a = root->getChild(); a; a = a->getSibling())
      m_atomHeads.emplace_back(a->getFileOffset(), a->getFileOffset() + a->getHeaderSize());
    std::sort(m_atomHeads.begin(), m_atomHeads.end());
    m_atomHeadsRoot = root;
  }
  unsigned long long const end = offset + size < offset ? ~0ull : offset + size;
  // A header that starts before the sample's end meets it when it ends
  // after the sample's start.
  auto after = std::lower_bound(m_atomHeads.begin(), m_atomHeads.end(), std::make_pair(end, 0ull));
  for (auto it = m_atomHeads.begin(); it != after; ++it)
    if (it->second > offset) return true;
  return false;
}

unsigned QtReadCache::sampleSize(QtAtomSampleSize const& stsz, unsigned long long i, FileIoClientRec* agent) {
  if (&stsz != m_sizesTable || stsz.getWrites() != m_sizesWrites || i < m_sizesFirst ||
      i - m_sizesFirst >= m_sizesCount) {
    m_sizesTable = &stsz;
    m_sizesWrites = stsz.getWrites();
    m_sizesFirst = i;
    m_sizesCount = i < 0xFFFFFFFFull ? stsz.getSampleSizes(static_cast<unsigned>(i), kSizeWindow, m_sizes, agent) : 0;
  }
  unsigned const size = i - m_sizesFirst < m_sizesCount ? m_sizes[i - m_sizesFirst] : 0;
  // A size the copy lacks, or a size of 0, is asked of the table itself,
  // which reports what it finds.
  return size ? size : stsz.getSampleSize(static_cast<unsigned>(i), 1, agent);
}

unsigned long long QtReadCache::chunkOffset(QtAtomSampleChunkOff const& stco, unsigned c, FileIoClientRec* agent) {
  if (&stco != m_offsetsTable || stco.getWrites() != m_offsetsWrites || c < m_offsetsFirst ||
      c - m_offsetsFirst >= m_offsetsCount) {
    m_offsetsTable = &stco;
    m_offsetsWrites = stco.getWrites();
    m_offsetsFirst = c;
    m_offsetsCount = stco.getChunkOffsets(c, kOffsetWindow, m_offsets, agent);
  }
  // An offset the copy lacks is asked of the table itself.
  return c - m_offsetsFirst < m_offsetsCount ? m_offsets[c - m_offsetsFirst] : stco.getChunkOffset(c, agent);
}

QtSampleLocation QtReadCache::getInfo(QtSampleTable const& table, QtAtomEditList::Phys& span, FileIoClientRec* agent) {
  QtAtomSampleSize const* stsz = table.getStsz();
  unsigned long long const count = span.end > span.start ? span.end - span.start : 0;
  QtSampleLocation location(m_state.m_cursorOffset, 0, span.start, static_cast<unsigned>(count));
  if (!stsz || !m_clip) return location;
  unsigned long long size = 0;
  if (stsz->isFixed()) {
    QtAtomSampleDesc const* stsd = table.getStsd();
    QtAudioSampleDesc const* audio = stsd ? stsd->getAudioDesc(1) : nullptr;
    if (classify(*m_clip).dvAudio && audio) size = audio->getBytesPerFrame();
    else size = count * stsz->getFixedSampleSize();
  } else {
    unsigned long long const entries = stsz->getNumEntries();
    for (unsigned long long i = span.start; i < span.start + count; ++i) {
      if (i >= entries) {
        // No size at all for this sample: the location is not there.
        size = 0;
        tRefusal = "the sample has no entry in the sample-size table";
        break;
      }
      unsigned const one = sampleSize(*stsz, i, agent);
      if (one == 0) {
        qtReadCacheClamp.error("QtReadCache::getInfo: %s: stsz[%d]=0\n", moviePath(*m_clip), static_cast<int>(i));
        tRefusal = "the sample's size is 0 in the sample-size table";
      }
      size += one;
    }
  }
  // A descriptor holds 32-bit sizes.
  if (size > 0xFFFFFFFEull) tRefusal = "the samples are too large to place at once";
  location.size = size > 0xFFFFFFFEull ? 0 : static_cast<uint32_t>(size);
  unsigned long long const end = location.offset + location.size;
  if (end > m_fileSize) m_fileSize = getClipFileSize();
  if (!quicktimeDbg.on(qtDbgAllowMissingSamples) && end > m_fileSize) {
    if (quicktimeDbg.on(qtDbgMissingSamples) || (!m_warned && location.offset >= m_fileSize)) {
      warningMsg("%s: %d byte sample %lld @offset %lld not available; filesz=%lld\n", moviePath(*m_clip),
                 static_cast<int>(location.size), static_cast<long long>(location.firstSample),
                 static_cast<long long>(location.offset), static_cast<long long>(m_fileSize));
      m_warned = true;
    }
    location.size = 0;
    tRefusal = "the sample lies past the end of the media file";
  }
  return location;
}

unsigned QtReadCache::cttsSamples(QtSampleTable const& table, FileIoClientRec* agent) {
  QtAtomCompTime const* ctts = table.getCtts();
  if (!ctts) return 0;
  if (ctts != m_cttsTable || ctts->getNumEntries() != m_cttsEntries || ctts->runWrites() != m_cttsWrites) {
    unsigned long long total = 0;
    long long low = 0, high = 0;
    for (unsigned i = 0; i < ctts->getNumEntries(); ++i) {
      QtAtomCompTime::DiskEntry const run = ctts->getRun(i, agent);
      total += run.count;
      long long const offset = static_cast<int32_t>(run.offset);
      if (i == 0 || offset < low) low = offset;
      if (i == 0 || offset > high) high = offset;
    }
    m_cttsTable = ctts;
    m_cttsEntries = ctts->getNumEntries();
    m_cttsWrites = ctts->runWrites();
    m_cttsSamples = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(total);
    unsigned const ticks = ctts->getTicksPerSample();
    unsigned long long const reach = ticks ? static_cast<unsigned long long>(high - low + ticks - 1) / ticks : 0;
    m_cttsReach = reach < kMaxReorderReach ? static_cast<unsigned>(reach) : kMaxReorderReach;
  }
  return m_cttsSamples;
}

bool QtReadCache::shownBeforeEarlier(QtSampleTable const& table, unsigned at, int displayOffset,
                                     FileIoClientRec* agent) {
  QtAtomCompTime const* ctts = table.getCtts();
  if (!ctts) return false;
  cttsSamples(table, agent);
  long long const shown = static_cast<long long>(at) + displayOffset;
  for (unsigned k = 1; k <= m_cttsReach && k <= at; ++k) {
    QtAtomCompTime::Sample const earlier = ctts->getSample(at - k, agent);
    if (static_cast<long long>(at - k) + earlier.displayOffset > shown) return true;
  }
  return false;
}

bool QtReadCache::getTemporalOffset(uint32_t sample, QtSampleTable const& table, FileIoClientRec* agent, int& out) {
  QtAtomCompTime const* ctts = table.getCtts();
  if (!ctts) return false;
  QtAtomCompTime::Sample const at = ctts->getSample(sample, agent);
  if (at.displayOffset == 0) {
    out = 0;
    return true;
  }
  // Forwards only as far as the table's samples go, and either way no
  // farther than any reordering reaches: a table without I pictures would
  // otherwise be walked whole, sample by sample.
  unsigned long long const bound = cttsSamples(table, agent);
  unsigned passedBack = 0, passedFwd = 0;
  for (unsigned long long k = 1; k <= kMaxReorderReach; ++k) {
    bool const back = k <= sample && passedBack < 2;
    bool const fwd = sample + k < bound && passedFwd < 2;
    if (!back && !fwd) return false;
    if (back) {
      unsigned const j = static_cast<unsigned>(sample - k);
      QtAtomCompTime::Sample const s = ctts->getSample(j, agent);
      if (static_cast<long long>(j) + s.displayOffset == sample) {
        out = -static_cast<int>(k);
        return true;
      }
      if (s.type == codingI) ++passedBack;
    }
    if (fwd) {
      unsigned const j = static_cast<unsigned>(sample + k);
      QtAtomCompTime::Sample const s = ctts->getSample(j, agent);
      if (static_cast<long long>(j) + s.displayOffset == sample) {
        out = static_cast<int>(k);
        return true;
      }
      if (s.type == codingI) ++passedFwd;
    }
  }
  return false;
}

// ---- Lookup ------------------------------------------------------------------

unsigned char const* QtReadCache::adtsHeader(unsigned frameLength) {
  if (!m_clip || frameLength < kAdtsHeader || frameLength >= kAdtsLengths) return nullptr;
  std::unique_ptr<unsigned char[]>& block = m_adts[frameLength / kAdtsBlock];
  if (!block) {
    block.reset(new unsigned char[kAdtsBlock * kAdtsHeader]);
    AdtsHeader header = adtsFor(*m_clip);
    unsigned const first = frameLength / kAdtsBlock * kAdtsBlock;
    for (unsigned i = 0; i < kAdtsBlock; ++i) {
      // Lengths below a header's own size are never asked for.
      header.setDataSize(first + i >= kAdtsHeader ? first + i - kAdtsHeader : 0);
      header.encode(block.get() + i * kAdtsHeader);
    }
  }
  return block.get() + frameLength % kAdtsBlock * kAdtsHeader;
}

bool QtReadCache::finish(MediaSampleDesc& desc, bool aac) {
  if (!aac || desc.numChunks == 0 || desc.sampleCount == 0) return true;
  // One frame a placement: its header goes ahead of the frame's bytes,
  // which stay where the file holds them.
  unsigned long long const frame = 0ull + desc.info.getSize() + kAdtsHeader;
  unsigned char const* header = frame < kAdtsLengths ? adtsHeader(static_cast<unsigned>(frame)) : nullptr;
  if (!header) {
    desc.numChunks = 0;
    desc.sampleCount = 0;
    return refuse("the AAC frame is longer than an ADTS header can say");
  }
  desc.prefix = header;
  desc.prefixSize = kAdtsHeader;
  desc.info.appendSize(kAdtsHeader);
  desc.sampleSizes[0] = static_cast<unsigned>(frame);
  return true;
}

void QtReadCache::unwrapKlv(QtSampleLocation& location, MediaAgent const& agent) const {
  unsigned const stored = location.size;
  if (stored < kKlvHead) return;
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = m_clip->getNativeObj().getFp(result, m_clip->getMediaId(), agent);
  result.discard();
  unsigned char head[kKlvHead];
  if (!fp.get() || fp->read(location.offset, head, kKlvHead) != static_cast<int>(kKlvHead)) return;
  if (std::memcmp(head, kImxKey, sizeof kImxKey) != 0 || head[16] != 0x83) return;
  unsigned const length = static_cast<unsigned>(head[17]) << 16 | head[18] << 8 | head[19];
  location.offset += kKlvHead;
  // The value never runs past the stored sample into the next one.
  location.size = length < stored - kKlvHead ? length : stored - kKlvHead;
}

void QtReadCache::codingFacts(QtSampleTable const& table, MediaPlayReq const& request, unsigned long long start,
                              MediaSampleDesc& desc) {
  FileIoClientRec* agent = request.agent;
  QtAtomCompTime const* ctts = table.getCtts();
  // Another writer's offsets need not follow this library's layout, where
  // only B pictures have the smallest offset (x264's B pyramids give every
  // picture an offset): its pictures are typed by when they are shown.
  auto const foreign = [this] { return !m_clip->getNativeObj().isVexmarMovie(); };
  if (!ctts) {
    bool const mpeg = m_clip->getEncoding() == encodingMpeg;
    desc.dataSample = mpeg && desc.sample >= 1 ? desc.sample - 1 : desc.sample;
    // Without offsets nothing is shown out of order: a sample the sync
    // table does not mark is a P picture.
    QtAtomSampleSync const* stss = table.getStss();
    if (stss && foreign()) desc.info.setEncoding(stss->isKey(start, agent) ? codingI : codingP);
    return;
  }
  unsigned const at = static_cast<unsigned>(start);
  QtAtomCompTime::Sample const s = ctts->getSample(at, agent);
  SampleCodingType type = s.type;
  if (type != codingI && foreign())
    type = shownBeforeEarlier(table, at, s.displayOffset, agent) ? codingB : codingP;
  desc.info.setEncoding(type);
  if (m_clip->getSequenceCoding() == sequenceIntra) {
    desc.dataSample = desc.sample;
    desc.info.setDisplayOffset(0);
  } else {
    unsigned const dd = m_clip->getNativeTrack().get(MediaPropertyEnum::decodeDelay).value();
    unsigned const applied = request.adjustedOffsets ? dd : 0;
    desc.info.setDisplayOffset(s.displayOffset + static_cast<int>(applied));
    desc.info.adjustAnchorStatus(applied != 0 ? 0 : static_cast<int>(dd));
    int t = static_cast<int>(dd);
    int found = 0;
    if (start >= applied && getTemporalOffset(static_cast<uint32_t>(start - applied), table, agent, found)) {
      desc.info.setTemporalOffset(found - static_cast<int>(applied));
      t = found;
    } else {
      desc.info.setUnknownTemporalOffset();
    }
    if (applied != dd) {
      t = static_cast<int>(dd);
      if (start >= dd && getTemporalOffset(static_cast<uint32_t>(start - dd), table, agent, found)) t = found;
    }
    long long const candidate = static_cast<long long>(start) + t - static_cast<long long>(dd);
    if (t < static_cast<int>(dd) && candidate > static_cast<long long>(s.anchor))
      desc.dataSample = static_cast<unsigned long long>(candidate);
    else {
      // An anchor before the clip's first sample (a movie trimmed inside a
      // GOP) is not in the clip: the clip's first sample is the nearest.
      unsigned long long const back = static_cast<unsigned long long>(s.frame) - s.anchor;
      desc.dataSample = desc.sample >= back ? desc.sample - back : 0;
    }
    // A B picture of another writer's movie is anchored on the nearest
    // earlier picture typed I or P the same way: its B pyramids make the
    // table's own anchor another B picture.
    if (type == codingB && foreign()) {
      unsigned const reach = m_cttsReach < at ? m_cttsReach : at;
      for (unsigned k = 1; k <= reach; ++k) {
        QtAtomCompTime::Sample const earlier = ctts->getSample(at - k, agent);
        if (earlier.type == codingI || !shownBeforeEarlier(table, at - k, earlier.displayOffset, agent)) {
          if (desc.sample >= k) desc.dataSample = desc.sample - k;
          break;
        }
      }
    }
  }
  if (s.referenced) desc.info.setRefType(static_cast<unsigned char>(desc.info.getRefType() + 2));
  QtAtomSampleSync const* stps = table.getStps();
  if (s.type == codingI && stps) desc.info.setRefType(stps->isKey(start, agent) ? 10 : 14);
}

int QtReadCache::keyCarriesSets(unsigned long long offset, unsigned size, MediaAgent const& agent) const {
  OpResult result;
  AutoRefPtr<BasicFileIO> fp = m_clip->getNativeObj().getFp(result, m_clip->getMediaId(), agent);
  result.discard();
  if (!fp.get()) return -1;
  // The units ahead of the first slice: 4-byte lengths (the only NAL
  // length this reader takes), each unit inside the sample. A few units at
  // most come before a slice; a walk that finds none stops.
  constexpr unsigned kMaxUnits = 64;
  unsigned long long at = 0;
  for (unsigned n = 0; n < kMaxUnits && at + 5 <= size; ++n) {
    unsigned char head[5];
    if (fp->read(offset + at, head, sizeof head) != static_cast<int>(sizeof head)) return -1;
    unsigned long long const length =
        static_cast<unsigned long long>(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
    unsigned const type = head[4] & 0x1Fu;
    if (length == 0 || length > size - at - 4) return -1;
    if (type == 7) return 1;
    if (type >= 1 && type <= 5) return 0;
    at += 4 + length;
  }
  return -1;
}

bool QtReadCache::setsAhead(bool unknown) const {
  if (!m_clip->getNativeObj().isVexmarMovie()) return true;
  return m_ownKeysCarrySets < 0 ? unknown : m_ownKeysCarrySets == 0;
}

QtVideoSampleDesc const* QtReadCache::storedSets(QtSampleTable const& table) {
  QtAtomSampleDesc const* stsd = table.getStsd();
  QtVideoSampleDesc const* video = stsd ? stsd->getVideoDesc(1) : nullptr;
  return video && video->getAvcSpsPpsLength() && video->getAvcSpsPps() ? video : nullptr;
}

bool QtReadCache::typedKey(QtSampleTable const& table, unsigned long long sample, FileIoClientRec* agent) {
  // As codingFacts types a placement's first sample: the composition
  // table's type, else the sync table's mark; without either every sample
  // is a key frame.
  if (sample > 0xFFFFFFFFull) return false;
  if (QtAtomCompTime const* ctts = table.getCtts())
    return ctts->getSample(static_cast<unsigned>(sample), agent).type == codingI;
  QtAtomSampleSync const* stss = table.getStss();
  return !stss || stss->isKey(sample, agent);
}

bool QtReadCache::lookup(QtSampleTable const& table, MediaPlayReq const& request, MediaSampleDesc& desc, bool read) {
  if (!m_clip) return invalidate();
  QtMediaTrackDesc const& track = m_clip->getNativeTrack();
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> hold(track.getLok());
  MediaPlayReq const req = request;
  tRefusal = nullptr;
  desc.sample = desc.dataSample = static_cast<unsigned long long>(req.sample);
  desc.sampleCount = 0;
  desc.numChunks = 0;
  // A placement reused for the next request (as a copier does) keeps no
  // prefix of the key frame it last held.
  desc.prefixSize = desc.prefixHeld = 0;
  desc.prefix = nullptr;
  Kind const kind = classify(*m_clip);
  if (req.count == 0) {
    desc.add(0, 0, 0, kind.aac);
    return true;
  }
  QtAtomEditList const* elst = table.valid() ? table.getElst() : nullptr;
  if (!elst) return refuse("the track has no edit list");
  if (req.sample < 0) return refuse("no such sample");
  QuicktimeMediaObj const& obj = m_clip->getNativeObj();
  FileIoClientRec* agent = req.agent;
  bool const ignoreKlv = quicktimeDbg.on(qtDbgIgnoreImxKlv);
  unsigned long long s = static_cast<unsigned long long>(req.sample);
  unsigned long long n = req.count;
  while (n > 0) {
    unsigned const ask = kind.aac ? 1 : static_cast<unsigned>(n);
    unsigned long long v = s;
    if (kind.dvAudio) {
      FixedPoint<16u> const rate = obj.getRealVideoRate();
      if (rate != FixedPoint<16u>(0u)) {
        FixedPoint<16u> const x = FixedPoint<16u>(m_clip->getSampleRate()) / rate;
        if (x != FixedPoint<16u>(0u))
          v = (FixedPoint<16u>(s) * x.round() / x).round().uint64Value();
      }
    }
    // A clip of one edit that counts every media sample from its first
    // (priming, precharge, a late track's first packets) places its sample
    // v at media sample offset + v, up to its length; the others go through
    // the edits' timeline, whose empty edits hold no samples.
    QtAtomEditList::Phys span;
    if (m_clip->countsPriming() && m_clip->getNumEdits() == 1) {
      unsigned long long const length = m_clip->getLength();
      if (v < length) {
        unsigned long long const left = length - v;
        unsigned long long const start = m_clip->getQtOffset() + v;
        span = QtAtomEditList::Phys(0, start, start + (ask < left ? ask : left),
                                    left > 0x7FFFFFFFull ? -0x7FFFFFFF : -static_cast<int>(left), false);
      }
    } else {
      span = elst->getSpan(m_clip->getQtOffset() + v, ask);
    }
    unsigned long long count = span.end > span.start ? span.end - span.start : 0;
    if (kind.dvAudio && n - count > 2) {
      span.start = span.end >= n ? span.end - n : 0;
      count = span.end - span.start;
    }
    bool const have = desc.numChunks != 0;
    // An empty edit holds no bytes: a request that reaches one ends before
    // it, and one that starts in it is refused, so that media samples are
    // never handed out under a gap's numbers.
    if (span.empty || count == 0) {
      if (have) return finish(desc, kind.aac);
      if (count == 0) return refuse("past the end of the track's edits");
      // A host moves on to where the media resumes and loses nothing.
      unsigned long long const left = span.delta < 0 ? static_cast<unsigned long long>(-span.delta) : 0;
      tRefusalText = FormatStr("the sample lies in an empty edit (a gap of the track); the media resumes at sample %llu",
                               s + left)
                         .get();
      return refuse(tRefusalText.c_str());
    }
    bool reloaded = false;
    if (m_state.m_cursorSample != span.start) {
      if (!reload(table, span, agent)) {
        if (!have) return invalidate();
        tRefusal = nullptr;
        return finish(desc, kind.aac);
      }
      reloaded = true;
    }
    unsigned long long const chunkEnd = m_state.m_chunkFirstSample + m_state.m_chunkSet.samplesPerChunk;
    if (span.start + count > chunkEnd) {
      unsigned long long const excess = span.start + count - chunkEnd;
      count = excess < count ? count - excess : 0;
      span.end = span.start + count;
    }
    if (count == 0) {
      qtReadCacheClamp.error("%s: 0s for %s\n", moviePath(*m_clip), m_state.m_chunkSet.toString().get());
      return have ? finish(desc, kind.aac) : invalidate();
    }
    // Every key frame of another writer's AVC gets the stored parameter
    // sets ahead of it, and a placement holds one prefix: it ends before a
    // key frame that would not be its first sample. So a sample's bytes are
    // the same however many samples a request asks for.
    // An own movie whose key frames have not been looked at yet splits too,
    // so its next key frame starts a placement and is looked at.
    if (kind.avcWithSets && setsAhead(true) && storedSets(table)) {
      for (unsigned long long k = have ? 0 : 1; k < count; ++k) {
        if (!typedKey(table, span.start + k, agent)) continue;
        if (k == 0) {
          tRefusal = nullptr;
          return finish(desc, kind.aac);
        }
        count = k;
        span.end = span.start + count;
        break;
      }
    }
    QtSampleLocation location = getInfo(table, span, agent);
    // One read takes at most MediaIoBuf::kMaxSize bytes: a placement that
    // would hold more answers fewer samples than asked, and the caller asks
    // on from the first sample not placed. A single larger sample stays
    // whole.
    if (read) {
      unsigned long long placed = 0;
      for (unsigned i = 0; i < desc.numChunks && i < 2; ++i) placed += desc.chunks[i].size;
      unsigned long long const room = placed < MediaIoBuf::kMaxSize ? MediaIoBuf::kMaxSize - placed : 0;
      while (count > (have ? 0u : 1u) && location.size > room) {
        // The share of the samples that fits, estimated from their mean
        // size, and at least one fewer each time round.
        unsigned long long const fit = location.size ? count * room / location.size : 0;
        count = fit < count ? fit : count - 1;
        if (!have && count == 0) count = 1;
        if (count == 0) break;
        span.end = span.start + count;
        location = getInfo(table, span, agent);
      }
      if (count == 0) {
        tRefusal = nullptr;
        return finish(desc, kind.aac);
      }
    }
    unsigned const stored = location.size;
    if (read && kind.klv && !ignoreKlv) unwrapKlv(location, req.agent);
    if (location.size == 0) {
      // Bytes already placed are handed back; the caller asks again from
      // the first sample not placed and hears why then.
      if (have) {
        tRefusal = nullptr;
        return finish(desc, kind.aac);
      }
      return refuse(tRefusal ? tRefusal : "the sample has no size in the sample-size table");
    }
    // A chunk offset that places the sample over the file's own structure is
    // a damaged or hostile table: those bytes are never handed out as media.
    // DV sound included: its samples lie on the video's DV frames, inside the
    // media data; the one chunk at offset 0 of a recording without sound is
    // placed only while the movie is open for writing, which is not asked.
    if (overAtomHeader(table, location.offset, location.size)) {
      if (have) {
        tRefusal = nullptr;
        return finish(desc, kind.aac);
      }
      return refuse("the chunk-offset table places the sample over the header of one of the movie's top-level atoms");
    }
    if (!desc.add(location.count, location.offset, location.size, kind.aac)) {
      // A placement holds at most two runs of bytes (and two sizes of
      // per-sample AAC frames): the samples gathered so far are placed, and
      // the caller moves on by the sample count.
      if (have) return finish(desc, kind.aac);
      qtReadCacheClamp.error("%s: can't add %d smp to sdesc\n", moviePath(*m_clip), static_cast<int>(location.count));
      return refuse("the samples cannot be placed");
    }
    if (LookupHistory::enabled()) m_history.add(table, req, location, span, m_state, reloaded);
    if (location.offset == 0 && location.firstSample != 0 && quicktimeDbg.on(qtDbgAtomErrors)) {
      if (qtReadCacheClamp.error("%s: off=0\n", moviePath(*m_clip))) m_history.dump();
    }
    // A placement's coding facts are those of its first sample.
    if (!have) {
      codingFacts(table, req, span.start, desc);
      if (m_clip->isSelfAnchored()) desc.dataSample = desc.sample;
    }
    m_state.m_cursorOffset += kind.klv ? stored : location.size;
    m_state.m_cursorSample += count;
    if (m_state.m_cursorSample >= chunkEnd) m_state.invalidate(false);
    s += count;
    n -= count;
    if (!read && kind.klv && !ignoreKlv) {
      desc.chunks[1] = desc.chunks[0];
      desc.numChunks = 2;
      desc.chunks[0].offset += kKlvHead;
      desc.chunks[0].size = MediaSampleDesc::kUnknownSize;
      desc.info.setSize(MediaSampleDesc::kUnknownSize);
    }
    // The stored parameter sets go ahead of the key frame that starts the
    // placement (the only one it holds, above). They are the placement's
    // prefix (the sample description holds them for as long as the movie is
    // open); the chunks stay the frame's places in the file.
    // This library's own movies carry the sets in their key frames when
    // they were recorded from a stream that has them, and not when they
    // are copies of another writer's movie: the first key frame placed
    // says which (a movie this library wrote before it said so anywhere).
    if (!have && kind.avcWithSets && desc.info.getEncoding() == codingI && m_ownKeysCarrySets < 0 &&
        obj.isVexmarMovie() && storedSets(table) && desc.numChunks == 1)
      m_ownKeysCarrySets = keyCarriesSets(desc.chunks[0].offset, desc.chunks[0].size, req.agent);
    if (!have && kind.avcWithSets && setsAhead(false) && desc.info.getEncoding() == codingI) {
      QtVideoSampleDesc const* video = storedSets(table);
      unsigned const spsPps = video ? video->getAvcSpsPpsLength() : 0;
      unsigned char const* sets = spsPps ? video->getAvcSpsPps() : nullptr;
      if (sets) {
        if (!logIfFalse(desc.numChunks == 1, "lookup", "qtmediafile", 1382)) return refuse("the key frame cannot be placed");
        desc.prefixSize = spsPps;
        desc.prefix = sets;
        desc.info.appendSize(spsPps);
      }
    }
    // An AAC frame is placed alone: one prefix holds one frame's header.
    if (kind.aac) break;
  }
  return finish(desc, kind.aac);
}
