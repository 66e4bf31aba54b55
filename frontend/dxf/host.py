"""Running EXPL in the stand-in host: the settings as the EXPLOPT dialog
shows and takes them, the host script, and the host program, natively or
the Windows build under Wine.

A job is one host run. The script goes to the host's standard input line
by line: first loading the add-on and asking for the stored settings, then,
once the host has said what they are, EXPLOPT where the wanted settings
differ from them, and EXPL over every drawing file. The host's reply to
each EXPL names what became of every entity (`outcome` lines); the lines
it reads have the forms of docs/host-lines.md (hostlines.py).
"""
import fcntl
import math
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import tempfile
import threading
import time
from dataclasses import dataclass
from typing import Callable, Dict, Iterator, List, Optional

from . import hostlines, phases
from .hostlines import Outcome
from .settings import DECIMAL_REAL, DEFAULTS, RECORD, Settings, settings_of_record
from .output import remove_file

# control IDs of the "Explode options" dialog
RADIO_BY_NUMBER = 1030
RADIO_BY_LENGTH = 1031
EDIT_LENGTH = 1032
EDIT_NUMBER = 1033
CHECK_REDUCE = 1034
EDIT_TOLERANCE = 1035
OK, CANCEL = 1, 2


def _answer(settings: Settings, checked: bool) -> List[str]:
    """the dialog steps that take the dialog to holding `settings`, then OK;
    `checked`: whether it opens with "Remove obsolete nodes" ticked"""
    steps = [f"answer type {EDIT_NUMBER} {settings.count}",
             f"answer type {EDIT_LENGTH} {settings.length}",
             f"answer click {RADIO_BY_LENGTH if settings.by_length else RADIO_BY_NUMBER}"]
    if settings.reduce != checked:
        steps.append(f"answer click {CHECK_REDUCE}")
    steps += [f"answer type {EDIT_TOLERANCE} {settings.tolerance}", f"answer press {OK}"]
    return steps


class HostError(Exception):
    pass


def silence_limit(entities_per_file: int) -> float:
    """how long the host may go without a line of output before it counts
    as hung: EXPL over one drawing file prints its lines at its end, so the
    limit grows with the entities of a file (EXPLODE_HOST_TIMEOUT, in
    seconds, sets it)"""
    given = os.environ.get("EXPLODE_HOST_TIMEOUT")
    if given:
        if not DECIMAL_REAL.fullmatch(given) or not 0 < float(given) < math.inf:
            raise ValueError(f"EXPLODE_HOST_TIMEOUT={given[:40]!r} is not a number of seconds above 0")
        # beyond a year is no limit any more, and more than the wait can take
        return min(float(given), 366 * 86400.0)
    return 60.0 + 2.0 * entities_per_file


class Host:
    """One of the two builds of the stand-in host. It runs in the job's
    work folder, so every file it is told of is a plain name there,
    whatever blanks or other characters the folders above hold."""
    kind = ""

    def __init__(self, root: str, program: str):
        self.root = root
        self.program = program
        if not os.path.exists(program):
            raise HostError(f"{program} is missing: build it with ./tools/build.sh")

    def describe(self) -> str:
        return os.path.relpath(self.program, self.root)

    def command(self) -> List[str]:
        return [self.program, "-"]

    def env(self) -> Optional[Dict[str, str]]:
        return None

    def prepare(self) -> None:
        """makes ready what the host needs before it starts"""

    def stored_lines(self) -> List[str]:
        """script lines that put the stored settings in place before the
        add-on is loaded"""
        return []

    def load_line(self) -> str:
        return "load"

    def keep(self, hexed: Optional[str]) -> None:
        """the stored value once the run is over ("ExplOpt"'s 40 hex digits)"""

    def settle(self) -> None:
        """after a host that was stopped: wait for what it shared to end"""

    def unreached(self, stderr_tail: str) -> bool:
        """whether a host that failed before it printed a line failed to
        start at all, for a reason that passes (then it runs again)"""
        return False

    def release(self) -> None:
        """once the host has ended: let go of what it held"""

    def work_parent(self) -> Optional[str]:
        """the folder the job's work folder goes in; None: the temporary folder"""
        return None


class NativeHost(Host):
    """build/native/host, the add-on linked in. Its registry lives in
    memory, so the value "ExplOpt" is carried from one job to the next in a
    file of ours, as the Windows registry keeps it."""
    kind = "native"

    def __init__(self, root: str, state_dir: Optional[str] = None):
        super().__init__(root, os.path.join(os.path.abspath(root), "build", "native", "host"))
        self.state_dir = state_dir or os.path.join(root, "build", "dxf")
        self.state_file = os.path.join(self.state_dir, "ExplOpt.hex")
        self._stored = self._read_state()

    def describe(self) -> str:
        return super().describe() + " (native)"

    def _read_state(self) -> Optional[str]:
        try:
            # without waiting for a writer, should a FIFO stand in its place
            fd = os.open(self.state_file, os.O_RDONLY | os.O_NONBLOCK)
        except FileNotFoundError:
            return None
        except OSError as err:
            raise HostError(f"{self.state_file}: the stored settings cannot be read: {err.strerror}")
        with open(fd, "rb") as f:
            if not stat.S_ISREG(os.fstat(fd).st_mode):
                raise HostError(f"{self.state_file}: the stored settings are not a file: "
                                "remove it to start from the defaults")
            try:
                raw = f.read(200)
            except OSError as err:
                raise HostError(f"{self.state_file}: the stored settings cannot be read: {err.strerror}")
        text = raw.decode("ascii", errors="replace").strip()
        if not re.fullmatch(r"[0-9A-Fa-f]{40}", text):
            raise HostError(f"{self.state_file}: the stored settings are damaged "
                            "(not the 40 hex digits of a settings record): remove the file to start from the defaults")
        return text.upper()

    def stored_lines(self) -> List[str]:
        return [f"registry {self._stored}"] if self._stored else []

    def keep(self, hexed: Optional[str]) -> None:
        if not hexed or hexed == self._stored:
            return
        os.makedirs(self.state_dir, exist_ok=True)
        # a name of its own for each job: jobs side by side never write one file
        fd, tmp = tempfile.mkstemp(prefix=".ExplOpt.", suffix=".tmp", dir=self.state_dir)
        try:
            with os.fdopen(fd, "w") as f:
                f.write(hexed + "\n")
            os.replace(tmp, self.state_file)
        except BaseException:
            remove_file(tmp)
            raise
        self._stored = hexed


# characters a Windows file name cannot hold, which a Unix one can
WINDOWS_FORBIDDEN = '"\\:*?<>|'


class WineHost(Host):
    """build/win/qorvex.exe, the Windows build, with the real explode.dll
    under Wine, in the project's own Wine prefix. The prefix uses Wine's
    graphics driver without a display: the dialogs are real windows with
    real controls, but no X server is needed and none is waited for."""
    kind = "wine"

    def __init__(self, root: str, wineprefix: Optional[str] = None):
        super().__init__(root, os.path.join(os.path.abspath(root), "build", "win", "qorvex.exe"))
        self.prefix = os.path.abspath(wineprefix or os.path.join(root, "build", "wineprefix"))
        self._lock = None  # the prefix's lock, held shared while the host runs

    def describe(self) -> str:
        return super().describe() + " (Windows build under Wine, with explode.dll)"

    def command(self) -> List[str]:
        return ["wine", self.program, "-"]

    def env(self, prefix: Optional[str] = None) -> Dict[str, str]:
        prefix = prefix or self.prefix
        env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
                   # no Mono or Gecko installer and no menu entries: nothing that asks or waits
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                   # Wine finds the prefix's server in a folder under TMPDIR: with
                   # the user's TMPDIR, jobs with different ones would each start a
                   # server of their own on the one prefix, and their registry
                   # writes would undo each other's
                   TMPDIR="/tmp")
        env.pop("DISPLAY", None)
        # a prefix is of the architecture it was made with; a WINEARCH the
        # user set for other prefixes would make Wine refuse this one
        env.pop("WINEARCH", None)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            env["WINEARCH"] = "win32"  # a new prefix: the host is a 32-bit program
        return env

    def _wine(self, args: List[str], prefix: Optional[str] = None, timeout: float = 300) -> None:
        try:
            done = subprocess.run(args, env=self.env(prefix), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, timeout=timeout, start_new_session=True)
        except subprocess.TimeoutExpired:
            raise HostError(f"{args[0]} did not end within {timeout:.0f} s")
        if done.returncode != 0:
            why = done.stderr.decode(errors="replace").strip().splitlines()
            raise HostError(f"{' '.join(args[:2])} failed: {why[-1] if why else f'exit status {done.returncode}'}")

    def prepare(self) -> None:
        if not shutil.which("wine"):
            raise HostError("wine is missing: run ./tools/setup.sh")
        parent = os.path.dirname(self.prefix)
        os.makedirs(parent, exist_ok=True)
        # One job at a time makes the prefix; the others wait for it. Then
        # every job holds the lock shared while its host runs: a job whose
        # host was stopped can tell whether another job's host uses the
        # prefix's server.
        self.release()
        self._lock = open(self.prefix + ".lock", "w")
        try:
            fcntl.flock(self._lock, fcntl.LOCK_EX)
            if not os.path.exists(os.path.join(self.prefix, "system.reg")):
                self._make_prefix(parent)
            elif not self._headless():
                self._wine(self._headless_command())
            fcntl.flock(self._lock, fcntl.LOCK_SH)
        except BaseException:
            self.release()
            raise

    def release(self) -> None:
        if self._lock is not None:
            self._lock.close()
            self._lock = None

    @staticmethod
    def _headless_command() -> List[str]:
        return ["wine", "reg", "add", r"HKCU\Software\Wine\Drivers", "/v", "Graphics", "/d", "null", "/f"]

    def _make_prefix(self, parent: str) -> None:
        """A new prefix is made under a name of its own and takes its place
        once it is whole: a job stopped while Wine makes it leaves none
        half made."""
        new = tempfile.mkdtemp(prefix="." + os.path.basename(self.prefix) + ".new.", dir=parent)
        try:
            self._wine(["wineboot", "-i"], new)
            self._wine(self._headless_command(), new)
            # its server writes the registry to the prefix's files as it ends
            self._server("-w", new, timeout=60)
            if os.path.isdir(self.prefix) and not os.listdir(self.prefix):
                os.rmdir(self.prefix)
            os.rename(new, self.prefix)
        except BaseException:
            # no other job knows of this prefix: what Wine still runs in it
            # is this job's own, and ends with it, before its files go (a
            # program still running would write them again)
            self._end_all(new)
            shutil.rmtree(new, ignore_errors=True)
            raise

    def _headless(self) -> bool:
        try:
            with open(os.path.join(self.prefix, "user.reg"), encoding="utf-8", errors="replace") as f:
                return '"Graphics"="null"' in f.read()
        except OSError:
            return False

    def load_line(self) -> str:
        # found beside qorvex.exe, where the build puts it
        return "load explode.dll"

    def unreached(self, stderr_tail: str) -> bool:
        # The prefix's server ends a few seconds after its last program;
        # a host that starts in that moment finds it going and fails
        # before it runs anything ("wine client error:0: recvmsg:
        # Connection reset by peer"). Started again, it starts a server.
        return stderr_tail.startswith("wine client error")

    def work_parent(self) -> Optional[str]:
        # The host works in the folder by its Windows name, in which these
        # characters cannot stand: then the folder goes under /tmp.
        parent = tempfile.gettempdir()
        if not set(parent) & set(WINDOWS_FORBIDDEN):
            return None
        if os.access("/tmp", os.W_OK | os.X_OK):
            return "/tmp"
        raise HostError(f"the temporary folder {parent} holds a character that Windows names cannot hold "
                        f"({WINDOWS_FORBIDDEN}) and /tmp cannot be written: set TMPDIR to another folder")

    def _server(self, what: str, prefix: Optional[str] = None, timeout: float = 10) -> None:
        """wineserver with that option (-k ends the server, -w waits for its end)"""
        subprocess.run(["wineserver", what], env=self.env(prefix), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                       start_new_session=True)

    @staticmethod
    def _programs(prefix: str) -> List[int]:
        """the processes (of this user's that can be seen) that run in the prefix"""
        mark = ("WINEPREFIX=" + prefix).encode() + b"\0"
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    if mark in f.read() + b"\0" and int(pid) != os.getpid():
                        found.append(int(pid))
            except OSError:
                continue
        return found

    def _end_all(self, prefix: str) -> None:
        """ends everything Wine runs in a prefix that is this job's alone.
        A Wine program that was still starting when the server was ended
        starts a server again, or waits for one for ever: the server is
        ended once more, and what still runs in the prefix then is ended
        too."""
        for round_ in range(3):
            if round_ == 2:
                for pid in self._programs(prefix):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            try:
                self._server("-k", prefix)
                self._server("-w", prefix)
            except (subprocess.TimeoutExpired, OSError):
                pass
            time.sleep(0.3)
            if not self._programs(prefix):
                return

    def settle(self) -> None:
        # A host stopped while Wine starts its server and services leaves
        # them running for minutes. Where no other job's host uses the
        # prefix (none holds its lock), they are this job's and end with it;
        # else the server ends once its last program has ended, and is
        # waited for, not killed, and only for a while.
        if self._lock is not None:
            try:
                fcntl.flock(self._lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                pass
            else:
                self._end_all(self.prefix)
                return
        try:
            self._server("-w")
        except (subprocess.TimeoutExpired, OSError):
            pass


def make_host(root: str, kind: str = "auto", state_dir: Optional[str] = None,
              wineprefix: Optional[str] = None) -> Host:
    """the host of that kind; "auto" is the Windows build where it is built"""
    if kind == "auto":
        kind = "wine" if os.path.exists(os.path.join(root, "build", "win", "qorvex.exe")) else "native"
    return WineHost(root, wineprefix) if kind == "wine" else NativeHost(root, state_dir)


class _HostProcess:
    """The host program running on a script that it reads from its standard
    input, and the lines it prints, each within the silence limit."""

    def __init__(self, host: Host, workdir: str, limit: float):
        self.host = host
        self.limit = limit
        self.err = open(os.path.join(workdir, "host.stderr"), "w+b")
        try:
            # a session of its own: a Ctrl-C at the terminal reaches the job,
            # which ends its host itself
            self.proc = subprocess.Popen(host.command(), cwd=workdir, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=self.err, env=host.env(),
                                         start_new_session=True)
            phases.watch(self.proc.pid)  # the benchmark's figure of the host's memory
        except OSError as err:
            self.err.close()
            raise HostError(f"{host.command()[0]}: {err.strerror}")
        self.buf = b""
        self.writer = None
        self.stopped = False

    def send(self, lines: List[str]) -> None:
        try:
            self.proc.stdin.write(("\n".join(lines) + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except BrokenPipeError:
            pass

    def send_last(self, lines: List[str]) -> None:
        """the rest of the script, then its end; written beside the reading,
        as the host's replies may fill the pipe before the script is in"""
        data = ("\n".join(lines) + "\n").encode("utf-8")

        def write():
            try:
                self.proc.stdin.write(data)
                self.proc.stdin.close()
            except (BrokenPipeError, ValueError, OSError):
                pass

        self.writer = threading.Thread(target=write, daemon=True)
        self.writer.start()

    def lines(self) -> Iterator[str]:
        fd = self.proc.stdout.fileno()
        while True:
            while b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                yield line.decode("utf-8", errors="replace").rstrip("\r")
            ready, _, _ = select.select([fd], [], [], self.limit)
            if not ready:
                self.stop()
                raise HostError(f"the host printed nothing for {self.limit:.0f} s and was stopped ({self.host.describe()})")
            chunk = os.read(fd, 65536)
            if not chunk:
                if self.buf:
                    line, self.buf = self.buf, b""
                    yield line.decode("utf-8", errors="replace")
                return
            self.buf += chunk

    def stop(self) -> None:
        """ends the host program (only it: what Wine runs beside it may serve
        another job's host)"""
        if self.proc.poll() is None:
            self.stopped = True
            try:
                self.proc.kill()
            except ProcessLookupError:
                pass
        self.proc.wait()

    def wait(self) -> int:
        rc = self.proc.wait()
        if self.writer:
            self.writer.join(5)
        return rc

    def stderr_tail(self) -> str:
        self.err.seek(0)
        lines = self.err.read().decode(errors="replace").strip().splitlines()
        return lines[-1] if lines else ""

    def __enter__(self):
        return self

    def __exit__(self, exc_type, *_):
        stopped = self.proc.poll() is None or self.stopped
        self.stop()
        for f in (self.proc.stdin, self.proc.stdout):
            try:
                f.close()
            except (OSError, ValueError):
                pass
        self.err.close()
        try:
            if stopped or exc_type is not None:
                self.host.settle()
        finally:
            self.host.release()
        return False


def _read(line: str):
    """the record of one line of the host (see hostlines), a refused one
    as HostError"""
    try:
        return hostlines.parse(line)
    except hostlines.LineError as err:
        raise HostError(str(err)) from None


def _settings_of(value: hostlines.Registry) -> Settings:
    """the settings the add-on holds after it has read this stored value:
    the host hands it a stored value only when it is 20 bytes of type
    REG_BINARY; otherwise the defaults stand"""
    return settings_of_record(value.record) if value.record else DEFAULTS


def stored_settings(output: str) -> Settings:
    """the settings the add-on holds, from the last stored value the host
    printed"""
    found = [r for r in map(_read, output.splitlines()) if isinstance(r, hostlines.Registry)]
    return _settings_of(found[-1]) if found else DEFAULTS


def parse_outcome(line: str) -> Optional[tuple]:
    """(id, Outcome) of an `outcome` line of the host, else None"""
    got = _read(line)
    return got if isinstance(got, hostlines.OutcomeLine) else None


def _shown_settings(controls: Dict[str, str]) -> Optional[Settings]:
    """the settings the "Explode options" dialog showed, from the lines the
    host printed of its controls"""
    try:
        return Settings(controls[f"radio {RADIO_BY_LENGTH}"] == "on", controls[f"edit {EDIT_NUMBER}"],
                        controls[f"edit {EDIT_LENGTH}"], controls[f"check {CHECK_REDUCE}"] == "on",
                        controls[f"edit {EDIT_TOLERANCE}"])
    except KeyError:
        return None


def _same(a: Settings, b: Settings) -> bool:
    """the same settings, whatever form the dialog wrote the numbers in"""
    def same_real(x: float, y: float) -> bool:
        # a stored NaN stays one: the dialog shows it as it is
        return x == y or (math.isnan(x) and math.isnan(y))

    try:
        return ((a.by_length, a.count_value, a.reduce) == (b.by_length, b.count_value, b.reduce)
                and same_real(a.length_value, b.length_value) and same_real(a.tolerance_value, b.tolerance_value))
    except ValueError:
        return False


@dataclass
class Run:
    """What the host run of EXPL gave: the drawing file it saved for each
    one it was given, what became of each entity by its id, the warnings
    "Too many nodes!" shown, and the settings before and after."""
    out_files: List[str]
    outcomes: Dict[int, Outcome]
    warnings: int
    stored: Settings
    settings: Settings
    seconds: float


class _Reading:
    """What the host's lines have said so far in one run: a handler for
    each kind of line the run reads (hostlines' records). A line of a
    documented kind that lacks its form is kept as the first unreadable
    one and read as nothing."""

    def __init__(self, files: int, progress: Optional[Callable[[int, int], None]],
                 saved: Optional[Callable[[int, Dict[int, Outcome]], None]] = None):
        self.files = files
        self.progress = progress
        self.on_saved = saved
        self.stored: Optional[hostlines.Registry] = None  # the first stored value printed
        self.final: Optional[hostlines.Registry] = None  # the last one once every file is saved
        self.outcomes: Dict[int, Outcome] = {}
        self.problems: List[str] = []
        self.controls: Dict[str, str] = {}  # the last dialog's, "<kind> <id>": what it showed
        self.saved = self.warnings = 0
        self.lines = 0  # how many the host printed
        self.finished = False
        self.unreadable: Optional[str] = None
        self._handlers = {
            hostlines.Registry: self._registry,
            hostlines.Dialog: self._dialog,
            hostlines.Control: self._control,
            hostlines.OutcomeLine: self._outcome,
            hostlines.Saved: self._saved,
            hostlines.WarningBox: self._warning,
            hostlines.Problem: self._problem,
            hostlines.Finished: self._finished,
        }

    def take(self, line: str) -> None:
        self.lines += 1
        try:
            got = hostlines.parse(line)
        except hostlines.LineError as err:
            if self.unreadable is None:
                self.unreadable = str(err)
            return
        handler = self._handlers.get(type(got))
        if handler:
            handler(got)

    def _registry(self, value: hostlines.Registry) -> None:
        if self.stored is None:
            self.stored = value
        elif self.saved == self.files:
            self.final = value

    def _dialog(self, _: hostlines.Dialog) -> None:
        self.controls = {}

    def _control(self, c: hostlines.Control) -> None:
        self.controls[f"{c.kind} {c.id}"] = c.shown

    def _outcome(self, o: hostlines.OutcomeLine) -> None:
        self.outcomes[o.id] = o.outcome

    def _saved(self, _: hostlines.Saved) -> None:
        self.saved += 1
        if self.progress:
            self.progress(self.saved, self.files)
        if self.on_saved:
            self.on_saved(self.saved, self.outcomes)

    def _warning(self, w: hostlines.WarningBox) -> None:
        if w.text == hostlines.TOO_MANY_NODES:
            self.warnings += 1

    def _problem(self, p: hostlines.Problem) -> None:
        self.problems.append(f"{p.kind}: {p.text}")

    def _finished(self, _: hostlines.Finished) -> None:
        self.finished = True


def explode(host: Host, chunk_files: List[str], want: Callable[[Settings], Settings], workdir: str,
            limit: float, progress: Optional[Callable[[int, int], None]] = None,
            saved: Optional[Callable[[int, Dict[int, Outcome]], None]] = None) -> Run:
    """One host run: loads the add-on, learns the stored settings, sets
    `want(stored)` through the EXPLOPT dialog and OK as a user does where
    it differs from them (so it is stored), and runs EXPL over every
    drawing file of the work folder, each saved to a file of its own. A
    host that could not start (`Host.unreached`) is started again.
    `saved(n, outcomes)` is told each time the host has saved its n-th
    result file, with its outcomes so far: what is done with the file then
    is done while the host goes on with the next."""
    host.prepare()
    started = time.monotonic()
    out_names = [os.path.basename(f) for f in result_files(chunk_files, workdir)]
    for attempt in range(1, HOST_STARTS + 1):
        said, stored, wanted, rc, why_not = _run(host, chunk_files, out_names, want, workdir, limit, progress, saved)
        # a host that printed nothing has done nothing: the script's first
        # lines only load the add-on and show the stored value
        if rc == 0 or said.lines or attempt == HOST_STARTS or not host.unreached(why_not):
            break
        time.sleep(0.5 * attempt)
    return _finish(host, said, stored, wanted, rc, why_not, chunk_files, out_names, workdir, started)


def result_files(chunk_files: List[str], workdir: str) -> List[str]:
    """the result file the host saves for each drawing file it is given"""
    return [os.path.join(workdir, os.path.basename(f)[:-4] + ".out.txt") for f in chunk_files]


# how often a host that could not start is started
HOST_STARTS = 3


def _run(host, chunk_files, out_names, want, workdir, limit, progress, saved=None):
    """the host started once on the whole script: what it said, the stored
    and the wanted settings, its exit status and its last error line"""
    said = _Reading(len(chunk_files), progress, saved)
    stored = wanted = None
    with _HostProcess(host, workdir, limit) as hp:
        hp.send(host.stored_lines() + [host.load_line(), "notify 12", "registry"])
        lines = hp.lines()
        for line in lines:
            said.take(line)
            if said.stored is not None or said.unreadable:
                break
        if said.stored is None:
            hp.send_last([])
        else:
            stored = _settings_of(said.stored)
            wanted = want(stored)
            script = []
            if wanted.record() != stored.record():
                # The check box shows ticked only a stored 1, though EXPL
                # takes any value but 0 as on
                record = said.stored.record
                reduce = RECORD.unpack(record)[2] if record else 1
                # then the dialog once more, closed with Cancel, to see what
                # the add-on holds now: the registry may meanwhile hold what
                # another job stored
                script += _answer(wanted, reduce == 1) + ["command EXPLOPT", f"answer press {CANCEL}",
                                                          "command EXPLOPT"]
            for f, o in zip(chunk_files, out_names):
                script += [f"drawing {os.path.basename(f)}", "select all", "command EXPL", f"save {o}"]
            script.append("registry")
            hp.send_last(script)
            for line in lines:
                said.take(line)
        rc = hp.wait()
        why_not = hp.stderr_tail()
    return said, stored, wanted, rc, why_not


def _finish(host, said, stored, wanted, rc, why_not, chunk_files, out_names, workdir, started) -> Run:
    seconds = time.monotonic() - started
    if said.problems or rc != 0:
        why = "; ".join(said.problems[:3]) or why_not or _status(rc)
        raise HostError(f"the host run failed ({host.describe()}): {why}")
    if said.unreadable:
        raise HostError(said.unreadable)
    out_files = [os.path.join(workdir, o) for o in out_names]
    if not said.finished or said.saved != len(chunk_files) or not all(map(os.path.exists, out_files)):
        raise HostError(f"the host ended without writing its results ({host.describe()}, {_status(rc)})")
    if wanted.record() != stored.record():
        shown = _shown_settings(said.controls)
        if shown is None or not _same(shown, wanted):
            raise HostError(f"the add-on holds {shown.describe() if shown else 'settings the dialog did not show'}, "
                            f"not {wanted.describe()} as typed")
    final = said.final.record if said.final else None
    host.keep(final.hex().upper() if final else None)
    return Run(out_files, said.outcomes, said.warnings, stored, wanted, seconds)


def _status(rc: int) -> str:
    if rc < 0:
        try:
            return f"killed by {signal.Signals(-rc).name}"
        except ValueError:
            return f"killed by signal {-rc}"
    return f"exit status {rc}"
