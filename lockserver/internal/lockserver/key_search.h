// The service's key searches, one at a time on a thread of their own: a
// caller that needs a fresh result while a search runs gets that search's
// result instead of queueing one of its own behind it (single flight), and
// the last result stays for the requests that can make do with it. No I/O of
// its own: the search itself is handed in. Callers are called back with the
// result, on the search's thread, so that none waits.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lockserver {

struct SearchResult {
  std::vector<std::string> paths;  // key 0, 1, ... in the order found
  std::chrono::steady_clock::time_point startedAt;
  bool Has(const std::string& path) const;
};
using SearchPointer = std::shared_ptr<const SearchResult>;

class KeySearch {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Search = std::function<std::vector<std::string>()>;
  KeySearch(Search search, Clock clock);
  ~KeySearch();
  KeySearch(const KeySearch&) = delete;
  KeySearch& operator=(const KeySearch&) = delete;

  // The last finished search's result; null before the first.
  SearchPointer Last();

  // Called with a result on the search thread; it must not wait for anything.
  using Callback = std::function<void(SearchPointer)>;
  // done is called with the result of the search under way, or of the next
  // one.
  void FreshThen(Callback done);
  // done is called at once with the last result when a search is under way
  // (null when none has finished yet), else as by FreshThen.
  void RefreshThen(Callback done);

 private:
  // Runs one search, without the mutex held.
  SearchPointer Run();
  void CallBackLoop();

  Search search_;
  Clock clock_;
  std::mutex mutex_;
  bool running_ = false;
  SearchPointer last_;
  std::condition_variable wanted_;
  std::vector<Callback> callbacks_;  // for the next result
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lockserver
