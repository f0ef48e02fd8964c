"""TFLite model files: the parts of the format the converter needs.

Slot numbers and enum values follow TensorFlow Lite's public schema (schema.fbs).
"""

import math
import struct
from dataclasses import dataclass, field

import numpy as np

from . import flatbuf
from .flatbuf import FormatError

IDENTIFIER = b"TFL3"

# TensorType
FLOAT32, FLOAT16, INT32, UINT8, INT64, STRING, BOOL, INT16, COMPLEX64, INT8, FLOAT64 = range(11)
DTYPES = {FLOAT32: np.float32, FLOAT16: np.float16, INT32: np.int32, UINT8: np.uint8,
          INT64: np.int64, BOOL: np.bool_, INT16: np.int16, INT8: np.int8, FLOAT64: np.float64}

# BuiltinOperator (the codes the converter knows, and names for the refusal message).
BUILTIN_NAMES = [
    "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D",
    "DEPTH_TO_SPACE", "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED",
    "HASHTABLE_LOOKUP", "L2_NORMALIZATION", "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION",
    "LOGISTIC", "LSH_PROJECTION", "LSTM", "MAX_POOL_2D", "MUL", "RELU", "RELU_N1_TO_1",
    "RELU6", "RESHAPE", "RESIZE_BILINEAR", "RNN", "SOFTMAX", "SPACE_TO_DEPTH", "SVDF", "TANH",
    "CONCAT_EMBEDDINGS", "SKIP_GRAM", "CALL", "CUSTOM", "EMBEDDING_LOOKUP_SPARSE", "PAD",
    "UNIDIRECTIONAL_SEQUENCE_RNN", "GATHER", "BATCH_TO_SPACE_ND", "SPACE_TO_BATCH_ND",
    "TRANSPOSE", "MEAN", "SUB", "DIV", "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM",
    "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN", "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX",
    "DELEGATE", "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST", "PRELU",
]
OP = {name: code for code, name in enumerate(BUILTIN_NAMES)}


def op_name(code: int) -> str:
    return BUILTIN_NAMES[code] if 0 <= code < len(BUILTIN_NAMES) else "builtin operator %d" % code


# BuiltinOptions union members used here, with their fields (slot: name, format, default).
OPTIONS = {
    1: ("Conv2DOptions", {0: ("padding", "b", 0), 1: ("stride_w", "i", 0), 2: ("stride_h", "i", 0),
                          3: ("fused_activation_function", "b", 0),
                          4: ("dilation_w_factor", "i", 1), 5: ("dilation_h_factor", "i", 1)}),
    2: ("DepthwiseConv2DOptions", {0: ("padding", "b", 0), 1: ("stride_w", "i", 0),
                                   2: ("stride_h", "i", 0), 3: ("depth_multiplier", "i", 0),
                                   4: ("fused_activation_function", "b", 0),
                                   5: ("dilation_w_factor", "i", 1),
                                   6: ("dilation_h_factor", "i", 1)}),
    5: ("Pool2DOptions", {0: ("padding", "b", 0), 1: ("stride_w", "i", 0), 2: ("stride_h", "i", 0),
                          3: ("filter_width", "i", 0), 4: ("filter_height", "i", 0),
                          5: ("fused_activation_function", "b", 0)}),
    8: ("FullyConnectedOptions", {0: ("fused_activation_function", "b", 0),
                                  1: ("weights_format", "b", 0), 2: ("keep_num_dims", "?", False)}),
    10: ("ConcatenationOptions", {0: ("axis", "i", 0), 1: ("fused_activation_function", "b", 0)}),
    11: ("AddOptions", {0: ("fused_activation_function", "b", 0)}),
    15: ("ResizeBilinearOptions", {2: ("align_corners", "?", False),
                                   3: ("half_pixel_centers", "?", False)}),
    17: ("ReshapeOptions", {0: ("new_shape", "vec:i", None)}),
    21: ("MulOptions", {0: ("fused_activation_function", "b", 0)}),
    22: ("PadOptions", {}),
    27: ("ReducerOptions", {0: ("keep_dims", "?", False)}),
    32: ("StridedSliceOptions", {0: ("begin_mask", "i", 0), 1: ("end_mask", "i", 0),
                                 2: ("ellipsis_mask", "i", 0), 3: ("new_axis_mask", "i", 0),
                                 4: ("shrink_axis_mask", "i", 0), 5: ("offset", "?", False)}),
}
OPTIONS_TYPE = {name: code for code, (name, _) in OPTIONS.items()}

# Padding and ActivationFunctionType
SAME, VALID = 0, 1
ACT_NONE, ACT_RELU, ACT_RELU_N1_TO_1, ACT_RELU6, ACT_TANH = range(5)


@dataclass
class Tensor:
    name: str
    shape: list
    type: int
    data: np.ndarray = None  # constant contents, in the tensor's shape


@dataclass
class Operator:
    code: int                 # builtin code; OP["CUSTOM"] for a custom operator
    custom_code: str
    version: int
    inputs: list              # tensor indices, -1 for an optional input left out
    outputs: list
    options: dict = field(default_factory=dict)
    custom_options: bytes = b""

    @property
    def name(self) -> str:
        return self.custom_code if self.code == OP["CUSTOM"] else op_name(self.code)


@dataclass
class Model:
    tensors: list
    operators: list
    inputs: list
    outputs: list
    file_size: int = 0        # what the conversion's own arrays are bounded by


def _read_options(table, options_type: int) -> dict:
    """The fields of an options table; an absent table has every field at its default."""
    out = {}
    for slot, (name, fmt, default) in OPTIONS[options_type][1].items():
        if table is None:
            out[name] = default
        elif fmt.startswith("vec:"):
            out[name] = table.scalars(slot, fmt[4:]) if table.has(slot) else default
        else:
            out[name] = table.scalar(slot, fmt, default)
    return out


def read(data: bytes) -> Model:
    """Parses a TFLite file (its first subgraph). Raises FormatError when damaged."""
    try:
        return _read(data)
    except FormatError:
        raise
    except (IndexError, ValueError, OverflowError, TypeError, struct.error) as e:
        raise FormatError(str(e)) from e


def _read(data: bytes) -> Model:
    m = flatbuf.root(data, IDENTIFIER)
    codes = []
    for oc in m.tables(1):
        deprecated = oc.scalar(0, "b", 0)
        builtin = oc.scalar(3, "i", 0)
        codes.append((max(deprecated, builtin), oc.string(1), oc.scalar(2, "i", 1)))
    buffers = [b.bytes(0) for b in m.tables(4)]
    subgraphs = m.tables(2)
    if not subgraphs:
        raise FormatError("no subgraph")
    sg = subgraphs[0]
    tensors = []
    for t in sg.tables(0):
        shape = t.scalars(0, "i")
        ttype = t.scalar(1, "b", 0)
        tensor = Tensor(t.string(3), shape, ttype)
        bi = t.scalar(2, "I", 0)
        if bi >= len(buffers):
            raise FormatError("tensor %s names a missing buffer" % tensor.name)
        raw = buffers[bi]
        if raw:
            if ttype not in DTYPES:
                raise FormatError("tensor %s has an unknown type %d" % (tensor.name, ttype))
            dtype = np.dtype(DTYPES[ttype]).newbyteorder("<")
            if any(d < 0 for d in shape) or len(raw) != math.prod(shape) * dtype.itemsize:
                raise FormatError("tensor %s: buffer size does not match its shape" % tensor.name)
            # A view of the file: tensors sharing one buffer share its bytes.
            tensor.data = np.frombuffer(raw, dtype=dtype).astype(DTYPES[ttype], copy=False).reshape(shape)
        tensors.append(tensor)
    operators = []
    for o in sg.tables(3):
        ci = o.scalar(0, "I", 0)
        if ci >= len(codes):
            raise FormatError("operator names a missing operator code")
        code, custom, version = codes[ci]
        options_type, expected = o.scalar(3, "B", 0), _options_type_for(code)
        if options_type not in (0, expected):
            raise FormatError("operator %s has options of another operator" % op_name(code))
        options = _read_options(o.table(4) if options_type else None, expected) if expected else {}
        op = Operator(code, custom, version, o.scalars(1, "i"), o.scalars(2, "i"),
                      options, o.bytes_copy(5) or b"")
        for i in op.inputs + op.outputs:
            if i >= len(tensors) or i < -1:
                raise FormatError("operator %s names a missing tensor" % op.name)
        operators.append(op)
    inputs, outputs = sg.scalars(1, "i"), sg.scalars(2, "i")
    for i in inputs + outputs:
        if not 0 <= i < len(tensors):
            raise FormatError("graph input or output names a missing tensor")
    return Model(tensors, operators, inputs, outputs, len(data))


class Writer:
    """Builds small TFLite files (test fixtures)."""

    def __init__(self):
        self.tensors = []   # (name, shape, type, data bytes or None)
        self.ops = []
        self.codes = []     # (builtin, custom, version)
        self.inputs, self.outputs = [], []

    def tensor(self, name, shape, data=None, type=FLOAT32) -> int:
        if data is not None:
            data = np.asarray(data, dtype=DTYPES[type]).reshape(shape)
        self.tensors.append((name, list(shape), type, data))
        return len(self.tensors) - 1

    def op(self, name, inputs, outputs, options=None, custom_options=None, version=1):
        if name in OP:
            key = (OP[name], "", version)
        else:
            key = (OP["CUSTOM"], name, version)
        if key not in self.codes:
            self.codes.append(key)
        self.ops.append((self.codes.index(key), OP.get(name), list(inputs), list(outputs),
                         options, custom_options))

    def build(self) -> bytes:
        buffers = [[]]  # buffer 0 is the empty one by convention
        tensors = []
        for name, shape, type, data in self.tensors:
            fields = [(0, "vec:i", shape), (1, "b", type), (3, "str", name)]
            if data is not None:
                buffers.append([(0, "bytes", data.astype(np.dtype(DTYPES[type]).newbyteorder("<")).tobytes())])
                fields.append((2, "I", len(buffers) - 1))
            tensors.append(fields)
        ops = []
        for ci, code, inputs, outputs, options, custom in self.ops:
            fields = [(0, "I", ci), (1, "vec:i", inputs), (2, "vec:i", outputs)]
            otype = _options_type_for(code)
            if otype and options is not None:  # without options: no table, every field default
                spec = {name: (slot, fmt) for slot, (name, fmt, _) in OPTIONS[otype][1].items()}
                ofields = []
                for k, v in options.items():
                    slot, fmt = spec[k]
                    ofields.append((slot, fmt, v))
                fields += [(3, "B", otype), (4, "table", ofields)]
            if custom is not None:
                fields.append((5, "bytes", custom))
            ops.append(fields)
        codes = [[(0, "b", min(b, 127)), (1, "str", c), (2, "i", v), (3, "i", b)] if c
                 else [(0, "b", min(b, 127)), (2, "i", v), (3, "i", b)]
                 for b, c, v in self.codes]
        subgraph = [(0, "tables", tensors), (1, "vec:i", self.inputs), (2, "vec:i", self.outputs),
                    (3, "tables", ops)]
        model = [(0, "I", 3), (1, "tables", codes), (2, "tables", [subgraph]),
                 (4, "tables", buffers)]
        return flatbuf.Builder().finish(model, IDENTIFIER)


_OPTIONS_FOR = {
    "CONV_2D": "Conv2DOptions", "DEPTHWISE_CONV_2D": "DepthwiseConv2DOptions",
    "MAX_POOL_2D": "Pool2DOptions", "AVERAGE_POOL_2D": "Pool2DOptions",
    "FULLY_CONNECTED": "FullyConnectedOptions", "CONCATENATION": "ConcatenationOptions",
    "ADD": "AddOptions", "RESIZE_BILINEAR": "ResizeBilinearOptions", "RESHAPE": "ReshapeOptions",
    "MUL": "MulOptions", "PAD": "PadOptions", "MEAN": "ReducerOptions",
    "STRIDED_SLICE": "StridedSliceOptions",
}


def _options_type_for(code):
    if code is None or code == OP["CUSTOM"]:
        return 0
    name = _OPTIONS_FOR.get(op_name(code))
    return OPTIONS_TYPE[name] if name else 0
