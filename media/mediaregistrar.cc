// The format registrars: readers and writers in ascending priority, the
// writer lookup by type or style, and the suffixes that name file types.
#include "media/mediaregistrarutil.h"

#include <atomic>
#include <climits>
#include <cstring>

#include "foundation/formatstr.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "mediaobj.h"

namespace {

std::atomic<Registrar<MediaReaderDesc>*> readerOverride{nullptr};
std::atomic<Registrar<MediaWriterDesc>*> writerOverride{nullptr};

// The largest file type value the name table may hold.
unsigned const kLastFileType = 63;

// The rank of a reader in the reader registrar: its priority first, then
// its file type, so that the readers of one priority are tried in a fixed
// order rather than in the order in which the linker happened to lay out
// their formats' initialisers. Priorities far outside any in use are held
// at the bounds the ranking can express.
int readerRank(int priority, MediaFileType type) {
  int const slots = static_cast<int>(kLastFileType) + 1;
  int const most = INT_MAX / slots - 1;
  int const least = INT_MIN / slots + 1;
  int p = priority > most ? most : priority < least ? least : priority;
  unsigned t = static_cast<unsigned>(type) <= kLastFileType ? static_cast<unsigned>(type) : kLastFileType;
  return p * slots + static_cast<int>(t);
}

}  // namespace

Registrar<MediaReaderDesc>& MediaObjImpl::getReaderReg() {
  if (Registrar<MediaReaderDesc>* r = readerOverride.load(std::memory_order_acquire)) return *r;
  static Registrar<MediaReaderDesc> registrar(true);
  return registrar;
}

Registrar<MediaWriterDesc>& MediaObjImpl::getWriterReg() {
  if (Registrar<MediaWriterDesc>* r = writerOverride.load(std::memory_order_acquire)) return *r;
  static Registrar<MediaWriterDesc> registrar(true);
  return registrar;
}

void redirectMediaRegistrars(Registrar<MediaReaderDesc>* readers, Registrar<MediaWriterDesc>* writers) {
  readerOverride.store(readers, std::memory_order_release);
  writerOverride.store(writers, std::memory_order_release);
}

int MediaObj::registerOpener(MediaReaderDesc const& desc, int priority) {
  return MediaObjImpl::getReaderReg().registerElem(MediaNames::get(desc.type), desc,
                                                   readerRank(priority, desc.type));
}

int MediaObj::registerCreator(MediaWriterDesc const& desc, int priority) {
  return MediaObjImpl::getWriterReg().registerElem(MediaNames::get(desc.type), desc, priority);
}

OpResult MediaObjImpl::lookup(MediaFileType type, MediaWriterDesc& desc, char const* style) {
  Registrar<MediaWriterDesc> const& reg = getWriterReg();
  int n = reg.countElem();
  // A type match wins over any style match.
  for (int i = 0; i < n; ++i) {
    MediaWriterDesc const* d = reg.getElem(static_cast<unsigned>(i));
    if (d && d->type == type) {
      desc = *d;
      return OpResult();
    }
  }
  if (style) {
    for (int i = 0; i < n; ++i) {
      MediaWriterDesc const* d = reg.getElem(static_cast<unsigned>(i));
      if (!d || !d->styles) continue;
      for (int j = 0; j < d->styleCount; ++j) {
        if (d->styles[j] && std::strcmp(d->styles[j], style) == 0) {
          desc = *d;
          return OpResult();
        }
      }
    }
  }
  // A name whose suffix says no format is told as such: there is no
  // format called "unknown" to ask for.
  FormatStr text;
  if (type == fileTypeUnknown)
    text.format("no writer takes the name: its suffix names none of the formats written here%s%s%s",
                style ? ", nor is \"" : "", style ? style : "", style ? "\" a style of one" : "");
  else
    text.format("no writer for file type %s (%u), style %s", MediaNames::get(type), static_cast<unsigned>(type),
                style ? style : "(none)");
  return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::unsupportedMediaType, mediaCoreOpSubsystem,
                  OpCodeLocation("mediautil", "MediaObjImpl::lookup", __LINE__), text.get());
}

// ---------------------------------------------------------------------------
// Suffixes.

bool MediaSuffix::getSuffix(char (&buffer)[kBufferSize], char const* path) {
  if (!path) return false;
  char const* dot = std::strrchr(path, '.');
  if (!dot) return false;
  size_t n = std::strlen(dot);   // the dot included
  if (n <= 1 || n >= kBufferSize) return false;
  for (size_t i = 1; i <= n; ++i) {
    char c = dot[i];
    buffer[i - 1] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return true;
}

std::vector<MediaFileType> MediaSuffix::mapSuffixToFileTypes(char const* path) {
  std::vector<MediaFileType> types;
  char suffix[kBufferSize];
  if (!getSuffix(suffix, path)) return types;
  // The first row with the name (an alias included), then the types whose
  // own name it is.
  MediaFileType first = MediaNames::getFileType(suffix);
  if (first != fileTypeUnknown) types.push_back(first);
  for (unsigned v = 1; v <= kLastFileType; ++v) {
    MediaFileType t = static_cast<MediaFileType>(v);
    if (t != first && std::strcmp(MediaNames::get(t), suffix) == 0) types.push_back(t);
  }
  return types;
}

MediaFileType MediaSuffix::mapSuffixToFileType(char const* path) {
  std::vector<MediaFileType> types = mapSuffixToFileTypes(path);
  return types.empty() ? fileTypeUnknown : types.front();
}
