// The copier's own media types register through the formats' one
// registration shape: each file type's reader and writer are the functions
// of its object and clip classes, a writer held in memory only where the
// object makes one, and streamed media's writers also write MPEG-1 video.
#include <gtest/gtest.h>

#include "copier/derived/filtermedia.h"
#include "copier/derived/streamedmedia.h"
#include "copier/derived/translationmedia.h"
#include "copier/formatanchors.h"
#include "copier/nullmediaobj.h"
#include "foundation/registrar.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrar.h"
#include "mediatypes.h"

namespace {

// Holds what both registries know of one file type. The counts stand beside the copied entries
// because a later match overwrites an earlier one, so a double registration shows only as a count
// of 2.
struct Registered {
  MediaReaderDesc::OpenFn open = nullptr;
  int readers = 0;
  MediaWriterDesc writer;
  int writers = 0;
};

// Walks both registries to their end instead of stopping at the first match, which is what makes
// the counts exact. A type with no entry comes back with null functions and counts of 0, as the
// MPEG-1 row below expects of its reader.
Registered registeredFor(MediaFileType type) {
  Registered out;
  Registrar<MediaReaderDesc>& readers = MediaObjImpl::getReaderReg();
  for (int i = 0; i < readers.countElem(); ++i)
    if (MediaReaderDesc const* d = readers.getElem(static_cast<unsigned>(i)); d && d->type == type) {
      out.open = d->open;
      ++out.readers;
    }
  Registrar<MediaWriterDesc>& writers = MediaObjImpl::getWriterReg();
  for (int i = 0; i < writers.countElem(); ++i)
    if (MediaWriterDesc const* d = writers.getElem(static_cast<unsigned>(i)); d && d->type == type) {
      out.writer = *d;
      ++out.writers;
    }
  return out;
}

}  // namespace

TEST(DerivedRegistration, EachTypeRegistersItsClassesFunctions) {
  // These four calls come before the first look into a registry, since the rows expect the entries
  // of all four media kinds to be there already.
  forceMediaUtilLink();
  forceLinkStreamedMediaObj();
  forceLinkFilterMediaObj();
  forceLinkTranslationMediaObj();
  struct Row {
    MediaFileType type;
    int readers;
    MediaReaderDesc::OpenFn open;
    MediaWriterDesc::CreateFileFn createFile;
    MediaWriterDesc::CreateMemoryFn createMemory;
    MediaWriterDesc::InitVideoFn initVideo;
    MediaWriterDesc::InitAudioFn initAudio;
  } const rows[] = {
      {fileTypeNull, 1, NullMediaObj::openReader, NullMediaObj::openFileWriter, NullMediaObj::openMemWriter,
       NullMediaClipDesc::initVideo, NullMediaClipDesc::initAudio},
      {fileTypeData, 1, StreamedMediaObj::openReader, StreamedMediaObj::openFileWriter,
       StreamedMediaObj::openMemWriter, StreamedMediaClipDesc::initVideo, StreamedMediaClipDesc::initAudio},
      {fileTypeMpg1, 0, nullptr, StreamedMediaObj::openFileWriter, StreamedMediaObj::openMemWriter,
       StreamedMediaClipDesc::initVideo, StreamedMediaClipDesc::initAudio},
      {fileTypeFilter, 1, FilterMediaObj::openReader, FilterMediaObj::openFileWriter, nullptr,
       FilterMediaClipDesc::initVideo, FilterMediaClipDesc::initAudio},
      {fileTypeTrans, 1, FilterMediaObj::openReader, FilterMediaObj::openFileWriter,
       TranslationMediaObj::Object::openMemWriter, FilterMediaClipDesc::initVideo, FilterMediaClipDesc::initAudio},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(MediaNames::get(r.type));
    Registered const got = registeredFor(r.type);
    EXPECT_EQ(got.readers, r.readers);
    // Function pointers are compared, so a row passes only when the very function of the named
    // class was registered, not one that behaves like it.
    EXPECT_EQ(got.open, r.open);
    // Exactly one writer is required before its fields are read: with none they would be defaults,
    // with two they would be the last entry's.
    ASSERT_EQ(got.writers, 1);
    EXPECT_EQ(got.writer.createFile, r.createFile);
    EXPECT_EQ(got.writer.createMemory, r.createMemory);
    EXPECT_EQ(got.writer.initVideo, r.initVideo);
    EXPECT_EQ(got.writer.initAudio, r.initAudio);
    EXPECT_EQ(got.writer.styleCount, 0);
  }
}
