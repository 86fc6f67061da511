// The words a copy is steered by: the clip properties a host requests of a
// copier (the first word names the writing style, "qt7" anywhere asks for
// the newer QuickTime layout) and, after a zero byte, a style the host names
// itself. The copier keeps the properties as given; the style a copy would
// ask for finds a writer that lists it or is refused with a cause; the
// writer found (and a QuickTime writer always) takes the properties or
// refuses them with a cause, a QuickTime writer exactly when a word is none
// of its layout words, naming that word.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "copier/mediacopier.h"
#include "copier/mediacopierimpl.h"
#include "fileio/ospathid.h"
#include "fuzzmedia.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrar.h"
#include "quicktime/qtmedia/qtmediafile.h"

namespace {

using vxfuzz::fault;

std::string firstWord(std::string const& props) { return props.substr(0, props.find(',')); }

// The words of the text, split at every ",".
template <class F> void eachWord(std::string const& text, F f) {
  for (size_t at = 0; at <= text.size();) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    f(text.substr(at, comma - at));
    at = comma + 1;
  }
}

bool causeGiven(OpResult const& r) {
  OpResult::Note const* note = r.getNote();
  return note && note->getText() && *note->getText();
}

// A writer's answer to the properties; for QuickTime, the words it knows.
void checkWriter(MediaObj& writer, std::string const& props) {
  OpResult r = writer.requestClipProperties(props.c_str());
  if (r.failure() && !causeGiven(r)) fault("clip properties refused without a cause");
  if (dynamic_cast<QuicktimeMediaObj*>(&writer)) {
    // An empty word is no layout word either; empty properties ask nothing.
    bool refused = false;
    std::string bad;
    if (!props.empty())
      eachWord(props, [&](std::string const& w) {
        if (w != "qt7" && w != "qt7mpeg" && w != "qt6" && w != "pre-qt7mpeg") refused = true, bad = w;
      });
    if (refused != r.failure()) fault("QuickTime took an unknown word or refused its own");
    if (refused && !strstr(r.getNote()->getText(), ("unknown property: " + bad).c_str()))
      fault("QuickTime's refusal does not name the word");
  }
  r.discard();
}

// A memory writer, deleted when this goes: it is made with the cache's
// reference as well as its maker's (MediaObj::openObj drops the one it never
// uses), so both are released. One release left every input's writers alive,
// and libFuzzer, finding more allocations than frees, ran each input again
// and scanned the heap for a leak after it.
struct Writer {
  MediaObj* obj = nullptr;
  ~Writer() {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 4096) return 0;
  vxfuzz::InputScope scope;
  char const* text = reinterpret_cast<char const*>(data);
  size_t const propsSize = strnlen(text, size);
  std::string const props(text, propsSize);
  bool const named = propsSize < size;
  char const* rest = text + propsSize + 1;
  std::string const namedStyle = named ? std::string(rest, strnlen(rest, size - propsSize - 1)) : "";

  MediaCopier copier(nullptr, false);
  copier.requestClipProperties(props.c_str());
  if (props != copier.getClipProperties()) fault("the copier changed the clip properties");
  bool listed = false;
  eachWord(props, [&](std::string const& w) { listed = listed || w.compare(0, 3, "qt7") == 0; });
  if (MediaCopierImpl::listsQt7(props.c_str()) != (listed && !props.empty()))
    fault("qt7 found where it is not, or missed");

  // The style a copy into a new file asks for: the host's, else the
  // properties' first word.
  std::string const style = named ? namedStyle : firstWord(props);
  if (!named && props.empty()) return 0;
  MediaWriterDesc desc;
  OpResult found = MediaObjImpl::lookup(fileTypeUnknown, desc, style.c_str());
  if (found.success()) {
    bool listedStyle = false;
    for (int i = 0; i < desc.styleCount; ++i) listedStyle = listedStyle || (desc.styles[i] && style == desc.styles[i]);
    if (!listedStyle) fault("a writer found for a style it does not list");
    if (desc.createMemory) {
      OpResult made;
      Writer w;
      w.obj = desc.createMemory(desc.type, made);
      if (w.obj) checkWriter(*w.obj, props);
      made.discard();
    }
  } else if (!causeGiven(found)) {
    fault("a style refused without a cause");
  }
  found.discard();
  OpResult made;
  Writer qt;
  qt.obj = QuicktimeMediaObj::openMemWriter(fileTypeMov, made);
  if (qt.obj) checkWriter(*qt.obj, props);
  made.discard();
  return 0;
}
