// The copy itself: open and check the destination, prepare one destination
// track per selected source track, run the copier loop, then carry user
// data, in and out points and side-band files over. Also the destination's
// discrete media files.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/audioparse.h"
#include "copier/copierfiles.h"
#include "copier/copyreference.h"
#include "copier/derived/avcstartcodes.h"
#include "copier/derived/essencename.h"
#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "fileio/pathparser.h"
#include "foundation/messages.h"
#include "media/medianamer.h"
#include "media/mediaoffsetlookup.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrarutil.h"
#include "media/mediawriterfile.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "userdata/unreadessence.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"

namespace {
char const* const kCopySource = "mediacopy";
MediaTrackEnum const kFirstVideoTrack = static_cast<MediaTrackEnum>(0x10000);

OpResult note(OpResult::Type type, int code, char const* function, unsigned line, char const* text = nullptr) {
  return copierNote(type, code, function, line, kCopySource, text);
}

std::string styleWord(std::string const& props) { return props.substr(0, props.find(',')); }

char const* pathOf(MediaObj const* obj) {
  char const* p = obj ? obj->getPath(nullptr) : nullptr;
  return p ? p : "";
}

// Whether the destination holds essence of the clip's file type as it is.
bool holds(MediaObj const& dst, MediaClipDesc const& clip) {
  std::vector<MediaFileType> types;
  dst.getAllowedFileTypes(clip.getType(), types);
  for (MediaFileType t : types)
    if (t == clip.getFileType()) return true;
  return false;
}

// AVC whose units stand behind NAL length fields (as QuickTime and MP4
// store it) goes into MXF as a byte stream: the MXF writer stores start
// codes only, so the copy reads it through a translation.
bool wantsByteStream(MediaObj const& dst, MediaClipDesc const& clip) {
  if (clip.getEncoding() != encodingAvc || dst.getDesc().fileType != fileTypeMxf) return false;
  MediaTrackDesc const* track = clip.getTrack();
  return track && EssenceTranslations::nalLengthFieldSize(*track) != 0;
}

// Whether the destination takes essence of the data type in any file type.
bool takesKind(MediaObj const& dst, MediaDataType type) {
  std::vector<MediaFileType> types;
  dst.getAllowedFileTypes(type, types);
  return !types.empty();
}

// Pictures the destination does not hold have no translation (only sound
// and ancillary data are translated): such a copy is refused ahead of any
// track, so that nothing is written.
bool translatable(MediaClipDesc const& clip) {
  if (clip.getType() != dataTypeVideo) return true;
  switch (clip.getEncoding()) {
    case encodingVbi:
    case encodingS436mVbi:
    case encodingGxfAnc: return true;
    default: return clip.getFileType() == fileTypeDv;
  }
}
}  // namespace

// Six hexadecimal digits at characters 32 to 37, drawn from a generator
// seeded with the sum of the text's characters, and '-' at 38. The
// generator is private to the call (the sequence the C library's srand and
// rand give), so concurrent copies and the host's own draws do not disturb
// each other. A text shorter than 39 characters is left as it is.
bool rewriteCopyUmid(std::string& text) {
  if (text.size() < 39) return false;
  int sum = 0;
  for (char ch : text) sum += static_cast<signed char>(ch);
  char state[128];
  random_data data;
  std::memset(&data, 0, sizeof data);
  std::memset(state, 0, sizeof state);
  if (initstate_r(static_cast<unsigned>(sum), state, sizeof state, &data) != 0) return false;
  int32_t v[3];
  for (int32_t& x : v) {
    random_r(&data, &x);
    x %= 255;
  }
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02x%02x%02x", static_cast<unsigned>(v[0]), static_cast<unsigned>(v[1]),
                static_cast<unsigned>(v[2]));
  text.replace(32, 6, digits, 6);
  text[38] = '-';
  return true;
}

namespace {
// The translation object that tracks of one source share while the track
// assembly runs: the source it was made of, and the object (held as the
// copy's source).
struct SharedTranslation {
  MediaObj const* source = nullptr;
  MediaObj* object = nullptr;
};

// A step of the set-up that failed and left no reason: the library's
// fault, told with the step and the source track it was for.
OpResult noReason(MediaCopierImpl& d, char const* step, MediaClipDesc const& clip) {
  MediaTrackDesc const* track = clip.getTrack();
  MediaObj const* obj = clip.getObj();
  char const* path = obj ? obj->getPath(nullptr) : nullptr;
  return copierNotef(OpResult::WarningType, MediaCopier::internalError, "trackLoop", __LINE__, kCopySource,
                     "copier #%d: %s for track %d (%s) of %s failed without a reason", d.copierId, step,
                     track ? static_cast<int>(track->indexOf()) : -1, MediaNames::get(clip.getEncoding()),
                     path ? path : d.getSrcPath());
}

// Reads the source track of st through a translation when the destination
// does not hold its essence as it is (or wants AVC as a byte stream, DV
// sound as PCM of its own, or 8-bit PCM widened). False, with the refusal,
// when the translation cannot be made.
bool translateSourceTrack(MediaCopierImpl& d, MediaObj& dst, MediaCopier::XferState& st, SharedTranslation& shared,
                          OpResult& res, OpResult& refusal) {
  MediaClipDesc* clip = st.xfer.srcClip;
  std::vector<MediaFileType> types;
  dst.getAllowedFileTypes(clip->getType(), types);
  bool const byteStream = wantsByteStream(dst, *clip);
  // Sound inside DV frames, copied flattened into MXF, becomes a PCM
  // track of its own: other readers find no sound in the DV element.
  bool const dvSound = (d.copyType & 1u) && clip->getType() == dataTypeAudio && clip->getEncoding() == encodingDv;
  bool const dvSoundIntoMxf = dvSound && dst.getDesc().fileType == fileTypeMxf;
  // QuickTime's DV sound is read back by other readers as one stereo pair:
  // sound of more channels, copied flattened, becomes a PCM track too
  // (beside SD pictures; 720p sound keeps its pairs of frames).
  MediaFileType const dstType = dst.getDesc().fileType;
  MediaVideoRate const pictures = clip->getVideoRate();
  bool const dvPairsIntoQt = dvSound && clip->getChannels() > 2 && pictures != videoRate50 &&
                             pictures != videoRate5994 && (dstType == fileTypeMov || dstType == fileTypeMp4);
  // 8-bit PCM goes into MXF and QuickTime widened to 16 bits, every
  // sample kept: 8-bit sound in MXF is decoded by no other reader, and the
  // QuickTime writer holds PCM of 16 bits and more.
  bool const narrowPcmWidened = clip->getType() == dataTypeAudio && clip->getEncoding() == encodingPcm &&
                                clip->getBitsPerUnit() == 8 && (dstType == fileTypeMxf || dstType == fileTypeMov);
  // Big-endian PCM (AIFF's) goes into a flattened MXF copy as
  // little-endian PCM of the wave mapping that every MXF reader knows. The
  // AIFF container label is this library's own: a reader that does not
  // know it cannot tell the element's wrapping and hands the clip out in
  // pieces of its own size, which do not end on whole sample frames and
  // whose cut frames it then drops.
  bool const bigEndianPcmIntoMxf = (d.copyType & 1u) && clip->getType() == dataTypeAudio &&
                                   clip->getEncoding() == encodingPcm && clip->getFileType() == fileTypeAiff &&
                                   dstType == fileTypeMxf;
  if (!byteStream && !dvSoundIntoMxf && !dvPairsIntoQt && !narrowPcmWidened && !bigEndianPcmIntoMxf &&
      holds(dst, *clip))
    return true;
  if (types.empty()) {
    // The destination holds nothing of the kind (sound into a picture
    // stream): the user's choice of destination, named with the essence.
    MediaTrackDesc const* track = clip->getTrack();
    refusal = copierNotef(OpResult::ErrorType, MediaCopier::unsupportedOperation, "trackLoop", __LINE__, kCopySource,
                          "%s track %d holds %s, which %s does not take: it holds no %s", pathOf(clip->getObj()),
                          track ? static_cast<int>(track->indexOf()) : -1, essenceOf(*clip).c_str(), pathOf(&dst),
                          clip->getType() == dataTypeAudio ? "sound" : "such track");
    return false;
  }
  MediaFileType target = byteStream ? fileTypeAvc : types[0];
  if (clip->getEncoding() == encodingS436mVbi) target = fileTypeVbi;
  if (clip->getEncoding() == encodingVbi || clip->getEncoding() == encodingGxfAnc) target = fileTypeMxf;
  MediaClipDesc* real = clip->getRealClip();
  bool const own = real == clip || !real;
  MediaClipDesc* base = own ? clip : real;
  // Tracks of the source that each need translating share one
  // translation object: it becomes the copy's source, and a second one
  // in its place would let go of the tracks taken from the first.
  bool const isShared = own && shared.source && base->getObj() == shared.source;
  MediaObj* trans = isShared ? shared.object : base->getObj() ? base->getObj()->createTranslationObj(res) : nullptr;
  if (!trans) {
    if (copierTraceLevel() >= 2)
      debugMsg(own ? "copier #%d: transObj==0 (w/o NullMedia)\n" : "copier #%d: transObj == NULL (w/NullMedia)\n",
               d.copierId);
    refusal = res.success() ? noReason(d, "making the translation", *clip) : res;
    return false;
  }
  trans->beginMorph();
  MediaTrackDesc* transTrack = trans->createTranslationTrack(base->getTrack()->indexOf(), target, res);
  trans->endMorph();
  if (!transTrack) {
    if (copierTraceLevel() >= 2) debugMsg("copier #%d: transTrk=0\n", d.copierId);
    if (!isShared) trans->release();
    refusal = res.success() ? noReason(d, "making the translation track", *clip) : res;
    return false;
  }
  d.usesTranslation = true;
  if (own) {
    st.xfer.setSrcTrack(transTrack);
    st.xfer.setSrcClip(transTrack->getClip(0));
    if (!isShared) {
      shared.source = base->getObj();
      shared.object = trans;
      d.source = trans;
    }
  } else {
    MediaClipDesc* tc = transTrack->getClip(0);
    clip->setRealClip(*tc);
    clip->setBitsPerUnit(tc->getBitsPerUnit());
    clip->setChannels(tc->getChannels());
    clip->setEncoding(tc->getEncoding());
    clip->setEndian(tc->getEndian());
    clip->setMaxBitsPerSample(tc->getMaxBitsPerSample());
    clip->setSampleRate(tc->getSampleRate());
    clip->setTicksPerSample(tc->getTicksPerSample());
  }
  return true;
}

// The destination sizes its tables once for the frames the copy moves,
// rather than growing them as they come. The state's in point lies before
// the source's first frame when pictures ahead of it are copied for
// decoding.
void adviseCapacity(MediaCopier::XferState const& st, MediaObj const& dst) {
  long long const in = static_cast<int>(st.state.in);
  long long const end = st.state.out == MediaCopier::kToEnd
                            ? static_cast<long long>(st.xfer.srcTrack->getFrameLength())
                            : static_cast<long long>(st.state.out);
  long long const frames = end - (in > 0 ? in : 0);
  MediaObj const* srcObj = st.xfer.srcTrack->getObj();
  unsigned const from = srcObj ? srcObj->getDesc().timeScale : 0, to = dst.getDesc().timeScale;
  if (frames <= 0 || !from || !to) return;
  // The media ahead of the clip's edit goes with it: the pictures a
  // decoder starts from (the precharge), or a sound encoder's priming,
  // which a copy keeps with its edit's in-point and no precharge.
  FixedPoint<16u> lead = st.xfer.frameDuration * static_cast<long long>(st.state.precharge) / from;
  if (MediaClipDesc const* clip = st.xfer.srcClip)
    if (clip->getNumEdits() && !clip->getEdit(0)->isEmpty() && clip->getSampleRate() && !soundFramesStartAtEdit(*clip)) {
      FixedPoint<16u> const priming =
          FixedPoint<16u>(clip->getEdit(0)->getIn()) / clip->getSampleRate() * clip->getTicksPerSample();
      if (priming > lead) lead = priming;
    }
  st.xfer.dstTrack->adviseCapacity(((st.xfer.frameDuration * frames / from + lead) * to).round().uint64Value());
  // What the source's index lists (its key frames, runs of composition
  // offsets and of chunks) tells the destination what its own will hold,
  // rather than the worst case of a key frame and an offset every sample.
  if (st.xfer.srcClip && st.xfer.dstClip) {
    MediaClipDesc::IndexCounts const counts = st.xfer.srcClip->getIndexCounts();
    if (counts.samples) st.xfer.dstClip->adviseIndexCounts(counts);
  }
}

// A video track's copy starts the destination's timecode, and its first
// frame when none was asked for, at the source's first frame copied.
void carryTimecode(MediaCopierImpl& d, MediaObj& src, MediaObj& dst, MediaCopier::XferState const& st,
                   OpResult& res) {
  if (st.xfer.dstClip->getType() != dataTypeVideo || st.xfer.dstClip->getEncoding() == encodingVbi) return;
  long long off = static_cast<long long>(st.state.in) + st.state.precharge - st.xfer.srcTrack->getPrecharge();
  if (off < 0) off = 0;
  MediaTimecode const tc = src.getTimecode();
  if (tc.isValid()) res &= dst.setTimecode(tc + static_cast<int>(off));
  if (d.firstFrame != 0xFFFFFFFFu) return;
  int ff = dst.get(MediaPropertyEnum::firstFrame).value();
  if (ff == 0) ff = src.get(MediaPropertyEnum::firstFrame).value();
  if (ff == 0) return;
  OpResult r = dst.setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, ff + static_cast<int>(off)));
  r.discard();
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: %s: use implied ff=%d\n", d.copierId, d.getSrcPath(), ff + static_cast<int>(off));
}

// Binds the slave track of each destination track to the transfer of the
// source's slave track; the slave tracks left without a destination.
int pairSlaveTracks(MediaCopier::XferList& list) {
  int missing = 0;
  for (unsigned a = 0; a < list.size(); ++a) {
    MediaCopier::XferState& sa = list[a];
    if (!sa.xfer.dstTrack) {
      ++missing;
      continue;
    }
    MediaTrackDesc* dSlave = sa.xfer.dstTrack->getSlaveTrack();
    MediaTrackDesc* sSlave = sa.xfer.srcTrack ? sa.xfer.srcTrack->getSlaveTrack() : nullptr;
    if (!dSlave || !sSlave) continue;
    for (unsigned b = 0; b < list.size(); ++b) {
      MediaCopier::XferState& sb = list[b];
      if (b == a || sb.xfer.srcTrack != sSlave || sb.xfer.dstTrack) continue;
      sb.xfer.dstTrack = dSlave;
      sb.xfer.dstClip = dSlave->getNumClips() ? dSlave->getClip(0) : nullptr;
      if (b < a) --missing;
    }
  }
  return missing;
}

// Two-channel PCM that carries compressed audio (found in its first
// frames) is marked as such on its destination track.
void markCompressedAudio(MediaCopier::XferList& list, Bitset const& mask) {
  DebuggerOn* audioDbg = DebuggerOn::find("compressedAudioDebug");
  for (unsigned i = 0; i < list.size(); ++i) {
    MediaCopier::XferState& st = list[i];
    MediaClipDesc* clip = st.xfer.srcClip;
    if (!mask.get(i) || !clip || clip->getEncoding() != encodingPcm || clip->getChannels() != 2) continue;
    if (audioDbg && !audioDbg->on(4) && st.xfer.srcTrack->getProperty(MediaPropertyEnum::propCompressedAudioType))
      continue;
    AudioParse::CompressedAudioSniffer sniffer(static_cast<unsigned char>((clip->getBitsPerUnit() / 8) & 0xFF),
                                               clip->getEndian());
    MediaIoBuf bufs[3];
    MediaObj* obj = clip->getObj();
    unsigned long long const n = obj ? obj->getFrameLength() : 0;
    unsigned used = 0;
    for (unsigned long long f = static_cast<unsigned long long>(st.state.cur < 0 ? 0 : st.state.cur);
         obj && f < static_cast<unsigned long long>(st.state.cur < 0 ? 0 : st.state.cur) + n && used < 3; ++f) {
      SampleAndCount const sc = clip->getSampleAndCount(f);
      MediaPlayReq req(static_cast<long long>(sc.sample), sc.count, st.xfer.srcSample.agent, false);
      MediaSampleInMovie where;
      OpResult r;
      if (!clip->getMediaOffset(req, where, r)) {
        r.discard();
        break;
      }
      unsigned const size = where.info.getSize();
      if (size == 0 || !bufs[used].resize(size)) break;
      r = obj->vsRead(where, bufs[used]);
      if (r.failure()) {
        r.discard();
        break;
      }
      sniffer.addBuf(bufs[used]);
      ++used;
      if (sniffer.isFull()) break;
    }
    OpResult found;
    if (used && sniffer.detectCompressedAudio(found)) {
      MediaProperty type(MediaPropertyEnum::propCompressedAudioType);
      type.set(sniffer.getCompressedAudioTypeAsString(), true);
      st.xfer.dstTrack->setProperty(type).discard();
      st.xfer.dstTrack->setProperty(MediaProperty(MediaPropertyEnum::propCompressedAudioChannelCount,
                                                  sniffer.getChannelCount())).discard();
      MediaProperty format(MediaPropertyEnum::propCompressedAudioFormat);
      format.set(sniffer.getChannelConfigDescription(), true);
      st.xfer.dstTrack->setProperty(format).discard();
    }
    found.discard();
  }
}

// Every destination track starts at the movie's precharge (or its own,
// when shorter), and long-GOP tracks roll out by the longest decode delay
// of the long-GOP sources; a track with less precharge than the movie's
// starts that much earlier.
void alignPrecharges(MediaCopierImpl& d, Bitset const& mask) {
  unsigned maxDelay = 0;
  for (unsigned i = 0; i < d.xferList.size(); ++i) {
    MediaCopier::XferState& st = d.xferList[i];
    if (!mask.get(i) || !st.xfer.srcTrack) continue;
    MediaObj* obj = st.xfer.srcTrack->getObj();
    if (!obj || obj->getVideoSequenceCoding() != sequenceLongGop) continue;
    MediaTrackDesc const* t = obj->getTrack(i);
    unsigned delay = t ? t->get(MediaPropertyEnum::decodeDelay).value() : 0;
    if (delay == 0) delay = 1;
    if (delay > maxDelay) maxDelay = delay;
  }
  for (unsigned i = 0; i < d.xferList.size(); ++i) {
    MediaCopier::XferState& st = d.xferList[i];
    if (!mask.get(i) || !st.xfer.dstTrack) continue;
    MediaObj* dobj = st.xfer.dstTrack->getObj();
    MediaTrackDesc* t = dobj ? dobj->getTrack(st.xfer.dstTrack->indexOf()) : nullptr;
    if (!t) continue;
    // An AAC copy keeps its source's priming ahead of its edit (the clip
    // was made with it) and is copied at the movie's frames.
    if (st.xfer.srcClip && st.xfer.srcClip->getEncoding() == encodingAac) continue;
    unsigned const own = st.state.precharge + st.state.in;
    t->setPrecharge(d.movieRange.precharge < own ? d.movieRange.precharge : own).discard();
    // The frames a decoder holds back are pictures: a sound track's last
    // samples are presented, and counted as rollout they would fall out
    // of its edit.
    if (dobj->getVideoSequenceCoding() == sequenceLongGop && t->getType() == dataTypeVideo)
      t->setTargetRollout(maxDelay).discard();
    if (d.movieRange.precharge != 0 && d.movieRange.precharge != st.state.precharge) {
      unsigned const diff = d.movieRange.precharge - st.state.precharge;
      st.state.in -= diff;
      st.state.cur = static_cast<int>(st.state.in);
      if (static_cast<int>(st.state.in) < static_cast<int>(d.movieRange.in)) d.movieRange.in = st.state.in;
    }
  }
}

// The frames at the head of a track's copy that fall in its clip's lead
// gap (a late track's empty edits, the time ffmpeg's cut leaves ahead of
// its first shown picture): the clip places nothing there.
unsigned long long leadGapFrames(MediaCopier::XferState const& st) {
  MediaTrackDesc const* track = st.xfer.srcTrack;
  if (!track || st.state.cur < 0) return 0;
  FixedPoint<16u> clipStart;
  MediaClipDesc const* clip =
      track->clipAt(st.xfer.frameDuration * static_cast<long long>(st.state.cur), clipStart);
  if (!clip || clip->indexOf() != 0 || clipStart != FixedPoint<16u>()) return 0;
  unsigned long long const frames = track->getFrameLength() + track->getPrecharge();
  unsigned long long lead = 0;
  for (unsigned long long f = static_cast<unsigned long long>(st.state.cur); f < frames; ++f, ++lead)
    if (static_cast<long long>(clip->getSampleAndCount(f).sample) >= 0) break;
  return lead;
}

// A destination whose tracks run from one frame has no empty edits: the
// lead gap its tracks share is left out, so that the copy starts with the
// first media its tracks hold (a cut's key frame, a late track's first
// sample) and presents every picture and sample the source does. A track
// that starts later than the others still does, and is refused by the
// loop with its cause.
void dropSharedLeadGap(MediaCopierImpl& d, MediaObj const& dst, Bitset const& mask) {
  if (!dst.tracksMustBeAligned()) return;
  std::vector<unsigned long long> leads(d.xferList.size(), 0);
  unsigned long long shared = ~0ull;
  for (unsigned i = 0; i < d.xferList.size(); ++i) {
    MediaCopier::XferState const& st = d.xferList[i];
    if (!mask.get(i) || !st.xfer.dstTrack || st.state.done) continue;
    leads[i] = leadGapFrames(st);
    if (leads[i] < shared) shared = leads[i];
  }
  if (shared == 0 || shared == ~0ull || shared > 0x7FFFFFFFull) return;
  unsigned const by = static_cast<unsigned>(shared);
  for (unsigned i = 0; i < d.xferList.size(); ++i) {
    MediaCopier::XferState& st = d.xferList[i];
    if (!mask.get(i) || !st.xfer.dstTrack || st.state.done) continue;
    st.state.in += by;
    st.state.cur += static_cast<int>(by);
    if (st.state.out != MediaCopier::kToEnd) st.state.out += by;
    // A track whose gap is longer keeps it, and is refused where it holds
    // nothing.
    if (leads[i] == shared) st.leadLeftOut = by;
  }
  if (copierTraceLevel() >= 1)
    debugMsg("copier #%d: the tracks' shared lead gap of %u frame(s) is left out\n", d.copierId, by);
}

// The copy's record in the destination's user data (the client, the range
// asked for and the range copied), and a UMID of the source's kept with
// its copy digits rewritten.
void stampCopy(MediaCopierImpl& d, MediaObj& dst) {
  UserDataSet* ud = dst.getUserDataMovie(true);
  if (!ud) return;
  char text[1024];
  MediaCopier::CopyRange const* asked = d.xferList.getRange();
  std::snprintf(text, sizeof text, "Vexmar %s,ex={%d,%d},rng={%d,%d,%d}%s%s", d.client.c_str(),
                static_cast<int>(asked->in), static_cast<int>(asked->out), static_cast<int>(d.movieRange.in),
                static_cast<int>(d.movieRange.out), static_cast<int>(d.movieRange.precharge),
                d.trimmedAudio ? ",trimAu" : "", d.excludePrecharge ? ",exPre" : "");
  OpResult r;
  ud->replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::swVersionKeyKind, text)), r);
  r.discard();
  StringKey const umidKey("zqk_umid");
  UserDataValue* v = ud->getValue(umidKey);
  if (!v) return;
  std::string id(static_cast<char const*>(v->getData()), v->getDataSize());
  id = id.c_str();   // up to the first zero byte
  if (!rewriteCopyUmid(id)) return;
  OpResult u;
  ud->replace(AutoPtr<UserDataValue>(new UserDataBinary(new StringKey("zqk_umid"),
                                                        reinterpret_cast<unsigned char const*>(id.c_str()),
                                                        static_cast<unsigned>(id.size() + 1))),
              u);
  u.discard();
}
}  // namespace

OpResult MediaCopier::copy(char const* style) {
  OpResult result = copyOnce(style);
  // A copy that did not complete leaves nothing under a name that looks
  // finished: what it made goes.
  if (result.failure())
    impl_->discardMade();
  else
    impl_->keepMade();
  return result;
}

OpResult MediaCopier::copyOnce(char const* style) {
  MediaCopierImpl& d = *impl_;
  // Such a copy neither copies the frames nor gives their places in the
  // source: the movie it made named media that held nothing. It is refused
  // before anything at the destination is touched.
  if (d.copyType == referenceEmbedded)
    return copierNotef(OpResult::ErrorType, unsupportedOperation, "copy", __LINE__, kCopySource,
                       "copier #%d: copy type %s is not supported: copy by reference, or flattened", d.copierId,
                       getCopyTypeName(d.copyType));
  bool const openHere = d.destination == nullptr;
  if (!(d.copyType & 1u)) {
    // A reference the destination cannot make is refused here, before the
    // destination is touched, rather than at the frame where it breaks.
    MediaObj::ScopeHold src(d.source);
    MediaFileType const type =
        openHere ? MediaSuffix::mapSuffixToFileType(d.dstPath.c_str()) : d.destination->getDesc().fileType;
    OpResult refused = src.null() ? OpResult() : copyreference::refusal(*src.get(), type, &d.srcMask);
    if (refused.failure()) {
      char prefix[32];
      std::snprintf(prefix, sizeof prefix, "copier #%d: ", d.copierId);
      refused.prefixNote(prefix);
      return refused;
    }
  }
  {
    // A destination that is a file of the source would be removed or
    // written over before it was read: refused before anything is touched.
    MediaObj::ScopeHold src(d.source);
    char const* target = openHere ? d.dstPath.c_str() : pathOf(d.destination);
    std::string const own = copierfiles::sourceFileAt(src.get(), target);
    if (!own.empty())
      return copierNotef(OpResult::WarningType, destinationNotWritable, "copy", __LINE__, kCopySource,
                         "copier #%d: the destination %s is the source's file %s; a copy never writes over what "
                         "it reads",
                         d.copierId, target, own.c_str());
  }
  if (openHere) {
    d.destinationDiscarded = false;
    if (d.dstPath.empty())
      return copierNotef(OpResult::WarningType, destinationNotSpecified, "copy", __LINE__, kCopySource,
                         "copier #%d: destination path is empty", d.copierId);
    if (!d.remove(d.dstPath.c_str())) {
      // The path may be a URL with a password: messages show it masked.
      AutoPtr<char> const shown = PathParser::masked(d.dstPath.c_str());
      return d.replace ? copierNotef(OpResult::WarningType, movieAlreadyExists, "copy", __LINE__, kCopySource,
                                     "copier #%d: could not remove existing destination file %s", d.copierId,
                                     shown.get())
                       : copierNotef(OpResult::WarningType, movieAlreadyExists, "copy", __LINE__, kCopySource,
                                     "copier #%d: the destination %s exists, and was not to be replaced",
                                     d.copierId, shown.get());
    }
  }
  MediaObj::ScopeHold src(d.source);
  if (src.null())
    return copierNotef(OpResult::WarningType, internalError, "copy", __LINE__, kCopySource,
                       "copier #%d: source is null", d.copierId);
  if (openHere) {
    bool const trace = copierTraceLevel() >= 1;
    if (trace) debugMsg("copier #%d: attempting to use client requested style (%s)\n", d.copierId, style ? style : "null");
    std::string chosen;
    char const* use = style;
    if (!use && !d.clipProperties.empty()) {
      chosen = styleWord(d.clipProperties);
      use = chosen.c_str();
      if (trace) debugMsg("copier #%d: attempting to use clip properties style (%s)\n", d.copierId, use);
    } else if (!use) {
      use = src->getStyle();
      if (trace) debugMsg("copier #%d: attempting to use the src object's style (%s)\n", d.copierId, use ? use : "null");
    }
    MediaContainment const containment = d.copyType == flattenedEmbedded ? containmentEmbedded : containmentByRef;
    OpResult result;
    d.destination = MediaObj::openWriter(d.dstPath.c_str(), true, result, containment, fileTypeUnknown, use,
                                         BasicIOTypes::SizeAdvice(0));
    d.noteDestinationMade();
    if (!d.destination) {
      if (result.success())
        return copierNotef(OpResult::WarningType, internalError, "copy", __LINE__, kCopySource,
                           "copier #%d: cannot open the destination %s", d.copierId, d.dstPath.c_str());
      // The writer's reason, with the destination it was about.
      AutoPtr<char> const shown = PathParser::masked(d.dstPath.c_str());
      char const* text = result.getNote() ? result.getNote()->getText() : nullptr;
      if (!text || !std::strstr(text, shown.get())) {
        std::string const prefix = "copier #" + std::to_string(d.copierId) + ": cannot write " + shown.get() + ": ";
        result.prefixNote(prefix.c_str());
      }
      return result;
    }
    OpResult r = d.destination->setRecording(true);
    r.discard();
  }
  MediaObj* dst = d.destination;
  // A null media destination makes its tracks as stand-ins for the source's
  // own: a copy into it would write every sample back into the source.
  if (dst->getDesc().fileType == fileTypeNull)
    return copierNotef(OpResult::ErrorType, unsupportedOperation, "copy", __LINE__, kCopySource,
                       "copier #%d: cannot copy into a null media destination: its tracks would write into the source",
                       d.copierId);
  if (d.clipProperties.empty() && d.qt7ClipProperties) d.clipProperties = "qt7";
  {
    OpResult r = dst->requestClipProperties(d.clipProperties.c_str());
    r.discard();
  }
  MediaMovieDesc const& srcDesc = src->getDesc();
  if (d.copyType == referenceHardLink)
    return note(OpResult::ErrorType, unsupportedOperation, "copy", __LINE__,
                "MediaCopier: referenceCopyWithHardLinks not implemented");
  if (!(d.copyType & 2u) && !dst->canHaveRefMedia())
    return copierNotef(OpResult::ErrorType, unsupportedOperation, "copy", __LINE__, kCopySource,
                       "MediaCopier: %s cannot have external reference media", pathOf(dst));
  d.merge(src->getUserDataMovie(), dst->getUserDataMovie(true), d.userDataMode == 1);
  if (d.userDataMode == 2) {
    OpResult r = dst->generateUmid();
    r.discard();
  }
  if (d.firstFrame == 0xFFFFFFFFu) {
    int const ff = src->get(MediaPropertyEnum::firstFrame).value();
    if (ff != 0 && copierTraceLevel() >= 1) debugMsg("copier #%d: %s: use implied ff=%d\n", d.copierId, d.getSrcPath(), ff);
  } else {
    OpResult r = dst->setProperty(MediaProperty(MediaPropertyEnum::propFirstFrame, static_cast<int>(d.firstFrame)));
    r.discard();
    if (copierTraceLevel() >= 1)
      debugMsg("copier #%d: %s: use specified ff=%d\n", d.copierId, d.getSrcPath(), static_cast<int>(d.firstFrame));
  }
  Xfer xfer;
  FixedPoint<16u> const scale(srcDesc.timeScale);
  FixedPoint<16u> const realRate = src->getRealVideoRate();
  xfer.frameDuration = realRate != FixedPoint<16u>() ? scale / realRate : FixedPoint<16u>();
  if (MediaTrackDesc const* video = src->getTrack(kFirstVideoTrack))
    if (video->getNumClips() && video->getClip(0)->getSampleRate())
      xfer.frameDuration = scale * video->getClip(0)->getTicksPerSample() / video->getClip(0)->getSampleRate();
  xfer.srcSample.agent = MediaAgent(d.ownerToken);

  OpResult result = trackLoop(xfer);

  if (d.srcIn != 0 || d.srcOut != 0) {
    CopyRange const* r = d.xferList.getRange();
    if (static_cast<int>(r->in) > 0) {
      if (r->out != kToEnd && r->out < d.srcOut) {
        if (r->out < d.srcOut - r->in) {
          d.srcIn = d.srcOut = 0;
        } else {
          d.srcIn -= r->in;
          d.srcOut = r->out;
        }
      } else {
        d.srcIn -= r->in;
        d.srcOut -= r->in;
      }
    }
    if (d.srcIn != 0 || d.srcOut != 0) {
      MediaMovieDesc& dd = dst->getDesc();
      FixedPoint<16u> const dRate = dst->getRealVideoRate();
      unsigned long long const unit =
          dRate != FixedPoint<16u>() ? (FixedPoint<16u>(dd.timeScale) / dRate).round().uint64Value() : 0;
      OpResult a = dd.setSelectOut(d.srcOut * unit);
      a.discard();
      OpResult b = dd.setSelectIn(d.srcIn * unit);
      b.discard();
    }
  }
  if (result.success()) {
    // What a copy that went well had to say (sound cut at the pictures'
    // end) stays its answer unless the side-band files fail.
    OpResult side = copySideBandFiles();
    if (side.failure() || !result.getNote()) result = side;
  }
  return result;
}

OpResult MediaCopier::trackLoop(Xfer& xfer) {
  MediaCopierImpl& d = *impl_;
  OpResult res;
  MediaObj::ScopeHold src(d.source);
  MediaObj* dst = d.destination;
  if (src.null() || !dst) return note(OpResult::WarningType, internalError, "trackLoop", __LINE__);
  Bitset mask = d.srcMask;
  bool anySlave = false;
  unsigned maxPrecharge = 0;
  MediaVideoRate firstRate = static_cast<MediaVideoRate>(0);
  d.movieRange.set(0, 0x7FFFFFFFu, 0);
  if (d.xferList.size() < src->getNumTracks()) d.xferList.resize(src->getNumTracks());

  for (unsigned i = 0; i < src->getNumTracks(); ++i) {
    MediaTrackDesc const* track = mask.get(i) ? src->getTrack(i) : nullptr;
    MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
    // What the source's reader does not read is refused by the name it gives.
    if (std::string const essence = clip && clip->getEncoding() == encodingUnknown ? unreadEssenceOf(*track) : "";
        !essence.empty())
      return copierNotef(OpResult::ErrorType, unsupportedOperation, "trackLoop", __LINE__, kCopySource,
                         "%s: track %u holds %s in its %s wrapper, which this library does not read; nothing is "
                         "copied",
                         pathOf(src.get()), i, essence.c_str(), MediaNames::get(src->getDesc().fileType));
    if (!clip || holds(*dst, *clip) || (takesKind(*dst, clip->getType()) && translatable(*clip))) continue;
    return copierNotef(OpResult::ErrorType, unsupportedOperation, "trackLoop", __LINE__, kCopySource,
                       "%s: track %u holds %s %s%s%s%s, which %s files do not hold; nothing is copied",
                       pathOf(src.get()), i, MediaNames::get(clip->getEncoding()),
                       clip->getType() == dataTypeAudio ? "sound" : "pictures",
                       // Sound is named with its layout, which a user may change.
                       clip->getType() == dataTypeAudio ? " (" : "",
                       clip->getType() == dataTypeAudio ? essenceOf(*clip).c_str() : "",
                       clip->getType() == dataTypeAudio ? ")" : "", MediaNames::get(dst->getDesc().fileType));
  }

  // ---- The destination's tracks, one per source track copied ----
  SharedTranslation translation;
  for (unsigned i = 0; i < src->getNumTracks(); ++i) {
    if (!mask.get(i)) continue;
    XferState& st = d.xferList[i];
    st.xfer = xfer;
    MediaTrackDesc* track = src->getTrack(i);
    if (!track) return note(OpResult::ErrorType, internalError, "trackLoop", __LINE__);
    st.xfer.setSrcTrack(track);
    if (track->getNumClips() == 0)
      return copierNotef(OpResult::ErrorType, invalidSource, "trackLoop", __LINE__, kCopySource,
                         "%s: source track %d has no clips", pathOf(src.get()), track->indexOf());
    st.xfer.setSrcClip(track->getClip(0));
    OpResult refusal;
    if (!translateSourceTrack(d, *dst, st, translation, res, refusal)) return refusal;
    if (st.xfer.srcClip->isSlave()) {
      st.state.done = true;
      mask.clear(i);
      if (d.copyType == flattenedDiscrete) continue;
    }
    d.clampInitRange(st);
    if (d.copyType != flattenedDiscrete) {
      MediaContainment const c = d.copyType == flattenedEmbedded ? containmentEmbedded : containmentByRef;
      st.xfer.dstTrack = dst->createClip(*st.xfer.srcTrack, c, res);
      if (!st.xfer.dstTrack) {
        if (copierTraceLevel() >= 2) debugMsg("copier #%d: createClip failed\n", d.copierId);
        return res.success() ? noReason(d, "making the destination track", *st.xfer.srcClip) : res;
      }
    } else {
      st.xfer.dstTrack = createDiscreteMedia(*st.xfer.srcTrack, *dst, res);
      if (!st.xfer.dstTrack) {
        if (copierTraceLevel() >= 2) debugMsg("copier #%d: createDiscreteMedia failed\n", d.copierId);
        return res.success() ? noReason(d, "making the destination's media file", *st.xfer.srcClip) : res;
      }
      if (st.xfer.dstTrack->getSlaveTrack()) anySlave = true;
    }
    st.xfer.dstClip = st.xfer.dstTrack->getNumClips() ? st.xfer.dstTrack->getClip(0) : nullptr;
    if (!st.xfer.dstClip) return noReason(d, "making the destination track's clip", *st.xfer.srcClip);
    if (firstRate == 0) firstRate = st.xfer.dstTrack->getVideoRate();
    UserDataSet const* trackData = st.xfer.srcTrack->getUserData();
    d.merge(trackData, st.xfer.dstTrack->getUserData(trackData != nullptr), true);

    d.initCopyState(st);
    adviseCapacity(st, *dst);
    if (static_cast<int>(st.state.in) < static_cast<int>(d.movieRange.in)) d.movieRange.in = st.state.in;
    if (st.state.out > d.movieRange.out) d.movieRange.out = st.state.out;
    if (st.state.precharge > maxPrecharge) maxPrecharge = st.state.precharge;
    carryTimecode(d, *src.get(), *dst, st, res);
  }
  for (unsigned i = 0; i < d.xferList.size(); ++i) {
    XferState& st = d.xferList[i];
    if (st.xfer.srcClip && st.xfer.srcClip->getType() == dataTypeAudio && st.xfer.srcTrack && firstRate != 0)
      st.xfer.srcTrack->inheritVideoRate(firstRate);
  }
  if (anySlave) {
    int const missing = pairSlaveTracks(d.xferList);
    if (missing != 0)
      // What the caller left out: the sound a track carries in its own
      // frames (DV's) goes where its pictures go, or nowhere.
      return copierNotef(OpResult::ErrorType, unsupportedOperation, "trackLoop", __LINE__, kCopySource,
                         "%s: destination has %d missing slave tracks: sound that rides in its pictures' frames (DV) "
                         "is copied only with them; select both tracks, or neither",
                         pathOf(dst), missing);
  }
  dst->endMorph();
  d.movieRange.precharge = maxPrecharge;
  if (DebuggerOn::get("disableAudioParseOnRecord") == 0) markCompressedAudio(d.xferList, mask);
  alignPrecharges(d, mask);
  dropSharedLeadGap(d, *dst, mask);
  stampCopy(d, *dst);

  // ---- The copy ----
  // A copy of a finished source into a file that is taken away unless the
  // copy completes (this copier's own destination, or one its caller
  // marked so) writes its header before its first sample and when it is
  // closed, and no other: a header written in between would only make the
  // copy wait for the disk. A copy that follows a source still growing is
  // itself a growing movie, which readers may follow: it keeps writing its
  // header as a recording does.
  if (!CopierWatch::sourceIsFinished(src.get()))
    dst->setUnfinishedDiscarded(false);
  else if (d.destinationMade)
    dst->setUnfinishedDiscarded(true);
  dst->flush(nullptr, false);
  if (d.trimmedAudio && !dst->getTrack(kFirstVideoTrack)) d.trimmedAudio = false;
  if (!src->supportsEmptyEdits() && src->isStream()) d.trimmedAudio = true;

  replaceCopierLoop(d, createCopierLoop());
  MediaCopierLoop* loop = d.copierLoop.load();
  // The total counts the frames asked for, not the pictures a long-GOP copy
  // adds before and after them for decoding.
  CopyRange const* asked = d.xferList.getRange();
  loop->setProgressTotal(asked->out == kToEnd ? static_cast<unsigned>(src->getFrameLength()) - asked->in
                                              : asked->out - asked->in);
  dst->disableLowLevelMessages();

  OpResult result = loop->run();

  d.merge(src->getUserDataMovie(), dst->getUserDataMovie(true), d.userDataMode == 1);
  for (unsigned i = 0; i < src->getNumTracks(); ++i) {
    MediaTrackDesc const* t = src->getTrack(i);
    UserDataSet const* ud = t ? t->getUserData() : nullptr;
    MediaTrackDesc* dt = i < dst->getNumTracks() ? dst->getTrack(i) : nullptr;
    if (ud && ud->hardCount() != 0 && dt) d.merge(ud, dt->getUserData(true), true);
  }
  OpResult c1 = src->close(nullptr, MediaAgent(d.ownerToken));
  c1.discard();
  OpResult c2 = dst->close(nullptr, MediaAgent());
  // A destination that could not be finished (its essence or index not
  // written) is a failed copy, whatever the loop said.
  if (result.success() && c2.getType() >= OpResult::ErrorType) return c2;
  c2.discard();
  return result;
}

// ---- Discrete media and destination tracks ----

MediaTrackDesc* MediaCopier::createDiscreteMedia(MediaTrackDesc& track, MediaObj& obj, OpResult& result) {
  MediaCopierImpl& d = *impl_;
  DefaultMediaNamer namer(nullptr, nullptr, 50);
  NameHook const* cb = d.nameCb ? d.nameCb : namer.getCbInfo();
  MediaObj::NameReq req(&obj);
  if (!req.moviePath || !*req.moviePath) {
    result = note(OpResult::ErrorType, destinationNotSpecified, "createDiscreteMedia", __LINE__,
                  "got empty destination path, but need non-empty path to name discrete media files. Was the "
                  "destination object removed?");
    return nullptr;
  }
  if (track.getNumClips() == 0) {
    result = copierNotef(OpResult::WarningType, internalError, "createDiscreteMedia", __LINE__, kCopySource,
                         "track of %s has no clips", pathOf(track.getObj()));
    return nullptr;
  }
  MediaClipDesc* first = track.getClip(0);
  result = req.setMedia(*first->getObj(), *first, nullptr);
  if (result.failure()) return nullptr;
  if (mediaObjDbg.on(mediaObjBits::lumivaneNaming) && req.index >= 0) --req.index;
  char const* ownStyle = obj.getStyle();
  std::string style = ownStyle ? ownStyle : "";
  result = obj.reviewMediaName(namer, req, style);
  if (result.failure()) return nullptr;
  if (!cb || !cb->callCb(req)) {
    result = note(OpResult::WarningType, internalError, "createDiscreteMedia", __LINE__, "unable to generate movie name");
    return nullptr;
  }
  result = obj.reviewMediaName(namer, req, style);
  if (result.failure()) return nullptr;
  {
    MediaObj::ScopeHold src(d.source);
    std::string const own = copierfiles::sourceFileAt(src.get(), req.name);
    if (!own.empty()) {
      result = copierNotef(OpResult::ErrorType, destinationNotWritable, "createDiscreteMedia", __LINE__, kCopySource,
                           "the media file %s is the source's file %s; a copy never writes over what it reads",
                           req.name, own.c_str());
      return nullptr;
    }
  }
  struct stat st;
  bool const existed = ::lstat(req.name, &st) == 0;
  if (d.replace && existed && ::unlink(req.name) != 0) {
    result = copierNotef(OpResult::ErrorType, destinationNotWritable, "createDiscreteMedia", __LINE__, kCopySource,
                         "can't remove old media %s: %s", req.name, std::strerror(errno));
    return nullptr;
  }
  if (!PathParser(req.name).mkdirs(true)) {
    std::string const why = MediaWriterFile::whyNotCreated(req.name);
    result = copierNotef(OpResult::WarningType, destinationNotWritable, "createDiscreteMedia", __LINE__, kCopySource,
                         "cannot make the folder of the media file %s%s%s", req.name, why.empty() ? "" : ": ",
                         why.c_str());
    return nullptr;
  }
  bool const small = track.getType() == dataTypeAudio ||
                     (track.getType() == dataTypeVideo && track.getEncoding() == encodingVbi);
  MediaObj* writer = MediaObj::openWriter(req.name, true, result, containmentEmbedded, req.fileType,
                                          style.empty() ? nullptr : style.c_str(),
                                          BasicIOTypes::SizeAdvice(small ? 1 : 0));
  // A media file that was not there before is the copy's own: it goes
  // again when the copy does not complete, and the copy keeps its writer
  // until it ends.
  if (!existed || d.replace)
    if (::lstat(req.name, &st) == 0) d.madeFiles.push_back(req.name);
  if (!writer) {
    errorMsg("can't create media \"%s\".\n", req.name);
    return nullptr;
  }
  d.madeWriters.push_back(writer);
  MediaTrackDesc* answer = nullptr;
  for (MediaTrackDesc* t = &track; t; t = t == &track ? track.getSlaveTrack() : nullptr) {
    if (t->getNumClips() == 0) {
      // A slave track without clips cannot be given its media: a failure,
      // never a track answered as if all went well.
      result = copierNotef(OpResult::WarningType, internalError, "createDiscreteMedia", __LINE__, kCopySource,
                           "slave track of %s has no clips", pathOf(track.getObj()));
      answer = nullptr;
      break;
    }
    MediaTrackDesc* wt = writer->createClip(*t, containmentEmbedded, result);
    MediaTrackDesc* nt = wt ? obj.createClip(*wt, containmentByRef, result) : nullptr;
    if (!nt) {
      answer = nullptr;
      break;
    }
    if (MediaPropertyList const* props = t->getProperties())
      for (unsigned k = props->getPropertyCount(); k-- > 0;) {
        MediaProperty const* p = props->get(k);
        if (!p || p->getName() == MediaPropertyEnum::propNBlack || p->getName() == MediaPropertyEnum::propNPrecharge)
          continue;
        nt->setProperty(*p).discard();
      }
    if (t == &track) answer = nt;
  }
  if (writer->isMorphing()) writer->endMorph();
  return answer;
}
