// The MPEG-2 video lookup's record path end to end: the long-GOP pictures
// and the sound of an ffmpeg file recorded again through a real MXF media
// object, its stream indexer and container writer. The picture track's
// header metadata is what the lookup's createKlv builds; each picture goes
// through the lookup's addSamples (and the base's reservation through the
// indexer) and its bytes through the media object's vaWrite. The pictures
// run one edit unit ahead of the sound, so that each picture after the
// first gets a provisional place and waits in the write-request queue,
// for its offset event or for its bytes. The written file is then checked
// by ffprobe, ffmpeg and the python walker, and read back into a tree
// through a reading MPEG-2 lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mediaproperty.h"
#include "mxf/klv/klvbuffer.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/sets/smpte377mpegcoding.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupqueue_testutil.h"
#include "mxflookupreal_testutil.h"
#include "mxfmpeglookup_testutil.h"
#include "mxfrecord_testutil.h"
#include "vxtest.h"

namespace mxfmpeglookuprecord_test {

using M = MxfTypes;
using mxflookupqueuetest::CountingFile;
using mxflookupqueuetest::QueueLookup;
using mxflookupqueuetest::QueueObj;
using mxflookupqueuetest::Reserved;
using mxflookupreal::Oracle;
using mxflookupreal::Walked;

constexpr unsigned kSoundUnit = 1920 * 3;   // 24-bit mono at 48 kHz, 25 edit units a second

// The source's elements in stored order, cut where ffprobe places them
// (each value follows a 16-byte key and a 4-byte length).
struct SourceUnits {
  std::vector<std::string> picture, sound;
};

SourceUnits sourceUnits(std::string const& path) {
  SourceUnits s;
  std::vector<mxflookupreal::Packet> packets = mxflookupreal::ffprobePackets(path);
  std::sort(packets.begin(), packets.end(),
            [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  std::string const file = vxtest::readFile(path);
  for (mxflookupreal::Packet const& p : packets) {
    if (p.pos + mxfrecordtest::kElementKl + p.size > file.size()) return SourceUnits();
    (p.stream == 0 ? s.picture : s.sound).push_back(file.substr(p.pos + mxfrecordtest::kElementKl, p.size));
  }
  return s;
}

// Whether an I picture is a random-access point, as the lookup's own
// parser reads it (a closed GOP header before it): the reference type a
// recorder gives such a picture.
unsigned char refTypeOfI(std::string const& value) {
  mxfmpeglookuptest::Movie m(mxfStyleGeneric);
  M::ElemInfoXtra elem;
  M::SystemTimecode base;
  KlvBuffer buf(reinterpret_cast<unsigned char const*>(value.data()), static_cast<unsigned>(value.size()),
                KlvBuffer::filledData, MediaAgent());
  M::ElemParse p(elem, base, 0, M::certain, buf, value.size());
  EXPECT_EQ(M::parsedFlags, m.writer().parseFrame(p));
  return p.flags & 0x80 ? 14 : 10;
}

SampleCodingType codingOf(char type) { return type == 'I' ? codingI : type == 'P' ? codingP : codingB; }

// What the recorded picture sequence should teach the lookup: the longest
// B run closed by an anchor picture, the longest distance from one I
// picture to the next, and whether every distance and every GOP's P count
// is the same (judged from the second closed GOP on, as the run counter
// does: the first I picture alone closes a GOP of one).
struct GopFacts {
  unsigned maxB = 0, maxGop = 0;
  bool identical = true;
};

GopFacts gopFactsOf(std::vector<char> const& type, size_t upTo) {
  GopFacts f;
  unsigned b = 0, p = 0, lastP = 0, gops = 0;
  size_t lastI = 0;
  unsigned lastGop = 0;
  for (size_t e = 0; e < upTo && e < type.size(); ++e) {
    if (type[e] == 'B') {
      ++b;
      continue;
    }
    // An anchor closes the B run before it.
    f.maxB = std::max(f.maxB, b);
    b = 0;
    if (type[e] == 'P') {
      ++p;
      continue;
    }
    if (gops++ > 0) {
      unsigned const gop = static_cast<unsigned>(e - lastI);
      f.maxGop = std::max(f.maxGop, gop);
      if (gops > 2 && (gop != lastGop || p != lastP)) f.identical = false;
      lastGop = gop;
      lastP = p;
    }
    lastI = e;
    p = 0;
  }
  return f;
}

// The new file: a media object over it with a tree, the stream indexer, a
// picture clip whose lookup is the MPEG-2 writer and a sound clip whose
// lookup only queues, and the header metadata of both tracks.
struct MpegRecording {
  MpegRecording(std::string const& p, unsigned frameCount, unsigned largestPicture)
      : path(p), file(new CountingFile(p.c_str())), fp(file), obj(new QueueObj(fp)), io(fp, MediaAgent()),
        frames(frameCount) {
    EXPECT_TRUE(buffers.ok());
    obj->setPath(p.c_str());
    MxfRootNode* r = new MxfRootNode(fp, nullptr, true);
    obj->setRoot(AutoPtr<MxfRootNode>(r), false);
    root = r;
    header = root->createSmd(512);
    header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    src = header->createSourcePkg();
    ix = root->addLockedEncodeIndexer(true);
    file->indexer = ix;
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    src->setPackageUmid(ecd->getLinkedPackage());
    M::UmidPair const matUmid(header->getIdRegistry(), M::UmidMultiPicture);
    header->getMaterialPkg()->setPackageUmid(&matUmid);

    // The picture clip and its writing lookup, which registers its element
    // with the media object when it is initialised.
    MediaClipParam pic;
    pic.dataType = dataTypeVideo;
    pic.encoding = encodingMpeg;
    pic.fileType = fileTypeMxf;
    pic.videoRate = videoRate25;
    pic.width = 320;
    pic.height = 240;
    pic.chroma = chroma422;
    pic.vscan = scanInterlaced;
    pic.initSampleRate(videoRate25);
    pic.bitrate = 5000000;
    pic.maxBitsPerSample = largestPicture * 8;
    MxfTrackDesc* picTrack = obj->addTrack(new MxfTrackDesc(*obj, pic));
    picture = picTrack->addClip(new MxfMediaClip(*picTrack, pic));
    mpeg = new MxfMpegVideoLookup(*picture);
    picture->setLookup(mpeg);
    EXPECT_TRUE(picture->setParam(pic));
    picture->setMediaId(obj->getMediaId(0));
    EXPECT_TRUE(mpeg->init());

    // The sound clip: a second element makes both frame wrapped.
    MediaClipParam snd(encodingPcm, dataTypeAudio, videoRate25, 0, 0, AspectRatio());
    MxfTrackDesc* sndTrack = obj->addTrack(new MxfTrackDesc(*obj, snd));
    sound = sndTrack->addClip(new MxfMediaClip(*sndTrack, snd));
    sound->setMediaId(obj->getMediaId(0));
    soundLookup = new QueueLookup(*sound, false);
    soundLookup->indexer = ix;
    sound->setLookup(soundLookup);
    MxfElemIdInfo* sndInfo = sound->registerId(M::gcSoundItem, M::EssenceElemType(0x03));
    EXPECT_NE(nullptr, sndInfo);
    EXPECT_NE(nullptr, mpeg->getElemIdInfo());
    EXPECT_FALSE(mpeg->getElemIdInfo()->isClipWrap());
    picture->setIndex(ix);
    sound->setIndex(ix);
    ix->setWrapType(M::frameWrap);

    // The header metadata: the picture track and its descriptor by the
    // lookup, the sound track beside it, both within a multiple
    // descriptor, and the material package playing both.
    auto* multi = new MxfMultiDescNode(src);
    multi->setSampleRate(M::Rational(25, 1));
    multi->setEsContainer(M::ULPair(M::genericMap));
    MxfTrackSet picSet;
    picSet.partition = header;
    picSet.package = src;
    picSet.descriptor = multi;
    OpResult const made = mpeg->createKlv(*picture, picSet);
    headerBuilt = made && mpeg->createComplete();
    tracks.push_back(picSet);

    if (sndInfo) soundId = sndInfo->getId();
    EXPECT_TRUE(soundLookup->registerElem(*ix, soundId, M::auEsElem, kSoundUnit));
    MxfTrackSet sndSet;
    sndSet.partition = header;
    sndSet.package = src;
    sndSet.descriptor = multi;
    EXPECT_TRUE(soundLookup->createMxfTrack(*sound, sndSet));
    if (sndSet.track) {
      sndSet.sequence->setDataDef(M::audioEssenceTrack);
      sndSet.clips[0]->setDataDef(M::audioEssenceTrack);
      sndSet.track->setTrackNum(static_cast<unsigned>(soundId.getTrackNumber()));
      auto* wave = new MxfWaveDescNode(multi, M::waveEssence);
      wave->setSampleRate(M::Rational(25, 1));
      wave->setLinkedTrackId(sndSet.track->getTrackId());
      M::ULPair bwf(M::aesBwfMap);
      bwf.setOctet(14, 0x01);
      wave->setEsContainer(bwf);
      wave->setAudioRate(M::Rational(48000, 1));
      wave->setChannelCount(1);
      wave->setQuantBits(24);
      wave->setBlockAlign(3);
      wave->setAvgBytesPerSec(3 * 48000);
      wave->setLocked(true);
    }
    tracks.push_back(sndSet);
    for (MxfTrackSet const& t : tracks) {
      if (!t.track) continue;
      bool const pict = &t == &tracks[0];
      MxfTimeTrackNode* mt = header->getMaterialPkg()->createTrack(static_cast<int>(t.track->getTrackId()));
      mt->setEditRate(t.track->getEditRate());
      mt->setOrigin(0);
      MxfSequenceNode* seq = mt->createSequence();
      seq->setDataDef(pict ? M::pictEssenceTrack : M::audioEssenceTrack);
      MxfSourceClipNode* play = seq->createClip();
      play->setDataDef(pict ? M::pictEssenceTrack : M::audioEssenceTrack);
      play->setStartPos(0);
      play->setPackageUmid(src->getPackageUmid());
      play->setTrackId(t.track->getTrackId());
      durations.push_back(seq);
      durations.push_back(play);
    }
    for (MxfTrackSet const& t : tracks) {
      if (!t.sequence) continue;
      durations.push_back(t.sequence);
      durations.push_back(t.clips[0]);
    }

    // The room the header metadata grows into while the file is written
    // (the writer leaves the same): the recording's GOP counts reach the
    // descriptor through the track's user data.
    new MxfDynFillerNode(header, 8192);
    // The first body partition with its index segment and container.
    MxfPartPackNode* body = new MxfBodyPartNode(header);
    new MxfIndexTableNode(*body, *ix);
    MxfGcWriterNode* gc = new MxfGcWriterNode(*body, *ix, nullptr);
    new MxfDynFillerNode(body, 0);
    started = ix->initInternalIndex();
    root->createComplete();
    started = started && gc->createComplete(ix->getGcSizeIncrement()) &&
              !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
    // The recording takes the stream's lock itself.
    ix->getLok().unlock();
  }
  ~MpegRecording() {
    obj->release();
    obj->release();
  }
  MpegRecording(MpegRecording const&) = delete;
  MpegRecording& operator=(MpegRecording const&) = delete;

  // The sample of a clip the media object writes, at the place a lookup
  // answered.
  MediaSampleInMovie sample(MxfClipDesc* clip, unsigned long long n, unsigned long long offset, unsigned size) {
    MediaSampleInMovie s(MediaAgent(), obj->getMediaId(0), clip->getNativeTrack().indexOf(), 0, obj->getPathId());
    s.set(1, n, offset, size, 0, false);
    return s;
  }

  // Edit unit n of the sound, through the queue's addSamples; its place is
  // final when its picture is in.
  bool addSound(unsigned long long n, std::string const& bytes) {
    // No flags: the edit unit's index entry is the picture's.
    SizeAndOffReq req(MediaAgent(), soundId, n, 1, static_cast<int>(bytes.size()), 0, 0, false);
    OpResult res;
    bool const added = soundLookup->addSamples(req, res);
    EXPECT_TRUE(res) << "sound " << n;
    res.discard();
    if (!added) return false;
    OpResult w = obj->vaWrite(sample(sound, n, req.result.offset, kSoundUnit), buffers.obuf(bytes));
    EXPECT_TRUE(w) << "sound " << n;
    w.discard();
    return true;
  }

  // The durations known, the tree is closed and written.
  bool finish() {
    for (MxfNode* n : durations) {
      if (auto* seq = dynamic_cast<MxfSequenceNode*>(n)) seq->setDuration(frames);
      if (auto* clip = dynamic_cast<MxfSourceClipNode*>(n)) clip->setDuration(frames);
    }
    ix->getLok().lock();
    bool ok = !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad && io.writeTree(root);
    root->cauterize();
    ok = ok && !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad && io.writeTree(root);
    ix->getLok().unlock();
    root->close(MediaAgent());
    ok = ok && !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad && io.writeTree(root);
    fp->flush(true);
    fp->close();
    return ok;
  }

  Reserved buffers;
  std::string path;
  CountingFile* file;
  AutoRefPtr<BasicFileIO> fp;
  QueueObj* obj;
  MxfIo io;
  MxfRootNode* root = nullptr;
  MxfPartPackNode* header = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfIndexer* ix = nullptr;
  MxfClipDesc* picture = nullptr;
  MxfClipDesc* sound = nullptr;
  MxfMpegVideoLookup* mpeg = nullptr;
  QueueLookup* soundLookup = nullptr;
  std::vector<MxfTrackSet> tracks;
  std::vector<MxfNode*> durations;
  M::ElemId soundId;
  long long frames = 0;
  bool headerBuilt = false;
  bool started = false;
};

}  // namespace mxfmpeglookuprecord_test

// The long-GOP pictures of the ffmpeg file, recorded through the lookup
// and the queue, come out as the source: the places answered, the essence
// tracker, the summary and the GOP facts while recording; ffprobe's
// packets, ffmpeg's decoded frames and the walker's index afterwards; and
// a reading lookup of the new file answers the coding types, anchors and
// offsets that were recorded.
TEST(MxfMpegLookupRecordTest, LongGopRecordedThroughTheQueueReadsBackAsRecorded) {
  using namespace mxfmpeglookuprecord_test;
  std::string const source = mxflookupreal::fixtureFile("lk_lgop.mxf");
  ASSERT_FALSE(source.empty()) << "ffmpeg could not make lk_lgop.mxf";
  Oracle const o = mxflookupreal::oracleOf(source);
  SourceUnits const units = sourceUnits(source);
  size_t const n = o.video.size();
  ASSERT_EQ(50u, n);
  ASSERT_EQ(n, units.picture.size());
  ASSERT_EQ(n, units.sound.size());
  unsigned largest = 0;
  for (size_t e = 0; e < n; ++e) {
    ASSERT_EQ(o.video[e].size, units.picture[e].size()) << e;
    ASSERT_EQ(kSoundUnit, units.sound[e].size()) << e;
    ASSERT_NE('?', o.type[e]) << e;
    largest = std::max(largest, static_cast<unsigned>(units.picture[e].size()));
  }

  vxtest::LogCapture log;
  vxtest::TempDir dir;
  std::string const path = dir / "lgop.mxf";
  std::vector<unsigned char> refType(n, 0);
  for (size_t e = 0; e < n; ++e)
    if (o.type[e] == 'I') refType[e] = refTypeOfI(units.picture[e]);
  EXPECT_EQ(14, refType[0]) << "the file starts with a closed GOP";
  std::vector<unsigned long long> answered(n);
  std::vector<std::vector<Walked>> walked;
  {
    MpegRecording rec(path, static_cast<unsigned>(n), largest);
    ASSERT_TRUE(rec.headerBuilt) << log.bare();
    ASSERT_TRUE(rec.started) << log.bare();
    MxfMpegVideoLookup& mpeg = *rec.mpeg;
    auto* desc = dynamic_cast<MxfMpegDescNode*>(rec.picture->getMxfDesc());
    ASSERT_NE(nullptr, desc);
    EssenceTracker const& tracker = mpeg.getEssenceTracker();
    EXPECT_TRUE(tracker.isRecording());
    auto playOf = [](size_t e) { return MediaPlayReq(static_cast<long long>(e), 1, MediaAgent(), false); };
    // Picture k's edit unit is complete: its place is final; an odd
    // picture's bytes come now, through the request that kept its place.
    auto settle = [&](size_t k) {
      SCOPED_TRACE("settling picture " + std::to_string(k));
      if (k % 2 == 1) {
        EXPECT_FALSE(tracker.isAvailable(playOf(k)));
        unsigned const size = static_cast<unsigned>(units.picture[k].size());
        EXPECT_TRUE(
            rec.obj->vaWrite(rec.sample(rec.picture, k, answered[k], size), rec.buffers.obuf(units.picture[k])));
      }
      EXPECT_TRUE(tracker.isAvailable(playOf(k)));
    };
    for (size_t e = 0; e < n; ++e) {
      SCOPED_TRACE("picture " + std::to_string(e) + " " + o.type[e]);
      unsigned const size = static_cast<unsigned>(units.picture[e].size());
      SampleInfo info(codingOf(o.type[e]), refType[e], size);
      info.setDisplayOffset(static_cast<int>(o.shown[e] - static_cast<long long>(e)));
      info.setTemporalOffset(static_cast<int>(o.storedAt[e] - static_cast<long long>(e)));
      MediaRecordReq record(e, 1, info);
      MediaSampleDesc d;
      OpResult r;
      ASSERT_TRUE(mpeg.addSamples(record, d, r)) << log.bare();
      EXPECT_TRUE(r);
      EXPECT_EQ(e, d.sample);
      EXPECT_EQ(1u, d.sampleCount);
      EXPECT_EQ(e, d.dataSample);
      EXPECT_EQ(size, d.chunks[0].size);
      EXPECT_EQ(codingOf(o.type[e]), d.info.getEncoding());
      EXPECT_EQ(e + 1, mpeg.getSummary().numSamples);
      answered[e] = d.chunks[0].offset;
      // The first edit unit starts the container; every later one is
      // placed only once the one before it is complete.
      bool const provisional = static_cast<long long>(d.chunks[0].offset) < 0;
      EXPECT_EQ(e > 0, provisional);
      EXPECT_FALSE(tracker.isAvailable(playOf(e)));
      // Even pictures' bytes come at once; an odd picture's wait until its
      // place is final.
      if (e % 2 == 0) {
        EXPECT_TRUE(rec.obj->vaWrite(rec.sample(rec.picture, e, d.chunks[0].offset, size),
                                     rec.buffers.obuf(units.picture[e])));
      }
      // Waiting: this picture unless written, and the one before.
      EXPECT_EQ((provisional ? 1u : 0u) + (e > 1 ? 1u : 0u), mpeg.getPendingWriteCount());
      if (e > 0) {
        // The sound completes the edit unit before: its picture's place is
        // final now.
        ASSERT_TRUE(rec.addSound(e - 1, units.sound[e - 1]));
        settle(e - 1);
      }
      EXPECT_EQ(provisional ? 1u : 0u, mpeg.getPendingWriteCount());

      // The GOP structure as far as it was recorded.
      GopFacts const facts = gopFactsOf(o.type, e + 1);
      EXPECT_EQ(facts.maxB, rec.picture->getNativeTrack().get(MediaPropertyEnum::bPictCount).value());
      EXPECT_EQ(facts.maxGop, desc->getMaxGop());
      EXPECT_EQ(facts.maxGop != 0 && facts.identical, desc->hasTag(M::identicalGOP));
    }
    ASSERT_TRUE(rec.addSound(n - 1, units.sound[n - 1]));
    settle(n - 1);
    EXPECT_EQ(0u, mpeg.getPendingWriteCount());
    EXPECT_EQ(n, mpeg.getSummary().numSamples);
    EXPECT_EQ(sequenceLongGop, mpeg.getSequenceCoding());
    EXPECT_EQ(0u, rec.soundLookup->getPendingWriteCount());
    EXPECT_EQ(0u, rec.obj->relayoutFailures);
    EXPECT_FALSE(rec.obj->isReadOnly());
    ASSERT_TRUE(rec.finish()) << log.bare();
    // Each element was written once, where the walker finds it.
    walked = mxflookupreal::walkedElements(path);
    ASSERT_EQ(n, walked.size());
    for (size_t e = 0; e < n; ++e) {
      ASSERT_EQ(2u, walked[e].size()) << e;
      EXPECT_EQ(1u, rec.file->writesAt(walked[e][0].offset)) << e;
      EXPECT_EQ(1u, rec.file->writesAt(walked[e][1].offset)) << e;
    }
  }
  GopFacts const facts = gopFactsOf(o.type, n);
  EXPECT_EQ(2u, facts.maxB);
  EXPECT_EQ(12u, facts.maxGop);

  // The walker: each edit unit holds the picture and then the sound, with
  // the source's bytes; the first picture where the lookup answered at once.
  std::string const bytes = vxtest::readFile(path);
  for (size_t e = 0; e < n; ++e) {
    ASSERT_EQ(2u, walked[e].size()) << e;
    Walked const& pic = walked[e][0];
    EXPECT_EQ(0x15u, pic.itemType()) << e;
    EXPECT_EQ(0x16u, walked[e][1].itemType()) << e;
    EXPECT_TRUE(bytes.compare(pic.offset, pic.length, units.picture[e]) == 0) << e;
    EXPECT_TRUE(bytes.compare(walked[e][1].offset, walked[e][1].length, units.sound[e]) == 0) << e;
  }
  EXPECT_EQ(walked[0][0].offset, answered[0]);
  // Each index entry names its edit unit's first element, with the
  // picture's type, its random-access mark and its temporal offset.
  std::vector<mxfrecordtest::Indexed> const entries = mxfrecordtest::walkedIndex(path);
  std::vector<mxfrecordtest::Indexed const*> entryOf(n, nullptr);
  for (mxfrecordtest::Indexed const& x : entries)
    if (x.kind == "entry" && x.eu < n) entryOf[x.eu] = &x;
  for (size_t e = 0; e < n; ++e) {
    SCOPED_TRACE("entry " + std::to_string(e) + " " + o.type[e]);
    ASSERT_NE(nullptr, entryOf[e]);
    EXPECT_EQ(static_cast<long long>(walked[e][0].offset - mxfrecordtest::kElementKl), entryOf[e]->position);
    unsigned const want = o.type[e] == 'I' ? (refType[e] == 14 ? 0x80u : 0u) : o.type[e] == 'P' ? 0x02u : 0x03u;
    EXPECT_EQ(want, entryOf[e]->flags & 0x83u);
    EXPECT_EQ(o.storedAt[e] - static_cast<long long>(e), entryOf[e]->temporalOffset);
  }

  // ffprobe and ffmpeg: every packet with the source's size, the same
  // decoded pictures.
  std::vector<mxflookupreal::Packet> pics, sounds;
  for (mxflookupreal::Packet const& p : mxflookupreal::ffprobePackets(path))
    (p.stream == 0 ? pics : sounds).push_back(p);
  std::sort(pics.begin(), pics.end(),
            [](mxflookupreal::Packet const& a, mxflookupreal::Packet const& b) { return a.pos < b.pos; });
  ASSERT_EQ(n, pics.size());
  ASSERT_EQ(n, sounds.size());
  for (size_t e = 0; e < n; ++e) {
    EXPECT_EQ(o.video[e].size, pics[e].size) << e;
    EXPECT_EQ(walked[e][0].offset, pics[e].pos + mxfrecordtest::kElementKl) << e;
    EXPECT_EQ(kSoundUnit, sounds[e].size) << e;
  }
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + path + "' -f null - 2>&1 </dev/null"));
  std::string const want = mxflookupreal::videoFrameMd5Of(source);
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(want, mxflookupreal::videoFrameMd5Of(path));

  // Read back through a reading lookup: what was recorded.
  mxflookupreal::Parsed f(path);
  ASSERT_NE(nullptr, f.ix);
  MxfPictDescNode* pictDesc = mxfmpeglookuptest::pictureDescOf(*f.root);
  auto* written = dynamic_cast<MxfMpegDescNode*>(pictDesc);
  ASSERT_NE(nullptr, written);
  // The descriptor as the recording left it: a long-GOP coding label and
  // the largest GOP; the GOPs were not all of one length.
  ASSERT_NE(nullptr, written->getPictCodingUL());
  EXPECT_EQ(MxfMpegEsCoding::gopLong, MxfMpegEsCoding(written->getPictCodingUL()).getGopStructure());
  EXPECT_EQ(facts.maxGop, written->getMaxGop());
  EXPECT_FALSE(written->hasTag(M::identicalGOP));
  M::ElemId picId;
  M::ElemInfoXtraVec const& elems = f.ix->getElemInfoVec();
  for (unsigned i = 0; i < elems.size(); ++i)
    if (elems[i].id.octets[0] == 0x15) picId = elems[i].id;
  mxfmpeglookuptest::Picture pic;
  pic.width = 320;
  pic.height = 240;
  pic.bitrate = 5000000;
  mxfmpeglookuptest::Movie movie(mxfStyleGeneric, pic, path.c_str());
  mxfmpeglookuptest::Lookup& reader = movie.reader(*pictDesc, M::mpegEsMap, picId);
  movie.clip->setIndex(f.ix);
  ASSERT_TRUE(reader.init()) << log.bare();
  EXPECT_TRUE(reader.assemblyDone());
  EXPECT_EQ(sequenceLongGop, reader.getSequenceCoding());
  EXPECT_EQ(n, reader.getSummary().numSamples);
  for (size_t e = 0; e < n; ++e) {
    SCOPED_TRACE("read " + std::to_string(e) + " " + o.type[e]);
    MediaSampleDesc sample;
    OpResult r;
    ASSERT_TRUE(reader.getMediaOffset(MediaPlayReq(static_cast<long long>(e), 1, MediaAgent(), false), sample, r));
    EXPECT_EQ(walked[e][0].offset, sample.chunks[0].offset);
    EXPECT_EQ(o.video[e].size, sample.chunks[0].size);
    EXPECT_EQ(codingOf(o.type[e]), sample.info.getEncoding());
    EXPECT_EQ(o.anchor[e], sample.dataSample);
    ASSERT_TRUE(sample.info.hasDisplayOffset());
    EXPECT_EQ(o.shown[e] - static_cast<long long>(e), sample.info.getDisplayOffset());
    ASSERT_TRUE(sample.info.hasTemporalOffset());
    EXPECT_EQ(o.storedAt[e] - static_cast<long long>(e), sample.info.getTemporalOffset());
  }
  if (HasFailure()) ADD_FAILURE() << log.bare();
}
