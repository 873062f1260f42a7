// The service's key searches, one at a time: a caller that needs a fresh
// result while a search runs waits for that search instead of queueing one
// of its own behind it (single flight), and the last result stays for the
// requests that can make do with it. No I/O of its own: the search itself
// is handed in. Callers that must not wait are called back instead, on the
// search's own thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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

  // The result of the search under way, or of one this call runs.
  SearchPointer Fresh();
  // The last result without waiting when a search is under way (null when
  // none has finished yet); else the result of one this call runs.
  SearchPointer Refresh();
  // The last finished search's result; null before the first.
  SearchPointer Last();
  // How many callers wait for the search under way.
  std::size_t waiting();

  // Called with a result on the search thread; it must not wait for anything.
  using Callback = std::function<void(SearchPointer)>;
  // As Fresh, without waiting: done is called with the result.
  void FreshThen(Callback done);
  // As Refresh: done is called at once with the last result when a search
  // is under way, else with the result of a fresh one.
  void RefreshThen(Callback done);

 private:
  SearchPointer Run(std::unique_lock<std::mutex>& lock);
  void CallBackLoop();

  Search search_;
  Clock clock_;
  std::mutex mutex_;
  std::condition_variable finished_;
  bool running_ = false;
  uint64_t finishedCount_ = 0;
  std::size_t waiting_ = 0;
  SearchPointer last_;
  std::condition_variable wanted_;
  std::vector<Callback> callbacks_;  // for the next result
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace lockserver
