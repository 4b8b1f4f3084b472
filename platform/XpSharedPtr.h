// XpSharedPtr<T>: shared ownership with an interlocked count.
//
// Two words: the object pointer and a pointer to a separate counter object,
// which holds a strong count, a weak count and the owned object. The last
// strong reference deletes the object (through the type it was created
// with); the weak count stands for "some strong reference exists" and the
// counter goes when it drops, so the counter can outlive the object safely.
//
// Contracts:
//  - Every XpSharedPtr owns a counter, the empty one included: an empty
//    pointer holds a counter with a null object (so constructing an empty
//    pointer allocates one small counter).
//  - Copying costs one atomic increment; copies may be made and destroyed on
//    different threads at once. One XpSharedPtr object must not be assigned
//    on one thread while another thread reads it.
//  - XpSharedPtr<Derived> converts to XpSharedPtr<Base>; the object is still
//    deleted as the Derived it was created as.
#pragma once

#include <atomic>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace XpSharedPtrDetail {

class _XpSharedCounterBase {
 public:
  _XpSharedCounterBase() = default;
  _XpSharedCounterBase(const _XpSharedCounterBase&) = delete;
  _XpSharedCounterBase& operator=(const _XpSharedCounterBase&) = delete;
  virtual ~_XpSharedCounterBase() = default;

  // Drops a strong reference; the last one deletes the object, then drops
  // the weak reference that the strong side holds.
  virtual void ReleaseStrong() noexcept {
    if (strong_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      DestroyObject();
      ReleaseWeak();
    }
  }
  // Drops a weak reference; the last one deletes the counter.
  virtual void ReleaseWeak() noexcept {
    if (weak_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  void AddStrong() noexcept { strong_.fetch_add(1, std::memory_order_relaxed); }
  std::int32_t StrongCount() const noexcept { return strong_.load(std::memory_order_acquire); }

 protected:
  virtual void DestroyObject() noexcept = 0;

 private:
  std::atomic<std::int32_t> strong_{1};
  std::atomic<std::int32_t> weak_{1};
};

template <class T>
class _XpSharedCounter final : public _XpSharedCounterBase {
 public:
  explicit _XpSharedCounter(T* object) noexcept : object_(object) {}

 protected:
  void DestroyObject() noexcept override {
    delete object_;
    object_ = nullptr;
  }

 private:
  T* object_;
};

}  // namespace XpSharedPtrDetail

template <class T>
class XpSharedPtr {
 public:
  // An empty pointer with a counter of its own.
  XpSharedPtr() : object_(nullptr), counter_(new XpSharedPtrDetail::_XpSharedCounter<T>(nullptr)) {}

  // Takes ownership of `object` (may be null).
  template <class U>
    requires std::is_convertible_v<U*, T*>
  explicit XpSharedPtr(U* object)
      : object_(object), counter_(new XpSharedPtrDetail::_XpSharedCounter<U>(object)) {}

  XpSharedPtr(const XpSharedPtr& other) noexcept : object_(other.object_), counter_(other.counter_) {
    counter_->AddStrong();
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  XpSharedPtr(const XpSharedPtr<U>& other) noexcept  // NOLINT: implicit upcast
      : object_(other.object_), counter_(other.counter_) {
    counter_->AddStrong();
  }

  ~XpSharedPtr() { counter_->ReleaseStrong(); }

  XpSharedPtr& operator=(const XpSharedPtr& other) noexcept {
    other.counter_->AddStrong();  // first, so self-assignment is safe
    counter_->ReleaseStrong();
    object_ = other.object_;
    counter_ = other.counter_;
    return *this;
  }

  // Replaces the object with `object` (may be null), taking ownership.
  template <class U = T>
    requires std::is_convertible_v<U*, T*>
  void Reset(U* object = nullptr) {
    *this = XpSharedPtr(object);
  }

  T* Get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  T& operator*() const noexcept { return *object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }
  bool IsNull() const noexcept { return object_ == nullptr; }
  // Strong references to this counter (for tests and diagnostics).
  std::int32_t UseCount() const noexcept { return counter_->StrongCount(); }

  template <class U>
  bool operator==(const XpSharedPtr<U>& other) const noexcept {
    return object_ == other.Get();
  }

 private:
  template <class U>
  friend class XpSharedPtr;

  T* object_;
  XpSharedPtrDetail::_XpSharedCounterBase* counter_;
};
