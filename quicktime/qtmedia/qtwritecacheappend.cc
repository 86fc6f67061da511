// Recording a clip's samples into the tables of its track: where each
// request falls on the track's timeline (empty edits stand for the samples
// a gap leaves out), where its bytes go in the media data, and an entry in
// every table that describes it. IMX frames are recorded at the fixed frame
// size of their bit rate, the essence behind a key-length header and a
// filler after it; AAC frames without their ADTS headers.
//
// A request is checked whole before anything changes, so that a refused
// request leaves the edits, the tables and the allocator as they were, and
// no table is given a sample whose chunk the chunk-offset table lacks.
#include <cstring>
#include <memory>

#include "audio/adtsheader.h"
#include "foundation/formatstr.h"
#include "foundation/messages.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "mediarecords.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtappendmark.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsampledepend.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"

namespace qtwritecacheappend_detail {

char const* const kFunction = "Qt::addSamples";

OpResult note(OpResult::Type type, int code, unsigned line, char const* text) {
  return OpResult(type, code, qtOpSubsystem, OpCodeLocation("qtmediafile", "addSamples", line), text);
}
OpResult error(int code, unsigned line, FormatStr const& text) {
  return note(OpResult::ErrorType, code, line, text.get());
}
OpResult warning(unsigned line, FormatStr const& text) {
  return note(OpResult::WarningType, MediaCoreOpSubsystem::internalError, line, text.get());
}

// The fixed frame sizes of D-10 (IMX) essence: up to each bit rate, at
// 25 Hz and at 29.97 Hz.
struct D10Size {
  unsigned maxBitrate;
  unsigned at25;
  unsigned at2997;
};
D10Size const d10Sizes[] = {
    {35000000, 150528, 125440},
    {45000000, 200192, 166912},
    {55000000, 250368, 208896},
};

// 0: no fixed frame size for the rate and bit rate.
unsigned d10FrameSize(MediaVideoRate rate, unsigned bitrate) {
  if (rate != videoRate25 && rate != videoRate2997) return 0;
  for (D10Size const& row : d10Sizes)
    if (bitrate <= row.maxBitrate) return rate == videoRate25 ? row.at25 : row.at2997;
  return 0;
}

// A frame is its essence and a filler, each behind a 16-byte key and a
// 4-byte BER length.
constexpr unsigned kKlvHeader = 20;
unsigned char const essenceKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01,
                                      0x0D, 0x01, 0x03, 0x01, 0x05, 0x01, 0x01, 0x00};
unsigned char const fillKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x01,
                                   0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00};

void klvHeader(unsigned char (&out)[kKlvHeader], unsigned char const (&key)[16], unsigned length) {
  memcpy(out, key, sizeof key);
  out[16] = 0x83;
  out[17] = static_cast<unsigned char>(length >> 16);
  out[18] = static_cast<unsigned char>(length >> 8);
  out[19] = static_cast<unsigned char>(length);
}

// The dependency byte of a sample: an I frame depends on nothing and may
// be shown before earlier samples; nothing depends on a B frame, except
// AVC B frames that are referenced.
unsigned char dependByte(SampleInfo const& info, bool avc) {
  switch (info.getEncoding()) {
    case codingI: return 0x60;
    case codingP: return 0x40;
    case codingB: return avc && (info.getRefType() & 2) ? 0x04 : 0x08;
    default: return 0;
  }
}

// Whether the chunk-offset table can take one more chunk at offset. A
// 32-bit table that has no entries widens for an offset beyond 4 GiB; one
// that has entries must be widened by a header update first.
bool chunkFits(QtAtomSampleChunkOff const& stco, unsigned long long offset) {
  if (!stco.getHeadroom() || stco.getNumEntries() >= stco.nArrayEntries()) return false;
  return stco.is64() || offset <= 0xFFFFFFFFull || stco.getNumEntries() == 0;
}

// The edit list and the track header of the track that holds the table.
struct TrackAtoms {
  explicit TrackAtoms(QtSampleTable const& table) : elst(table.getElst()) {
    BaseQtAtom const* trak = table.getMdia() ? table.getMdia()->getParent() : nullptr;
    tkhd = trak ? QtAtomIO::findTrackHeader(*trak) : nullptr;
  }
  bool valid() const { return elst && tkhd && elst->size(); }

  QtAtomEditList const* elst;
  QtAtomTrakHdr const* tkhd;
};

// The ticks per sample of the track's first clip: the media time scale of
// every clip of the track.
unsigned firstClipTicks(MediaClipDesc const& clip) {
  MediaTrackDesc const* track = clip.getTrack();
  MediaClipDesc const* first = track && track->getNumClips() ? track->getClip(0) : &clip;
  unsigned const ticks = first ? first->getTicksPerSample() : 0;
  return ticks ? ticks : 1;
}

// The media sample after the last edit that has media: where recording
// goes on when the edits end in an empty one (whose span starts from 0).
unsigned long long nextMediaSample(QtAtomEditList const& elst) {
  for (unsigned i = elst.size(); i-- > 0;)
    if (!elst[i].empty) return static_cast<unsigned long long>(elst[i].firstSample) + elst[i].sampleCount;
  return 0;
}

}  // namespace qtwritecacheappend_detail

// One request on its way into the tables: where it falls on the track,
// the sizes its samples get and the clip's ticks per sample.
struct QtAppendPlan {
  QtAppendPlan(QtMediaClipDesc& clip, QtSampleTable const& table, MediaRecordReq const& request)
      : clip(clip), obj(clip.getNativeObj()), atoms(table), req(request) {}

  // The movie's path, for the messages of a refusal only: looking it up
  // asks the file system whether the file is still there.
  char const* path() const {
    if (!moviePath) moviePath = obj.getPath(nullptr);
    return moviePath;
  }

  QtMediaClipDesc& clip;
  QuicktimeMediaObj& obj;
  mutable char const* moviePath = nullptr;
  qtwritecacheappend_detail::TrackAtoms const atoms;
  // The request as recorded: moved by a slave's padding, its sizes those
  // the file holds.
  MediaRecordReq req;
  QtAtomEditList::Phys span;
  // The request follows an empty edit at the end of the edits.
  bool afterEmpty = false;
  // The track's media sample of the request's first sample.
  unsigned long long first = 0;
  // The samples a DV pair's audio adds to this request.
  unsigned pad = 0;
  unsigned essenceSize = 0;
  // Each frame is written behind a key-length header, a filler after it.
  bool klv = false;
  // Samples recorded, the padding among them; runs of them in the size
  // table (1 or 2) with their sizes.
  unsigned count = 0;
  unsigned runs = 1;
  unsigned sizes[2] = {0, 0};
  unsigned ticks = 1;
};

namespace qtwritecacheappend_detail {

// The sizes the tables will hold: IMX frames at their fixed size, AAC
// frames without their ADTS headers, and one run per sample of a request
// of two when the sizes vary.
bool measureSamples(QtAppendPlan& plan, QtAtomSampleSize const& stsz, OpResult& result) {
  MediaRecordReq& req = plan.req;
  plan.essenceSize = req.info.size;
  plan.klv = plan.clip.getKlvPacked() && !quicktimeDbg.on(qtDbgIgnoreImxKlv);
  if (plan.klv) {
    unsigned const frameSize = d10FrameSize(plan.obj.getVideoRate(), plan.clip.getBitrate());
    if (frameSize) req.info.size = frameSize;
    // The filler's length would be negative and its header would land in
    // the next frame.
    if (static_cast<unsigned long long>(plan.essenceSize) + 2 * kKlvHeader > req.info.size) {
      // The source's picture is larger than the D-10 class of its bit
      // rate holds: what it sends, not a fault here.
      FormatStr text("%s: IMX frame of %u bytes (sample %llu) does not fit the %u-byte frame of its D-10 class "
                     "(%u b/s) in %s",
                     kFunction, plan.essenceSize, static_cast<unsigned long long>(req.sample), req.info.size,
                     plan.clip.getBitrate(), plan.path());
      result = error(MediaCoreOpSubsystem::operationUnsupported, __LINE__, text);
      return false;
    }
  }
  unsigned const perSample = req.count < 2 ? req.count : 2;
  if (plan.clip.getEncoding() == encodingAac) {
    // The ADTS header of every frame stays out of the file.
    unsigned const header = AdtsHeader::kSize;
    bool tooShort = req.info.size < static_cast<unsigned long long>(header) * req.count;
    for (unsigned i = 0; i < perSample && req.count > 1; ++i) tooShort = tooShort || req.extra[i] < header;
    if (tooShort) {
      // A frame the source holds that cannot be one: an invalid source.
      FormatStr text("%s: AAC frame shorter than its %u-byte ADTS header at sample %llu in %s", kFunction, header,
                     static_cast<unsigned long long>(req.sample), plan.path());
      result = error(MediaCoreOpSubsystem::mediaParserError, __LINE__, text);
      return false;
    }
    req.info.size -= header * req.count;
    for (unsigned i = 0; i < perSample; ++i) req.extra[i] = req.extra[i] >= header ? req.extra[i] - header : 0;
  }
  // Bytes the source keeps out of band (the parameter sets its reader set
  // in ahead of a key frame) go into this movie's description, as they were
  // in the source's, not into its samples: the sample is stored as its
  // source holds it. AVC-Intra frames keep their own header.
  bool const outOfBand = req.outOfBandSize && req.count == 1 && plan.clip.getEncoding() == encodingAvc &&
                         !plan.clip.isAvcIntraEssence();
  if (!outOfBand) {
    req.outOfBandAt = req.outOfBandSize = 0;
  } else if (static_cast<unsigned long long>(req.outOfBandAt) + req.outOfBandSize >= req.info.size) {
    FormatStr text("%s: the %u bytes kept out of band at byte %u of AVC sample %llu leave none of its %u in %s",
                   kFunction, req.outOfBandSize, req.outOfBandAt, static_cast<unsigned long long>(req.sample),
                   req.info.size, plan.path());
    // The sample is all parameter sets, or less: an invalid source.
    result = error(MediaCoreOpSubsystem::mediaParserError, __LINE__, text);
    return false;
  } else {
    req.info.size -= req.outOfBandSize;
  }
  plan.count = req.count + plan.pad;
  plan.runs = stsz.isFixed() || plan.count == 1 ? 1 : plan.count;
  plan.sizes[0] = req.info.size;
  plan.sizes[1] = 0;
  if (plan.runs > 2) {
    FormatStr text("%s: sampleSize array too small, nSamples=%d in %s", kFunction, static_cast<int>(plan.count),
                   plan.path());
    result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
    return false;
  }
  if (plan.runs == 2) {
    for (unsigned i = 0; i < 2; ++i) {
      plan.sizes[i] = req.extra[i];
      if (!plan.sizes[i]) {
        FormatStr text("%s: sampleSize for sample %lld is zero, sampleNum=%lld, nSamples=%d in %s", kFunction,
                       static_cast<long long>(plan.first + i), static_cast<long long>(req.sample),
                       static_cast<int>(plan.count), plan.path());
        result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
        return false;
      }
    }
    // The samples are placed as one block: sizes that do not fill it
    // would describe bytes of other samples.
    if (static_cast<unsigned long long>(plan.sizes[0]) + plan.sizes[1] != req.info.size) {
      FormatStr text("%s: sample sizes %u and %u do not add up to %u at sample %lld in %s", kFunction,
                     plan.sizes[0], plan.sizes[1], req.info.size, static_cast<long long>(req.sample), plan.path());
      result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
      return false;
    }
  }
  return true;
}

// Every table takes the request, or none is touched: a table without room
// asks for the movie's tables to grow.
bool checkRoom(QtSampleTable const& table, QtAppendPlan const& plan, OpResult& result) {
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomSampleSize const* stsz = table.getStsz();
  bool const stszFull = !stsz->isFixed() && stsz->getHeadroom() < plan.runs;
  if (stsc->getHeadroom() && stco->getHeadroom() && !stszFull) return true;
  FormatStr text("%s: no room in the sample tables for %d samples @%lld in %s", kFunction,
                 static_cast<int>(plan.count), static_cast<long long>(plan.first), plan.path());
  if (!stsc->getHeadroom()) stsc->addMovieResizeNeeded(QtResizeReq::stsc);
  if (!stco->getHeadroom() || stszFull) stco->addMovieResizeNeeded(QtResizeReq::smpl);
  result = warning(__LINE__, text);
  return false;
}

// The essence's key-length header at the sample, the filler's after the
// essence.
bool writeKlvHeaders(QtAppendPlan const& plan, QtSampleOffset const& placed, OpResult& result) {
  OpResult opened;
  AutoRefPtr<BasicFileIO> file =
      plan.obj.open(plan.clip.getMediaId(), MediaAgent(), MediaObj::readWriteMode, opened);
  unsigned char header[kKlvHeader];
  bool written = file.get() != nullptr;
  klvHeader(header, essenceKey, plan.essenceSize);
  written = written && file->write(placed.offset, header, kKlvHeader) == static_cast<int>(kKlvHeader);
  klvHeader(header, fillKey, plan.req.info.size - plan.essenceSize - 2 * kKlvHeader);
  written = written && file->write(placed.offset + plan.essenceSize + kKlvHeader, header, kKlvHeader) ==
                           static_cast<int>(kKlvHeader);
  if (written) return true;
  FormatStr text("%s: can't write the key-length headers of sample %lld @%lld in %s", kFunction,
                 static_cast<long long>(plan.req.sample), static_cast<long long>(placed.offset), plan.path());
  result = error(MediaCoreOpSubsystem::writeError, __LINE__, text);
  return false;
}

// An entry for each run of the request's samples in the sample-to-chunk,
// size, time, dependency, chunk-offset and key-frame tables.
bool recordInTables(QtSampleTable const& table, QtAppendPlan const& plan, QtSampleOffset const& placed,
                    unsigned descIndex, OpResult& result) {
  MediaRecordReq const& req = plan.req;
  QtAtomSampleChunk const* stsc = table.getStsc();
  QtAtomSampleChunkOff const* stco = table.getStco();
  QtAtomSampleSize const* stsz = table.getStsz();
  QtAtomSampleDepend const* sdtp = table.getSdtp();
  QtAtomSampleSync const* stss = table.getStss();
  QtAtomSampleSync const* stps = table.getStps();
  bool const avc = plan.clip.getEncoding() == encodingAvc;
  unsigned long long runOffset = placed.offset;
  bool newChunk = placed.newChunk;
  unsigned long long media = plan.first;
  for (unsigned i = 0; i < plan.runs; ++i) {
    unsigned const runCount = plan.runs == 1 ? plan.count : 1;
    QtSampleLocation where(QtSampleOffset(runOffset, plan.sizes[i], newChunk), descIndex, media, runCount);
    if (!stsc->addSamples(where) || !stsz->addSamples(media, runCount, plan.sizes[i])) {
      FormatStr text("%s: can't add %d samples @%lld to stsc/stsz in %s", kFunction, static_cast<int>(runCount),
                     static_cast<long long>(media), plan.path());
      result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
      return false;
    }
    table.getStts()->addSamples(runCount, plan.ticks);
    if (sdtp) sdtp->addSamples(media, dependByte(req.info, avc));
    if (req.hasByteOffset && runOffset != req.byteOffset) {
      FormatStr text("%s: req offset %lld != cur offset %lld", kFunction, static_cast<long long>(req.byteOffset),
                     static_cast<long long>(runOffset));
      result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
      return false;
    }
    if (where.newChunk && !stco->addOffset(runOffset)) {
      FormatStr text("%s: can't add chunk offset %lld to stco in %s", kFunction, static_cast<long long>(runOffset),
                     plan.path());
      result = warning(__LINE__, text);
      return false;
    }
    if (stss && req.info.getEncoding() == codingI) {
      bool const partial = !(req.info.getRefType() & 4) && stps;
      if (!(partial ? stps : stss)->appendKey(media)) {
        FormatStr text(partial ? "%s: can't add stps key frame for sample %lld"
                               : "%s: can't add stss key frame for sample %lld",
                       kFunction, static_cast<long long>(media));
        result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
        return false;
      }
    }
    runOffset += plan.sizes[i];
    newChunk = false;
    ++media;
  }
  return true;
}

// What a lookup of the recorded samples will give, with the composition
// offset of the request appended to its table.
bool describeRecorded(QtSampleTable const& table, QtAppendPlan const& plan, QtSampleOffset const& placed,
                      MediaSampleDesc& out, OpResult& result) {
  MediaRecordReq const& req = plan.req;
  if (plan.klv) {
    SampleInfo essence = req.info;
    essence.size = plan.essenceSize;
    out.set(plan.count, req.sample, placed.offset + kKlvHeader, essence, plan.span.delta, false);
  } else {
    out.set(plan.count, req.sample, placed.offset, req.info, plan.span.delta, req.wrapped);
  }
  for (unsigned i = 0; i < 2; ++i) out.sampleSizes[i] = plan.runs == 2 ? plan.sizes[i] : 0;
  // The bytes the writer is handed hold, at [prefixHeld, prefixSize), the
  // ones kept out of band, which the write takes out (the size counts only
  // what the file stores, as for the headers of AAC frames).
  if (req.outOfBandSize) {
    out.prefixHeld = req.outOfBandAt;
    out.prefixSize = req.outOfBandAt + req.outOfBandSize;
  }
  if (QtAtomCompTime const* ctts = table.getCtts()) {
    QtAtomCompTime::Sample const s = ctts->appendSample(plan.first, req.info, plan.ticks, table.getCslg());
    if (!s.valid()) {
      FormatStr text("%s: can't add the composition offset of sample %lld in %s", kFunction,
                     static_cast<long long>(plan.first), plan.path());
      result = error(MediaCoreOpSubsystem::internalError, __LINE__, text);
      return false;
    }
    // The sample's number on the track, counted as the request counts.
    out.sample = req.sample + s.frame - plan.first;
  }
  // A KLV-wrapped frame fills its fixed size, but the caller writes only
  // its essence: that size stays the essence's.
  QtAtomSampleSize const* stsz = table.getStsz();
  if (!plan.klv && stsz->isFixed() && plan.clip.getNativeTrack().getType() != dataTypeAudio) {
    unsigned long long const expected = static_cast<unsigned long long>(stsz->getFixedSampleSize()) * plan.count;
    if (out.info.size > expected)
      errorMsg("%s.track%d: qt size clamped to %d --> %d\n", plan.path(),
               static_cast<int>(plan.clip.getNativeTrack().indexOf()), static_cast<int>(out.info.size),
               static_cast<int>(expected));
    out.info.size = static_cast<uint32_t>(expected);
    out.chunks[0].size = out.info.size;
  }
  return true;
}

}  // namespace qtwritecacheappend_detail

bool QtWriteCache::addSamples(QtSampleTable const& table, MediaRecordReq const& request, MediaSampleDesc& out,
                              OpResult& result) {
  namespace D = qtwritecacheappend_detail;
  result = OpResult();
  auto* clip = dynamic_cast<QtMediaClipDesc*>(m_bound);
  if (!clip || !table.valid()) {
    result = D::warning(__LINE__, FormatStr("%s: no clip or sample table to record into", D::kFunction));
    return false;
  }
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> lock(clip->getNativeTrack().getLok());
  m_last.reset();
  // Samples naming a description the movie does not hold are refused by
  // readers, or read as something else.
  QtAtomSampleDesc const* stsd = table.getStsd();
  if (!stsd || !stsd->getDesc(getDescIndex())) {
    result = clip->getNativeTrack().noDescriptionRefusal("addSamples", __LINE__);
    return false;
  }
  QtAppendPlan plan(*clip, table, request);
  if (!plan.atoms.valid()) {
    result = D::warning(__LINE__, FormatStr("%s: no track header or edits to record into in %s", D::kFunction, plan.path()));
    return false;
  }
  if (!locateRequest(plan, result) || !D::measureSamples(plan, *table.getStsz(), result) ||
      !D::checkRoom(table, plan, result))
    return false;

  // From here on the request changes the tables: what they were is kept,
  // so that the request can be taken back should its bytes be refused.
  auto mark = std::make_unique<QtAppendMark>(table, plan.atoms.tkhd->getDuration(), m_slavePad);
  plan.ticks = D::firstClipTicks(*clip);
  QtSampleOffset placed;
  if (!extendEdits(plan, result) || !placeSamples(table, plan, placed, result) ||
      (plan.klv && !D::writeKlvHeaders(plan, placed, result)) ||
      !D::recordInTables(table, plan, placed, getDescIndex(), result) ||
      !D::describeRecorded(table, plan, placed, out, result))
    return false;
  mark->sample = out.sample;
  mark->count = out.sampleCount;
  mark->offset = out.chunks[0].offset;
  mark->placed = placed;
  mark->placedCount = plan.count;
  m_last = std::move(mark);
  return true;
}

bool QtWriteCache::locateRequest(QtAppendPlan& plan, OpResult& result) {
  namespace D = qtwritecacheappend_detail;
  MediaRecordReq& req = plan.req;
  QtAtomEditList const& elst = *plan.atoms.elst;
  QtAtomEditList::Phys const span = elst.getSpan(req.sample, req.count);
  plan.span = span;
  if (span.start > 0xFFFFFFFFull) {
    AutoPtr<char> at = elst.getAtomPath();
    FormatStr text("%s: 64-bit: %lld,req:s=%c%lld,#=%d,sz=%d,%s,%s,", D::kFunction,
                   static_cast<long long>(span.start), "?IPB"[req.info.getEncoding() & 3],
                   static_cast<long long>(req.sample), static_cast<int>(req.count), static_cast<int>(req.info.size),
                   plan.path(), at.get());
    errorMsg("%s\n", text.get());
    result = D::error(MediaCoreOpSubsystem::internalError, __LINE__, text);
    return false;
  }
  // After an empty edit at the end, recording goes on in a new edit.
  plan.afterEmpty = span.delta >= 0 && elst[span.index].empty;
  plan.first = plan.afterEmpty ? D::nextMediaSample(elst) + static_cast<unsigned long long>(span.delta) : span.start;
  // The audio of a DV pair records two samples more on the 1600- and
  // 1470-sample frames, and every later request moves by what was added.
  plan.pad = 0;
  if (plan.clip.isSlave()) {
    req.sample += m_slavePad;
    plan.first += m_slavePad;
    if (req.count == 1600 || req.count == 1470) plan.pad = 2;
  }
  if (span.delta < 0) {
    FormatStr text("%s: attempt to rewrite: samples %llu-%llu in %s", D::kFunction, plan.first,
                   span.end + (plan.first - span.start), plan.path());
    m_clamp.warning("%s\n", text.get());
    result = D::warning(__LINE__, text);
    return false;
  }
  return true;
}

bool QtWriteCache::extendEdits(QtAppendPlan& plan, OpResult& result) {
  namespace D = qtwritecacheappend_detail;
  MediaRecordReq const& req = plan.req;
  QtAtomEditList::Phys const& span = plan.span;
  QtAtomTrakHdr const* tkhd = plan.atoms.tkhd;
  unsigned const ticks = plan.ticks;
  MediaEditDesc* firstEdit = plan.clip.getEdit(0);
  unsigned long long const inPoint = firstEdit ? firstEdit->getIn() : 0;
  QtAtomEditList* elst = plan.atoms.elst->write();
  unsigned index = span.index;
  if (plan.afterEmpty) {
    // The empty edit stands for the gap too; the samples start an edit
    // of their own after it.
    unsigned long long const gap = static_cast<unsigned long long>(span.delta);
    if (!elst->resize(elst->size() + 1)) {
      result = D::error(MediaCoreOpSubsystem::internalError, __LINE__, FormatStr("%s: can't add 1 edit", D::kFunction));
      return false;
    }
    QtAtomEditList::Edit& empty = (*elst)[index];
    unsigned const before = empty.duration;
    empty.sampleCount += static_cast<unsigned>(gap);
    empty.mediaDuration += static_cast<unsigned>(gap * ticks);
    empty.duration = mediaToMovie(empty.mediaDuration);
    tkhd->setDuration(tkhd->getDuration() + empty.duration - before);
    plan.first -= gap;
    ++index;
    (*elst)[index].set(static_cast<unsigned>(plan.first * ticks), static_cast<unsigned>(plan.first), 0, 0, 0);
    m_slavePad = plan.pad;
    plan.pad = 0;
  } else if (span.delta > 0) {
    unsigned long long const gap = static_cast<unsigned long long>(span.delta);
    if (quicktimeDbg.on(qtDbgAtomErrors))
      warningMsg("%s: gap: samples %llu-%llu in %s\n", D::kFunction, req.sample - gap,
                 static_cast<unsigned long long>(req.sample), plan.path());
    bool const noSamples = (*elst)[index].sampleCount == 0;
    // An edit that holds nothing yet (no samples, no precharge) becomes
    // the gap itself: an edit of no length ahead of it would be taken by
    // players for one that shows the media from its start.
    unsigned const add = noSamples && inPoint > gap ? (index == 0 ? 0 : 1) : noSamples && inPoint == 0 ? 1 : 2;
    if (!add) {
      // The request starts inside the precharge: less of it is needed.
      firstEdit->setPrecharge(inPoint - gap);
      plan.first -= gap;
    } else {
      if (!elst->resize(elst->size() + add)) {
        FormatStr text("%s: can't add %d edit%s", D::kFunction, static_cast<int>(add), add >= 2 ? "s" : "");
        result = D::error(MediaCoreOpSubsystem::internalError, __LINE__, text);
        return false;
      }
      unsigned long long emptySamples = gap;
      if (index == 0 && noSamples && plan.obj.isQt7()) emptySamples = gap > inPoint ? gap - inPoint : 0;
      index += add;
      unsigned long long const emptyTicks = emptySamples * ticks;
      (*elst)[index - 1].setEmpty(static_cast<unsigned>(gap), static_cast<unsigned>(emptyTicks),
                                  mediaToMovie(emptyTicks));
      plan.first -= gap;
      (*elst)[index].set(static_cast<unsigned>(plan.first * ticks), static_cast<unsigned>(plan.first), 0, 0, 0);
      m_slavePad = plan.pad;
      plan.pad = 0;
    }
  }
  m_slavePad += plan.pad;
  QtAtomEditList::Edit& edit = (*elst)[index];
  edit.sampleCount += req.count;
  if (!(plan.obj.isQt7() && firstEdit && !firstEdit->prechargeIsComplete())) {
    edit.mediaDuration += req.count * ticks;
    unsigned const before = edit.duration;
    edit.duration = mediaToMovie(edit.mediaDuration);
    tkhd->setDuration(tkhd->getDuration() + edit.duration - before);
  }
  return true;
}

bool QtWriteCache::placeSamples(QtSampleTable const& table, QtAppendPlan const& plan, QtSampleOffset& placed,
                                OpResult& result) {
  namespace D = qtwritecacheappend_detail;
  MediaRecordReq const& req = plan.req;
  if (req.hasByteOffset || plan.clip.getContainer() != containmentEmbedded) {
    QtSampleAllocator* allocator = m_allocator.get() ? m_allocator.get() : getAllocator(table, req.info.size);
    if (!allocator) {
      result = D::warning(__LINE__, FormatStr("%s: no sample allocator for the clip in %s", D::kFunction, plan.path()));
      return false;
    }
    if (req.hasByteOffset && allocator->peekSampleOffset() != req.byteOffset) allocator->newChunk(req.byteOffset);
  }
  // Samples written to a file outside the movie go behind everything any
  // clip of that file placed so far (a new chunk when another clip wrote
  // there since); samples indexed where they lie push that end on too.
  std::unique_lock<std::mutex> fileEnd;
  if (m_fileEnd) {
    fileEnd = std::unique_lock<std::mutex>(m_fileEnd->lock);
    if (!req.hasByteOffset && m_allocator.get() && m_allocator->peekSampleOffset() != m_fileEnd->end)
      m_allocator->newChunk(m_fileEnd->end);
  }
  placed = allocSample(
      QtSampleLocation(req.hasByteOffset ? req.byteOffset : 0, req.info.size, plan.first, plan.count), table);
  if (m_fileEnd) {
    if (placed.size && placed.offset + placed.size > m_fileEnd->end) m_fileEnd->end = placed.offset + placed.size;
    fileEnd.unlock();
  }
  if (placed.size == 0 && plan.count != 0) {
    // A record larger than the chunks the track's tables were laid out for
    // (its share of a picture at the movie's rate): named with the track's
    // essence, which is what the record's size follows.
    MediaClipDesc const& c = plan.clip;
    FormatStr text("%s: can't allocate %d samples @f%lld in %s: a record of %u bytes of track %u (%s", D::kFunction,
                   static_cast<int>(plan.count), static_cast<long long>(plan.first), plan.path(), req.info.size,
                   c.getTrack() ? c.getTrack()->indexOf() : 0u, MediaNames::get(c.getEncoding()));
    if (c.getType() == dataTypeAudio)
      text.format(" sound, %u channel(s) of %u bits at %u Hz", c.getChannels(), c.getMaxBitsPerSample(),
                  c.getSampleRate());
    text.format(") is larger than the chunks its tables were laid out for");
    result = D::error(MediaCoreOpSubsystem::operationUnsupported, __LINE__, text);
    return false;
  }
  QtAtomSampleChunkOff const* stco = table.getStco();
  if (placed.newChunk && !D::chunkFits(*stco, placed.offset)) {
    // The chunk is given up: the next request opens another once the
    // table has grown.
    if (QtSampleAllocator* allocator = m_allocator.get()) allocator->newChunk(placed.offset);
    if (m_fileEnd) {
      std::lock_guard<std::mutex> hold(m_fileEnd->lock);
      if (m_fileEnd->end == placed.offset + placed.size) m_fileEnd->end = placed.offset;
    }
    stco->addMovieResizeNeeded(QtResizeReq::smpl);
    FormatStr text("%s: can't add chunk offset %lld to stco in %s", D::kFunction,
                   static_cast<long long>(placed.offset), plan.path());
    result = D::warning(__LINE__, text);
    return false;
  }
  return true;
}

OpResult QtWriteCache::addEmptyEdit(QtSampleTable const& table, unsigned long long sampleNumber) {
  namespace D = qtwritecacheappend_detail;
  auto* clip = dynamic_cast<QtMediaClipDesc*>(m_bound);
  if (!clip || !table.valid())
    return D::warning(__LINE__, FormatStr("%s: no clip or sample table to record into", D::kFunction));
  QuicktimeMediaObj& obj = clip->getNativeObj();
  VexmarPosix::ScopeLock<QuicktimeMediaObj::Lock> lock(clip->getNativeTrack().getLok());
  char const* const path = obj.getPath(nullptr);
  D::TrackAtoms const atoms(table);
  if (!atoms.valid())
    return D::warning(__LINE__, FormatStr("%s: no track header or edits to record into in %s", D::kFunction, path));
  QtAtomEditList::Phys const span = atoms.elst->getSpan(sampleNumber, 0);
  if (span.start > 0xFFFFFFFFull) {
    AutoPtr<char> at = atoms.elst->getAtomPath();
    FormatStr text("%s: 64-bit: %lld,req:s=empty edit %lld,%s,%s,", D::kFunction, static_cast<long long>(span.start),
                   static_cast<long long>(sampleNumber), path, at.get());
    errorMsg("%s\n", text.get());
    return D::error(MediaCoreOpSubsystem::internalError, __LINE__, text);
  }
  unsigned long long first = span.start;
  if (clip->isSlave()) {
    sampleNumber += m_slavePad;
    first += m_slavePad;
  }
  if (span.delta < 0) {
    FormatStr text("%s: attempt to rewrite: samples %llu-%llu in %s", D::kFunction, first,
                   span.end + (first - span.start), path);
    m_clamp.warning("%s\n", text.get());
    return D::warning(__LINE__, text);
  }
  QtAtomEditList* elst = atoms.elst->write();
  unsigned index = span.index;
  unsigned const ticks = D::firstClipTicks(*clip);
  if (span.delta > 0) {
    unsigned const gap = static_cast<unsigned>(span.delta);
    if (!elst->resize(elst->size() + 1))
      return D::error(MediaCoreOpSubsystem::internalError, __LINE__, FormatStr("%s: can't add 1 edit", D::kFunction));
    index = elst->size() - 1;
    unsigned long long const emptyTicks = static_cast<unsigned long long>(gap) * ticks;
    (*elst)[index].setEmpty(gap, static_cast<unsigned>(emptyTicks), 0);
    first -= gap;
  }
  QtAtomEditList::Edit& edit = (*elst)[index];
  unsigned const before = edit.duration;
  edit.duration = mediaToMovie(edit.mediaDuration);
  atoms.tkhd->setDuration(atoms.tkhd->getDuration() + edit.duration - before);
  return OpResult();
}
