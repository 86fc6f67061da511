// Placeholder bodies of the indexer's read-side operations, grouped by the
// source file that will hold each group. A group leaves this file when its
// own file lands; until then each answers the way a failed lookup does.
#include "mxf/mxfindexer.h"

#include "mxf/mxfio.h"
#include "mxf/smpte377index.h"
#include "mxf/smpte377partpack.h"
#include "mxf/smpte377root.h"

// ==== scanning the essence ====
