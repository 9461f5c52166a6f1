/*
 * lock() returns a Lock that owns the mutex and points at the value, so access lasts as long as
 * that Lock lives.
 */
#pragma once

// A value reachable only while its mutex is held.

#include <mutex>
#include <utility>

namespace qz::core {

template <class T>
class Guarded {
public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Lock {
  public:
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

  private:
    friend class Guarded;
    Lock(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  // The mutex is not recursive: a thread must drop its Lock before calling this again on the same
  // object.
  Lock lock() { return Lock(mutex_, value_); }

private:
  std::mutex mutex_;
  T value_;
};

}  // namespace qz::core
