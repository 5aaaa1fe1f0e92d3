#!/usr/bin/env python3
"""Writes the test-server routes of the listing benchmarks into a directory.

sources.json: a source list of N sources (about 200 bytes each, as the server writes them).
routes_sources.json: GET /__api__/sources answered from that file.
routes_list.json: `kelvo list` with R repositories, each subscribed to three sources.
"""
import json
import sys

out, n_sources, n_repos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])

def source(i):
    return {
        "id": i, "name": f"source-{i:06d}-local-packages", "created": "2023-04-05T06:07:08.123456789Z",
        "last_sync": None if i % 3 else "2024-01-02T03:04:05-05:00", "type": i % 8, "version": "",
        "tran_create": 1000 + i, "replaced_by": None, "order": None,
    }

sources = [source(i) for i in range(1, n_sources + 1)]
with open(f"{out}/sources.json", "w") as f:
    json.dump({"Sources": sources}, f, separators=(",", ":"))
json_header = {"Content-Type": "application/json"}
with open(f"{out}/routes_sources.json", "w") as f:
    json.dump([{"method": "GET", "path": "/__api__/sources", "headers": json_header,
                "body_file": f"{out}/sources.json"}], f)

repos = [{"id": i, "name": f"repo-{i}", "created": "2023-04-05T06:07:08Z", "description": f"Repository {i}",
          "type": "R"} for i in range(1, n_repos + 1)]
small = [source(i) for i in range(1, 3 * n_repos + 101)]
routes = [
    {"method": "GET", "path": "/__api__/sources", "headers": json_header, "body": json.dumps({"Sources": small})},
    {"method": "GET", "path": "/__api__/repos", "headers": json_header, "body": json.dumps(repos)},
]
for i in range(1, n_repos + 1):
    routes.append({"method": "GET", "path": f"/__api__/repos/{i}/sources", "headers": json_header,
                   "body": json.dumps(small[3 * (i - 1):3 * i])})
with open(f"{out}/routes_list.json", "w") as f:
    json.dump(routes, f)
