"""A small FlatBuffers reader and writer, enough for TFLite model files.

Every read is bounds-checked: a truncated or altered file raises FormatError
instead of reading garbage. What the reads return is bounded by the file too: many
references to one vector or string cannot make more elements than the file has
bytes, and byte vectors are views, never copies.
"""

import struct


class FormatError(Exception):
    pass


class _Budget:
    """Elements left to read from one file. Without shared references a file holds
    at most one element per byte, so reaching the end means its references repeat."""

    def __init__(self, size: int):
        self.left = size

    def take(self, n: int):
        self.left -= n
        if self.left < 0:
            raise FormatError("its references repeat more than its size allows")


class Table:
    """A table in a buffer: fields are looked up by their slot number."""

    def __init__(self, buf, pos: int, budget: _Budget = None):
        self.buf = buf
        self.pos = pos
        self.budget = budget if budget is not None else _Budget(len(buf))
        self._check(pos, 4)
        vt = pos - struct.unpack_from("<i", buf, pos)[0]
        self._check(vt, 4)
        self.vt_size, _ = struct.unpack_from("<HH", buf, vt)
        if self.vt_size < 4 or self.vt_size % 2:
            raise FormatError("bad vtable")
        self._check(vt, self.vt_size)
        self.vt = vt

    def _check(self, at: int, size: int):
        if at < 0 or size < 0 or at + size > len(self.buf):
            raise FormatError("reference outside the file")

    def _offset(self, slot: int) -> int:
        entry = 4 + 2 * slot
        if entry + 2 > self.vt_size:
            return 0
        return struct.unpack_from("<H", self.buf, self.vt + entry)[0]

    def has(self, slot: int) -> bool:
        return self._offset(slot) != 0

    def scalar(self, slot: int, fmt: str, default=0):
        off = self._offset(slot)
        if not off:
            return default
        self._check(self.pos + off, struct.calcsize(fmt))
        return struct.unpack_from("<" + fmt, self.buf, self.pos + off)[0]

    def _ref(self, slot: int):
        off = self._offset(slot)
        if not off:
            return None
        at = self.pos + off
        self._check(at, 4)
        target = at + struct.unpack_from("<I", self.buf, at)[0]
        self._check(target, 4)
        return target

    def table(self, slot: int):
        target = self._ref(slot)
        return None if target is None else Table(self.buf, target, self.budget)

    def _vector(self, slot: int, elem_size: int):
        target = self._ref(slot)
        if target is None:
            return None, 0
        n = struct.unpack_from("<I", self.buf, target)[0]
        self._check(target + 4, n * elem_size)
        return target + 4, n

    def _counted(self, slot: int, elem_size: int):
        start, n = self._vector(slot, elem_size)
        if start is not None:
            self.budget.take(n)
        return start, n

    def string(self, slot: int, default=""):
        start, n = self._counted(slot, 1)
        if start is None:
            return default
        try:
            return bytes(self.buf[start:start + n]).decode("utf-8")
        except UnicodeDecodeError as e:
            raise FormatError("bad string") from e

    def bytes(self, slot: int):
        """A read-only view into the file: n references to one payload cost nothing."""
        start, n = self._vector(slot, 1)
        return None if start is None else memoryview(self.buf)[start:start + n].toreadonly()

    def bytes_copy(self, slot: int):
        """A copy of a byte vector the caller decodes: counted like other elements."""
        start, n = self._counted(slot, 1)
        return None if start is None else bytes(self.buf[start:start + n])

    def scalars(self, slot: int, fmt: str):
        size = struct.calcsize(fmt)
        start, n = self._counted(slot, size)
        if start is None:
            return []
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.buf, start))

    def tables(self, slot: int):
        start, n = self._counted(slot, 4)
        if start is None:
            return []
        out = []
        for i in range(n):
            at = start + 4 * i
            target = at + struct.unpack_from("<I", self.buf, at)[0]
            self._check(target, 4)
            out.append(Table(self.buf, target, self.budget))
        return out


def root(buf: bytes, identifier: bytes = None) -> Table:
    if len(buf) < 8:
        raise FormatError("file too short")
    if identifier is not None and buf[4:8] != identifier:
        raise FormatError("not a %s file" % identifier.decode())
    return Table(buf, struct.unpack_from("<I", buf, 0)[0])


# Writing. A table is a list of (slot, kind, value); kinds are struct formats for
# scalars ("b", "B", "i", "I", "q", "f", "?"), "str", "bytes", "vec:<fmt>" for a vector
# of scalars, "table" (value: a field list) and "tables" (a list of field lists).
# Children are written after their parent so that every offset is forward.

class Builder:
    def __init__(self):
        self.out = bytearray()

    def _align(self, n: int):
        while len(self.out) % n:
            self.out.append(0)

    def _patch(self, at: int, target: int):
        struct.pack_into("<I", self.out, at, target - at)

    def _vector_data(self, kind: str, value):
        self._align(16 if kind == "bytes" else 4)
        start = len(self.out)
        if kind == "str":
            data = value.encode("utf-8")
            self.out += struct.pack("<I", len(data)) + data + b"\0"
        elif kind == "bytes":
            # The payload starts 16-byte aligned, its length just before it.
            self.out += b"\0" * 12
            start = len(self.out)
            self.out += struct.pack("<I", len(value)) + bytes(value)
        else:
            fmt = kind[4:]
            self.out += struct.pack("<I", len(value)) + struct.pack("<%d%s" % (len(value), fmt), *value)
        return start

    def table(self, fields) -> int:
        fields = sorted(fields, key=lambda f: f[0])
        nslots = max((f[0] for f in fields), default=-1) + 1
        # Inline layout: soffset, then each field at its own alignment.
        layout, size = [], 4
        for slot, kind, value in fields:
            width = 4 if kind in ("str", "bytes", "table", "tables") or kind.startswith("vec:") \
                else struct.calcsize(kind)
            while size % width:
                size += 1
            layout.append((slot, kind, value, size))
            size += width
        self._align(4)
        vt = len(self.out)
        slots = [0] * nslots
        for slot, _, _, off in layout:
            slots[slot] = off
        self.out += struct.pack("<HH", 4 + 2 * nslots, size) + struct.pack("<%dH" % nslots, *slots)
        self._align(8)
        pos = len(self.out)
        self.out += b"\0" * size
        struct.pack_into("<i", self.out, pos, pos - vt)
        refs = []
        for slot, kind, value, off in layout:
            if kind in ("str", "bytes", "table", "tables") or kind.startswith("vec:"):
                refs.append((kind, value, pos + off))
            else:
                struct.pack_into("<" + kind, self.out, pos + off, value)
        for kind, value, at in refs:
            if kind == "table":
                self._patch(at, self.table(value))
            elif kind == "tables":
                self._align(4)
                start = len(self.out)
                self.out += struct.pack("<I", len(value)) + b"\0" * (4 * len(value))
                for i, child in enumerate(value):
                    self._patch(start + 4 + 4 * i, self.table(child))
                self._patch(at, start)
            else:
                self._patch(at, self._vector_data(kind, value))
        return pos

    def finish(self, fields, identifier: bytes = b"") -> bytes:
        self.out = bytearray(b"\0" * 4 + identifier)
        pos = self.table(fields)
        struct.pack_into("<I", self.out, 0, pos)
        return bytes(self.out)
