// The key service's pieces asked as a caller that waits for the answer: the
// service itself never waits (its answers come to completions on its own
// threads), tests and fuzz targets mostly do. Each call hands its question
// over through the asynchronous calls the service makes, so what is tested is
// the path the service takes.
#pragma once
#include <future>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "keylib/remote_protocol.h"
#include "lockserver/key_search.h"
#include "lockserver/key_service.h"
#include "lockserver/key_worker.h"

namespace lockserver_test {

// The answer to come for a question handed over already; one promise per
// asker, since the completions are copied.
template <typename T>
struct Promised {
  std::shared_ptr<std::promise<T>> promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
};

// Hands exchange over to the worker (queued when this returns); the future
// gets its answer.
inline std::future<lockserver::KeyWorker::Answer> HandOver(lockserver::KeyWorker& worker,
                                                           lockserver::KeyWorker::Exchange exchange,
                                                           const std::string& same = {}) {
  Promised<lockserver::KeyWorker::Answer> answer;
  worker.Submit(std::move(exchange), same,
                [promise = answer.promise](const lockserver::KeyWorker::Answer& given) {
                  promise->set_value(given);
                });
  return std::move(answer.future);
}

inline lockserver::KeyWorker::Answer AnswerOf(lockserver::KeyWorker& worker,
                                              lockserver::KeyWorker::Exchange exchange,
                                              const std::string& same = {}) {
  return HandOver(worker, std::move(exchange), same).get();
}

// Asks for a fresh search's result (asked when this returns).
inline std::future<lockserver::SearchPointer> AskFresh(lockserver::KeySearch& search) {
  Promised<lockserver::SearchPointer> result;
  search.FreshThen([promise = result.promise](lockserver::SearchPointer found) {
    promise->set_value(std::move(found));
  });
  return std::move(result.future);
}

inline lockserver::SearchPointer RefreshResult(lockserver::KeySearch& search) {
  Promised<lockserver::SearchPointer> result;
  search.RefreshThen([promise = result.promise](lockserver::SearchPointer found) {
    promise->set_value(std::move(found));
  });
  return result.future.get();
}

// The reply to a request whose header checked out.
inline std::vector<uint8_t> ReplyTo(lockserver::KeyService& service,
                                    const keylib::remote::RequestHeader& header,
                                    std::span<const uint8_t> payload) {
  Promised<std::vector<uint8_t>> reply;
  service.Serve(header, payload, [promise = reply.promise](std::vector<uint8_t> given) {
    promise->set_value(std::move(given));
  });
  return reply.future.get();
}

}  // namespace lockserver_test
