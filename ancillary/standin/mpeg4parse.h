// Stand-in for the MPEG-4 visual parser: only its decoded-element type.
// Replace with the real declaration when that layer lands.
#pragma once

#include "valueops.h"

namespace Mpeg4Parse {

// A decoded syntax element of N bits; its first field is the value.
template <unsigned N, class T, T D = T()> struct DataElem : FirstFieldValue<T> {
  DataElem() { this->value = D; }
};

}  // namespace Mpeg4Parse
