#!/bin/sh
# Instruction counts of the benchmark runs under callgrind: the same runs as
# explode_bench, one of each, with instructions collected only inside the
# measured call (EXPL, its floor, the direct distance loop). Counts do not
# depend on how busy the machine is, so they show the add-on's own cost
# where times are too noisy to.
#
# Prints, per run: instructions of EXPL, of the floor (the same host calls
# without the add-on, dropping each distance; on a second line the floor
# that takes each distance), their ratio, the difference, and the instructions
# spent in the add-on's own functions (self cost; memmove, which the
# reduction calls, is counted with the C library).
set -eu
cd "$(dirname "$0")/.."
build=build/callgrind
out="$build/out"
rm -rf "$out"
mkdir -p "$out"
# optimised as for the timings, with debug data so that callgrind can tell
# the add-on's functions from the host's
{
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-g &&
        cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target explode_bench
} >"$out/build.txt" 2>&1 || {
    cat "$out/build.txt" >&2
    exit 1
}
echo "running explode_bench --callgrind under callgrind (a few minutes)..."
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.out" \
    "$build/explode_bench" --callgrind "$@" >"$out/bench.txt" 2>"$out/valgrind.txt" || {
    cat "$out/bench.txt" "$out/valgrind.txt" >&2
    exit 1
}
nm -C --defined-only "$build/libexplode_addon.a" >"$out/addon_symbols.txt"

/usr/bin/python3 - "$out" <<'EOF'
import glob, os, re, subprocess, sys

out = sys.argv[1]

# the add-on's own functions, by their demangled names
addon = set()
for line in open(os.path.join(out, "addon_symbols.txt")):
    parts = line.rstrip("\n").split(" ", 2)
    if len(parts) == 3 and parts[1] in ("T", "t"):
        addon.add(parts[2])

def dumps():
    for path in glob.glob(os.path.join(out, "cg.out.*")):
        name = total = None
        with open(path) as f:
            for line in f:
                if line.startswith("desc: Trigger: Client Request: "):
                    name = line.split(": ", 2)[2].split("Client Request: ", 1)[-1].strip()
                elif line.startswith("summary:") or line.startswith("totals:"):
                    total = int(line.split()[1])
                    break
        if name:
            yield name, total, path

def self_cost(path):
    text = subprocess.run(["callgrind_annotate", "--threshold=100", "--inclusive=no", path],
                          capture_output=True, text=True, check=True).stdout
    total = 0
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+)\s+\([^)]*\)\s+(.*?):(.*) \[[^\]]*\]$", line)
        if m and m.group(3) in addon:
            total += int(m.group(1).replace(",", ""))
    return total

runs = {}
order = []
for name, total, path in dumps():
    kind, scenario = name.split(" ", 1)
    if scenario not in runs:
        runs[scenario] = {}
        order.append((int(path.rsplit(".", 1)[1]), scenario))
    runs[scenario][kind] = (total, path)

print("%-38s %15s %15s %7s %13s %13s" % ("run", "EXPL Ir", "floor Ir", "ratio", "difference", "add-on self"))
for _, scenario in sorted(order):
    r = runs[scenario]
    if "addon" not in r:
        continue
    a, apath = r["addon"]
    base = r.get("floor") or r.get("direct")
    if not base:
        continue
    f = base[0]
    label = scenario + (" (vs _DistP2L alone)" if "direct" in r else "")
    print("%-38s %15s %15s %7.3f %13s %13s" % (label, f"{a:,}", f"{f:,}", a / f, f"{a - f:,}",
                                              f"{self_cost(apath):,}"))
    for kind, label in (("taking", "  (vs _DistP2L alone, results taken)"),
                        ("takefloor", "  (vs the floor taking each distance)")):
        if kind in r:
            t = r[kind][0]
            print("%-38s %15s %15s %7.3f %13s" % (label, "", f"{t:,}", a / t, f"{a - t:,}"))
EOF
