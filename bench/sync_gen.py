#!/usr/bin/env python3
"""Writes the test-server routes of the sync-wait benchmark: a Bioconductor start answer with N handles whose
status answers never finish."""
import json
import sys

out, n = sys.argv[1], int(sys.argv[2])
h = {"Content-Type": "application/json"}
start = [{"error": "", "source_id": i, "source_name": f"bioc-{i}", "progress_guid": f"g{i}",
          "started_new_sync": True} for i in range(1, n + 1)]
routes = [{"method": "POST", "path": "/__api__/sync-bioc", "headers": h, "body": json.dumps(start)}]
for i in range(1, n + 1):
    rec = {"id": 1, "source_id": i, "progress_guid": f"g{i}", "started": "2024-01-01T00:00:00Z",
           "completed": None, "error": None, "total_snapshots": 4, "done_snapshots": 1}
    routes.append({"method": "GET", "path": f"/__api__/sync/list/g{i}", "headers": h, "body": json.dumps([rec])})
with open(f"{out}/routes_sync{n}.json", "w") as f:
    json.dump(routes, f)
