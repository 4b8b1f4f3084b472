// Synchronization objects side by side with their standard-library peers.
// Ping-pong figures are one round trip between two threads (two hand-offs).
#include "sync/XpSyncObjects.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

// Main thread pings, partner pongs; the partner stops on the ping after
// `stop` is set.
template <typename Pair>
void RunPingPong(benchmark::State& state) {
  // The partner thread captures pair and stop by reference; both live on this stack until the
  // join.
  Pair pair;
  std::atomic<bool> stop{false};
  std::thread partner([&] {
    for (;;) {
      pair.AwaitPing();
      // stop is checked after the wake-up, so the final Ping wakes the partner and it leaves
      // without a Pong. Without that last Ping, the partner would block forever and the join would
      // hang.
      if (stop.load(std::memory_order_relaxed)) break;
      pair.Pong();
    }
  });
  for (auto _ : state) {
    pair.Ping();
    pair.AwaitPong();
  }
  // stop must be stored before the last Ping so the woken partner sees it.
  stop.store(true, std::memory_order_relaxed);
  pair.Ping();
  partner.join();
}

struct StdBinarySemaphorePair {
  // Both start empty, so each acquire blocks until the other thread releases.
  std::binary_semaphore ping{0}, pong{0};
  void Ping() { ping.release(); }
  void AwaitPing() { ping.acquire(); }
  void Pong() { pong.release(); }
  void AwaitPong() { pong.acquire(); }
};

struct XpSemaphorePair {
  // Like the std pair, this relies on a default XpSemaphore having nothing to take, so Lock blocks
  // until Unlock.
  XpSemaphore ping, pong;
  void Ping() { ping.Unlock(); }
  void AwaitPing() { (void)ping.Lock(); }
  void Pong() { pong.Unlock(); }
  void AwaitPong() { (void)pong.Lock(); }
};

struct XpManualEventPair {
  XpManualEvent ping, pong;
  void Ping() { ping.Set(); }
  // A manual event stays set after Lock returns. Without the Reset, the next AwaitPing would
  // return at once. The next Set comes only after the Pong, so no Set is lost.
  void AwaitPing() {
    (void)ping.Lock();
    ping.Reset();
  }
  void Pong() { pong.Set(); }
  void AwaitPong() {
    (void)pong.Lock();
    pong.Reset();
  }
};

// The partner waits for either of two objects; the ping always comes on the
// first.
struct XpMultiLockOnePair {
  XpSemaphore ping, never, pong, signal;
  void Ping() { ping.Unlock(); }
  // The lock is built and destroyed within this call. `never` is never unlocked, so each wait ends
  // on `ping`; pong is still awaited plainly.
  void AwaitPing() { XpMultiLockOne lock(false, &ping, &never, &signal, -1); }
  void Pong() { pong.Unlock(); }
  void AwaitPong() { (void)pong.Lock(); }
};

void BM_PingPong_StdBinarySemaphore(benchmark::State& state) { RunPingPong<StdBinarySemaphorePair>(state); }
void BM_PingPong_XpSemaphore(benchmark::State& state) { RunPingPong<XpSemaphorePair>(state); }
void BM_PingPong_XpManualEvent(benchmark::State& state) { RunPingPong<XpManualEventPair>(state); }
void BM_PingPong_XpMultiLockOne(benchmark::State& state) { RunPingPong<XpMultiLockOnePair>(state); }
// Real time is used because the main thread spends each round trip blocked, which CPU time would
// not count.
BENCHMARK(BM_PingPong_StdBinarySemaphore)->UseRealTime();
BENCHMARK(BM_PingPong_XpSemaphore)->UseRealTime();
BENCHMARK(BM_PingPong_XpManualEvent)->UseRealTime();
BENCHMARK(BM_PingPong_XpMultiLockOne)->UseRealTime();

void BM_Uncontended_StdRecursiveMutex(benchmark::State& state) {
  std::recursive_mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    // ClobberMemory acts as a compiler memory barrier inside the locked region, so lock and unlock
    // are not folded into nothing.
    benchmark::ClobberMemory();
    mutex.unlock();
  }
}
void BM_Uncontended_XpCriticalSection(benchmark::State& state) {
  XpCriticalSection section;
  for (auto _ : state) {
    section.Lock();
    benchmark::ClobberMemory();
    section.Unlock();
  }
}
BENCHMARK(BM_Uncontended_StdRecursiveMutex);
BENCHMARK(BM_Uncontended_XpCriticalSection);

// Taking an object that is free, alone or as one of two; each iteration
// gives the unit back.
void BM_TakeFree_XpSemaphore(benchmark::State& state) {
  XpSemaphore semaphore(1);
  for (auto _ : state) {
    // Lock's result is kept so the call cannot be dropped.
    benchmark::DoNotOptimize(semaphore.Lock());
    semaphore.Unlock();
  }
}
void BM_TakeFree_XpMultiLockOne_First(benchmark::State& state) {
  XpSemaphore first(1), second, signal;
  for (auto _ : state) {
    // Each iteration constructs and destroys the lock; the three variants differ only in which
    // object is free and whether a signal semaphore is passed.
    XpMultiLockOne lock(true, &first, &second, &signal, -1);
    benchmark::DoNotOptimize(lock.AcquiredIndex());
  }
}
void BM_TakeFree_XpMultiLockOne_Second(benchmark::State& state) {
  XpSemaphore first, second(1), signal;
  for (auto _ : state) {
    XpMultiLockOne lock(true, &first, &second, &signal, -1);
    benchmark::DoNotOptimize(lock.AcquiredIndex());
  }
}
void BM_TakeFree_XpMultiLockOne_InternalSignal(benchmark::State& state) {
  XpSemaphore first(1), second;
  for (auto _ : state) {
    // nullptr goes in place of a signal semaphore, as the benchmark's name says.
    XpMultiLockOne lock(true, &first, &second, nullptr, -1);
    benchmark::DoNotOptimize(lock.AcquiredIndex());
  }
}
BENCHMARK(BM_TakeFree_XpSemaphore);
BENCHMARK(BM_TakeFree_XpMultiLockOne_First);
BENCHMARK(BM_TakeFree_XpMultiLockOne_Second);
BENCHMARK(BM_TakeFree_XpMultiLockOne_InternalSignal);

}  // namespace
