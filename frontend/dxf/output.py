"""Writing the job's outputs, and ending the job cleanly when it is
interrupted.

Both outputs (the exploded DXF and the picture) are written in full to
temporary files beside their targets and then take the targets' places
together: if the second cannot, the first target gets its old content
back. Nothing is left under a temporary name, whatever fails; an interrupt
that comes while the outputs take their places waits until they have.

A stop (SIGINT, SIGTERM, SIGHUP) is recorded before anything else and
then raised as `Interrupted`. Python drops an exception raised where it
cannot propagate (in a finaliser, a weak-reference callback, a callback of
the import machinery): the record stays, and `stop_point()`, which the job
calls between its stages and before any output takes its target's place,
raises it again. So a stop ends the job whenever it comes, and the outputs
take their places only when no stop came before.
"""
import fcntl
import glob
import os
import shutil
import signal
import sys
import tempfile
import time
from typing import Callable, List, Optional, Tuple


class OutputError(Exception):
    pass


class Interrupted(BaseException):
    """The job got SIGINT, SIGTERM or SIGHUP; it ends with 128 + the signal."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum

    @property
    def status(self) -> int:
        return 128 + self.signum


STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


# the first stop signal that came, or 0
_stop = [0]
# the targets that have taken their places (a stop after that cannot undo them)
placed: List[str] = []


def _on_signal(signum, _frame):
    if not _stop[0]:
        _stop[0] = signum
    # one interrupt is enough: the cleanup that it starts is not cut short
    # by the next
    for s in STOP_SIGNALS:
        signal.signal(s, signal.SIG_IGN)
    raise Interrupted(signum)


def catch_interrupts() -> None:
    _stop[0] = 0
    for s in STOP_SIGNALS:
        signal.signal(s, _on_signal)


def stop_point() -> None:
    """raises Interrupted if a stop came, also one whose exception was lost"""
    if _stop[0]:
        raise Interrupted(_stop[0])


def _same_file(a: str, b: str) -> bool:
    if os.path.realpath(a) == os.path.realpath(b):
        return True
    try:
        return os.path.samefile(a, b)
    except OSError:
        return False


def check_targets(source: str, targets: List[Tuple[str, str]]) -> None:
    """OutputError unless every target is a file of its own: not the input,
    not another target, not a directory"""
    for n, (what, path) in enumerate(targets):
        if _same_file(path, source):
            raise OutputError(f"{path}: the {what} would overwrite the input drawing")
        if os.path.isdir(path):
            raise OutputError(f"{path}: the {what} is a directory")
        for other_what, other in targets[n + 1:]:
            if _same_file(path, other):
                raise OutputError(f"{path}: named for both the {what} and the {other_what}")


def _umask() -> int:
    mask = os.umask(0o22)
    os.umask(mask)
    return mask


def _temp_beside(final: str) -> Tuple[str, int]:
    """a temporary file beside final, and a descriptor that holds its lock"""
    remove_leftovers_beside(final)
    d = os.path.dirname(os.path.abspath(final))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(final) + ".", suffix=".tmp", dir=d)
    fcntl.flock(fd, fcntl.LOCK_EX)
    # the permissions a new file gets from the user's umask, not mkstemp's 0600
    os.chmod(tmp, 0o666 & ~_umask())
    return tmp, fd


def remove_file(path: Optional[str]) -> None:
    """removes the file at path, if there is one"""
    if path:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


def write_together(outputs: List[Tuple[str, Callable[[str], None]]]) -> None:
    """Each (target, write) writes its file through write(temporary name);
    then all take their targets' places, or none does. OutputError names
    the target that failed. A write that returns False has made nothing to
    place: its target is left as it is and the others take their places."""
    temps: List[Tuple[str, str]] = []
    locks: List[int] = []
    try:
        for final, write in outputs:
            try:
                tmp, fd = _temp_beside(final)
            except OSError as err:
                raise OutputError(f"{final}: cannot be written: {err.strerror}")
            locks.append(fd)
            temps.append((tmp, final))
            try:
                made = write(tmp)
            except OSError as err:
                raise OutputError(f"{final}: cannot be written: {err.strerror}")
            if made is False:
                temps.pop()
                remove_file(tmp)
        _replace_all(temps)
    finally:
        for tmp, _ in temps:
            remove_file(tmp)
        for fd in locks:
            os.close(fd)


def _replace_all(temps: List[Tuple[str, str]]) -> None:
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    done: List[Tuple[str, Optional[str]]] = []  # target, its old content's name
    try:
        # a stop whose exception was lost on the way here still stops the
        # job before anything takes its place
        stop_point()
        for tmp, final in temps:
            old = None
            if os.path.exists(final):
                old = tmp + ".old"
                try:
                    os.link(final, old)
                except OSError:  # a file system without hard links
                    try:
                        shutil.copy2(final, old)
                    except OSError:
                        remove_file(old)
                        old = None
            try:
                os.replace(tmp, final)
            except OSError as err:
                remove_file(old)
                raise OutputError(f"{final}: cannot be written: {err.strerror}")
            done.append((final, old))
        placed.extend(final for final, _ in done)
    except OutputError:
        for final, old in reversed(done):
            try:
                if old:
                    os.replace(old, final)
                else:
                    os.remove(final)
            except OSError as err:
                print(f"explode_dxf: warning: {final}: could not be put back: {err.strerror}", file=sys.stderr)
        raise
    finally:
        for _, old in done:
            remove_file(old)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


# -- what a killed job left ------------------------------------------------

# A job holds a lock on each temporary thing it makes for as long as it
# lives; the kernel drops it when the job dies, even by kill -9. What
# carries the job's names and a lock that can be taken is a killed job's,
# and the next job removes it. A lock younger than this may belong to a
# job that has made the file and not yet locked it.
_LEFTOVER_AGE = 30.0
_LOCK = "job.lock"


def _lock(path: str) -> int:
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o600)
    fcntl.flock(fd, fcntl.LOCK_EX)
    return fd


def _abandoned(path: str) -> bool:
    """whether the file at path is ours, old enough, and no job holds it"""
    try:
        st = os.stat(path)
        if st.st_uid != os.geteuid() or time.time() - st.st_mtime < _LEFTOVER_AGE:
            return False
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError:
        return False
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)


class WorkDir:
    """The job's work folder under `parent` (the temporary folder), locked
    while the job lives; made, it first removes the work folders of this
    user's killed jobs there. A stop that comes after the folder is made
    and before the `with` that removes it takes hold still removes it, at
    the job's end (`remove_work_dirs`)."""

    def __init__(self, parent: Optional[str] = None):
        parent = parent or tempfile.gettempdir()
        for old in glob.glob(os.path.join(glob.escape(parent), "explode_dxf.*")):
            if os.path.isdir(old) and not os.path.islink(old) and _abandoned(os.path.join(old, _LOCK)):
                shutil.rmtree(old, ignore_errors=True)
        blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
        try:
            self.path = tempfile.mkdtemp(prefix="explode_dxf.", dir=parent)
            try:
                self._fd = _lock(os.path.join(self.path, _LOCK))
            except BaseException:
                shutil.rmtree(self.path, ignore_errors=True)
                raise
            _work_dirs.append(self)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, blocked)

    def __enter__(self) -> str:
        return self.path

    def __exit__(self, *_):
        self.remove()
        return False

    def remove(self) -> None:
        # forgotten only once it is gone: a stop in the middle leaves it
        # to remove_work_dirs
        shutil.rmtree(self.path, ignore_errors=True)
        if self in _work_dirs:
            _work_dirs.remove(self)
            os.close(self._fd)


# the work folders made and not yet removed
_work_dirs: List[WorkDir] = []


def remove_work_dirs() -> None:
    """removes the work folders the job made and has not removed, the
    stop signals held back meanwhile"""
    blocked = signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    try:
        for w in list(_work_dirs):
            w.remove()
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)


def remove_leftovers_beside(final: str) -> None:
    """removes the temporary outputs that killed jobs left beside final"""
    d = os.path.dirname(os.path.abspath(final))
    for old in glob.glob(os.path.join(glob.escape(d), glob.escape("." + os.path.basename(final)) + ".*.tmp")):
        if _abandoned(old):
            remove_file(old)
