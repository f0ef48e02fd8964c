"""TFLite graph -> ONNX graph with the same interface.

Inside the ONNX graph every rank-4 activation is NCHW (what ONNX's convolutions
want); every other tensor keeps its TFLite layout. The graph's inputs and outputs
keep their TFLite names, shapes and NHWC element order, so the transposes sit at
the edges and before every operator whose meaning depends on the flatten order
(RESHAPE, FULLY_CONNECTED, custom operators).
"""

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from . import mediapipe_ops
from . import tflite
from .tflite import OP

OPSET = 13
CUSTOM_DOMAIN = "com.lumivane.mediapipe"

TO_NCHW = [0, 3, 1, 2]
TO_NHWC = [0, 2, 3, 1]
NHWC_AXIS_IN_NCHW = [0, 2, 3, 1]  # NHWC axis a is NCHW axis NHWC_AXIS_IN_NCHW[a]


class ConversionError(Exception):
    pass


# The arrays a conversion makes from the file's constants (float copies of half-precision
# weights, transposed initializers) come to about four times the file for the real models;
# beyond this many, constants are being reused to make a model out of proportion.
WEIGHTS_PER_FILE_BYTE = 16
WEIGHTS_SLACK = 16 << 20

# Inputs of each builtin operator: (required, optional after them); None: any number, all
# required. Each has one output.
ARITY = {
    "DEQUANTIZE": (1, 0), "CONV_2D": (2, 1), "DEPTHWISE_CONV_2D": (2, 1), "MAX_POOL_2D": (1, 0),
    "PRELU": (2, 0), "ADD": (2, 0), "MUL": (2, 0), "RELU": (1, 0), "LOGISTIC": (1, 0),
    "RESHAPE": (1, 1), "PAD": (2, 0), "RESIZE_BILINEAR": (2, 0), "CONCATENATION": (None, 0),
    "FULLY_CONNECTED": (2, 1), "MEAN": (2, 0), "STRIDED_SLICE": (4, 0),
}


def _activation(kind: int, x: str, out: str, nodes: list, g):
    if kind == tflite.ACT_NONE:
        nodes.append(helper.make_node("Identity", [x], [out]))
    elif kind == tflite.ACT_RELU:
        nodes.append(helper.make_node("Relu", [x], [out]))
    elif kind == tflite.ACT_RELU6:
        nodes.append(helper.make_node("Clip", [x, g.const_f(0.0), g.const_f(6.0)], [out]))
    elif kind == tflite.ACT_RELU_N1_TO_1:
        nodes.append(helper.make_node("Clip", [x, g.const_f(-1.0), g.const_f(1.0)], [out]))
    elif kind == tflite.ACT_TANH:
        nodes.append(helper.make_node("Tanh", [x], [out]))
    else:
        raise ConversionError("fused activation %d is not supported" % kind)


def _same_pads(size: int, kernel: int, stride: int, dilation: int):
    """TFLite's SAME padding: the odd pixel goes after."""
    out = (size + stride - 1) // stride
    effective = (kernel - 1) * dilation + 1
    total = max((out - 1) * stride + effective - size, 0)
    return total // 2, total - total // 2


class Graph:
    def __init__(self, model: tflite.Model):
        self.m = model
        self.nodes = []
        self.initializers = []
        self.consts = {}         # tensor index -> numpy array (TFLite layout)
        self.names = {}          # tensor index -> ONNX value name (internal layout)
        self.used_names = set()
        self.counter = 0
        self.weights_left = WEIGHTS_PER_FILE_BYTE * model.file_size + WEIGHTS_SLACK
        for i, t in enumerate(model.tensors):
            if t.data is not None:
                self.consts[i] = t.data

    # --- names and constants -------------------------------------------------

    def fresh(self, hint: str) -> str:
        self.counter += 1
        name = "%s__%d" % (hint, self.counter)
        self.used_names.add(name)
        return name

    def name_of(self, i: int) -> str:
        if i not in self.names:
            base = self.m.tensors[i].name or "t%d" % i
            name = base if base not in self.used_names else "%s__t%d" % (base, i)
            self.used_names.add(name)
            self.names[i] = name
        return self.names[i]

    def charge(self, array: np.ndarray):
        self.weights_left -= array.nbytes
        if self.weights_left < 0:
            raise ConversionError("its constants are reused so often that the converted model "
                                  "would be out of proportion to the file")

    def add_init(self, array: np.ndarray, hint: str) -> str:
        self.charge(array)
        name = self.fresh(hint)
        self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def const_f(self, value: float) -> str:
        return self.add_init(np.array(value, dtype=np.float32), "c")

    def const_i64(self, values) -> str:
        return self.add_init(np.array(values, dtype=np.int64), "c")

    def rank(self, i: int) -> int:
        return len(self.m.tensors[i].shape)

    def shape(self, i: int):
        return list(self.m.tensors[i].shape)

    def const(self, i: int, what: str) -> np.ndarray:
        if i not in self.consts:
            raise ConversionError("%s must be a constant" % what)
        return self.consts[i]

    def value(self, i: int) -> str:
        """The ONNX name of tensor i in the internal layout (constants materialised)."""
        if i in self.consts and i not in self.names:
            data = self.consts[i]
            if data.dtype != np.float32 and data.dtype.kind == "f":
                data = data.astype(np.float32)
            if data.ndim == 4:
                data = data.transpose(TO_NCHW)
            self.charge(data)
            name = self.name_of(i)
            self.initializers.append(numpy_helper.from_array(np.ascontiguousarray(data), name))
        return self.name_of(i)

    def broadcast_operand(self, i: int, other_rank: int) -> str:
        """A constant operand of an elementwise op with a rank-4 NCHW activation."""
        data = self.consts[i]
        if other_rank == 4 and data.ndim < 4 and data.ndim > 0:
            data = data.reshape([1] * (4 - data.ndim) + list(data.shape)).transpose(TO_NCHW)
        elif data.ndim == 4:
            data = data.transpose(TO_NCHW)
        return self.add_init(data.astype(np.float32), self.m.tensors[i].name or "c")

    def nhwc(self, i: int) -> str:
        """Tensor i in TFLite layout."""
        if self.rank(i) != 4:
            return self.value(i)
        if i in self.consts:
            return self.add_init(self.consts[i].astype(np.float32), "nhwc")
        out = self.fresh(self.name_of(i) + "_nhwc")
        self.nodes.append(helper.make_node("Transpose", [self.value(i)], [out], perm=TO_NHWC))
        return out

    def from_nhwc(self, src: str, i: int):
        """Makes tensor i from a value in TFLite layout."""
        if self.rank(i) == 4:
            self.nodes.append(helper.make_node("Transpose", [src], [self.name_of(i)], perm=TO_NCHW))
        else:
            self.nodes.append(helper.make_node("Identity", [src], [self.name_of(i)]))

    # --- operators --------------------------------------------------------------

    def convert(self):
        for n, op in enumerate(self.m.operators):
            handler = HANDLERS.get(op.code) if op.code != OP["CUSTOM"] else Graph.custom
            if handler is None:
                raise ConversionError("operator %s is not supported" % op.name)
            self._check_arity(op, n)
            try:
                handler(self, op)
            except (IndexError, KeyError, ValueError, TypeError, ArithmeticError) as e:
                # a damaged model whose tensors do not fit the operator
                raise ConversionError("operator %s (number %d) does not fit its tensors (%s)"
                                      % (op.name, n, e)) from e

    def _check_arity(self, op, n: int):
        if op.code == OP["CUSTOM"]:
            required, optional, outputs = len(op.inputs), 0, len(op.outputs) or 1
        else:
            required, optional = ARITY[op.name]
            required = len(op.inputs) if required is None else required
            outputs = 1
        ins = op.inputs
        if not (required <= len(ins) <= required + optional and len(op.outputs) == outputs) \
                or any(i < 0 for i in ins[:required] + op.outputs) or required == 0:
            raise ConversionError("operator %s (number %d) has %d inputs and %d outputs"
                                  % (op.name, n, len(ins), len(op.outputs)))

    def _conv_attrs(self, op, x: int, kh: int, kw: int):
        o = op.options
        sh, sw = o["stride_h"], o["stride_w"]
        dh, dw = o.get("dilation_h_factor", 1), o.get("dilation_w_factor", 1)
        if sh < 1 or sw < 1 or dh < 1 or dw < 1:
            raise ConversionError("%s: bad stride or dilation" % op.name)
        _, h, w, _ = self.shape(x)
        if o["padding"] == tflite.SAME:
            top, bottom = _same_pads(h, kh, sh, dh)
            left, right = _same_pads(w, kw, sw, dw)
        elif o["padding"] == tflite.VALID:
            top = bottom = left = right = 0
        else:
            raise ConversionError("%s: unknown padding %d" % (op.name, o["padding"]))
        return dict(kernel_shape=[kh, kw], strides=[sh, sw], dilations=[dh, dw],
                    pads=[top, left, bottom, right])

    def _finish(self, op, y: str, act: int):
        _activation(act, y, self.name_of(op.outputs[0]), self.nodes, self)

    def dequantize(self, op):
        x = op.inputs[0]
        if x in self.consts:
            self.consts[op.outputs[0]] = self.consts[x].astype(np.float32)
            self.charge(self.consts[op.outputs[0]])
        else:
            self.nodes.append(helper.make_node("Cast", [self.value(x)], [self.name_of(op.outputs[0])],
                                               to=TensorProto.FLOAT))

    def conv_2d(self, op):
        x, w = op.inputs[0], op.inputs[1]
        weights = self.const(w, "CONV_2D weights").astype(np.float32)  # OHWI
        _, kh, kw, _ = weights.shape
        ins = [self.value(x), self.add_init(weights.transpose(0, 3, 1, 2), "w")]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            ins.append(self.add_init(self.const(op.inputs[2], "bias").astype(np.float32), "b"))
        y = self.fresh("conv")
        self.nodes.append(helper.make_node("Conv", ins, [y], **self._conv_attrs(op, x, kh, kw)))
        self._finish(op, y, op.options["fused_activation_function"])

    def depthwise_conv_2d(self, op):
        x, w = op.inputs[0], op.inputs[1]
        weights = self.const(w, "DEPTHWISE_CONV_2D weights").astype(np.float32)  # [1,H,W,C*M]
        _, kh, kw, cm = weights.shape
        c = self.shape(x)[3]
        if cm % c:
            raise ConversionError("DEPTHWISE_CONV_2D: %d outputs for %d channels" % (cm, c))
        ins = [self.value(x), self.add_init(weights.transpose(3, 0, 1, 2), "w")]  # [C*M,1,H,W]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            ins.append(self.add_init(self.const(op.inputs[2], "bias").astype(np.float32), "b"))
        y = self.fresh("dwconv")
        self.nodes.append(helper.make_node("Conv", ins, [y], group=c,
                                           **self._conv_attrs(op, x, kh, kw)))
        self._finish(op, y, op.options["fused_activation_function"])

    def max_pool_2d(self, op):
        x = op.inputs[0]
        o = op.options
        attrs = self._conv_attrs(dict_op(op, dilation_h_factor=1, dilation_w_factor=1), x,
                                 o["filter_height"], o["filter_width"])
        del attrs["dilations"]
        y = self.fresh("pool")
        self.nodes.append(helper.make_node("MaxPool", [self.value(x)], [y], **attrs))
        self._finish(op, y, o["fused_activation_function"])

    def prelu(self, op):
        x, a = op.inputs
        if a in self.consts:
            alpha = self.broadcast_operand(a, self.rank(x))
        else:
            alpha = self.value(a)
        self.nodes.append(helper.make_node("PRelu", [self.value(x), alpha], [self.name_of(op.outputs[0])]))

    def _binary(self, op, onnx_op: str):
        a, b = op.inputs
        rank = self.rank(op.outputs[0])
        names = []
        for i in (a, b):
            if i in self.consts:
                names.append(self.broadcast_operand(i, rank))
            else:
                if self.rank(i) != rank and rank == 4:
                    raise ConversionError("%s: a rank-%d activation against a rank-4 one"
                                          % (op.name, self.rank(i)))
                names.append(self.value(i))
        y = self.fresh(onnx_op.lower())
        self.nodes.append(helper.make_node(onnx_op, names, [y]))
        self._finish(op, y, op.options.get("fused_activation_function", 0))

    def add(self, op):
        self._binary(op, "Add")

    def mul(self, op):
        self._binary(op, "Mul")

    def reshape(self, op):
        x, out = op.inputs[0], op.outputs[0]
        if x in self.consts:
            self.consts[out] = self.consts[x].reshape(self.shape(out))
            return
        y = self.fresh("reshape")
        self.nodes.append(helper.make_node("Reshape", [self.nhwc(x), self.const_i64(self.shape(out))], [y]))
        self.from_nhwc(y, out)

    def pad(self, op):
        x, p = op.inputs[0], op.inputs[1]
        pads = self.const(p, "PAD paddings").astype(np.int64).reshape(-1, 2)
        if len(pads) != self.rank(x):
            raise ConversionError("PAD: paddings do not match the input rank")
        if len(pads) == 4:
            pads = pads[TO_NCHW]
        self.nodes.append(helper.make_node(
            "Pad", [self.value(x), self.const_i64(list(pads[:, 0]) + list(pads[:, 1])), self.const_f(0.0)],
            [self.name_of(op.outputs[0])], mode="constant"))

    def resize_bilinear(self, op):
        x, size = op.inputs
        h, w = [int(v) for v in self.const(size, "RESIZE_BILINEAR size")]
        n, _, _, c = self.shape(x)
        o = op.options
        if o.get("align_corners"):
            mode = "align_corners"
        elif o.get("half_pixel_centers"):
            mode = "half_pixel"
        else:
            mode = "asymmetric"
        self.nodes.append(helper.make_node(
            "Resize", [self.value(x), "", "", self.const_i64([n, c, h, w])],
            [self.name_of(op.outputs[0])], mode="linear", coordinate_transformation_mode=mode))

    def concatenation(self, op):
        rank = self.rank(op.outputs[0])
        axis = op.options["axis"]
        if axis < 0:
            axis += rank
        if rank == 4:
            axis = NHWC_AXIS_IN_NCHW[axis]
        y = self.fresh("concat")
        ins = [self.broadcast_operand(i, rank) if i in self.consts else self.value(i) for i in op.inputs]
        self.nodes.append(helper.make_node("Concat", ins, [y], axis=axis))
        self._finish(op, y, op.options["fused_activation_function"])

    def fully_connected(self, op):
        x, w = op.inputs[0], op.inputs[1]
        o = op.options
        if o.get("weights_format", 0) != 0:
            raise ConversionError("FULLY_CONNECTED: shuffled weights are not supported")
        weights = self.const(w, "FULLY_CONNECTED weights").astype(np.float32)  # [O, K]
        flat = self.fresh("flat")
        self.nodes.append(helper.make_node("Reshape", [self.nhwc(x), self.const_i64([-1, weights.shape[1]])], [flat]))
        ins = [flat, self.add_init(weights, "w")]
        if len(op.inputs) > 2 and op.inputs[2] >= 0:
            ins.append(self.add_init(self.const(op.inputs[2], "bias").astype(np.float32), "b"))
        y = self.fresh("fc")
        self.nodes.append(helper.make_node("Gemm", ins, [y], transB=1))
        out = op.outputs[0]
        act = self.fresh("fc_act")
        _activation(o["fused_activation_function"], y, act, self.nodes, self)
        shaped = self.fresh("fc_shape")
        self.nodes.append(helper.make_node("Reshape", [act, self.const_i64(self.shape(out))], [shaped]))
        self.from_nhwc(shaped, out)

    def mean(self, op):
        x, axes_t = op.inputs
        rank = self.rank(x)
        axes = sorted(int(a) % rank for a in self.const(axes_t, "MEAN axes").reshape(-1))
        keep = op.options.get("keep_dims", False)
        out = op.outputs[0]
        if rank == 4:
            # Reduce in NCHW, then drop the reduced axes in TFLite order.
            y = self.fresh("mean")
            self.nodes.append(helper.make_node("ReduceMean", [self.value(x)], [y],
                                               axes=[NHWC_AXIS_IN_NCHW[a] for a in axes], keepdims=1))
            if keep:
                self.nodes.append(helper.make_node("Identity", [y], [self.name_of(out)]))
                return
            t = self.fresh("mean_nhwc")
            self.nodes.append(helper.make_node("Transpose", [y], [t], perm=TO_NHWC))
            self.nodes.append(helper.make_node("Squeeze", [t, self.const_i64(axes)], [self.name_of(out)]))
        else:
            self.nodes.append(helper.make_node("ReduceMean", [self.value(x)], [self.name_of(out)],
                                               axes=axes, keepdims=int(keep)))

    def strided_slice(self, op):
        x, b, e, s = op.inputs
        o = op.options
        if o["ellipsis_mask"] or o["new_axis_mask"]:
            raise ConversionError("STRIDED_SLICE: ellipsis and new-axis masks are not supported")
        begin = [int(v) for v in self.const(b, "STRIDED_SLICE begin")]
        end = [int(v) for v in self.const(e, "STRIDED_SLICE end")]
        strides = [int(v) for v in self.const(s, "STRIDED_SLICE strides")]
        rank = self.rank(x)
        big = np.iinfo(np.int64).max
        starts, ends = [], []
        for a in range(len(begin)):
            st, en, step = begin[a], end[a], strides[a]
            if o.get("offset"):
                en = st + en
            if o["begin_mask"] >> a & 1:
                st = 0 if step > 0 else big
            if o["end_mask"] >> a & 1:
                en = big if step > 0 else -big - 1
            if o["shrink_axis_mask"] >> a & 1:
                en = st + 1 if st != -1 else big
                step = 1
            starts.append(st)
            ends.append(en)
            strides[a] = step
        axes = list(range(len(begin)))
        shrink = [a for a in axes if o["shrink_axis_mask"] >> a & 1]
        src = self.value(x)
        if rank == 4:
            axes = [NHWC_AXIS_IN_NCHW[a] for a in axes]
        y = self.fresh("slice")
        self.nodes.append(helper.make_node(
            "Slice", [src, self.const_i64(starts), self.const_i64(ends), self.const_i64(axes),
                      self.const_i64(strides)], [y]))
        out = op.outputs[0]
        if not shrink:
            self.nodes.append(helper.make_node("Identity", [y], [self.name_of(out)]))
            return
        if rank == 4:
            t = self.fresh("slice_nhwc")
            self.nodes.append(helper.make_node("Transpose", [y], [t], perm=TO_NHWC))
            y = t
        z = self.fresh("slice_squeeze")
        self.nodes.append(helper.make_node("Squeeze", [y, self.const_i64(shrink)], [z]))
        self.from_nhwc(z, out)

    def custom(self, op):
        ins = [self.nhwc(i) for i in op.inputs]
        outs = [self.fresh(self.name_of(i) + "_nhwc") if self.rank(i) == 4 else self.name_of(i)
                for i in op.outputs]
        try:
            nodes = mediapipe_ops.convert_custom_op(op.custom_code, op.custom_options, ins, outs,
                                                    self.fresh(op.custom_code))
        except Exception as e:  # the hook's own refusal, or a fault in its options
            raise ConversionError("operator %s: %s" % (op.custom_code, e)) from e
        self.nodes.extend(nodes)
        for src, i in zip(outs, op.outputs):
            if self.rank(i) == 4:
                self.nodes.append(helper.make_node("Transpose", [src], [self.name_of(i)], perm=TO_NCHW))


def _unary(onnx_op):
    def handler(g, op):
        g.nodes.append(helper.make_node(onnx_op, [g.value(op.inputs[0])], [g.name_of(op.outputs[0])]))
    return handler


def dict_op(op, **extra):
    class _Op:
        pass
    o = _Op()
    o.name, o.options = op.name, dict(op.options, **extra)
    return o


HANDLERS = {
    OP["DEQUANTIZE"]: Graph.dequantize,
    OP["CONV_2D"]: Graph.conv_2d,
    OP["DEPTHWISE_CONV_2D"]: Graph.depthwise_conv_2d,
    OP["MAX_POOL_2D"]: Graph.max_pool_2d,
    OP["PRELU"]: Graph.prelu,
    OP["ADD"]: Graph.add,
    OP["MUL"]: Graph.mul,
    OP["RELU"]: _unary("Relu"),
    OP["LOGISTIC"]: _unary("Sigmoid"),
    OP["RESHAPE"]: Graph.reshape,
    OP["PAD"]: Graph.pad,
    OP["RESIZE_BILINEAR"]: Graph.resize_bilinear,
    OP["CONCATENATION"]: Graph.concatenation,
    OP["FULLY_CONNECTED"]: Graph.fully_connected,
    OP["MEAN"]: Graph.mean,
    OP["STRIDED_SLICE"]: Graph.strided_slice,
}


def _value_info(t: tflite.Tensor, name: str):
    if t.type != tflite.FLOAT32:
        raise ConversionError("graph input or output %s is not float32" % t.name)
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, t.shape)


def convert(model: tflite.Model, graph_name: str = "model") -> onnx.ModelProto:
    g = Graph(model)
    # The graph's own names are kept for its inputs and outputs; internal values
    # never take them.
    for i in model.inputs + model.outputs:
        g.used_names.add(model.tensors[i].name)
    inputs = []
    for i in model.inputs:
        t = model.tensors[i]
        inputs.append(_value_info(t, t.name))
        if len(t.shape) == 4:
            internal = g.fresh(t.name)
            g.nodes.append(helper.make_node("Transpose", [t.name], [internal], perm=TO_NCHW))
            g.names[i] = internal
        else:
            g.names[i] = t.name
    g.convert()
    outputs = []
    for i in model.outputs:
        t = model.tensors[i]
        if i not in g.names and i not in g.consts:
            raise ConversionError("graph output %s is never computed" % t.name)
        internal = g.value(i)
        if len(t.shape) == 4:
            g.nodes.append(helper.make_node("Transpose", [internal], [t.name], perm=TO_NHWC))
        else:
            g.nodes.append(helper.make_node("Identity", [internal], [t.name]))
        outputs.append(_value_info(t, t.name))
    opsets = [helper.make_opsetid("", OPSET)]
    if any(n.domain == CUSTOM_DOMAIN for n in g.nodes):
        opsets.append(helper.make_opsetid(CUSTOM_DOMAIN, 1))
    graph = helper.make_graph(g.nodes, graph_name, inputs, outputs, g.initializers)
    onnx_model = helper.make_model(graph, opset_imports=opsets, producer_name="lumivane-tflite-onnx")
    onnx_model.ir_version = 8
    try:
        onnx.checker.check_model(onnx_model)
    except onnx.checker.ValidationError as e:
        raise ConversionError("the converted graph is invalid: %s" % str(e).splitlines()[0]) from e
    return onnx_model
