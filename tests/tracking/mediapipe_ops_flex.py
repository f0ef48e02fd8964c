"""A small flexbuffer writer for the tests: a map of integers, reals and vectors
of integers or reals, every slot `width` bytes wide; and a damaged buffer whose
vectors share a child."""

import struct

_INT, _FLOAT, _KEY, _MAP, _VECTOR_INT, _VECTOR_FLOAT = 1, 3, 4, 9, 11, 13
_CODE = {1: 0, 2: 1, 4: 2, 8: 3}


def flex_map(values, width=4):
    buf = bytearray()

    def align():
        while len(buf) % width:
            buf.append(0)

    def put_uint(v):
        buf.extend(int(v).to_bytes(width, "little"))

    def put_number(v, real):
        if real:
            buf.extend(struct.pack("<f" if width == 4 else "<d", v))
        else:
            buf.extend(int(v).to_bytes(width, "little", signed=True))

    keys = sorted(values, key=lambda k: k.encode())
    key_at = {}
    for k in keys:
        key_at[k] = len(buf)
        buf.extend(k.encode() + b"\0")
    child_at = {}
    for k in keys:
        v = values[k]
        if isinstance(v, (list, tuple)):
            align()
            put_uint(len(v))
            child_at[k] = len(buf)
            real = any(isinstance(x, float) for x in v)
            for x in v:
                put_number(x, real)
    align()
    put_uint(len(keys))
    keys_vector = len(buf)
    for k in keys:
        put_uint(len(buf) - key_at[k])
    put_uint(len(buf) - keys_vector)
    put_uint(width)
    put_uint(len(keys))
    map_at = len(buf)
    types = bytearray()
    for k in keys:
        v = values[k]
        if isinstance(v, (list, tuple)):
            put_uint(len(buf) - child_at[k])
            real = any(isinstance(x, float) for x in v)
            types.append((_VECTOR_FLOAT if real else _VECTOR_INT) << 2 | _CODE[width])
        else:
            put_number(v, isinstance(v, float))
            types.append((_FLOAT if isinstance(v, float) else _INT) << 2 | _CODE[width])
    buf.extend(types)
    align()
    put_uint(len(buf) - map_at)
    buf.append(_MAP << 2 | _CODE[width])
    buf.append(width)
    return bytes(buf)


def shared_child_options(levels, fan_out):
    """A flexbuffer of nested untyped vectors whose slots all point at one child:
    fan_out ** levels paths to the innermost vector in a few bytes."""
    out = bytearray([1, 7])  # innermost: the typed vector [7], its size just before it
    child, child_type = 1, 11 << 2
    for _ in range(levels):
        out.append(fan_out)
        start = len(out)
        out += bytes(start + i - child for i in range(fan_out))
        out += bytes([child_type] * fan_out)
        child, child_type = start, 10 << 2
    slot = len(out)
    return bytes(out + bytes([slot - child, child_type, 1]))
