#!/usr/bin/env bash
# Keeps the tree's shape: every project include names its folder and exists;
# a library includes only the libraries below it; the core libraries use no
# Qt; a library's internal/ headers stay inside it; every file is formatted
# with the project's clang-format style.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os, re, sys

# Which libraries each library may include (besides itself). Arrows run one
# way: app -> ui -> prefs -> ptt -> shell/theme -> core -> link, audio,
# talkgroups -> base. The window's libraries (ui, prefs, ptt) see the core
# only through the station in shell (shell/station.h): of the core libraries
# they may include base alone.
core_libs = {"base", "talkgroups", "link", "audio", "core"}
allowed = {
    "base": set(),
    "talkgroups": {"base"},
    "link": {"base"},
    "audio": {"base"},
    "core": {"base", "talkgroups", "link", "audio"},
    "theme": set(),
    "shell": core_libs,
    "ptt": {"base", "shell", "theme"},
    "prefs": {"base", "shell", "theme", "ptt"},
    "ui": {"base", "shell", "theme", "ptt", "prefs"},
    "app": core_libs | {"shell", "theme", "ptt", "prefs", "ui"},
}
generated = {"base/version.h", "ptt/portal_shortcuts_proxy.h", "ptt/portal_request_proxy.h",
             "ptt/portal_session_proxy.h", "ptt/portal_registry_proxy.h",
             "ui/notifications_proxy.h"}
inc = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
qt = re.compile(r'^\s*#\s*include\s+<Q')
errors = []

def resolves(name, top):
    if name in generated:
        return True
    roots = {"src": ["src"], "tests": ["src", "."], "tools": ["tools"], "fuzz": ["src", "."]}[top]
    return any(os.path.exists(os.path.join(r, name)) for r in roots)

for top in ("src", "tests", "tools", "fuzz"):
    for dirpath, _, files in os.walk(top):
        for f in files:
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, f)
            parts = path.split(os.sep)
            lib = parts[1] if top == "src" and len(parts) > 2 else None
            with open(path, encoding="utf-8", errors="replace") as fh:
                for no, line in enumerate(fh, 1):
                    if lib in core_libs and qt.match(line):
                        errors.append(f"{path}:{no}: the core libraries do not use Qt")
                    m = inc.match(line)
                    if not m:
                        continue
                    name = m.group(1)
                    where = f"{path}:{no}: \"{name}\""
                    if "/" not in name:
                        errors.append(f"{where}: write the include with its folder")
                        continue
                    if not resolves(name, top):
                        errors.append(f"{where}: no such project header")
                        continue
                    if top != "src":
                        continue
                    target = name.split("/")[0]
                    if target not in allowed:
                        continue
                    if target != lib and target not in allowed.get(lib, set()):
                        errors.append(f"{where}: {lib} may not include {target}")
                    if "/internal/" in name and target != lib:
                        errors.append(f"{where}: internal to {target}")

if errors:
    print("layout check failed:")
    print("\n".join(errors))
    sys.exit(1)
print("layout check: includes and dependencies in order")
PY

files=$(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tools/*.cpp' 'tools/*.h' \
          'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if ! clang-format --dry-run --Werror $files 2>/tmp/relvane-format.$$; then
  head -n 40 /tmp/relvane-format.$$
  rm -f /tmp/relvane-format.$$
  echo "format check failed: run clang-format -i on the files above"
  exit 1
fi
rm -f /tmp/relvane-format.$$
echo "format check: $(echo "$files" | wc -l) files in the project style"
