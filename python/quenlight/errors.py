"""Exceptions raised by quenlight's native core.

Each class is called with the error's message and the fields of the error as keyword arguments;
the fields become attributes of the exception (for example ``OutsideValidity.wavelength_um``).
"""

from __future__ import annotations

__all__ = [
    "Error",
    "InvalidValue",
    "OutsideValidity",
    "IoError",
    "ParseError",
    "NetlistError",
    "GpuError",
    "OutOfMemory",
]


class Error(Exception):
    """Base class of every error of quenlight's core."""

    _fields: tuple[str, ...] = ()

    def __init__(self, message: str, **fields: object) -> None:
        unknown = sorted(set(fields) - set(self._fields))
        if unknown:
            raise TypeError(
                f"{type(self).__name__}() got unexpected keyword arguments: {', '.join(unknown)}"
            )
        super().__init__(message)
        self.message = message
        for name in self._fields:
            setattr(self, name, fields.get(name))

    def __str__(self) -> str:
        return self.message

    def __reduce__(self):
        fields = {name: getattr(self, name) for name in self._fields}
        return (_rebuild, (type(self), self.message, fields))


def _rebuild(cls: type[Error], message: str, fields: dict) -> Error:
    return cls(message, **fields)


class InvalidValue(Error, ValueError):
    """A value that the core refused: ``what`` names it, ``reason`` says what was required."""

    _fields = ("what", "reason")


class OutsideValidity(Error, ValueError):
    """A wavelength outside a material model's validity range (all in µm)."""

    _fields = ("material", "wavelength_um", "shortest_um", "longest_um")


class IoError(Error, OSError):
    """A file or folder that could not be read or written."""

    _fields = ("path", "reason")

    def __init__(self, message: str, **fields: object) -> None:
        Error.__init__(self, message, **fields)

    def __str__(self) -> str:
        return self.message


class ParseError(Error, ValueError):
    """A text (job file, netlist, Touchstone file) that could not be read."""

    _fields = ("what", "reason")


class NetlistError(Error, ValueError):
    """A netlist that failed its checks; the message says which."""


class GpuError(Error):
    """A failure of a GPU back end."""

    _fields = ("reason",)


class OutOfMemory(Error, MemoryError):
    """Memory that a computation needed once it had begun and could not get: ``what`` names the
    computation, ``reason`` says how much it could not get."""

    _fields = ("what", "reason")
