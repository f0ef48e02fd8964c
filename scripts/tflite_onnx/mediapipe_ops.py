"""MediaPipe's own operators of the attention face mesh, as ONNX nodes.

The converter hands every CUSTOM operator here. Inputs and outputs are ONNX value
names of tensors in TFLite (NHWC) layout; the converter adds the transposes around.

TransformLandmarks, Landmarks2TransformMatrix and TransformTensorBilinear (their
second versions) become nodes of the domain "com.lumivane.mediapipe", run by the
program's C++ kernels. Their parameters come as a flexbuffer map in the TFLite
operator's custom_options; each key becomes an ONNX attribute of the same name.

Also here: NumPy references of the three operators, in the float and double
steps of MediaPipe's own kernels, for the tests.
"""

import math
import struct

import numpy as np
import onnx
from onnx import AttributeProto, helper

DOMAIN = "com.lumivane.mediapipe"
OPS = ("TransformLandmarks", "Landmarks2TransformMatrix", "TransformTensorBilinear")


class UnsupportedCustomOp(ValueError):
    pass


# The largest crop side TransformTensorBilinear may be asked for: the attention mesh
# crops 16 x 16, and a side of tens of thousands only spends a minute making nothing.
MAX_CROP_SIDE = 1024


def check_crop_size(output_height, output_width):
    for name, side in (("output_height", output_height), ("output_width", output_width)):
        if isinstance(side, bool) or not isinstance(side, int) or not 1 <= side <= MAX_CROP_SIDE:
            raise ValueError("%s %r is not a side from 1 to %d" % (name, side, MAX_CROP_SIDE))


# --- flexbuffers ---------------------------------------------------------------------

class FlexbufferError(ValueError):
    pass


# Value types of the flexbuffer format.
_NULL, _INT, _UINT, _FLOAT, _KEY, _STRING = 0, 1, 2, 3, 4, 5
_INDIRECT_INT, _INDIRECT_UINT, _INDIRECT_FLOAT = 6, 7, 8
_MAP, _VECTOR = 9, 10
_VECTOR_INT, _VECTOR_UINT, _VECTOR_FLOAT, _VECTOR_KEY, _VECTOR_STRING = 11, 12, 13, 14, 15
_BLOB, _BOOL, _VECTOR_BOOL = 25, 26, 36
# Typed vectors without a size: (element type, count) for types 16 to 24.
_FIXED = {16 + 3 * (n - 2) + k: (_INT + k, n) for n in (2, 3, 4) for k in range(3)}
_TYPED = {_VECTOR_INT: _INT, _VECTOR_UINT: _UINT, _VECTOR_FLOAT: _FLOAT,
          _VECTOR_KEY: _KEY, _VECTOR_STRING: _STRING, _VECTOR_BOOL: _BOOL}
_INLINE = (_NULL, _INT, _UINT, _FLOAT, _BOOL)
_MAX_DEPTH = 64


def _text(raw):
    try:
        return raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise FlexbufferError("flexbuffer: a string that is not UTF-8 (%s)" % e) from None


class _Reader:
    """Reads every vector once: a vector reached twice is refused (its elements could
    otherwise be read once per path to it, exponentially often). Strings and the key
    vectors of maps, which writers do share, are kept and handed out again."""

    def __init__(self, data):
        self.data = bytes(data)
        self.left = len(self.data)  # elements and string bytes still to be read
        self.vectors = set()
        self.kept = {}

    def _take(self, n):
        self.left -= n
        if self.left < 0:
            raise FlexbufferError("flexbuffer: more values than its %d bytes can hold"
                                  % len(self.data))

    def _enter(self, pos):
        if pos in self.vectors:
            raise FlexbufferError("flexbuffer: two vectors share the child at offset %d" % pos)
        self.vectors.add(pos)

    def _check(self, pos, size):
        if pos < 0 or size < 0 or pos + size > len(self.data):
            raise FlexbufferError(
                "flexbuffer: %d bytes at offset %d lie outside its %d bytes"
                % (size, pos, len(self.data)))

    def uint(self, pos, width):
        if width not in (1, 2, 4, 8):
            raise FlexbufferError("flexbuffer: bad byte width %d" % width)
        self._check(pos, width)
        return int.from_bytes(self.data[pos:pos + width], "little", signed=False)

    def int(self, pos, width):
        self.uint(pos, width)
        return int.from_bytes(self.data[pos:pos + width], "little", signed=True)

    def float(self, pos, width):
        self._check(pos, width)
        if width == 4:
            return struct.unpack_from("<f", self.data, pos)[0]
        if width == 8:
            return struct.unpack_from("<d", self.data, pos)[0]
        raise FlexbufferError("flexbuffer: a real of %d bytes" % width)

    def indirect(self, pos, width):
        target = pos - self.uint(pos, width)
        self._check(target, 0)
        return target

    def cstring(self, pos):
        if ("key", pos) not in self.kept:
            self._check(pos, 0)
            end = self.data.find(b"\0", pos)
            if end < 0:
                raise FlexbufferError("flexbuffer: a key without its terminating zero")
            self._take(end - pos)
            self.kept["key", pos] = _text(self.data[pos:end])
        return self.kept["key", pos]

    def value(self, pos, parent_width, packed, depth=0):
        """The value stored at pos in a slot of parent_width bytes."""
        if depth > _MAX_DEPTH:
            raise FlexbufferError("flexbuffer: nested too deep")
        kind, width = packed >> 2, 1 << (packed & 3)
        if kind == _NULL:
            return None
        if kind == _INT:
            return self.int(pos, parent_width)
        if kind == _UINT:
            return self.uint(pos, parent_width)
        if kind == _FLOAT:
            return self.float(pos, parent_width)
        if kind == _BOOL:
            return self.uint(pos, parent_width) != 0
        target = self.indirect(pos, parent_width)
        if kind == _INDIRECT_INT:
            return self.int(target, width)
        if kind == _INDIRECT_UINT:
            return self.uint(target, width)
        if kind == _INDIRECT_FLOAT:
            return self.float(target, width)
        if kind == _KEY:
            return self.cstring(target)
        if kind in (_STRING, _BLOB):
            if (kind, target) not in self.kept:
                size = self.uint(target - width, width)
                self._check(target, size)
                self._take(size)
                raw = self.data[target:target + size]
                self.kept[kind, target] = _text(raw) if kind == _STRING else raw
            return self.kept[kind, target]
        if kind in _TYPED:
            size = self.uint(target - width, width)
            self._enter(target)
            return self._typed(target, width, _TYPED[kind], size, depth)
        if kind in _FIXED:
            element, size = _FIXED[kind]
            self._enter(target)
            return self._typed(target, width, element, size, depth)
        if kind == _VECTOR:
            self._enter(target)
            return self._vector(target, width, depth)
        if kind == _MAP:
            self._enter(target)
            values = self._vector(target, width, depth)
            keys_at = self.indirect(target - 3 * width, width)
            keys_width = self.uint(target - 2 * width, width)
            if ("keys", keys_at, keys_width) not in self.kept:
                self.kept["keys", keys_at, keys_width] = self._typed(
                    keys_at, keys_width, _KEY, self.uint(keys_at - keys_width, keys_width), depth)
            keys = self.kept["keys", keys_at, keys_width]
            if len(keys) != len(values):
                raise FlexbufferError("flexbuffer: a map with %d keys and %d values"
                                      % (len(keys), len(values)))
            return dict(zip(keys, values))
        raise FlexbufferError("flexbuffer: unknown value type %d" % kind)

    def _typed(self, pos, width, element, size, depth):
        self._check(pos, size * width)
        self._take(size)
        # Elements of a typed vector are stored at the vector's width.
        packed = element << 2 | {1: 0, 2: 1, 4: 2, 8: 3}[width]
        return [self.value(pos + i * width, width, packed, depth + 1) for i in range(size)]

    def _vector(self, pos, width, depth):
        size = self.uint(pos - width, width)
        self._check(pos, size * width + size)
        self._take(size)
        types = self.data[pos + size * width:pos + size * width + size]
        return [self.value(pos + i * width, width, types[i], depth + 1) for i in range(size)]


def read_flexbuffer(data):
    """The root value of a flexbuffer: dict, list, int, float, bool, str, bytes or None."""
    reader = _Reader(data)
    if len(reader.data) < 3:
        raise FlexbufferError("flexbuffer: %d bytes is too short" % len(reader.data))
    root_width = reader.data[-1]
    packed = reader.data[-2]
    return reader.value(len(reader.data) - 2 - root_width, root_width, packed)


# --- attributes and nodes --------------------------------------------------------------

def _flatten(value):
    if isinstance(value, (list, tuple)):
        out = []
        for v in value:
            out.extend(_flatten(v))
        return out
    return [value]


def to_attribute(key, value):
    """One option as an ONNX attribute: integer -> INT, real -> FLOAT, a vector of
    integers -> INTS, of reals -> FLOATS (nested vectors flattened row-major)."""
    if isinstance(value, bool) or isinstance(value, int):
        return helper.make_attribute(key, int(value))
    if isinstance(value, float):
        return helper.make_attribute(key, value)
    if isinstance(value, str):
        return helper.make_attribute(key, value)
    if isinstance(value, (list, tuple)):
        flat = _flatten(value)
        if any(not isinstance(v, (bool, int, float)) for v in flat):
            raise ValueError("option %r: a vector of other than numbers" % key)
        # built by hand: an empty list has no type for helper.make_attribute to guess
        attr = AttributeProto(name=key)
        if any(isinstance(v, float) for v in flat):
            attr.type = AttributeProto.FLOATS
            attr.floats.extend(float(v) for v in flat)
        else:
            attr.type = AttributeProto.INTS
            attr.ints.extend(int(v) for v in flat)
        return attr
    raise ValueError("option %r: a value the converter cannot carry (%s)"
                     % (key, type(value).__name__))


def decode_options(custom_options):
    """The options of a custom operator as a dict (empty when it has none)."""
    if not custom_options:
        return {}
    options = read_flexbuffer(custom_options)
    if not isinstance(options, dict):
        raise ValueError("custom options are a %s, not a map" % type(options).__name__)
    return options


def convert_custom_op(custom_code: str, custom_options: bytes, inputs: list[str],
                      outputs: list[str], name: str) -> list[onnx.NodeProto]:
    """ONNX nodes for one TFLite custom operator (inputs, outputs: names of NHWC
    tensors). An operator other than the three is refused with its name."""
    if custom_code not in OPS:
        raise UnsupportedCustomOp("custom operator %s is not supported" % custom_code)
    options = decode_options(custom_options)
    if custom_code == "TransformTensorBilinear":
        # a missing size is left to the kernel, which refuses the model when it loads
        check_crop_size(options.get("output_height", 1), options.get("output_width", 1))
    node = helper.make_node(custom_code, list(inputs), list(outputs), name=name, domain=DOMAIN)
    node.attribute.extend(to_attribute(k, options[k]) for k in sorted(options))
    return [node]


# --- NumPy references --------------------------------------------------------------------

_f32 = np.float32


def _dot_row(row, x, y):
    # row . (x, y, 0, 1), summed in float left to right
    return ((row[0] * x + row[1] * y) + row[2] * _f32(0)) + row[3] * _f32(1)


def transform_landmarks(landmarks, matrix):
    """[1,N,D] landmarks (D = 2 or 3) through a [1,4,4] matrix; z unchanged."""
    lm = np.asarray(landmarks, _f32)
    m = np.asarray(matrix, _f32).reshape(16)
    out = lm.copy()
    out[0, :, 0] = _dot_row(m[0:4], lm[0, :, 0], lm[0, :, 1])
    out[0, :, 1] = _dot_row(m[4:8], lm[0, :, 0], lm[0, :, 1])
    return out


def _mat4_mul(a, b):
    r = np.zeros((4, 4), _f32)
    for i in range(4):
        for j in range(4):
            s = _f32(0)
            for k in range(4):
                s = _f32(s + a[i, k] * b[k, j])
            r[i, j] = s
    return r


def _rotate(r, x, y, z):
    c, s = _f32(math.cos(r)), _f32(math.sin(r))
    m = ((c, -s, _f32(0)), (s, c, _f32(0)), (_f32(0), _f32(0), _f32(1)))
    out = []
    for row in m:
        acc = _f32(0)
        for a, v in zip(row, (x, y, z)):
            acc = _f32(acc + a * v)
        out.append(acc)
    return out


def landmarks_to_transform_matrix(landmarks, left_rotation_idx, right_rotation_idx,
                                  output_height, output_width, scale_x, scale_y,
                                  subset_idxs, target_rotation_radians=0.0):
    """The [1,4,4] matrix mapping an output_width x output_height crop onto the
    turned box around the subset landmarks of [1,N,3] landmarks."""
    lm = np.asarray(landmarks, _f32).reshape(-1, 3)
    left, right = lm[left_rotation_idx], lm[right_rotation_idx]
    # float atan2 of float differences; math.atan2 in double, rounded once
    angle = _f32(math.atan2(_f32(right[1] - left[1]), _f32(right[0] - left[0])))
    rotation = _f32(_f32(target_rotation_radians) - angle)
    pts = [_rotate(rotation, lm[i, 0], lm[i, 1], _f32(1)) for i in _flatten(subset_idxs)]
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]
    lo_x, hi_x, lo_y, hi_y = min(xs), max(xs), min(ys), max(ys)
    crop_w, crop_h = _f32(hi_x - lo_x), _f32(hi_y - lo_y)
    cx, cy = _f32(_f32(lo_x + hi_x) / _f32(2)), _f32(_f32(lo_y + hi_y) / _f32(2))
    cx, cy, _ = _rotate(_f32(-rotation), cx, cy, _f32(1))
    c, s = _f32(math.cos(-rotation)), _f32(math.sin(-rotation))
    sx = _f32(_f32(_f32(scale_x) * crop_w) / _f32(output_width))
    sy = _f32(_f32(_f32(scale_y) * crop_h) / _f32(output_height))
    eye = np.eye(4, dtype=_f32)
    shift = eye.copy()
    shift[0, 3], shift[1, 3] = cx, cy
    turn = eye.copy()
    turn[0, 0], turn[0, 1], turn[1, 0], turn[1, 1] = c, -s, s, c
    scale = eye.copy()
    scale[0, 0], scale[1, 1] = sx, sy
    corner = eye.copy()
    corner[0, 3], corner[1, 3] = -(output_width / 2.0), -(output_height / 2.0)
    t = _mat4_mul(_mat4_mul(_mat4_mul(_mat4_mul(eye, shift), turn), scale), corner)
    return t.reshape(1, 4, 4)


def transform_tensor_bilinear(data, matrix, output_height, output_width):
    """Samples [1,H,W,C] data at the points a [1,4,4] matrix maps the output's pixel
    centres to: [1,output_height,output_width,C], 0 outside the input."""
    check_crop_size(output_height, output_width)
    x = np.asarray(data, _f32)[0]
    h, w, ch = x.shape
    m = np.asarray(matrix, _f32).reshape(16)
    xt, yt = m[0:4].copy(), m[4:8].copy()
    # pixel centres: in double, rounded to float, as the kernel does
    xt[3] = _f32(float(xt[3]) + (float(xt[0]) * 0.5 + float(xt[1]) * 0.5 - 0.5))
    yt[3] = _f32(float(yt[3]) + (float(yt[0]) * 0.5 + float(yt[1]) * 0.5 - 0.5))
    oy, ox = np.meshgrid(np.arange(output_height, dtype=_f32),
                         np.arange(output_width, dtype=_f32), indexing="ij")
    tx, ty = _dot_row(xt, ox, oy), _dot_row(yt, ox, oy)
    with np.errstate(invalid="ignore"):
        inside = (tx >= 0) & (tx <= _f32(w - 1)) & (ty >= 0) & (ty <= _f32(h - 1))
    tx, ty = np.where(inside, tx, _f32(0)), np.where(inside, ty, _f32(0))
    fx, fy = np.floor(tx), np.floor(ty)
    x0, y0 = fx.astype(np.int64), fy.astype(np.int64)
    padded = np.zeros((h + 1, w + 1, ch), _f32)
    padded[:h, :w] = x
    q11, q21 = padded[y0, x0], padded[y0, x0 + 1]
    q12, q22 = padded[y0 + 1, x0], padded[y0 + 1, x0 + 1]
    rw = (tx - fx)[..., None]
    lw = (ty - fy)[..., None]
    d = np.float64
    upper = ((1.0 - rw.astype(d)) * q11.astype(d) + (rw * q21).astype(d)).astype(_f32)
    lower = ((1.0 - rw.astype(d)) * q12.astype(d) + (rw * q22).astype(d)).astype(_f32)
    out = ((lw * lower).astype(d) + (1.0 - lw.astype(d)) * upper.astype(d)).astype(_f32)
    out[~inside] = 0
    return out[None]
