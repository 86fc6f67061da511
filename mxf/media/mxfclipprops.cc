// The clip properties of an MXF movie: one name that tells which writing
// style made (or makes) the file. They follow the style; a request for
// other names changes nothing.
#include "mxf/media/mxfmediafile.h"

namespace mxfclipprops_detail {

// The name of a style; null for styles without one.
char const* clipPropertyOf(MxfFormatStyle style) {
  auto has = [style](MxfFormatStyle bits) { return (style & bits) == bits; };
  if (has(mxfStyleEvtr)) return "d10";
  if (has(mxfStyleRdd9)) return "rdd9";
  if (has(mxfStyleAs02)) return style == mxfStyleAs02_2009 ? "as02_2009" : "as02_2011";
  return nullptr;
}

}  // namespace mxfclipprops_detail

void MxfMediaObj::setClipProperties(bool force) {
  if (!force && !newClip_) return;
  resetClipProperties();
  if (char const* name = mxfclipprops_detail::clipPropertyOf(style_)) addClipProperty(name);
}

OpResult MxfMediaObj::requestClipProperties(char const*) { return OpResult(); }
