// The atom tree of a new movie: the maker's marker, the media data the
// tracks reserve, and "moov" with one "trak" per track, each laid out the
// way players expect to find it; tracks added to a movie that already has
// a tree get a complete "trak" of their own. A track whose essence could
// not be described is left out of the tree.
#include "audio/audiostreamdesc.h"
#include "audio/pcmaudiobuf.h"
#include "fileio/basicfileio.h"
#include "foundation/formatstr.h"
#include "foundation/swversion.h"
#include "mediaproperty.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtdesc/qtsampledesc.h"
#include "quicktime/qtframes/qtcomptime.h"
#include "quicktime/qtframes/qtsamplesync.h"
#include "quicktime/qtframes/qtuseratoms.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplechunk.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "quicktime/qttables/qtsampletime.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatavalue.h"

namespace qtcreatetree_detail {


QtAtomIdType const mediaHandlerType = qtFourCC("mhlr");
QtAtomIdType const dataHandlerType = qtFourCC("dhlr");
QtAtomIdType const aliasSubtype = qtFourCC("alis");

// The media handler's subtype by the track's data type; 0 for neither
// video nor sound.
QtAtomIdType handlerSubtype(MediaDataType type) {
  return type == dataTypeVideo ? qtFourCC("vide") : type == dataTypeAudio ? qtFourCC("soun") : 0;
}

bool isLongGop(MediaClipDesc const& clip) {
  return clip.getEncoding() == encodingMpeg ||
         (clip.getEncoding() == encodingAvc && clip.getSequenceCoding() == sequenceLongGop);
}

// IMX frames: 720 wide, 512 lines at 29.97 Hz or 608 at 25 Hz, I frames
// only (the sample description is IMX only then), laid out as one sample
// per frame without sync or composition tables. A long-GOP stream of that
// raster keeps its tables.
bool hasImxShape(QuicktimeMediaObj const& obj, MediaTrackDesc const& track, MediaClipDesc const& clip) {
  if (!obj.isQt7() || track.getWidth() != 720) return false;
  if (track.get(MediaPropertyEnum::BPictCount()).value() || track.get(MediaPropertyEnum::PPictCount()).value())
    return false;
  if (clip.getContainer() != containmentEmbedded && !quicktimeDbg.on(qtDbgIgnoreImxKlv)) return false;
  return (track.getHeight() == 512 && track.getVideoRate() == videoRate2997) ||
         (track.getHeight() == 608 && track.getVideoRate() == videoRate25);
}

// A hint media header whose three bit rates are the clip's.
void appendHintHeader(BaseQtAtom const* minf, unsigned bitrate) {
  auto* hmhd = new QtAtomHintMediaHdr(minf);
  hmhd->setBitrates(bitrate, bitrate, bitrate);
}

}  // namespace qtcreatetree_detail

using namespace qtcreatetree_detail;

OpResult QuicktimeMediaObj::createTree() {
  // A movie without tracks is built only as what a writer closed without
  // media leaves: a movie header that says it is empty.
  if ((m_tracks.empty() && !m_buildingEmpty) || m_buildingTree)
    return OpResult(OpResult::WarningType, 1, qtOpSubsystem, OpCodeLocation("qtmediafile", "createTree", __LINE__));
  m_buildingTree = true;
  dropTree();
  auto* root = new QtAtomRoot(m_file, 0);
  new QtAtomVexmarMarker(root);
  unsigned long long needed = 0;
  for (QtMediaTrackDesc const* t : m_tracks) needed += t->getMdatSizeNeeded();
  if (needed) m_chunkAllocator.reserve(needed, root);
  auto* moov = new QtAtomMoov(root, qtFourCC("moov"));
  new QtAtomMvhd(moov, m_desc.timeScale);
  m_tree = root;
  for (unsigned i = 0; i < m_tracks.size(); ++i) {
    auto* trak = new QtAtomHeader(qtFourCC("trak"), moov);
    createTrak(*trak, i);
    m_tracks[i]->mergeUserData(false);
  }
  mergeUserData(false);
  if (UserDataSet* movie = getUserDataMovie(true)) {
    SwVersion const v = getThisSwVersion();
    FormatStr text("%d.%d.%d.%d", v.getMajor(), v.getMinor(), v.getService(), v.getHotfix());
    OpResult ignored;
    movie->replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::mediaLayerVersionKeyKind, text.get())),
                   ignored);
    ignored.discard();
    movie->setAttributes(KnownKey(UserDataEnum::decodeDelayKeyKind), UserDataEnum::softAttribute);
  }
  if (getContainment() == containmentEmbedded) {
    OpResult ignored;
    MediaIdRec* movieFile = getMediaId(0);
    AutoRefPtr<BasicFileIO> fp = movieFile ? getFp(ignored, movieFile, false, MediaAgent()) : AutoRefPtr<BasicFileIO>();
    ignored.discard();
    if (fp.get()) root->setDiskAlignment(fp->getCacheBlockSize());
  }
  OpResult result = updateTree();
  if (result) {
    // Tables sized for what a copy will list before the first layout: laid
    // out small and grown at once, the movie atom would move behind its
    // first place and leave that place unused in front of the media.
    applyCapacityAdvice();
    root->recalcOffset(QtTreeSize(true));
    for (QtMediaTrackDesc const* t : m_tracks) t->addAtoms();
    applyCapacityAdvice();
    m_ownLayout = true;
  } else {
    dropTree();
  }
  m_buildingTree = false;
  return result;
}

void QuicktimeMediaObj::dropTree() {
  // The tracks let go of its atoms while they are all still there.
  for (QtMediaTrackDesc* t : m_tracks) t->dropAtoms();
  delete m_tree;
  m_tree = nullptr;
  m_ownLayout = false;
  m_chunkAllocator.clear();
}

void QuicktimeMediaObj::leaveOutUndescribed() {
  for (QtMediaTrackDesc* t : m_tracks) {
    BaseQtAtom const* trak = t->getTrak();
    if (!trak || !t->getNumClips()) continue;
    auto const* stsd = dynamic_cast<QtAtomSampleDesc const*>(trak->findAtom("mdia.minf.stbl.stsd"));
    if (!stsd || stsd->getCount()) continue;
    t->setTrak(nullptr);
    t->getStbl().setMdia(nullptr);
    t->markLeftOut();
    trak->removeSelf(false);
    delete trak;
    m_headerDirty = true;
  }
}

void QuicktimeMediaObj::createTrak(QtAtomHeader const& trak, unsigned track) {
  QtMediaTrackDesc& t = *m_tracks[track];
  t.setTrak(&trak);
  auto* tkhd = new QtAtomTrakHdr(&trak);
  tkhd->setTimeNow();
  tkhd->allocTrackId();
  if (t.getType() == dataTypeVideo) updateTapt(trak, track);
  createEdits(*new QtAtomHeader(qtFourCC("edts"), &trak), track);
  createMdia(*new QtAtomHeader(qtFourCC("mdia"), &trak), track);
}

void QuicktimeMediaObj::createEdits(QtAtomHeader const& edts, unsigned track) {
  QtMediaTrackDesc const& t = *m_tracks[track];
  unsigned edits = 0;
  for (unsigned c = 0; c < t.getNumClips(); ++c) edits += t.getClip(c)->getNumEdits();
  new QtAtomEditList(&edts, edits ? edits : 1);
}

void QuicktimeMediaObj::createMdia(QtAtomHeader const& mdia, unsigned track) {
  QtMediaTrackDesc& t = *m_tracks[track];
  t.setMediaAtom(mdia);
  new QtAtomMediaHdr(&mdia);
  new QtAtomHandler(&mdia, mediaHandlerType, handlerSubtype(t.getType()));
  createMinf(*new QtAtomHeader(qtFourCC("minf"), &mdia), track);
  t.mergeUserData(false);
}

void QuicktimeMediaObj::createMinf(QtAtomHeader const& minf, unsigned track) {
  MediaDataType const type = m_tracks[track]->getType();
  if (type == dataTypeAudio) new QtAtomSoundInf(&minf);
  if (type == dataTypeVideo) new QtAtomVideoInf(&minf);
  new QtAtomHandler(&minf, dataHandlerType, aliasSubtype);
  new QtAtomDataRefHdr(new QtAtomHeader(qtFourCC("dinf"), &minf));
  // A track whose essence cannot be described keeps the reason and turns
  // every record away with it (a clip made by createClip was refused there
  // already); the tree is built without the track and says nothing here.
  OpResult described;
  createSampleTable(new QtAtomHeader(qtFourCC("stbl"), &minf), track, described);
  described.discard();
}

bool QuicktimeMediaObj::createSampleTable(BaseQtAtom const* stbl, unsigned trackIndex, OpResult& described) {
  described = OpResult();
  if (!stbl || trackIndex >= m_tracks.size()) return false;
  QtMediaTrackDesc& t = *m_tracks[trackIndex];
  unsigned const clips = t.getNumClips();
  if (!clips) return false;
  QtMediaClipDesc const& last = *t.getQtClip(clips - 1);
  unsigned long long samples = 0;
  for (unsigned c = 0; c < clips; ++c) samples += t.getClip(c)->getLength();
  unsigned const count = static_cast<unsigned>(samples);
  BaseQtAtom const* minf = stbl->getParent();

  auto* stsd = new QtAtomSampleDesc(stbl);
  auto* stts = new QtAtomSampleTime(stbl);
  auto* stsc = new QtAtomSampleChunk(stbl);
  auto* stsz = new QtAtomSampleSize(stbl);
  stts->setFixedRate(0, last.getTicksPerSample());
  QtAtomCompTime const* ctts = nullptr;
  if (t.getType() == dataTypeVideo) {
    last.nonConst().udpateUserDataChromaSample(last.getChroma());
    if (MediaOffsetLookup const* lookup = last.getLookup())
      if (unsigned const size = lookup->getFixedSize()) stsz->setFixed(size, count);
    if (isLongGop(last) && !hasImxShape(*this, t, last)) {
      appendHintHeader(minf, last.getBitrate());
      stsz->setVariable();
      new QtAtomSampleSync(stbl, m_qt7, qtFourCC("stss"));
      ctts = new QtAtomCompTime(stbl);
      unsigned const ticks = last.getTicksPerSample() ? last.getTicksPerSample() : 1u;
      FixedPoint<16u> const capacity = getMaxLength() * last.getSampleRate() / ticks;
      last.nonConst().setUdvSparseSeed(ctts->getSeed(capacity.round().uintValue()));
    } else if (last.getEncoding() == encodingData) {
      appendHintHeader(minf, last.getBitrate());
      stsz->setVariable();
    }
  } else if (t.getType() == dataTypeAudio) {
    if (last.getEncoding() == encodingAac) {
      stsz->setVariable();
    } else {
      AudioStreamDesc const stream(last.getSampleRate(), last.getMaxBitsPerSample(), last.getChannels(), 0,
                                   PcmAudioBuf::getProcEndian());
      stsz->setFixed(stream.getNumSampleBytes(1u), count);
    }
  }
  described = last.nonConst().addQtDesc(*stsd, nullptr);

  QtSampleTable& table = t.getStbl();
  auto const* video = dynamic_cast<QtVideoSampleDesc const*>(stsd->getDesc(1));
  QtMediaTrackDesc::ReorderAtoms reorder;
  if (ctts && video && video->getFormat() != qtFourCC("mpeg") && QtMediaTrackDesc::ReorderAtoms::wanted(table)) {
    unsigned const delay = t.get(MediaPropertyEnum::decodeDelay).value();
    reorder = QtMediaTrackDesc::ReorderAtoms::create(stbl, (delay ? delay : 1u) * last.getTicksPerSample(), ctts);
  }

  FixedPoint<16u> const frameRate = getRealVideoRate();
  FixedPoint<16u> const mediaRate =
      FixedPoint<16u>(last.getSampleRate()) / (last.getTicksPerSample() ? last.getTicksPerSample() : 1u);
  FixedPoint<16u> perFrame = frameRate == FixedPoint<16u>() ? FixedPoint<16u>() : mediaRate / frameRate;
  if (last.getEncoding() == encodingDv && t.getVideoRate() == videoRate2997 && last.getMasterClip())
    perFrame = perFrame.round();
  unsigned const frames = last.getFramesPerChunk();
  stsc->setChunkSize(frames, (perFrame * frames).round().uintValue(), stsz->getFixedSampleSize());
  if (quicktimeLegacyDbg.on(2))
    new QtAtomSampleChunkOff(stbl, qtFourCC("stco"));
  else
    new QtAtomSampleChunkOff(stbl, qtFourCC("co64"));
  // Registered only now: the table is complete with its chunk offsets.
  if (reorder.cslg) reorder.registerWith(table);
  return true;
}

MediaTrackDesc* QuicktimeMediaObj::createTrack(MediaClipParam const& param, OpResult& result) {
  return createTrackWith(&param, nullptr, result);
}

MediaTrackDesc* QuicktimeMediaObj::createTrack(MediaTrackDesc const& source, OpResult& result) {
  return createTrackWith(nullptr, &source, result);
}

MediaTrackDesc* QuicktimeMediaObj::createTrackWith(MediaClipParam const* param, MediaTrackDesc const* source,
                                                   OpResult& result) {
  if (!ensureMorphing("createTrack")) {
    result = OpResult(OpResult::WarningType, 1, qtOpSubsystem, OpCodeLocation("qtmediafile", "createTrack", __LINE__));
    return nullptr;
  }
  VexmarPosix::ScopeLock<Lock> hold(m_lock);
  m_headerDirty = true;
  unsigned const n = static_cast<unsigned>(m_tracks.size());
  auto* track = new QtMediaTrackDesc(n, *this);
  m_tracks.push_back(track);
  OpResult taken = param ? track->setParam(*param) : track->setParam(*source);
  if (!taken) {
    // A track without its parameters would take no clip, for a reason
    // the caller never heard: it is not made.
    m_tracks.pop_back();
    delete track;
    result = taken;
    return nullptr;
  }
  if (m_tree)
    if (QtAtomMoov const* moov = QtAtomIO::findMovieAtom(*m_tree))
      createTrak(*new QtAtomHeader(qtFourCC("trak"), moov), n);
  result = OpResult();
  return track;
}
