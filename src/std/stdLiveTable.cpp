/*
 * Keeps one process-wide list of every stdLiveTable, and per-table counters that decide whether
 * entries may be added. The constructor adds the table to the list under the registry mutex and
 * the destructor removes it; Count, At and Find read the list under the same lock. Admit and
 * AdmitToGroup compare relaxed atomic counters with the declared bound and draw budget, count each
 * refusal and log only the first until Reset or Rearm clears the flag. Fits and RestoreFits judge
 * a whole count before a restore, counting nothing.
 */
#include "std/stdLiveTable.h"

#include <strings.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kv_Log.h"

namespace {

// The list of every table. Tables at namespace scope register during static
// initialisation, so the list is made on first use.
struct Registry {
  std::mutex lock;
  std::vector<stdLiveTable*> tables;
};

Registry& Tables() {
  static Registry* registry = new Registry;  // outlives every table's destructor
  return *registry;
}

}  // namespace

stdLiveTable::stdLiveTable(const Declaration& declaration) : d_(declaration) {
  Registry& r = Tables();
  std::lock_guard<std::mutex> hold(r.lock);
  r.tables.push_back(this);
}

stdLiveTable::~stdLiveTable() {
  Registry& r = Tables();
  std::lock_guard<std::mutex> hold(r.lock);
  // Erase-remove drops every slot holding this pointer, so the list keeps its registration order
  // for the remaining tables.
  r.tables.erase(std::remove(r.tables.begin(), r.tables.end(), this), r.tables.end());
}

bool stdLiveTable::Admit(const char* what, int64_t more, int64_t cost) {
  const int64_t live = Live();
  // Comparing with what is left avoids adding to live: with bound 64 and live 60, more 4 is
  // admitted and more 5 refused.
  const bool overBound = more > d_.bound - live;
  // A drawBound of 0 or less turns the budget check off.
  const bool overBudget = d_.drawBound > 0 && cost > d_.drawBound - Drawn();
  if (!overBound && !overBudget) return true;
  refused_.fetch_add(1, std::memory_order_relaxed);
  // The flag is shared with AdmitToGroup, so one line is logged in all until Reset or Rearm.
  if (logged_) return false;
  logged_ = true;
  if (overBound) {
    kv_Log_Printf(
        "[%s] - %s: %s is refused: %lld of %lld are alive, the most there may be "
        "(later refusals are counted, not logged)",
        d_.area, d_.name, what, static_cast<long long>(live), static_cast<long long>(d_.bound));
  } else {
    kv_Log_Printf(
        "[%s] - %s: %s is refused: %lld %s more would pass the %lld the %s may draw "
        "(later refusals are counted, not logged)",
        d_.area, d_.name, what, static_cast<long long>(cost), d_.drawUnit,
        static_cast<long long>(d_.drawBound), d_.name);
  }
  return false;
}

bool stdLiveTable::AdmitToGroup(const char* what, const char* group, int64_t inGroup,
                                int64_t groupBound) {
  // Only with room in the group is the table's own bound checked, for one entry at no cost;
  // inGroup 3 of groupBound 3 is refused.
  if (inGroup < groupBound) return Admit(what);
  refused_.fetch_add(1, std::memory_order_relaxed);
  if (logged_) return false;
  logged_ = true;
  kv_Log_Printf(
      "[%s] - %s: %s is refused: %s holds %lld, the most it may (later refusals are counted, "
      "not logged)",
      d_.area, d_.name, what, group, static_cast<long long>(inGroup));
  return false;
}

bool stdLiveTable::Fits(int64_t count, int64_t cost) const {
  // Live and Drawn are ignored here: the whole count is judged, as a restore will replace the
  // books with SetLive.
  return count >= 0 && count <= d_.bound && cost >= 0 &&
         (d_.drawBound <= 0 || cost <= d_.drawBound);
}

bool stdLiveTable::RestoreFits(const char* block, int64_t count, int64_t cost) const {
  if (Fits(count, cost)) return true;
  // When both the count and the cost fail, the count's message is the one logged.
  if (count < 0 || count > d_.bound) {
    kv_Log_Printf(
        "[%s] - restore refused: the save's \"%s\" block holds %lld %s, more than the %lld this "
        "build allows",
        d_.area, block, static_cast<long long>(count), d_.name, static_cast<long long>(d_.bound));
  } else {
    kv_Log_Printf(
        "[%s] - restore refused: the save's \"%s\" block holds %s drawing %lld %s, more than "
        "the %lld this build allows",
        d_.area, block, d_.name, static_cast<long long>(cost), d_.drawUnit ? d_.drawUnit : "",
        static_cast<long long>(d_.drawBound));
  }
  return false;
}

void stdLiveTable::Added(int64_t n, int64_t cost) {
  live_.fetch_add(n, std::memory_order_relaxed);
  drawn_.fetch_add(cost, std::memory_order_relaxed);
}

void stdLiveTable::Removed(int64_t n, int64_t cost) {
  live_.fetch_sub(n, std::memory_order_relaxed);
  drawn_.fetch_sub(cost, std::memory_order_relaxed);
}

void stdLiveTable::SetLive(int64_t n, int64_t cost) {
  live_.store(n, std::memory_order_relaxed);
  drawn_.store(cost, std::memory_order_relaxed);
}

void stdLiveTable::Reset() {
  SetLive(0, 0);
  logged_ = false;
}

void stdLiveTable::Rearm() {
  logged_ = false;
}

size_t stdLiveTable::Count() {
  Registry& r = Tables();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.tables.size();
}

stdLiveTable* stdLiveTable::At(size_t index) {
  Registry& r = Tables();
  std::lock_guard<std::mutex> hold(r.lock);
  return index < r.tables.size() ? r.tables[index] : nullptr;
}

stdLiveTable* stdLiveTable::Find(const char* name) {
  Registry& r = Tables();
  std::lock_guard<std::mutex> hold(r.lock);
  for (stdLiveTable* t : r.tables) {
    // Case is ignored and the first match in registration order wins; a null name matches nothing.
    if (name && strcasecmp(t->d_.name, name) == 0) return t;
  }
  return nullptr;
}
