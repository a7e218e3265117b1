#!/usr/bin/env python3
"""Fails when an #include points up the layers or closes a loop.

The libraries stand base <- store <- core <- app; app's wings stand in the
order of WINGS below, each including only itself and the wings before it;
no two folders include each other, directly or round a loop. A folder is a
library's top-level folder, and in app a wing's folder (a wing's own files
count as a folder of their own); what is nested deeper belongs to it.
"""
import os
import re
import sys

LIBRARIES = ["base", "store", "core", "app"]
# Lowest first.
WINGS = ["platform", "state", "dispatch", "looks", "connectors", "files", "midi", "agent", "speech", "desktop", "soundfonts",
         "library", "publishing", "gallery", "setup", "commands", "shell", "presentation_engine"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:base|store|core|app)/[^"]+)"', re.M)


def sources():
    for library in LIBRARIES:
        for folder, _, names in os.walk(library):
            parts = folder.split(os.sep)
            if "tests" in parts:
                continue
            for name in names:
                if name.endswith((".cpp", ".hpp")):
                    yield os.path.join(folder, name)


def folder_of(path):
    parts = path.replace(os.sep, "/").split("/")[:-1]
    return "/".join(parts[:3] if parts[0] == "app" else parts[:2])


def loops(edges):
    """Each group of folders that reach one another (Tarjan's components)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for other in sorted(edges.get(node, ())):
            if other not in index:
                visit(other)
                low[node] = min(low[node], low[other])
            elif other in on_stack:
                low[node] = min(low[node], index[other])
        if low[node] == index[node]:
            group = []
            while True:
                other = stack.pop()
                on_stack.discard(other)
                group.append(other)
                if other == node:
                    break
            if len(group) > 1:
                found.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main():
    faults = []
    folder_edges = {}
    for path in sources():
        source_folder = folder_of(path)
        source_library = path.split(os.sep)[0]
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for target in INCLUDE.findall(text):
            target_library = target.split("/")[0]
            if LIBRARIES.index(target_library) > LIBRARIES.index(source_library):
                faults.append(f"{path}: {source_library} includes {target}, which stands above it")
                continue
            target_folder = folder_of(target)
            if target_folder != source_folder:
                folder_edges.setdefault(source_folder, set()).add(target_folder)
            if source_library == "app" == target_library and path.count(os.sep) > 1:
                source_wing, target_wing = path.split(os.sep)[1], target.split("/")[1]
                if source_wing not in WINGS:
                    faults.append(f"{path}: app/{source_wing} is no wing named in scripts/check-layers.py")
                elif target_wing not in WINGS or WINGS.index(target_wing) > WINGS.index(source_wing):
                    faults.append(f"{path}: app/{source_wing} includes {target}, whose wing stands above it")
    for group in loops(folder_edges):
        faults.append("folders include each other: " + ", ".join(group))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    sys.exit(main())
