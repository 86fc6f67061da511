// The format registrars' helpers: the registration object of a format, and
// what opening and creating share, the suffix of a path and the file types
// it names.
#pragma once

#include <initializer_list>
#include <vector>

#include "foundation/registrar.h"
#include "mediaobj.h"
#include "media/mediaregistrar.h"
#include "mediatypes.h"

// How the search for a file's reader meets a format: by the format's own
// test of the file's bytes (a signature, a header), or, for headerless
// essence, only when a suffix or hint names the format's file type.
enum class ReaderSearch { bySignature, byTypeOnly };

// A format's registration object, the one shape every format registers in:
// one at namespace scope in the format's own file, made when the library
// loads: Obj's opener at the opener priority, and a writer description of
// Obj's writers and Clip's parameter set-ups at the creator priority. A
// format whose object names writing styles (static getStyles() and
// getNumberOfStyles()) hands its style list to the writer description; one
// whose object makes no writer held in memory (no static openMemWriter)
// leaves that out; a format that writes further file types with the same
// writers (streamed media writes MPEG-1 video too) names them in alsoWrites,
// each registered after the format's own type.
template <class Obj, class Clip> struct MediaFormatRegistration {
  MediaFormatRegistration(MediaFileType type, int openerPriority, int creatorPriority,
                          ReaderSearch search = ReaderSearch::bySignature,
                          std::initializer_list<MediaFileType> alsoWrites = {}) {
    MediaReaderDesc reader;
    reader.type = type;
    reader.open = Obj::openReader;
    reader.byTypeOnly = search == ReaderSearch::byTypeOnly;
    MediaObj::registerOpener(reader, openerPriority);
    registerWriter(type, creatorPriority);
    for (MediaFileType also : alsoWrites) registerWriter(also, creatorPriority);
  }

private:
  static void registerWriter(MediaFileType type, int creatorPriority) {
    MediaWriterDesc writer;
    writer.type = type;
    writer.createFile = Obj::openFileWriter;
    if constexpr (requires(MediaFileType t, OpResult& r) { Obj::openMemWriter(t, r); })
      writer.createMemory = Obj::openMemWriter;
    writer.initVideo = Clip::initVideo;
    writer.initAudio = Clip::initAudio;
    if constexpr (requires {
                    Obj::getStyles();
                    Obj::getNumberOfStyles();
                  }) {
      writer.styles = Obj::getStyles();
      writer.styleCount = static_cast<int32_t>(Obj::getNumberOfStyles());
    }
    MediaObj::registerCreator(writer, creatorPriority);
  }
};

namespace MediaSuffix {

// Buffer size of a suffix: the text from the last "." of the path to its
// end, dot included, must be shorter than this (at most 30 characters).
unsigned const kBufferSize = 32;

// The lower-cased text after the last "." of the path; false, the buffer
// untouched, when there is no dot, nothing after it, or 31 characters or
// more.
bool getSuffix(char (&buffer)[kBufferSize], char const* path);
// Every file type whose name equals the path's suffix, in name-table order;
// empty without a suffix or a match. "mpg" gives 9 and 24.
std::vector<MediaFileType> mapSuffixToFileTypes(char const* path);
// The first of those, or 0.
MediaFileType mapSuffixToFileType(char const* path);

}  // namespace MediaSuffix

// Test support only: while set, the framework uses these registrars in
// place of its own (null: its own again). The caller keeps them alive for
// as long as any thread may open or create media objects.
void redirectMediaRegistrars(Registrar<MediaReaderDesc>* readers, Registrar<MediaWriterDesc>* writers);
