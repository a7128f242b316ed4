/*
 * Reads subclient and instance records from the default suite store and copies the matching ones
 * into parallel id and name vectors. getSubclientList filters by backup set and, through each
 * subclient's instance, by application type; getInstanceSubclientList filters by instance and
 * orders by id. Both clear their outputs first, so a -1 return after a failed read leaves them
 * empty.
 */
#include "platform/app/ClientApplicationList.h"

#include <map>

#include "platform/log/LogWriter.h"
#include "platform/suite/SuiteStore.h"

int ClientApplicationList::getSubclientList(std::vector<uint64_t>& ids,
                                            std::vector<std::string>& names,
                                            int64_t applicationType, uint64_t backupSetId, void*,
                                            int) {
  ids.clear();
  names.clear();
  CSuiteStore store = CSuiteStore::Default();
  std::vector<SSubclientRecord> subclients;
  std::vector<SInstanceRecord> instances;
  CQiError error = store.LoadSubclients(subclients);
  // Instances are read only when the subclients were read; either failure gives -1.
  if (!error.IsError()) error = store.LoadInstances(instances);
  if (error.IsError()) {
    TQLOG(-1, "Failed to read the subclients of backup set %llu: %s",
          static_cast<unsigned long long>(backupSetId), error.AsString(2).c_str());
    return -1;
  }
  // Maps each instance id to its application type. A subclient whose instance has no record is
  // left out, even with type 0.
  std::map<uint64_t, int64_t> typeOfInstance;
  for (const SInstanceRecord& instance : instances) {
    typeOfInstance[instance.id] = instance.applicationType;
  }
  for (const SSubclientRecord& subclient : subclients) {
    if (subclient.backupSetId != backupSetId) continue;
    auto type = typeOfInstance.find(subclient.instanceId);
    if (type == typeOfInstance.end()) continue;
    // Type 0 accepts every application type.
    if (applicationType != 0 && type->second != applicationType) continue;
    ids.push_back(subclient.id);
    names.push_back(subclient.name);
  }
  return 0;
}

int ClientApplicationList::getInstanceSubclientList(std::vector<uint64_t>& ids,
                                                    std::vector<std::string>& names,
                                                    uint64_t instanceId) {
  ids.clear();
  names.clear();
  std::vector<SSubclientRecord> subclients;
  CQiError error = CSuiteStore::Default().LoadSubclients(subclients);
  if (error.IsError()) {
    TQLOG(-1, "Failed to read the subclients of instance %llu: %s",
          static_cast<unsigned long long>(instanceId), error.AsString(2).c_str());
    return -1;
  }
  // Keyed by id, so the output ascends by id and a repeated id keeps the name of the last record.
  std::map<uint64_t, std::string> byId;
  for (const SSubclientRecord& subclient : subclients) {
    if (subclient.instanceId == instanceId) byId[subclient.id] = subclient.name;
  }
  for (const auto& entry : byId) {
    ids.push_back(entry.first);
    names.push_back(entry.second);
  }
  return 0;
}
