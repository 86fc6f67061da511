// A signed 32-bit counter changed with atomic instructions.
#pragma once

#include <atomic>
#include <cstdint>

class AtomicCounter {
public:
  explicit AtomicCounter(int start = 0) : count_(start) {}
  AtomicCounter(AtomicCounter const&) = delete;
  AtomicCounter& operator=(AtomicCounter const&) = delete;

  // Prefix forms return the new value, postfix forms the value before.
  int operator++() { return count_.fetch_add(1) + 1; }
  int operator--() { return count_.fetch_sub(1) - 1; }
  int operator++(int) { return count_.fetch_add(1); }
  int operator--(int) { return count_.fetch_sub(1); }
  // Returns the new value.
  int operator+=(int n) { return count_.fetch_add(n) + n; }
  AtomicCounter& operator=(int value) {
    count_.store(value);
    return *this;
  }
  bool operator==(int value) const { return count_.load() == value; }

  int getCount() const { return count_.load(); }
  void setCount(int value) { count_.store(value); }

private:
  std::atomic<int32_t> count_;
};
