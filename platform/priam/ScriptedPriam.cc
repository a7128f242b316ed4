/*
 * Implements a scripted Priam transport for tests. Each transport made by Factory holds a shared
 * pointer to the script and the index of its session, and forwards every call to ScriptedPriam.
 * ScriptedPriam records the call into sessions_[index] under mutex_ and answers from answers_ or
 * startErrors_. sessions_ only grows, so session indexes stay valid; ClearScript empties the
 * script but keeps the sessions.
 */
#include "platform/priam/ScriptedPriam.h"

#include "platform/base/FXErrorUtil.h"

namespace TqCassandra {

namespace {

// Each call passes along the session index fixed when the factory made this transport.
class ScriptedTransport : public IPriamTransport {
 public:
  ScriptedTransport(std::shared_ptr<ScriptedPriam> script, size_t session)
      : script_(std::move(script)), session_(session) {}

  CQiError start(const PriamStartSpec& spec) override { return script_->Start(session_, spec); }
  CQiError request(int kind, const std::string& resource, const std::string& body,
                   std::string& reply) override {
    return script_->HandleRequest(session_, kind, resource, body, reply);
  }
  CQiError stop() override { return script_->Stop(session_); }
  bool isRunning() const override { return script_->Running(session_); }
  void propertiesWritten(const std::string& path,
                         const std::map<std::string, std::string>& properties) override {
    script_->PropertiesWritten(session_, path, properties);
  }

 private:
  std::shared_ptr<ScriptedPriam> script_;
  size_t session_;
};

}  // namespace

void ScriptedPriam::SetReply(const std::string& resource, const std::string& text,
                             const std::string& confLocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Setting the same resource and location again replaces the earlier answer; an empty location
  // applies to utilities of every location.
  answers_[Key(confLocation, resource)] = Answer{CQiError::Success(), text};
}

void ScriptedPriam::SetError(const std::string& resource, const CQiError& error,
                             const std::string& text, const std::string& confLocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[Key(confLocation, resource)] = Answer{error, text};
}

void ScriptedPriam::SetAccessDenied(const std::string& resource, const std::string& confLocation) {
  // The message matches the one the HTTP transport gives for HTTP 401 and 403 replies.
  SetError(resource,
           FXErrorUtil::ErrorWin32(FXLOC, 5, "Priam request %s: access denied", resource.c_str()),
           "Authentication failed", confLocation);
}

void ScriptedPriam::SetStartError(const CQiError& error, const std::string& confLocation) {
  std::lock_guard<std::mutex> lock(mutex_);
  startErrors_[confLocation] = error;
}

void ScriptedPriam::SetAccessDeniedAtStart(const std::string& confLocation) {
  SetStartError(FXErrorUtil::ErrorWin32(FXLOC, 5, "Priam refused authentication"), confLocation);
}

// Recorded sessions and their requests stay; only the answers, start errors and actions are
// dropped.
void ScriptedPriam::ClearScript() {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_.clear();
  startErrors_.clear();
  actions_.clear();
}

std::vector<ScriptedPriam::Session> ScriptedPriam::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

ScriptedPriam::Session ScriptedPriam::LastSession() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_.empty() ? Session() : sessions_.back();
}

std::vector<ScriptedPriam::Request> ScriptedPriam::AllRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Request> all;
  for (const auto& s : sessions_) all.insert(all.end(), s.requests.begin(), s.requests.end());
  return all;
}

PriamTransportFactory ScriptedPriam::Factory() {
  // The factory holds the script weakly, so installing it does not keep the script alive; once the
  // script is gone the factory returns nullptr. Each transport it made holds a strong reference.
  std::weak_ptr<ScriptedPriam> weak = shared_from_this();
  return [weak](const PriamUtilContext& context) -> std::unique_ptr<IPriamTransport> {
    auto self = weak.lock();
    if (!self) return nullptr;
    size_t index;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      Session session;
      session.context = context;
      self->sessions_.push_back(session);
      index = self->sessions_.size() - 1;
    }
    return std::make_unique<ScriptedTransport>(self, index);
  };
}

// The caller holds mutex_. The utility's own location is searched first, then the empty location.
// Within each, an exact key wins, then the longest non-empty scripted prefix. For example, with
// "snapshot" and "snapshot?SnapID" scripted, "snapshot?SnapID=1" gets the longer one. A prefix
// match for the utility's location beats an exact match for the empty one.
const ScriptedPriam::Answer* ScriptedPriam::FindAnswer(const std::string& confLocation,
                                                       const std::string& resource) const {
  for (const std::string& location : {confLocation, std::string()}) {
    auto exact = answers_.find(Key(location, resource));
    if (exact != answers_.end()) return &exact->second;
    const Answer* best = nullptr;
    size_t bestLength = 0;
    for (const auto& a : answers_) {
      const std::string& scripted = a.first.second;
      if (a.first.first == location && !scripted.empty() && scripted.size() > bestLength &&
          resource.compare(0, scripted.size(), scripted) == 0) {
        best = &a.second;
        bestLength = scripted.size();
      }
    }
    if (best) return best;
    // With an empty location the second pass would repeat the first.
    if (confLocation.empty()) break;
  }
  return nullptr;
}

CQiError ScriptedPriam::Start(size_t session, const PriamStartSpec& spec) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session& s = sessions_.at(session);
  // Every attempt is recorded, including ones that fail.
  s.starts.push_back(spec);
  for (const std::string& location : {spec.confLocation, std::string()}) {
    auto e = startErrors_.find(location);
    // A stored success at the utility's own location does not hide an error set for the empty
    // location, because only entries that are errors stop the loop.
    if (e != startErrors_.end() && e->second.IsError()) {
      s.running = false;
      return e->second;
    }
  }
  s.running = true;
  return CQiError::Success();
}

void ScriptedPriam::OnRequest(const std::string& resource, std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  actions_.emplace_back(resource, std::move(action));
}

CQiError ScriptedPriam::HandleRequest(size_t session, int kind, const std::string& resource,
                                      const std::string& body, std::string& reply) {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& action : actions_) {
      if (resource.compare(0, action.first.size(), action.first) == 0) {
        actions.push_back(action.second);
      }
    }
  }
  for (const auto& action : actions) action();
  std::lock_guard<std::mutex> lock(mutex_);
  Session& s = sessions_.at(session);
  // The request is recorded even when Priam is not running or has no answer.
  s.requests.push_back(Request{kind, resource, body});
  reply.clear();
  if (!s.running) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1062, "Priam is not running");
  }
  const Answer* answer = FindAnswer(s.context.confLocation, resource);
  if (!answer) {
    return FXErrorUtil::ErrorWin32(FXLOC, 1168, "No scripted answer for Priam request %s",
                                   resource.c_str());
  }
  // The scripted text is returned even with a scripted error, as the HTTP transport does with a
  // failing reply's body.
  reply = answer->text;
  return answer->error;
}

CQiError ScriptedPriam::Stop(size_t session) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session& s = sessions_.at(session);
  // Stop always succeeds, even for a session that never started.
  ++s.stops;
  s.running = false;
  return CQiError::Success();
}

bool ScriptedPriam::Running(size_t session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // at() throws for an index that no transport was given.
  return sessions_.at(session).running;
}

void ScriptedPriam::PropertiesWritten(size_t session, const std::string& path,
                                      const std::map<std::string, std::string>& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  Session& s = sessions_.at(session);
  // Each write replaces the previous properties and increases the count.
  s.properties = properties;
  s.propertiesFile = path;
  ++s.propertiesWrites;
}

}  // namespace TqCassandra
