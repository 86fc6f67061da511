// What a copy by reference asks of its source before anything is made: a
// destination that refers to the source's essence where it lies must be
// able to refer to the essence of every track it copies.
#pragma once

#include "foundation/opresult.h"
#include "mediatypes.h"

class Bitset;
class MediaObj;

namespace copyreference {

// The first refusal of the source's tracks (those the mask selects; every
// track without one) by a destination of the file type, as the copier's
// unsupported operation with the reason; or OK.
OpResult refusal(MediaObj const& source, MediaFileType destination, Bitset const* mask);

}  // namespace copyreference
