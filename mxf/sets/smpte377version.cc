// The library's own software version, as identification sets carry it.
// Kept in a file of its own: the media-object header brings stand-ins of
// MXF types that the MXF sources define for real.
#include "foundation/swversion.h"
#include "mediaobj.h"

SwVersion mxfThisSwVersion() { return MediaObj::getThisSwVersion(); }
