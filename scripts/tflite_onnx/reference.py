"""A plain NumPy reading of TFLite's builtin operators, in NHWC, straight from
TFLite's own definitions. The converter's tests compare ONNX Runtime's output of a
converted graph with this; it shares no code with the converter on purpose.
"""

import numpy as np

from . import tflite
from .tflite import OP


def _act(x, kind):
    if kind == tflite.ACT_RELU:
        return np.maximum(x, 0)
    if kind == tflite.ACT_RELU6:
        return np.clip(x, 0, 6)
    if kind == tflite.ACT_RELU_N1_TO_1:
        return np.clip(x, -1, 1)
    if kind == tflite.ACT_TANH:
        return np.tanh(x)
    return x


def _padding(size, k, s, d, padding):
    """(output size, pad before, pad after) as TFLite computes them."""
    eff = (k - 1) * d + 1
    if padding == tflite.VALID:
        out = (size - eff + s) // s
        return out, 0, 0
    out = (size + s - 1) // s
    needed = max((out - 1) * s + eff - size, 0)
    before = needed // 2
    return out, before, needed - before


def _windows(x, kh, kw, o, fill):
    """Yields (i, j, x window [N,OH,OW,C]) for each kernel tap."""
    n, h, w, c = x.shape
    sh, sw = o["stride_h"], o["stride_w"]
    dh, dw = o.get("dilation_h_factor", 1), o.get("dilation_w_factor", 1)
    oh, pt, pb = _padding(h, kh, sh, dh, o["padding"])
    ow, pl, pr = _padding(w, kw, sw, dw, o["padding"])
    xp = np.pad(x, [(0, 0), (pt, pb), (pl, pr), (0, 0)], constant_values=fill)
    for i in range(kh):
        for j in range(kw):
            yield i, j, xp[:, i * dh:i * dh + sh * (oh - 1) + 1:sh, j * dw:j * dw + sw * (ow - 1) + 1:sw, :]


def conv_2d(x, w, b, o):
    out = None
    for i, j, win in _windows(x, w.shape[1], w.shape[2], o, 0.0):
        part = win.astype(np.float64) @ w[:, i, j, :].astype(np.float64).T
        out = part if out is None else out + part
    if b is not None:
        out = out + b
    return _act(out, o["fused_activation_function"]).astype(np.float32)


def depthwise_conv_2d(x, w, b, o):
    m = w.shape[3] // x.shape[3]
    out = None
    for i, j, win in _windows(x, w.shape[1], w.shape[2], o, 0.0):
        part = np.repeat(win.astype(np.float64), m, axis=3) * w[0, i, j, :]
        out = part if out is None else out + part
    if b is not None:
        out = out + b
    return _act(out, o["fused_activation_function"]).astype(np.float32)


def max_pool_2d(x, o):
    out = None
    for _, _, win in _windows(x, o["filter_height"], o["filter_width"], o, -np.inf):
        out = win if out is None else np.maximum(out, win)
    return _act(out, o["fused_activation_function"]).astype(np.float32)


def resize_bilinear(x, size, o):
    n, h, w, c = x.shape
    oh, ow = int(size[0]), int(size[1])

    def coords(out_size, in_size):
        if o.get("align_corners") and out_size > 1:
            scale = (in_size - 1) / (out_size - 1)
        else:
            scale = in_size / out_size
        idx = np.arange(out_size, dtype=np.float64)
        src = (idx + 0.5) * scale - 0.5 if o.get("half_pixel_centers") else idx * scale
        lo = np.floor(src)
        frac = src - lo
        lo_i = np.clip(lo, 0, in_size - 1).astype(int)
        hi_i = np.clip(np.ceil(src), 0, in_size - 1).astype(int)
        return lo_i, hi_i, frac

    y0, y1, fy = coords(oh, h)
    x0, x1, fx = coords(ow, w)
    xd = x.astype(np.float64)
    top = xd[:, y0][:, :, x0] * (1 - fx)[None, None, :, None] + xd[:, y0][:, :, x1] * fx[None, None, :, None]
    bot = xd[:, y1][:, :, x0] * (1 - fx)[None, None, :, None] + xd[:, y1][:, :, x1] * fx[None, None, :, None]
    return (top * (1 - fy)[None, :, None, None] + bot * fy[None, :, None, None]).astype(np.float32)


def strided_slice(x, begin, end, strides, o):
    index, shrink = [], []
    for a in range(len(begin)):
        st, en, sp = int(begin[a]), int(end[a]), int(strides[a])
        if o.get("offset"):
            en = st + en
        if o["shrink_axis_mask"] >> a & 1:
            index.append(st)
            continue
        index.append(slice(None if o["begin_mask"] >> a & 1 else st,
                           None if o["end_mask"] >> a & 1 else en, sp))
    return x[tuple(index)]


def run(model: tflite.Model, inputs: dict) -> dict:
    """Runs the graph on {input name: array}; returns {output name: array}."""
    v = {}
    for i, t in enumerate(model.tensors):
        if t.data is not None:
            v[i] = t.data
    for i in model.inputs:
        v[i] = inputs[model.tensors[i].name].astype(np.float32)
    for op in model.operators:
        ins = [v[i] if i >= 0 else None for i in op.inputs]
        o = op.options
        out_shape = model.tensors[op.outputs[0]].shape
        c = op.code
        if c == OP["DEQUANTIZE"]:
            y = ins[0].astype(np.float32)
        elif c == OP["CONV_2D"]:
            y = conv_2d(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o)
        elif c == OP["DEPTHWISE_CONV_2D"]:
            y = depthwise_conv_2d(ins[0], ins[1], ins[2] if len(ins) > 2 else None, o)
        elif c == OP["MAX_POOL_2D"]:
            y = max_pool_2d(ins[0], o)
        elif c == OP["PRELU"]:
            y = np.where(ins[0] >= 0, ins[0], ins[0] * ins[1])
        elif c == OP["ADD"]:
            y = _act(ins[0] + ins[1], o.get("fused_activation_function", 0))
        elif c == OP["MUL"]:
            y = _act(ins[0] * ins[1], o.get("fused_activation_function", 0))
        elif c == OP["RELU"]:
            y = np.maximum(ins[0], 0)
        elif c == OP["LOGISTIC"]:
            y = 1 / (1 + np.exp(-ins[0].astype(np.float64)))
        elif c == OP["RESHAPE"]:
            y = ins[0].reshape(out_shape)
        elif c == OP["PAD"]:
            y = np.pad(ins[0], ins[1].astype(int).tolist())
        elif c == OP["RESIZE_BILINEAR"]:
            y = resize_bilinear(ins[0], ins[1], o)
        elif c == OP["CONCATENATION"]:
            y = _act(np.concatenate(ins, axis=o["axis"]), o["fused_activation_function"])
        elif c == OP["FULLY_CONNECTED"]:
            w = ins[1]
            y = ins[0].reshape(-1, w.shape[1]).astype(np.float64) @ w.T.astype(np.float64)
            if len(ins) > 2 and ins[2] is not None:
                y = y + ins[2]
            y = _act(y, o["fused_activation_function"]).reshape(out_shape)
        elif c == OP["MEAN"]:
            axes = tuple(int(a) for a in np.reshape(ins[1], -1))
            y = ins[0].astype(np.float64).mean(axis=axes, keepdims=bool(o.get("keep_dims")))
        elif c == OP["STRIDED_SLICE"]:
            y = strided_slice(ins[0], ins[1], ins[2], ins[3], o)
        else:
            raise NotImplementedError(op.name)
        v[op.outputs[0]] = np.asarray(y, dtype=np.float32).reshape(out_shape)
    return {model.tensors[i].name: v[i] for i in model.outputs}
