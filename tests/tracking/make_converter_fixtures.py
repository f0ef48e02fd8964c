#!/usr/bin/env python3
"""Writes tiny TFLite graphs, one per operator kind and trap, converted to ONNX, with
inputs and the NumPy reference outputs, for the converter's C++ test.

usage: make_converter_fixtures.py SCRIPTS_DIR OUT_DIR [TFLITE_DIR]

OUT_DIR/cases.json lists the cases; each has NAME.onnx and raw little-endian
float32 files for its inputs and expected outputs. Bad-input fixtures (a truncated
and an altered model, unknown operators, stand-in packages) go beside them. When
TFLITE_DIR holds the real models' TFLite files (set-up keeps them there),
OUT_DIR/real.json lists a NumPy reference run of each one it can compute.
"""

import gzip
import io
import json
import os
import re
import sys
import tarfile

import numpy as np

sys.path.insert(0, sys.argv[1])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mediapipe_ops_flex import flex_map, shared_child_options  # noqa: E402
from tflite_onnx import convert, flatbuf, reference, tflite  # noqa: E402
from tflite_onnx.tflite import (ACT_NONE, ACT_RELU, ACT_RELU6, FLOAT16, INT32, SAME,  # noqa: E402
                                VALID, Writer)

OUT = sys.argv[2]
rng = np.random.default_rng(7)


def rand(*shape):
    return rng.standard_normal(shape).astype(np.float32)


CASES = []


def case(name, w: Writer, tol=1e-4):
    data = w.build()
    model = tflite.read(data)  # the reader reads back what the writer wrote
    inputs = {model.tensors[i].name: rand(*model.tensors[i].shape) for i in model.inputs}
    expected = reference.run(model, inputs)
    onnx_model = convert.convert(model, name)
    with open(os.path.join(OUT, name + ".onnx"), "wb") as f:
        f.write(onnx_model.SerializeToString())
    entry = {"name": name, "tolerance": tol, "inputs": [], "outputs": []}
    for kind, values in (("inputs", inputs), ("outputs", expected)):
        for tname, arr in values.items():
            fname = "%s.%s.%s.f32" % (name, kind[:-1], tname)
            arr.astype("<f4").tofile(os.path.join(OUT, fname))
            entry[kind].append({"name": tname, "shape": list(arr.shape), "file": fname})
    CASES.append(entry)
    return data


def single(op, in_shape, out_shape, consts=(), options=None, extra_inputs=()):
    """A graph of one operator: input x (and more activations), constants, output y."""
    w = Writer()
    x = w.tensor("x", in_shape)
    ins = [x]
    for name, shape in extra_inputs:
        ins.append(w.tensor(name, shape))
    for c in consts:
        if c is None:
            ins.append(-1)
        else:
            name, arr, *t = c
            ins.append(w.tensor(name, np.shape(arr), arr, t[0] if t else tflite.FLOAT32))
    y = w.tensor("y", out_shape)
    w.op(op, ins, [y], options)
    w.inputs = [x] + ins[1:1 + len(extra_inputs)]
    w.outputs = [y]
    return w


def conv_out(size, k, s, padding, d=1):
    eff = (k - 1) * d + 1
    return (size + s - 1) // s if padding == SAME else (size - eff) // s + 1


# CONV_2D: SAME with stride 2 on an even size puts the extra row and column after;
# odd sizes, stride 3, non-square kernels, dilation, VALID, fused activations.
for name, hw, k, s, pad, d, act in [
    ("conv_same_s2_even", (8, 10), (3, 3), 2, SAME, 1, ACT_NONE),
    ("conv_same_s2_odd", (7, 9), (3, 3), 2, SAME, 1, ACT_RELU6),
    ("conv_same_s3", (11, 8), (5, 5), 3, SAME, 1, ACT_RELU),
    ("conv_valid_s1_rect", (6, 7), (2, 3), 1, VALID, 1, ACT_NONE),
    ("conv_same_dilated", (9, 9), (3, 3), 1, SAME, 2, ACT_NONE),
    ("conv_1x1", (5, 3), (1, 1), 1, SAME, 1, ACT_RELU),
]:
    cin, cout = 3, 4
    oh, ow = conv_out(hw[0], k[0], s, pad, d), conv_out(hw[1], k[1], s, pad, d)
    case(name, single("CONV_2D", [1, *hw, cin], [1, oh, ow, cout],
                      [("w", rand(cout, *k, cin)), ("b", rand(cout))],
                      dict(padding=pad, stride_h=s, stride_w=s, fused_activation_function=act,
                           dilation_h_factor=d, dilation_w_factor=d)))

# DEPTHWISE_CONV_2D: weights [1,H,W,C*M], channel multiplier, stride 2, no bias.
for name, hw, k, s, pad, c, m, act, bias in [
    ("dwconv_same_s2_m1", (8, 8), 3, 2, SAME, 5, 1, ACT_RELU6, True),
    ("dwconv_same_s1_m2", (7, 6), 5, 1, SAME, 3, 2, ACT_NONE, True),
    ("dwconv_valid_s2_m3", (9, 10), 3, 2, VALID, 2, 3, ACT_RELU, False),
]:
    oh, ow = conv_out(hw[0], k, s, pad), conv_out(hw[1], k, s, pad)
    consts = [("w", rand(1, k, k, c * m))] + ([("b", rand(c * m))] if bias else [None])
    case(name, single("DEPTHWISE_CONV_2D", [1, *hw, c], [1, oh, ow, c * m], consts,
                      dict(padding=pad, stride_h=s, stride_w=s, depth_multiplier=m,
                           fused_activation_function=act)))

# DEQUANTIZE: half-precision weights feeding a convolution.
w = Writer()
x = w.tensor("x", [1, 6, 6, 3])
wh = w.tensor("w16", [4, 3, 3, 3], rand(4, 3, 3, 3).astype(np.float16), FLOAT16)
wf = w.tensor("w32", [4, 3, 3, 3])
bh = w.tensor("b16", [4], rand(4).astype(np.float16), FLOAT16)
bf = w.tensor("b32", [4])
y = w.tensor("y", [1, 3, 3, 4])
w.op("DEQUANTIZE", [wh], [wf], version=2)
w.op("DEQUANTIZE", [bh], [bf], version=2)
w.op("CONV_2D", [x, wf, bf], [y], dict(padding=SAME, stride_h=2, stride_w=2))
w.inputs, w.outputs = [x], [y]
case("dequantize_fp16_conv", w)

# PRELU with a per-channel alpha [1,1,C] on a rank-4 activation.
case("prelu_per_channel", single("PRELU", [1, 4, 5, 6], [1, 4, 5, 6],
                                 [("alpha", rand(1, 1, 6))]))

# ADD / MUL: two activations, a per-channel constant, a scalar-like [1] constant,
# and fused RELU; rank 3 as after a RESHAPE.
case("add_two_inputs_relu", single("ADD", [1, 3, 5, 4], [1, 3, 5, 4], options=dict(fused_activation_function=ACT_RELU),
                                   extra_inputs=[("x2", [1, 3, 5, 4])]))
case("add_channel_const", single("ADD", [1, 3, 5, 4], [1, 3, 5, 4], [("c", rand(4))]))
case("mul_const_4d", single("MUL", [1, 3, 5, 4], [1, 3, 5, 4], [("c", rand(1, 1, 1, 4))]))
case("mul_rank3_scalar", single("MUL", [1, 7, 3], [1, 7, 3], [("c", rand(1))]))

# MAX_POOL_2D: SAME pads with -inf (never wins), odd sizes, VALID.
for name, hw, k, s, pad in [
    ("maxpool_same_s2_odd", (7, 9), 2, 2, SAME),
    ("maxpool_valid_s2", (8, 7), 2, 2, VALID),
    ("maxpool_same_k3_s2", (6, 6), 3, 2, SAME),
]:
    oh, ow = conv_out(hw[0], k, s, pad), conv_out(hw[1], k, s, pad)
    case(name, single("MAX_POOL_2D", [1, *hw, 3], [1, oh, ow, 3],
                      options=dict(padding=pad, stride_h=s, stride_w=s, filter_height=k, filter_width=k)))

# RESHAPE flattens in NHWC order (the palm output lines up with its anchors only so),
# and back to rank 4.
case("reshape_4d_to_3d", single("RESHAPE", [1, 3, 4, 6], [1, 12, 6],
                                [("shape", np.array([1, 12, 6]), INT32)], dict(new_shape=[1, 12, 6])))
case("reshape_4d_to_2d", single("RESHAPE", [1, 2, 3, 5], [1, 30], [("shape", np.array([1, 30]), INT32)]))
case("reshape_3d_to_4d", single("RESHAPE", [1, 10, 3], [1, 1, 1, 30], options=dict(new_shape=[1, 1, 1, 30])))

# PAD: widening channels (residual shortcuts) and spatial padding.
case("pad_channels", single("PAD", [1, 3, 4, 5], [1, 3, 4, 8],
                            [("p", np.array([[0, 0], [0, 0], [0, 0], [0, 3]]), INT32)]))
case("pad_spatial", single("PAD", [1, 3, 4, 2], [1, 6, 5, 2],
                           [("p", np.array([[0, 0], [1, 2], [0, 1], [0, 0]]), INT32)]))

# RESIZE_BILINEAR: half-pixel centres (the palm model's), a non-integer ratio, align_corners.
for name, hw, out, opts in [
    ("resize_half_pixel_x2", (5, 7), (10, 14), dict(half_pixel_centers=True)),
    ("resize_half_pixel_odd", (4, 6), (7, 11), dict(half_pixel_centers=True)),
    ("resize_align_corners", (4, 5), (7, 9), dict(align_corners=True)),
]:
    case(name, single("RESIZE_BILINEAR", [1, *hw, 3], [1, *out, 3],
                      [("size", np.array(out), INT32)], opts))

# CONCATENATION on channels (rank 4, positive and negative axis) and on the anchor
# axis of rank-3 outputs.
case("concat_channels", single("CONCATENATION", [1, 3, 4, 2], [1, 3, 4, 5], options=dict(axis=3),
                               extra_inputs=[("x2", [1, 3, 4, 3])]))
case("concat_width_negative_axis", single("CONCATENATION", [1, 3, 4, 2], [1, 3, 7, 2], options=dict(axis=-2),
                                          extra_inputs=[("x2", [1, 3, 3, 2])]))
case("concat_rank3", single("CONCATENATION", [1, 5, 4], [1, 8, 4], options=dict(axis=1),
                            extra_inputs=[("x2", [1, 3, 4])]))

# FULLY_CONNECTED on a rank-4 input (flattened in NHWC order), bias, fused RELU.
case("fc_from_4d", single("FULLY_CONNECTED", [1, 2, 3, 4], [1, 5],
                          [("w", rand(5, 24)), ("b", rand(5))], dict(fused_activation_function=ACT_RELU)))
case("fc_2d_no_bias", single("FULLY_CONNECTED", [1, 7], [1, 3], [("w", rand(3, 7)), None]))

# LOGISTIC, RELU.
case("logistic", single("LOGISTIC", [1, 9], [1, 9]))
case("relu_4d", single("RELU", [1, 3, 4, 5], [1, 3, 4, 5]))

# MEAN: the spatial axes move with the layout; with and without keep_dims.
case("mean_hw", single("MEAN", [1, 5, 6, 4], [1, 4], [("axes", np.array([1, 2]), INT32)]))
case("mean_hw_keep", single("MEAN", [1, 5, 6, 4], [1, 1, 1, 4], [("axes", np.array([1, 2]), INT32)],
                            dict(keep_dims=True)))
case("mean_channels", single("MEAN", [1, 5, 6, 4], [1, 5, 6], [("axes", np.array([-1]), INT32)]))

# STRIDED_SLICE: the face mesh's identity slice, strides and masks on rank 4, a shrink.
for name, shape, b, e, s, opts, out in [
    ("slice_identity", [1, 1, 1, 12], [0, 0, 0, 0], [1, 1, 1, 12], [1, 1, 1, 1], {}, [1, 1, 1, 12]),
    ("slice_masks_strides", [1, 6, 7, 5], [0, 1, 9, 1], [1, 6, 2, 4], [1, 2, 1, 2],
     dict(begin_mask=0b0100, end_mask=0b0100), [1, 3, 7, 2]),
    ("slice_shrink_rank3", [1, 6, 3], [0, 0, 1], [1, 6, 2], [1, 1, 1], dict(shrink_axis_mask=0b100), [1, 6]),
]:
    full = dict(begin_mask=0, end_mask=0, ellipsis_mask=0, new_axis_mask=0, shrink_axis_mask=0)
    full.update(opts)
    case(name, single("STRIDED_SLICE", shape, out,
                      [("begin", np.array(b), INT32), ("end", np.array(e), INT32),
                       ("strides", np.array(s), INT32)], full))

# A small chain in the models' own shape: conv, PRELU, depthwise, PAD on channels for
# the shortcut, ADD, and a rank-4 graph output [1,1,1,N] through a RESHAPE.
w = Writer()
x = w.tensor("input_1", [1, 9, 9, 3])
c1 = w.tensor("c1", [1, 5, 5, 4])
p1 = w.tensor("p1", [1, 5, 5, 4])
d1 = w.tensor("d1", [1, 5, 5, 4])
sc = w.tensor("sc", [1, 5, 5, 4])
pooled = w.tensor("pooled", [1, 5, 5, 3])
a1 = w.tensor("a1", [1, 5, 5, 4])
out = w.tensor("output_flat", [1, 1, 1, 100])
w.op("CONV_2D", [x, w.tensor("w1", [4, 3, 3, 3], rand(4, 3, 3, 3)), w.tensor("b1", [4], rand(4))], [c1],
     dict(padding=SAME, stride_h=2, stride_w=2))
w.op("PRELU", [c1, w.tensor("al", [1, 1, 4], rand(1, 1, 4))], [p1])
w.op("DEPTHWISE_CONV_2D", [p1, w.tensor("dw", [1, 3, 3, 4], rand(1, 3, 3, 4)), w.tensor("db", [4], rand(4))],
     [d1], dict(padding=SAME, stride_h=1, stride_w=1, depth_multiplier=1))
w.op("MAX_POOL_2D", [x], [pooled], dict(padding=SAME, stride_h=2, stride_w=2, filter_height=2, filter_width=2))
w.op("PAD", [pooled, w.tensor("pp", [4, 2], np.array([[0, 0], [0, 0], [0, 0], [0, 1]]), INT32)], [sc])
w.op("ADD", [d1, sc], [a1], dict(fused_activation_function=ACT_RELU))
w.op("RESHAPE", [a1], [out], dict(new_shape=[1, 1, 1, 100]))
w.inputs, w.outputs = [x], [out, c1]
chain = case("chain_block", w)

with open(os.path.join(OUT, "cases.json"), "w") as f:
    json.dump(CASES, f, indent=1)

# Operators the converter does not know: refused by name.
w = single("SOFTMAX", [1, 5], [1, 5])
with open(os.path.join(OUT, "unknown_op.tflite"), "wb") as f:
    f.write(w.build())
w = single("NoSuchCustomOp", [1, 5], [1, 5])
with open(os.path.join(OUT, "unknown_custom_op.tflite"), "wb") as f:
    f.write(w.build())


def custom_model(code, options):
    w = Writer()
    data, m, y = w.tensor("data", [1, 8, 8, 2]), w.tensor("m", [1, 4, 4]), w.tensor("y", [1, 4, 4, 2])
    w.op(code, [data, m], [y], custom_options=options)
    w.inputs, w.outputs = [data, m], [y]
    return w.build()


def shared_buffer_model(n, payload):
    """n tensors over one buffer of payload bytes beside a one-operator graph."""
    count = payload // 4
    tensors = [[(0, "vec:i", [1, 4]), (1, "b", tflite.FLOAT32), (3, "str", name)] for name in "xy"]
    tensors += [[(0, "vec:i", [count]), (1, "b", tflite.FLOAT32), (2, "I", 1), (3, "str", "c%d" % i)]
                for i in range(n)]
    relu = [(0, "I", 0), (1, "vec:i", [0]), (2, "vec:i", [1])]
    code = [(0, "b", tflite.OP["RELU"]), (2, "i", 1), (3, "i", tflite.OP["RELU"])]
    subgraph = [(0, "tables", tensors), (1, "vec:i", [0]), (2, "vec:i", [1]), (3, "tables", [relu])]
    return flatbuf.Builder().finish(
        [(0, "I", 3), (1, "tables", [code]), (2, "tables", [subgraph]),
         (4, "tables", [[], [(0, "bytes", bytes(count * 4))]])], tflite.IDENTIFIER)


def shared_tensor_table_model(n, dims):
    """n entries of the tensor list pointing at one tensor whose shape has dims entries:
    read once per entry, the shapes alone would be n * dims numbers."""
    tensors = [[(0, "vec:i", [1] * dims), (1, "b", tflite.FLOAT32), (3, "str", "x")]]
    tensors += [[(1, "b", tflite.FLOAT32)] for _ in range(n - 1)]
    subgraph = [(0, "tables", tensors), (1, "vec:i", [0]), (2, "vec:i", [0]), (3, "tables", [])]
    data = bytearray(flatbuf.Builder().finish(
        [(0, "I", 3), (1, "tables", []), (2, "tables", [subgraph]), (4, "tables", [[]])],
        tflite.IDENTIFIER))
    sg = flatbuf.root(bytes(data), tflite.IDENTIFIER).tables(2)[0]
    at = sg._ref(0) + 4  # the first entry of the tensor list
    first = at + int.from_bytes(data[at:at + 4], "little")
    for i in range(1, n):
        entry = at + 4 * i
        data[entry:entry + 4] = (first - entry).to_bytes(4, "little")
    return bytes(data)


def reused_weights_model(n):
    """n convolutions in a chain, all of one 64 KiB kernel."""
    w = Writer()
    x = w.tensor("x", [1, 16, 16, 8])
    k = w.tensor("k", [8, 16, 16, 8], np.zeros((8, 16, 16, 8), np.float32))
    prev = x
    for i in range(n):
        y = w.tensor("y%d" % i, [1, 16, 16, 8])
        w.op("CONV_2D", [prev, k], [y], dict(padding=SAME, stride_h=1, stride_w=1))
        prev = y
    w.inputs, w.outputs = [x], [prev]
    return w.build()


def one_input_add():
    w = Writer()
    x, y = w.tensor("x", [1, 5]), w.tensor("y", [1, 5])
    w.op("ADD", [x], [y])
    w.inputs, w.outputs = [x], [y]
    return w.build()


# Damaged models that once ended in a traceback, a hang or gigabytes of memory.
DAMAGED = {
    "flex_shared_child.tflite": custom_model("TransformTensorBilinear", shared_child_options(30, 3)),
    "bilinear_huge_crop.tflite": custom_model(
        "TransformTensorBilinear", flex_map({"output_height": 40000, "output_width": 40000})),
    "conv_without_options.tflite": single("CONV_2D", [1, 5, 5, 3], [1, 5, 5, 4],
                                          [("w", rand(4, 3, 3, 3))]).build(),
    "conv_flat_weights.tflite": single("CONV_2D", [1, 5, 5, 3], [1, 5, 5, 4], [("w", rand(4, 27))],
                                       dict(padding=SAME, stride_h=1, stride_w=1)).build(),
    "dwconv_no_channels.tflite": single("DEPTHWISE_CONV_2D", [1, 4, 4, 0], [1, 4, 4, 2],
                                        [("w", rand(1, 3, 3, 2))],
                                        dict(padding=SAME, stride_h=1, stride_w=1)).build(),
    "slice_five_axes.tflite": single(
        "STRIDED_SLICE", [1, 4, 4, 2], [1, 4, 4, 2],
        [(n, np.array(v), INT32) for n, v in (("begin", [0] * 5), ("end", [1, 4, 4, 2, 1]),
                                              ("strides", [1] * 5))],
        dict(begin_mask=0, end_mask=0, ellipsis_mask=0, new_axis_mask=0, shrink_axis_mask=0)).build(),
    "add_one_input.tflite": one_input_add(),
    "reused_weights.tflite": reused_weights_model(400),
    "shared_buffer.tflite": shared_buffer_model(2000, 1 << 20),
    "shared_tensor_table.tflite": shared_tensor_table_model(20000, 50000),
}
for name, data in DAMAGED.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


# Stand-in npm packages laid out as the real ones, holding the small chain model.
def package(path, files, loader=None):
    with tarfile.open(path, "w:gz") as tar:
        items = dict(files)
        if loader:
            data_name, packed = loader
            blob, entries = b"", []
            for fname, content in packed:
                entries.append('{"filename": "/third_party/x/%s", "start": %d, "end": %d}'
                               % (fname, len(blob), len(blob) + len(content)))
                blob += content
            items[data_name + ".data"] = blob
            items[data_name + "_loader.js"] = (
                "var Module = {}; loadPackage({\"files\": [%s], \"remote_package_size\": %d});"
                % (", ".join(entries), len(blob))).encode()
        for name, content in items.items():
            info = tarfile.TarInfo("package/" + name)
            info.size = len(content)
            tar.addfile(info, io.BytesIO(content))


package(os.path.join(OUT, "hands-good.tgz"), [("hand_landmark_lite.tflite", chain)],
        ("hands_solution_packed_assets", [("handedness.txt", b"Left\nRight\n"),
                                          ("palm_detection_lite.tflite", chain)]))
package(os.path.join(OUT, "face-good.tgz"), [],
        ("face_mesh_solution_packed_assets", [("face_landmark_with_attention.tflite", chain),
                                              ("face_detection_short_range.tflite", chain)]))
package(os.path.join(OUT, "hands-no-palm.tgz"), [("hand_landmark_lite.tflite", chain)],
        ("hands_solution_packed_assets", [("handedness.txt", b"Left\nRight\n")]))
# Damaged packages: a link to itself, a size no file has, an offset of thousands of
# digits, a file over the size limit, too many entries.
loop = tarfile.TarInfo("package/hand_landmark_lite.tflite")
loop.type, loop.linkname = tarfile.SYMTYPE, "hand_landmark_lite.tflite"
with tarfile.open(os.path.join(OUT, "hands-link-loop.tgz"), "w:gz") as tar:
    tar.addfile(loop)
huge = tarfile.TarInfo("package/hand_landmark_lite.tflite")
huge.size = 1 << 64
with gzip.open(os.path.join(OUT, "hands-bad-size.tgz"), "wb") as f:
    f.write(huge.tobuf(format=tarfile.GNU_FORMAT) + bytes(4096))
package(os.path.join(OUT, "hands-long-offset.tgz"), [("hand_landmark_lite.tflite", chain)],
        ("hands_solution_packed_assets", [("palm_detection_lite.tflite", chain)]))
with tarfile.open(os.path.join(OUT, "hands-long-offset.tgz"), "r:gz") as tar:
    items = [(m, tar.extractfile(m).read()) for m in tar.getmembers()]
with tarfile.open(os.path.join(OUT, "hands-long-offset.tgz"), "w:gz") as tar:
    for m, content in items:
        if m.name.endswith("_loader.js"):
            content = re.sub(rb'"start": \d+', b'"start": ' + b"9" * 5000, content)
            m.size = len(content)
        tar.addfile(m, io.BytesIO(content))
package(os.path.join(OUT, "hands-too-big.tgz"), [("hand_landmark_lite.tflite", bytes((64 << 20) + 1))])
package(os.path.join(OUT, "hands-many-entries.tgz"),
        [("hand_landmark_lite.tflite", chain)] + [("f%d" % i, b"") for i in range(1000)])
package(os.path.join(OUT, "face-broken-model.tgz"), [],
        ("face_mesh_solution_packed_assets", [("face_landmark_with_attention.tflite", chain),
                                              ("face_detection_short_range.tflite", chain[:300])]))

# The real models, when set-up left their TFLite files: one seeded input each.
REAL = []
if len(sys.argv) > 3 and os.path.isdir(sys.argv[3]):
    for name in ("palm_detection_lite", "hand_landmark_lite", "face_detection_short_range",
                 "face_landmark_with_attention"):
        src = os.path.join(sys.argv[3], name + ".tflite")
        if not os.path.exists(src):
            continue
        with open(src, "rb") as f:
            model = tflite.read(f.read())
        inputs = {model.tensors[i].name: rng.uniform(-1, 1, model.tensors[i].shape).astype(np.float32)
                  for i in model.inputs}
        expected = reference.run(model, inputs)
        entry = {"name": name, "tolerance": 2e-4, "inputs": [], "outputs": []}
        for kind, values in (("inputs", inputs), ("outputs", expected)):
            for tname, arr in values.items():
                fname = "real_%s.%s.%s.f32" % (name, kind[:-1], tname)
                arr.astype("<f4").tofile(os.path.join(OUT, fname))
                entry[kind].append({"name": tname, "shape": list(arr.shape), "file": fname})
        REAL.append(entry)
with open(os.path.join(OUT, "real.json"), "w") as f:
    json.dump(REAL, f, indent=1)

# Bad input for the command line: cut short, and with the operator table overwritten.
with open(os.path.join(OUT, "truncated.tflite"), "wb") as f:
    f.write(chain[:len(chain) // 2])
altered = bytearray(chain)
altered[0:4] = (len(chain) + 1000).to_bytes(4, "little")
with open(os.path.join(OUT, "altered.tflite"), "wb") as f:
    f.write(bytes(altered))
