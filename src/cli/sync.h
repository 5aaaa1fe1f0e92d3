#pragma once
// What one status answer of a sync means for its watcher and its five bars.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "records/sync.h"

namespace kelvo::cli {

// The bars of a watched source, in the order they are drawn.
enum SyncBar { kSnapshotsBar, kInsertsBar, kDeletesBar, kMacrosBar, kUpdatesBar, kSyncBarCount };

struct SyncBarUpdate {
  bool apply = false;  // false: the bar keeps its values
  int64_t total = 0;
  int64_t current = 0;
};

struct SyncStatusReading {
  bool finished = false;  // every record completed or failed; no records at all counts as finished
  std::array<SyncBarUpdate, kSyncBarCount> bars{};
  std::vector<std::string> errors;  // of the failed records, in id order
};

// Snapshots: the total of the record with the lowest id and the sum of done snapshots over all records.
// The other bars: the record with the highest id, when its done or total count for the bar is above 0.
SyncStatusReading ReadSyncStatus(std::vector<records::SyncStatsRecord> records);

// The bar labels for a source, in bar order.
std::array<std::string, kSyncBarCount> SyncBarLabels(const std::string& sourceName);

}  // namespace kelvo::cli
