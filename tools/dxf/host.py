"""Running EXPL in the stand-in host: the settings as the EXPLOPT dialog
shows and takes them, the host script, and the host program, natively or
the Windows build under Wine.
"""
import math
import os
import re
import shutil
import struct
import subprocess
import time
from dataclasses import dataclass
from typing import Callable, List, Optional

from .drawfile import f32

# control IDs of the "Explode options" dialog
RADIO_BY_NUMBER = 1030
RADIO_BY_LENGTH = 1031
EDIT_LENGTH = 1032
EDIT_NUMBER = 1033
CHECK_REDUCE = 1034
EDIT_TOLERANCE = 1035
OK, CANCEL = 1, 2


@dataclass
class Settings:
    """The five EXPL settings as the dialog shows them: the texts are what
    its edit boxes hold, each real in the shortest form that reads back as
    the same 32-bit real."""
    by_length: bool
    count: str
    length: str
    reduce: bool
    tolerance: str

    @property
    def count_value(self) -> int:
        return int(self.count)

    @property
    def length_value(self) -> float:
        return f32(float(self.length))

    @property
    def tolerance_value(self) -> float:
        return f32(float(self.tolerance))

    def describe(self) -> str:
        mode = (f"by length of segments {self.length}" if self.by_length
                else f"by number of segments {self.count}")
        red = f"remove obsolete nodes on, tolerance {self.tolerance}" if self.reduce else "remove obsolete nodes off"
        return f"{mode}; {red}"

    def record(self) -> bytes:
        """the 20 bytes of the stored "ExplOpt" value"""
        return struct.pack("<iiiff", self.count_value, int(self.by_length), int(self.reduce),
                           self.length_value, self.tolerance_value)


DEFAULTS = Settings(True, "10", "0.2", True, "0.05")


def settings_of_record(data: bytes) -> Settings:
    count, by_length, reduce, length, tolerance = struct.unpack("<iiiff", data)
    return Settings(by_length != 0, str(count), _short(length), reduce != 0, _short(tolerance))


def _short(v: float) -> str:
    """the shortest text that reads back as the same float32"""
    for digits in range(1, 10):
        s = "%.*g" % (digits, v)
        if f32(float(s)) == v:
            return s
    return "%.9g" % v


def check_count(text: str) -> str:
    """the number of segments as the dialog's edit box takes it"""
    v = int(text)  # ValueError for anything else
    if not -2**31 <= v < 2**31:
        raise ValueError(f"{text} does not fit a 32-bit integer")
    return str(v)


def check_real(text: str) -> str:
    """a real in the shortest form that the dialog's edit box reads back as
    the same 32-bit real"""
    v = float(text)  # ValueError for anything else
    try:
        v = f32(v)
    except OverflowError:
        v = math.inf
    if not math.isfinite(v):
        raise ValueError(f"{text} is no finite 32-bit real")
    return _short(v)


def _answer(settings: Settings, now: Settings) -> List[str]:
    """the dialog steps that take the dialog from showing `now` to holding
    `settings`, then OK"""
    steps = [f"answer type {EDIT_NUMBER} {settings.count}",
             f"answer type {EDIT_LENGTH} {settings.length}",
             f"answer click {RADIO_BY_LENGTH if settings.by_length else RADIO_BY_NUMBER}"]
    if settings.reduce != now.reduce:
        steps.append(f"answer click {CHECK_REDUCE}")
    steps += [f"answer type {EDIT_TOLERANCE} {settings.tolerance}", f"answer press {OK}"]
    return steps


class HostError(Exception):
    pass


class Host:
    """One of the two builds of the stand-in host, run on a script file."""

    def __init__(self, root: str, kind: str = "auto", state_dir: Optional[str] = None,
                 wineprefix: Optional[str] = None):
        self.root = root
        native = os.path.join(root, "build", "native", "host")
        exe = os.path.join(root, "build", "win", "qorvex.exe")
        if kind == "auto":
            kind = "wine" if os.path.exists(exe) else "native"
        self.kind = kind
        self.program = exe if kind == "wine" else native
        if not os.path.exists(self.program):
            raise HostError(f"{self.program} is missing: build it with ./tools/build.sh")
        self.dll = os.path.join(root, "build", "win", "explode.dll")
        # The native host keeps its registry in memory; the value "ExplOpt"
        # is carried from one run to the next in a file of ours, so that
        # stored settings persist as they do in the Windows registry.
        self.state_dir = state_dir or os.path.join(root, "build", "dxf")
        self.wineprefix = wineprefix or os.path.join(root, "build", "wineprefix")

    def describe(self) -> str:
        rel = os.path.relpath(self.program, self.root)
        return f"{rel} (Windows build under Wine, with explode.dll)" if self.kind == "wine" else f"{rel} (native)"

    def path(self, p: str) -> str:
        """a file name as the host program sees it"""
        p = os.path.abspath(p)
        return "Z:" + p.replace("/", "\\") if self.kind == "wine" else p

    # -- the stored value, natively ------------------------------------------
    def _state_file(self) -> str:
        return os.path.join(self.state_dir, "ExplOpt.hex")

    def prologue(self) -> List[str]:
        lines = []
        if self.kind == "native" and os.path.exists(self._state_file()):
            with open(self._state_file()) as f:
                hexed = f.read().strip()
            if re.fullmatch(r"[0-9A-Fa-f]{40}", hexed):
                lines.append(f"registry {hexed}")
        lines.append(f"load {self.path(self.dll)}" if self.kind == "wine" else "load")
        lines.append("notify 12")
        return lines

    def keep_state(self, output: str) -> None:
        if self.kind != "native":
            return
        found = re.findall(r"ExplOpt: type 3 20 bytes ([0-9A-F]{40})", output)
        if found:
            os.makedirs(self.state_dir, exist_ok=True)
            tmp = self._state_file() + ".tmp"
            with open(tmp, "w") as f:
                f.write(found[-1] + "\n")
            os.replace(tmp, self._state_file())

    # -- running -------------------------------------------------------------
    def __enter__(self):
        """Under Wine: one virtual screen for every run of this session, so
        that all Wine processes of the prefix talk to the same X server; the
        add-on's dialogs are real windows and need one."""
        self._xvfb = None
        self._display = os.environ.get("DISPLAY")
        if self.kind == "wine":
            if not shutil.which("wine"):
                raise HostError("wine is missing: run ./tools/setup.sh")
            if shutil.which("Xvfb"):
                r, w = os.pipe()
                self._xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                               "-nolisten", "tcp"], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                              stderr=subprocess.DEVNULL)
                os.close(w)
                with os.fdopen(r) as f:
                    number = f.readline().strip()
                if not number:
                    self._xvfb.terminate()
                    self._xvfb.wait()
                    raise HostError("Xvfb did not start")
                self._display = ":" + number
            elif not self._display:
                raise HostError("no X display and no Xvfb for the dialogs: run ./tools/setup.sh")
        return self

    def __exit__(self, *exc):
        if self.kind == "wine":
            # the prefix's server and whatever it still runs end with the session
            subprocess.run(["wineserver", "-k"], env=self._env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        if self._xvfb is not None:
            self._xvfb.terminate()
            self._xvfb.wait()
        return False

    def _env(self):
        env = dict(os.environ, WINEPREFIX=self.wineprefix, WINEDEBUG="-all",
                   # no Mono or Gecko installer and no menu entries: nothing that asks or waits
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        if not os.path.exists(os.path.join(self.wineprefix, "system.reg")):
            env["WINEARCH"] = "win32"  # a new prefix: the host is a 32-bit program
        if self._display:
            env["DISPLAY"] = self._display
        return env

    def run(self, script_lines: List[str], script_file: str,
            on_line: Optional[Callable[[str], None]] = None) -> str:
        """runs the script and returns what the host printed; HostError when
        the script fails"""
        with open(script_file, "w", newline="\n") as f:
            f.write("\n".join(script_lines) + "\n")
        if self.kind == "wine":
            os.makedirs(self.wineprefix, exist_ok=True)
            cmd = ["wine", self.program, self.path(script_file)]
            env = self._env()
        else:
            cmd = [self.program, script_file]
            env = None
        with open(script_file + ".stderr", "w+") as err:
            try:
                proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=err, text=True, env=env,
                                        errors="replace")
            except OSError as e:
                raise HostError(f"{cmd[0]}: {e}")
            lines = []
            for line in proc.stdout:
                lines.append(line)
                if on_line:
                    on_line(line.rstrip("\n"))
            rc = proc.wait()
            err.seek(0)
            err_lines = err.read().strip().splitlines()
        output = "".join(lines)
        if rc != 0:
            found = [l for l in output.splitlines() if l.startswith(("error:", "fault:"))]
            why = "; ".join(found[:3]) or (err_lines[-1] if err_lines else f"exit status {rc}")
            raise HostError(f"the host run failed ({self.describe()}): {why}")
        return output


def stored_settings(output: str) -> Settings:
    """the settings the add-on holds, from the last stored value the host
    printed: the host hands the add-on a stored value only when it is 20
    bytes of type REG_BINARY; otherwise the defaults stand"""
    found = re.findall(r"ExplOpt: type 3 20 bytes ([0-9A-F]{40})$", output, re.M)
    return settings_of_record(bytes.fromhex(found[-1])) if found else DEFAULTS


def probe_settings(host: Host, workdir: str) -> Settings:
    """the settings the add-on holds once it is loaded and notified"""
    out = host.run(host.prologue() + ["registry"], os.path.join(workdir, "probe.script"))
    return stored_settings(out)


@dataclass
class Run:
    """What a host run of EXPL gave: per chunk of the drawing, the drawing
    file before reduction (None when reduction is off) and after it."""
    raw_files: List[Optional[str]]
    out_files: List[str]
    warnings: List[int]  # "Too many nodes!" warnings per chunk, of the pass that counts
    settings: Settings
    seconds: float


def explode(host: Host, chunk_files: List[str], stored: Settings, wanted: Settings, workdir: str,
            progress: Optional[Callable[[int, int], None]] = None) -> Run:
    """Runs EXPL over every chunk of the drawing with the wanted settings,
    set through the EXPLOPT dialog and OK as a user would, so that they are
    stored. With reduction on, EXPL first runs with it off, to count the
    nodes before reduction; the wanted settings are set and stored after
    that pass."""
    lines = host.prologue()
    n = len(chunk_files)
    passes = 2 if wanted.reduce else 1
    raw, out = [None] * n, []
    now = stored
    if wanted.reduce:
        plain = Settings(wanted.by_length, wanted.count, wanted.length, False, wanted.tolerance)
        lines += _answer(plain, now) + ["command EXPLOPT"]
        now = plain
        for i, f in enumerate(chunk_files):
            raw[i] = f[:-4] + ".raw.txt"
            lines += [f"drawing {host.path(f)}", "select all", "command EXPL", f"save {host.path(raw[i])}"]
    if wanted != now:
        lines += _answer(wanted, now) + ["command EXPLOPT"]
    for f in chunk_files:
        o = f[:-4] + ".out.txt"
        out.append(o)
        lines += [f"drawing {host.path(f)}", "select all", "command EXPL", f"save {host.path(o)}"]
    # the settings as they now stand
    lines.append("registry")

    state = {"saved": 0, "warnings": [0] * n}
    total = n * passes

    def on_line(line: str):
        if line.startswith("saved "):
            state["saved"] += 1
            if progress:
                progress(state["saved"], total)
        elif line == "warning: Too many nodes!" and state["saved"] >= total - n:
            # a chunk's warnings come before its "saved" line; the pass
            # before reduction refuses the same entities and is not counted
            state["warnings"][state["saved"] - (total - n)] += 1

    started = time.monotonic()
    output = host.run(lines, os.path.join(workdir, "explode.script"), on_line)
    seconds = time.monotonic() - started
    host.keep_state(output)
    final = stored_settings(output)
    if final.record() != wanted.record():
        raise HostError(f"the add-on holds {final.describe()}, not {wanted.describe()} as typed")
    return Run(raw, out, state["warnings"], final, seconds)
