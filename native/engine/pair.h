#pragma once
// How the separator runs the two independent halves of a slice of work. The engine itself starts
// no threads: a caller that has a second thread to spare hands the separator a PairRunner that uses
// it; without one the halves run one after the other on the calling thread.
namespace varnok::engine {

using PairWork = void (*)(void* context, unsigned half);

class PairRunner {
 public:
  virtual ~PairRunner() = default;
  // Calls work(context, 0) and work(context, 1), possibly at the same time, and returns once both
  // have returned. Must not allocate: it is called from the separator's allocation-free advance.
  virtual void runPair(PairWork work, void* context) = 0;
};

// One half after the other on the calling thread.
class SerialPairs final : public PairRunner {
 public:
  void runPair(PairWork work, void* context) override {
    work(context, 0);
    work(context, 1);
  }
};

}  // namespace varnok::engine
