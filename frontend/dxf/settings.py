"""EXPL's five settings, as the "Explode options" dialog shows them and as
the add-on stores them: the 20 bytes of the registry value "ExplOpt"
(`RECORD`), and the numbers the command line takes for them, checked as
the dialog's edit boxes would take them. The host stage sets them in the
dialog and reads back what the add-on holds; the printout, the picture's
caption and the report say them with `describe`."""
import math
import re
import struct
from dataclasses import dataclass

from .drawfile import f32

# the stored value: the number of segments, by length (0 or not), remove
# obsolete nodes (0 or not), the segment length and the tolerance, little
# endian, the reals 32-bit
RECORD = struct.Struct("<iiiff")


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
        return RECORD.pack(self.count_value, int(self.by_length), int(self.reduce),
                           self.length_value, self.tolerance_value)



DEFAULTS = Settings(True, "10", "0.2", True, "0.05")


def settings_of_record(data: bytes) -> Settings:
    count, by_length, reduce, length, tolerance = RECORD.unpack(data)
    return Settings(by_length != 0, str(count), _short(length), reduce != 0, _short(tolerance))


def _short(v: float) -> str:
    """the shortest text that reads back as the same float32"""
    for digits in range(1, 10):
        s = "%.*g" % (digits, v)
        if f32(float(s)) == v:
            return s
    return "%.9g" % v


# numbers as the command line takes them: plain decimal digits, no
# blanks, no digit groups, no digits of other scripts
DECIMAL_INTEGER = re.compile(r"[+-]?[0-9]+", re.ASCII)
DECIMAL_REAL = re.compile(r"[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?", re.ASCII)


def check_count(text: str) -> str:
    """the number of segments as the dialog's edit box takes it"""
    if not DECIMAL_INTEGER.fullmatch(text):
        raise ValueError(f"{text!r} is not a whole number of segments")
    v = int(text)
    if not -2**31 <= v < 2**31:
        raise ValueError(f"{text} does not fit a 32-bit integer")
    return str(v)


def check_real(text: str) -> str:
    """a real in the shortest form that the dialog's edit box reads back as
    the same 32-bit real"""
    if not DECIMAL_REAL.fullmatch(text):
        raise ValueError(f"{text!r} is not a number")
    v = float(text)
    try:
        v = f32(v)
    except OverflowError:
        v = math.inf
    if not math.isfinite(v):
        raise ValueError(f"{text} is too large for the host's 32-bit reals")
    return _short(v)


