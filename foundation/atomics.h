// 32-bit atomic helpers. Each change is one locked exchange-and-add with full
// ordering; the returned value is the new one, so exactly one caller sees a
// decrement reach 0.
#pragma once

#include <cstdint>

typedef int32_t vxAtomic_t;

inline int atomicInc32(vxAtomic_t* v) { return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST); }
inline int atomicDec32(vxAtomic_t* v) { return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST); }

template <class T> inline T atomicInc(T* v);
template <class T> inline T atomicDec(T* v);
template <class T> inline T atomicGet(T const* v);

template <> inline int atomicInc<int>(int* v) { return atomicInc32(v); }
template <> inline int atomicDec<int>(int* v) { return atomicDec32(v); }
template <> inline int atomicGet<int>(int const* v) { return __atomic_load_n(v, __ATOMIC_SEQ_CST); }
