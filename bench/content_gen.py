#!/usr/bin/env python3
"""Writes the test-server routes of the package-listing benchmark into a directory.

packages.json: N packages of a source as the server lists them (about 700 bytes each).
routes_packages.json: the source lookup and GET /__api__/sources/1/packages answered from that file.
"""
import json
import sys

out, n = sys.argv[1], int(sys.argv[2])

def package(i):
    return {
        "id": i, "source_type": "R", "name": f"pkg{i:06d}", "version": f"1.{i % 100}.{i % 7}", "source_id": 1,
        "tran_create": 1000 + i, "tran_delete": 0, "repository": "CRAN", "checksum": f"{i:032x}",
        "type": "source", "description": "Tools for working with data frames, lists and vectors; a fast "
        "and consistent grammar of data manipulation.", "package_date": "2023-04-05T06:07:08Z",
        "date_publication": "2023-04-06T00:00:00Z", "author": "A. Author [aut, cre], B. Author [aut]",
        "maintainer": "A. Author <a@example.org>", "license": "MIT + file LICENSE",
        "url": "https://example.org/pkg", "occurred": "2023-04-05T06:07:08Z", "depends": "R (>= 3.5.0)",
        "imports": "methods, stats, utils", "suggests": "testthat", "needs_compilation": "no",
        "installed": False, "title": "A Grammar of Data Manipulation", "package_size": 1000000 + i,
        "downloads": {"count": i * 3}, "ash": "",
    }

with open(f"{out}/packages.json", "w") as f:
    json.dump([package(i) for i in range(1, n + 1)], f, separators=(",", ":"))
json_header = {"Content-Type": "application/json"}
source = {"id": 1, "name": "cran", "created": "2023-04-05T06:07:08Z", "last_sync": None, "type": 1,
          "version": "", "tran_create": None, "replaced_by": None, "order": None}
with open(f"{out}/routes_packages.json", "w") as f:
    json.dump([{"method": "GET", "path": "/__api__/sources", "headers": json_header,
                "body": json.dumps({"Sources": [source]})},
               {"method": "GET", "path": "/__api__/sources/1/packages", "headers": json_header,
                "body_file": f"{out}/packages.json"}], f)
