// Sole-owner pointers.
//
// AutoPtr<T> owns one heap object, AutoArrayPtr<T> one heap array. Copying a
// holder hands the ownership over: the copy takes the pointer and the source,
// even a const one, is left empty. This is how functions hand out new objects
// and texts, and how containers keep owned objects by value: moving an
// element from one slot to another leaves the old slot empty.
#pragma once

#include <cstddef>

namespace vx_detail {
// AutoPtr<char> and AutoPtr<unsigned char> hold texts and byte buffers made
// with new[], so they free with delete[]; everything else is a single object.
template <class T> struct AutoPtrDeleter {
  static void destroy(T* p) { delete p; }
};
template <> struct AutoPtrDeleter<char> {
  static void destroy(char* p) { delete[] p; }
};
template <> struct AutoPtrDeleter<unsigned char> {
  static void destroy(unsigned char* p) { delete[] p; }
};
template <class T> struct AutoArrayDeleter {
  static void destroy(T* p) { delete[] p; }
};

// The shared body of both holders; D says how the pointer is freed.
template <class T, class D> class SoleOwner {
public:
  SoleOwner(T* p = nullptr) : ptr_(p) {}
  SoleOwner(SoleOwner const& src) : ptr_(src.ptr_) { src.ptr_ = nullptr; }
  ~SoleOwner() { if (ptr_) D::destroy(ptr_); }

  T* get() const { return ptr_; }
  // Hands the pointer to the caller and leaves the holder empty.
  T* forget() const { T* p = ptr_; ptr_ = nullptr; return p; }

protected:
  void assignRaw(T* q) {
    if (q == ptr_) return;
    T* old = ptr_;
    ptr_ = q;
    if (old) D::destroy(old);
  }
  void assignFrom(SoleOwner const& src) {
    if (&src == this) return;
    T* q = src.ptr_;
    src.ptr_ = nullptr;
    if (q == ptr_) return;   // two holders of one pointer: only the source lets go
    T* old = ptr_;
    ptr_ = q;
    if (old) D::destroy(old);
  }

private:
  mutable T* ptr_;
};
}  // namespace vx_detail

template <class T>
class AutoPtr : public vx_detail::SoleOwner<T, vx_detail::AutoPtrDeleter<T>> {
  using Base = vx_detail::SoleOwner<T, vx_detail::AutoPtrDeleter<T>>;
public:
  AutoPtr(T* p = nullptr) : Base(p) {}
  AutoPtr(AutoPtr const& src) : Base(src) {}
  AutoPtr& operator=(T* q) { this->assignRaw(q); return *this; }
  AutoPtr& operator=(AutoPtr const& src) { this->assignFrom(src); return *this; }
  T* operator->() const { return this->get(); }
  T& operator*() const { return *this->get(); }
};

template <class T>
class AutoArrayPtr : public vx_detail::SoleOwner<T, vx_detail::AutoArrayDeleter<T>> {
  using Base = vx_detail::SoleOwner<T, vx_detail::AutoArrayDeleter<T>>;
public:
  AutoArrayPtr(T* p = nullptr) : Base(p) {}
  AutoArrayPtr(AutoArrayPtr const& src) : Base(src) {}
  AutoArrayPtr& operator=(T* q) { this->assignRaw(q); return *this; }
  AutoArrayPtr& operator=(AutoArrayPtr const& src) { this->assignFrom(src); return *this; }
  T& operator[](unsigned int i) const { return this->get()[i]; }
};
