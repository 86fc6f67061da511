// Track prototypes and their copies; tracks, clips and lookups of a
// QuickTime object as far as they stand before assembly; the sync tables'
// numbering base.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../qtframes/qtframes_testutil.h"
#include "qtmediaobj_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediaglobals.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "quicktime/qttables/qteditlist.h"

namespace qtmediaskeleton_test_detail {

using qtframestest::full;
using qttest::atom;
using qttest::be;

// A movie of one video track of 10 samples without an edit list, so that
// its sample table makes a spare one (track duration 5000, media 6000).
std::string trackWithoutEdits() {
  std::string tkhd = full("tkhd", be(0, 4) + be(0, 4) + be(1, 4) + be(0, 4) + be(5000, 4) + std::string(52, '\0') +
                                      be(320u << 16, 4) + be(240u << 16, 4));
  std::string mdhd = full("mdhd", be(0, 4) + be(0, 4) + be(600, 4) + be(6000, 4) + be(0, 4));
  std::string hdlr = full("hdlr", std::string("mhlrvide") + std::string(13, '\0'));
  std::string stbl = atom("stbl", full("stsd", be(0, 4)) + qtframestest::sttsOf(10, 600) + full("stsc", be(0, 4)) +
                                      qtframestest::stszOf(10) + full("stco", be(1, 4) + be(100, 4)));
  std::string mdia = atom("mdia", mdhd + hdlr + atom("minf", stbl));
  std::string mvhd = atom("mvhd", be(0, 4) + be(0, 8) + be(600, 4) + be(0, 4) + std::string(80, '\0'));
  return atom("moov", mvhd + atom("trak", tkhd + mdia));
}

QtAtomHeader const* mdiaIn(QtAtomRoot const& root) {
  return dynamic_cast<QtAtomHeader const*>(root.findAtom("moov.trak.mdia"));
}

// A prototype of the track in root with two clips.
std::unique_ptr<QtTrackProto> protoOf(QtAtomRoot const& root) {
  auto proto = std::make_unique<QtTrackProto>();
  QtTrackProto::Clip a;
  a.m_descIndex = 1;
  a.m_length = 6;
  a.m_mdia = mdiaIn(root);
  a.m_edits.resize(2);
  a.m_edits[0].set(0, 4, false);
  a.m_edits[1].set(4, 6, true);
  a.m_empty = true;
  QtTrackProto::Clip b = a;
  b.m_descIndex = 2;
  b.m_length = 4;
  b.m_tail = 3;
  b.m_empty = false;
  b.m_edits.assign(1, MediaEditDesc());
  b.m_edits[0].set(6, 10, false);
  proto->m_clips = {a, b};
  proto->m_handlerType = qtFourCC("vide");
  proto->m_hasEmptyEdit = true;
  proto->m_tkhd = dynamic_cast<QtAtomTrakHdr const*>(root.findAtom("moov.trak.tkhd"));
  proto->m_mdhd = dynamic_cast<QtAtomMediaHdr const*>(root.findAtom("moov.trak.mdia.mdhd"));
  proto->m_sampleTable = QtSampleTable(mdiaIn(root));
  return proto;
}

}  // namespace qtmediaskeleton_test_detail

using namespace qtmediaskeleton_test_detail;

// A copy shares the tree's atoms and owns its sample table: the source may
// go first (the spare edit list of the source's table dies with it).
TEST(QtTrackProto, CopiesShareAtomsAndOwnTheirSampleTable) {
  enum class How { construct, assignEmpty, assignOverTable, assignSelf };
  struct Row {
    char const* name;
    How how;
  } const rows[] = {
      {"copy construction", How::construct},
      {"assignment to an empty prototype", How::assignEmpty},
      {"assignment over a prototype with a table of its own", How::assignOverTable},
      {"assignment to itself", How::assignSelf},
  };
  auto root = qttest::readBytes(trackWithoutEdits());
  ASSERT_TRUE(root);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::unique_ptr<QtTrackProto> source = protoOf(*root);
    ASSERT_TRUE(source->m_sampleTable.valid());
    ASSERT_NE(nullptr, source->m_sampleTable.getSpareAtom());
    QtAtomTrakHdr const* tkhd = source->m_tkhd;
    QtAtomMediaHdr const* mdhd = source->m_mdhd;
    ASSERT_NE(nullptr, tkhd);
    ASSERT_NE(nullptr, mdhd);

    std::unique_ptr<QtTrackProto> copy;
    switch (r.how) {
      case How::construct:
        copy = std::make_unique<QtTrackProto>(*source);
        break;
      case How::assignEmpty:
        copy = std::make_unique<QtTrackProto>();
        *copy = *source;
        break;
      case How::assignOverTable:
        copy = protoOf(*root);
        copy->m_clips.resize(5);
        ASSERT_TRUE(copy->m_sampleTable.valid());
        *copy = *source;
        break;
      case How::assignSelf:
        copy = std::move(source);
        *copy = *copy;
        break;
    }
    if (source) {
      EXPECT_NE(source->m_sampleTable.getElst(), copy->m_sampleTable.getElst());
      source.reset();
    }

    EXPECT_EQ(qtFourCC("vide"), copy->m_handlerType);
    EXPECT_TRUE(copy->m_hasEmptyEdit);
    EXPECT_EQ(tkhd, copy->m_tkhd);
    EXPECT_EQ(mdhd, copy->m_mdhd);
    EXPECT_EQ(nullptr, copy->m_tref);
    EXPECT_EQ(nullptr, copy->m_clef);
    ASSERT_EQ(2u, copy->m_clips.size());
    QtTrackProto::Clip const& a = copy->m_clips[0];
    QtTrackProto::Clip const& b = copy->m_clips[1];
    EXPECT_EQ(1u, a.m_descIndex);
    EXPECT_EQ(6u, a.m_length);
    EXPECT_TRUE(a.m_empty);
    EXPECT_EQ(mdiaIn(*root), a.m_mdia);
    ASSERT_EQ(2u, a.m_edits.size());
    EXPECT_EQ(4u, a.m_edits[1].in);
    EXPECT_TRUE(a.m_edits[1].empty);
    EXPECT_EQ(2u, b.m_descIndex);
    EXPECT_EQ(3u, b.m_tail);
    ASSERT_EQ(1u, b.m_edits.size());
    EXPECT_EQ(10u, b.m_edits[0].out);
    // The copy's table answers from its own spare edit list.
    ASSERT_TRUE(copy->m_sampleTable.valid());
    ASSERT_NE(nullptr, copy->m_sampleTable.getElst());
    EXPECT_EQ(5000u, copy->m_sampleTable.getElst()->at(0).duration);
    EXPECT_EQ(10u, copy->m_sampleTable.getElst()->at(0).sampleCount);
  }
}

// A clip copied on its own keeps its edits apart from the source's.
TEST(QtTrackProto, ClipCopiesOwnTheirEdits) {
  QtTrackProto::Clip source;
  source.m_edits.resize(1);
  source.m_edits[0].set(2, 9, false);
  QtTrackProto::Clip copy(source);
  QtTrackProto::Clip assigned;
  assigned = source;
  source.m_edits[0].set(0, 1, true);
  source.m_edits.clear();
  for (QtTrackProto::Clip const* c : {&copy, &assigned}) {
    ASSERT_EQ(1u, c->m_edits.size());
    EXPECT_EQ(2u, c->m_edits[0].in);
    EXPECT_EQ(9u, c->m_edits[0].out);
    EXPECT_FALSE(c->m_edits[0].empty);
  }
}

// Before assembly, a track owns its clips, each with its own lookup over
// the track's sample table; the lookups refuse in the "QT" subsystem.
TEST(QtMediaTrackDesc, ClipsLookupsAndUserDataBeforeAssembly) {
  OpResult ignored;
  QuicktimeMediaObj* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, ignored));
  ASSERT_NE(nullptr, obj);
  auto root = qttest::readBytes(trackWithoutEdits());
  {
    QtMediaTrackDesc track(4, *obj);
    EXPECT_EQ(4u, track.indexOf());
    EXPECT_EQ(obj, track.getObj());
    EXPECT_EQ(&obj->getLok(), &track.getLok());

    // Only a "trak" is kept as the track's atom.
    struct AtomRow {
      char const* path;
      bool kept;
    } const atoms[] = {{"moov.trak", true}, {"moov.trak.mdia", false}, {"moov", false}};
    for (AtomRow const& a : atoms) {
      SCOPED_TRACE(a.path);
      BaseQtAtom const* atom = root->findAtom(a.path);
      ASSERT_NE(nullptr, atom);
      track.setTrak(atom);
      EXPECT_EQ(a.kept ? atom : nullptr, track.getTrak());
    }
    track.setTrak(nullptr);
    EXPECT_EQ(nullptr, track.getTrak());

    track.setMediaAtom(*mdiaIn(*root));
    EXPECT_TRUE(track.getStbl().valid());
    // Replacing the clips frees those held (the leak checker sees it).
    track.createEmptyClips(2);
    track.createEmptyClips(3);
    ASSERT_EQ(3u, track.getNumClips());
    EXPECT_EQ(nullptr, track.getClip(3));
    for (unsigned i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      QtMediaClipDesc* clip = track.getQtClip(i);
      ASSERT_NE(nullptr, clip);
      EXPECT_EQ(clip, track.getClip(i));
      EXPECT_EQ(i, clip->indexOf());
      EXPECT_EQ(&track, clip->getTrack());
      EXPECT_EQ(containmentEmbedded, clip->getContainer());
      EXPECT_FALSE(clip->isSlave());
      EXPECT_EQ(nullptr, clip->getSlaveClip());
      EXPECT_EQ(nullptr, clip->getMasterClip());
      QtMediaLookup* lookup = clip->getNativeLookup();
      ASSERT_NE(nullptr, lookup);
      EXPECT_EQ(clip, lookup->getClip());
      EXPECT_EQ(&track.getStbl(), lookup->getTable());
      EXPECT_EQ(clip, lookup->getCache().getRead().getClip());
      EXPECT_FALSE(lookup->getCache().getRead().getState().hasCursor());
      EXPECT_EQ(&obj->getChunkAllocator(), &lookup->getChunkAlloc());

      MediaPlayReq request;
      MediaSampleDesc desc;
      OpResult result;
      // The read cache finds nothing yet: not found, without a fault.
      for (bool read : {true, false}) {
        EXPECT_FALSE(lookup->getMediaOffset(request, desc, read, result));
        EXPECT_TRUE(result.success());
      }

      // Edits: as many as set while the movie morphs, none past them.
      clip->setNumEdits(2);
      EXPECT_EQ(0u, clip->getNumEdits());
      obj->beginMorph();
      clip->setNumEdits(2);
      obj->endMorph();
      EXPECT_EQ(2u, clip->getNumEdits());
      ASSERT_NE(nullptr, clip->getEdit(1));
      EXPECT_EQ(nullptr, clip->getEdit(2));
      clip->setQtOffset(1000 + i);
      EXPECT_EQ(1000u + i, clip->getQtOffset());
    }

    // User data is made on demand, writable as the movie is.
    EXPECT_EQ(nullptr, track.getUserData(false));
    EXPECT_EQ(nullptr, static_cast<QtMediaTrackDesc const&>(track).getUserData());
    UserDataSet* data = track.getUserData(true);
    ASSERT_NE(nullptr, data);
    EXPECT_NE(nullptr, dynamic_cast<QtUserDataSet*>(data));
    EXPECT_EQ(data, track.getUserData(true));
    // Merged with the track's atoms: written with the next header update.
    EXPECT_TRUE(track.userDataIsDirty());

    // No timecode is pending: no media data is reserved for one.
    EXPECT_EQ(0u, track.getMdatSizeNeeded());
    EXPECT_EQ(0u, track.addAtoms().value());

    OpResult result;
    EXPECT_EQ(nullptr, track.createClip(MediaClipParam(), result));
    EXPECT_EQ(MediaCoreOpSubsystem::internalError, result.getCode());
    result.discard();
  }
  qtmediaobjtest::dispose(obj);
}

// A new read cache has no cursor and a history of nothing, synchronised
// with the report serial of its time.
TEST(QtReadCache, StartsInvalidWithAnEmptyHistory) {
  LookupState state;
  EXPECT_FALSE(state.hasCursor());
  EXPECT_EQ(-1, state.m_chunk);
  EXPECT_EQ(~0u, state.m_chunkSet.firstChunk);
  state.m_cursorSample = 5;
  state.m_chunkSet.zero();
  state.invalidate(false);
  EXPECT_FALSE(state.hasCursor());
  EXPECT_EQ(0u, state.m_chunkSet.firstChunk);   // the chunk run is kept
  state.invalidate(true);
  EXPECT_EQ(~0u, state.m_chunkSet.firstChunk);

  LookupHistory::IndexRange range;
  EXPECT_GT(range.m_min, range.m_max);
  for (uint32_t i : {7u, 3u, 9u}) range.set(i);
  EXPECT_EQ(3u, range.m_min);
  EXPECT_EQ(9u, range.m_max);

  int before = LookupHistory::s_statSerial.getCount();
  LookupHistory::s_statSerial++;
  LookupHistory history;
  EXPECT_EQ(static_cast<unsigned>(before + 1), history.getSerial());
  EXPECT_EQ(0u, history.getCount());
  qtLookupDbg.setValue(0);
  EXPECT_FALSE(LookupHistory::enabled());
  qtLookupDbg.setBit(QtLookupDbg::enabled);
  EXPECT_TRUE(LookupHistory::enabled());
  qtLookupDbg.setValue(0);

  QtReadCache cache;
  EXPECT_EQ(nullptr, cache.getClip());
  EXPECT_TRUE(cache.invalidateOnFailure(true));
  EXPECT_FALSE(cache.invalidateOnFailure(false));
  EXPECT_FALSE(cache.getState().hasCursor());
}

// The sync tables' numbering: an "stss" whose first stored number is 0 is
// zero-based, every other one and every "stps" one-based.
TEST(QtAtomSampleSync, ZeroBasedOnlyForAnStssStartingAtZero) {
  struct Row {
    char const* name;
    char const* fourcc;
    std::vector<unsigned> stored;
    bool zeroBased;
  } const rows[] = {
      {"stss from 0", "stss", {0, 3}, true},
      {"stss from 1", "stss", {1, 4}, false},
      {"stps from 0", "stps", {0, 3}, false},
      {"empty stss", "stss", {}, false},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    auto root = qtframestest::trackWith(qtframestest::stszOf(10) + qtframestest::syncOf(r.fourcc, r.stored));
    ASSERT_TRUE(root);
    auto const* sync = qtframestest::tableIn<QtAtomSampleSync>(*root, r.fourcc);
    ASSERT_NE(nullptr, sync);
    EXPECT_EQ(r.zeroBased, sync->isZeroBased());
    EXPECT_EQ(r.zeroBased ? 0u : 1u, sync->getBase());
  }
}
