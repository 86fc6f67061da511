// How a format plugs into the media object framework: a reader description
// (how to open an existing file of the format) and a writer description (how
// to create one), registered once while the library loads, from the
// format's file-init object:
//
//   namespace {
//   MediaObj* openWav(AutoRefPtr<BasicFileIO> file, OpResult& result);
//   struct WavFileInit {
//     WavFileInit() {
//       MediaReaderDesc reader;
//       reader.type = fileTypeWav;
//       reader.open = openWav;
//       MediaObj::registerOpener(reader, 1);
//       MediaWriterDesc writer;
//       writer.type = fileTypeWav;
//       writer.createFile = createWav;
//       ...
//       MediaObj::registerCreator(writer, 0);
//     }
//   } wavFileInit;
//   }  // namespace
//
// Each registrar keeps 50 entries in ascending priority; the readers of one
// priority are ranked by file type (a fixed order, whatever the order in
// which the formats' initialisers ran), writers of one priority keep their
// registration order. Priorities in use: 0 for MXF and GXF, 1 for formats
// with a firm signature, 10 for raw essence formats, which are tried last.
// The entry's name is the first name of its file type (MediaNames::get).
//
// A file whose suffix names no file type is offered to every reader in
// that order, except to the readers of headerless essence (byTypeOnly):
// nothing in such a file tells it from any other bytes, so they are tried
// only when the file's suffix or the caller's hint names their type.
//
// A reader's open function gets a new reference to the file object and the
// caller's result: it returns null when the file is not of its format (a
// note it leaves is dropped when every reader is tried) or a new object
// built with MediaObj::cacheRef (two references: the opener's and the
// cache's). A writer's functions return such objects too.
#pragma once

#include <cstdint>

#include "fileio/basicio.h"
#include "foundation/autorefptr.h"
#include "foundation/opresult.h"
#include "mediatypes.h"

class BasicFileIO;
class MediaClipParam;
class MediaObj;

struct MediaReaderDesc {
  typedef MediaObj* (*OpenFn)(AutoRefPtr<BasicFileIO> file, OpResult& result);

  MediaFileType type = fileTypeUnknown;
  OpenFn open = nullptr;
  // Headerless essence: tried only for the file type a suffix or hint names.
  bool byTypeOnly = false;
};

struct MediaWriterDesc {
  // A writer of a new file at path (the style may be null). create false
  // lets a format that can take up an existing file of its own open that
  // file read-write instead; MediaObj::openWriter always passes true (its
  // morph flag is its own business: it begins the morph itself).
  typedef MediaObj* (*CreateFileFn)(char const* path, OpResult& result, MediaContainment containment,
                                    MediaFileType type, bool create, BasicIOTypes::SizeAdvice advice,
                                    char const* style);
  // A writer held in memory only.
  typedef MediaObj* (*CreateMemoryFn)(MediaFileType type, OpResult& result);
  // Fill clip parameters for video or audio of an encoding and rate; the
  // audio form also takes sample rate, bits per sample and channels (0: the
  // format's default).
  typedef bool (*InitVideoFn)(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate);
  typedef bool (*InitAudioFn)(MediaClipParam& param, MediaEncodingType encoding, MediaVideoRate rate,
                              unsigned sampleRate, unsigned bitsPerSample, unsigned channels);

  MediaFileType type = fileTypeUnknown;
  CreateFileFn createFile = nullptr;
  CreateMemoryFn createMemory = nullptr;
  InitVideoFn initVideo = nullptr;
  InitAudioFn initAudio = nullptr;
  // The named writing styles ("rdd9", "generic", ...); styleCount entries,
  // null entries are passed over.
  char const* const* styles = nullptr;
  int32_t styleCount = 0;
};
