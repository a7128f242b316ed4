/*
 * Holds the process-wide test World: settings that tests set to steer the fakes, and logs of what
 * the fakes saw. Every method locks one mutex, and one condition variable serves blocking and
 * release, coordinator destruction counts and the start barrier. Reset restores defaults between
 * tests. Streams hands out one FakeStream per client and stream pair, and each stream's Store adds
 * a record to World.
 */
#include <chrono>
#include <string>
#include <vector>

#include "RunnerFakes.h"
#include "platform/base/FXErrorUtil.h"
#include "platform/suite/ClientContext.h"

// The World the runner's fakes log into, and the in-memory stream they store
// through.

namespace runner_test {

namespace {

constexpr int kBoundMs = 20000;  // no fake waits longer than this

}  // namespace

// World.

World& World::Get() {
  // Allocated once and never deleted, so it stays usable from objects destroyed during program
  // exit.
  static World* world = new World();
  return *world;
}

// Restores every setting to empty, false or zero, except streamsPerNode, which returns to 2.
void World::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes.clear();
  streamsPerNode = 2;
  collectFiles.clear();
  failOnce.clear();
  failAlways.clear();
  quitAt.clear();
  quitClient.reset();
  quitOnIdleAfterFailure = 0;
  idleAfterFailure = 0;
  blockAt.clear();
  silentNodes.clear();
  deepAckNodes.clear();
  deepStartupNodes.clear();
  failAckNodes.clear();
  throwOnce.clear();
  failLoad = false;
  reassignAlways = false;
  actionFor.clear();
  noticeOnStop = false;
  failPostOpStart.clear();
  barrier = 0;
  coordinatorCalls_.clear();
  nodeCalls_.clear();
  coordinatorContexts_.clear();
  tasksSeen_.clear();
  startsSeen_.clear();
  requestsAsObjects_ = 0;
  requestsReceived_ = 0;
  getTaskContexts_.clear();
  streams_.clear();
  stored_.clear();
  released_ = false;
  blocked_ = false;
  coordinatorsDestroyed_ = 0;
  barrierIn_ = 0;
}

void World::Coordinator(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  coordinatorCalls_.push_back(text);
  // A set, so each client context under which the coordinator ran appears once.
  coordinatorContexts_.insert(CClientContext::ClientName());
}

void World::Node(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodeCalls_.push_back(CClientContext::ClientName() + ": " + text);
}

std::vector<std::string> World::CoordinatorCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return coordinatorCalls_;
}

std::vector<std::string> World::NodeCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return nodeCalls_;
}

std::set<std::string> World::CoordinatorContexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return coordinatorContexts_;
}

void World::SeeTask(const TaskSeen& seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasksSeen_.push_back(seen);
}

std::vector<TaskSeen> World::TasksSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasksSeen_;
}

void World::SeeStart(const StartSeen& seen) {
  std::lock_guard<std::mutex> lock(mutex_);
  startsSeen_.push_back(seen);
}

std::vector<StartSeen> World::StartsSeen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startsSeen_;
}

// The string argument is ignored; only the counts are kept.
void World::SeeRequest(bool sameObject, const std::string&) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requestsReceived_;
  if (sameObject) ++requestsAsObjects_;
}

int World::RequestsAsObjects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestsAsObjects_;
}

int World::RequestsReceived() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requestsReceived_;
}

void World::SeeGetTaskContext(const std::string& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  getTaskContexts_.insert(client);
}

std::set<std::string> World::GetTaskContexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return getTaskContexts_;
}

TqRunner::StreamFactory World::Streams() {
  // Creates at most one stream per pair; later calls for the same client and stream return the
  // same handler, so its stores accumulate under it.
  return [this](const std::string& client, int stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& handler = streams_[{client, stream}];
    if (!handler) handler.reset(new FakeStream(client, stream));
    return boost::static_pointer_cast<OBJECTOPSAPI::IDataStream>(handler);
  };
}

void FakeStream::Store(const std::string& path, const std::string& data) {
  World::Get().Store(StoredItem{client_, number_, path, data});
}

// The streaming write interface is unused; the fakes store whole files through Store instead.
CQiError FakeStream::BeginItem(const OBJECTOPSAPI::StreamItemHeader&) {
  return FXErrorUtil::ErrorWin32(FXLOC, 50, "Not used by the fakes");
}

CQiError FakeStream::WriteExtent(uint64_t, const void*, size_t) {
  return FXErrorUtil::ErrorWin32(FXLOC, 50, "Not used by the fakes");
}

CQiError FakeStream::CommitItem() {
  return FXErrorUtil::ErrorWin32(FXLOC, 50, "Not used by the fakes");
}

void World::Store(const StoredItem& item) {
  std::lock_guard<std::mutex> lock(mutex_);
  stored_.push_back(item);
}

std::vector<StoredItem> World::Stored() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stored_;
}

int World::StoredCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count_if(stored_.begin(), stored_.end(),
                                        [&](const StoredItem& i) { return i.path == path; }));
}

// failAlways wins and fails every time; a failOnce path is erased, so it fails only on its first
// attempt.
bool World::TakeFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failAlways.count(path)) return true;
  return failOnce.erase(path) > 0;
}

bool World::TakeThrow(int task) {
  std::lock_guard<std::mutex> lock(mutex_);
  return throwOnce.erase(task) > 0;
}

// Marks blocked and wakes WaitBlocked, then waits for Release for at most kBoundMs. released_
// stays true until Reset, so later blocks return at once.
void World::Block() {
  std::unique_lock<std::mutex> lock(mutex_);
  blocked_ = true;
  cv_.notify_all();
  cv_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [this] { return released_; });
}

void World::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  cv_.notify_all();
}

bool World::WaitBlocked(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return blocked_; });
}

void World::CoordinatorDestroyed() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++coordinatorsDestroyed_;
  cv_.notify_all();
}

// True once at least count coordinators have been destroyed, false if the wait times out.
bool World::WaitCoordinatorsDestroyed(int count, int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&] { return coordinatorsDestroyed_ >= count; });
}

// A barrier of 0 or less is off. Otherwise each caller counts itself in and waits until barrier
// callers have arrived; with barrier 3, the first two wait and the third releases all. False after
// kBoundMs without enough arrivals.
bool World::MeetBarrier() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (barrier <= 0) return true;
  ++barrierIn_;
  cv_.notify_all();
  return cv_.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                      [this] { return barrierIn_ >= barrier; });
}

}  // namespace runner_test
