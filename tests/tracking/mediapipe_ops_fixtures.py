#!/usr/bin/python3
"""Writes the fixtures of test_mediapipe_ops: one-node ONNX models of the three
face-mesh operators, their options passed through the converter's flexbuffer
reading, and random cases with the NumPy reference's outputs.

Usage: mediapipe_ops_fixtures.py <out_folder>

Hand-case models (attributes the C++ test relies on):
  transform_landmarks.onnx   TransformLandmarks
  to_matrix.onnx             left 0, right 1, 16 x 16, scale 1.5 x 1.5, subset 2..5
  bilinear_3x3.onnx          TransformTensorBilinear, output 3 x 3
  bilinear_5x5.onnx          output 5 x 5
Refused models: to_matrix_no_scale.onnx (no scale_x), to_matrix_empty_subset.onnx,
  bilinear_no_height.onnx (no output_height), bilinear_huge.onnx (40000 x 40000).
Landmark models whose first output declares more values than it gives (the input
  picture's brightest value, times the given count): short_hand_landmark.onnx
  (224 x 224, declares 63, gives 21 on a white picture) and short_face_mesh.onnx
  (192 x 192, declares 1404, gives 468), their other outputs as declared.
cases.txt: one random case a line, "name model shape0 [shape1] out_shape" (shapes
  as 1x80x2); name.in0, name.in1, name.out are raw little-endian float32.
"""

import os
import sys

sys.dont_write_bytecode = True

import numpy as np  # noqa: E402
import onnx  # noqa: E402
from onnx import TensorProto, helper  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

from mediapipe_ops_flex import flex_map  # noqa: E402
from tflite_onnx import mediapipe_ops as mp  # noqa: E402

OPSET = 17


def one_node_model(op, options, n_inputs):
    inputs = ["x%d" % i for i in range(n_inputs)]
    nodes = mp.convert_custom_op(op, flex_map(options) if options else b"", inputs, ["y"], op)
    # No declared shapes: the kernels themselves must refuse a wrong one.
    graph = helper.make_graph(
        nodes, op,
        [helper.make_tensor_value_info(n, TensorProto.FLOAT, None) for n in inputs],
        [helper.make_tensor_value_info("y", TensorProto.FLOAT, None)])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET),
                                                    helper.make_opsetid(mp.DOMAIN, 1)])
    model.ir_version = 8
    return model


def short_output_model(size, counts, short):
    """A model of input [1,size,size,3] and outputs of the given value counts; the
    first gives short x max(input) values while declaring counts[0]."""
    nodes = [helper.make_node("Flatten", ["x"], ["flat"], axis=0),
             helper.make_node("ReduceMax", ["x"], ["peak"], keepdims=0)]
    inits = [helper.make_tensor("zero", TensorProto.INT64, [1], [0]),
             helper.make_tensor("row", TensorProto.INT64, [2], [1, -1])]
    outputs = []
    for i, n in enumerate(counts):
        inits.append(helper.make_tensor("n%d" % i, TensorProto.FLOAT, [],
                                        [float(short if i == 0 else n)]))
        nodes += [helper.make_node("Mul", ["peak", "n%d" % i], ["endf%d" % i]),
                  helper.make_node("Cast", ["endf%d" % i], ["end0%d" % i], to=TensorProto.INT64),
                  helper.make_node("Reshape", ["end0%d" % i, "zero_shape"], ["end%d" % i]),
                  helper.make_node("Slice", ["flat", "zero", "end%d" % i, "one"], ["cut%d" % i]),
                  helper.make_node("Reshape", ["cut%d" % i, "row"], ["y%d" % i])]
        outputs.append(helper.make_tensor_value_info("y%d" % i, TensorProto.FLOAT, [1, n]))
    inits += [helper.make_tensor("zero_shape", TensorProto.INT64, [1], [1]),
              helper.make_tensor("one", TensorProto.INT64, [1], [1])]
    graph = helper.make_graph(
        nodes, "short", [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, size, size, 3])],
        outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)])
    model.ir_version = 8
    return model


def to_matrix_options(**over):
    options = {"left_rotation_idx": 0, "right_rotation_idx": 1, "output_height": 16,
               "output_width": 16, "scale_x": 1.5, "scale_y": 1.5,
               "subset_idxs": [2, 3, 4, 5], "target_rotation_radians": 0.0}
    options.update(over)
    return {k: v for k, v in options.items() if v is not None}


def shape_text(a):
    return "x".join(str(d) for d in a.shape)


def main(out):
    os.makedirs(out, exist_ok=True)

    def save(name, model):
        onnx.save(model, os.path.join(out, name))

    save("transform_landmarks.onnx", one_node_model("TransformLandmarks", None, 2))
    save("to_matrix.onnx", one_node_model("Landmarks2TransformMatrix", to_matrix_options(), 1))
    save("bilinear_3x3.onnx", one_node_model(
        "TransformTensorBilinear", {"output_height": 3, "output_width": 3}, 2))
    save("bilinear_5x5.onnx", one_node_model(
        "TransformTensorBilinear", {"output_height": 5, "output_width": 5}, 2))
    save("to_matrix_no_scale.onnx", one_node_model(
        "Landmarks2TransformMatrix", to_matrix_options(scale_x=None), 1))
    save("to_matrix_empty_subset.onnx", one_node_model(
        "Landmarks2TransformMatrix", to_matrix_options(subset_idxs=[]), 1))
    save("bilinear_no_height.onnx", one_node_model(
        "TransformTensorBilinear", {"output_width": 16}, 2))
    save("short_hand_landmark.onnx", short_output_model(224, [63, 1, 1, 63], 21))
    save("short_face_mesh.onnx", short_output_model(192, [1404, 160, 142, 142, 10, 10, 1], 468))
    # The converter refuses such a crop, so the sizes are set after it.
    huge = one_node_model("TransformTensorBilinear", {"output_height": 1, "output_width": 1}, 2)
    for attribute in huge.graph.node[0].attribute:
        attribute.i = 40000
    save("bilinear_huge.onnx", huge)

    rng = np.random.default_rng(20261227)
    lines = []

    def case(name, model_name, model, ins, ref):
        save(model_name, model)
        for i, a in enumerate(ins):
            np.asarray(a, "<f4").tofile(os.path.join(out, "%s.in%d" % (name, i)))
        np.asarray(ref, "<f4").tofile(os.path.join(out, name + ".out"))
        lines.append(" ".join([name, model_name] + [shape_text(a) for a in ins] +
                              [shape_text(ref)]))

    def random_matrix():
        m = np.eye(4, dtype=np.float32)
        m[:2, :2] = rng.uniform(-2, 2, (2, 2))
        m[:2, 2] = rng.uniform(-1, 1, 2)  # multiplies z = 0: must not matter
        m[:2, 3] = rng.uniform(-50, 50, 2)
        return m.reshape(1, 4, 4)

    tl = one_node_model("TransformLandmarks", None, 2)
    for name, d, n in (("tl_2d", 2, 80), ("tl_3d", 3, 40)):
        lm = rng.uniform(-10, 200, (1, n, d)).astype(np.float32)
        m = random_matrix()
        case(name, "tl_random.onnx", tl, [lm, m], mp.transform_landmarks(lm, m))

    # A face-sized set of landmarks with the mouth's options of the real mesh, an odd
    # subset, and a turned target.
    face = rng.uniform(20, 170, (1, 468, 3)).astype(np.float32)
    for name, options in (
            ("l2tm_mouth", dict(left_rotation_idx=61, right_rotation_idx=291,
                                subset_idxs=[int(i) for i in rng.choice(468, 80, False)])),
            ("l2tm_odd_target", dict(left_rotation_idx=33, right_rotation_idx=133,
                                     output_height=12, output_width=20, scale_x=1.25,
                                     scale_y=2.0, target_rotation_radians=0.4,
                                     subset_idxs=[int(i) for i in rng.choice(468, 71, False)]))):
        options = to_matrix_options(**options)
        ref = mp.landmarks_to_transform_matrix(face, **options)
        case(name, name + ".onnx",
             one_node_model("Landmarks2TransformMatrix", options, 1), [face], ref)

    # Bilinear sampling with a matrix the reference computes from landmarks (inside
    # the input), one that reaches over the border, and a small odd-shaped one.
    data = rng.normal(0, 1, (1, 48, 48, 32)).astype(np.float32)
    inside = mp.landmarks_to_transform_matrix(
        rng.uniform(10, 38, (1, 20, 3)).astype(np.float32), 0, 5, 16, 16, 1.5, 1.5,
        list(range(20)))
    over = np.eye(4, dtype=np.float32).reshape(1, 4, 4).copy()
    over[0, 0, :2], over[0, 1, :2] = (3.4, 0.6), (-0.5, 3.1)
    over[0, 0, 3], over[0, 1, 3] = -5.0, -3.0
    bilinear16 = one_node_model(
        "TransformTensorBilinear", {"output_height": 16, "output_width": 16}, 2)
    for name, m in (("ttb_inside", inside), ("ttb_border", over)):
        case(name, "ttb_16.onnx", bilinear16, [data, m],
             mp.transform_tensor_bilinear(data, m, 16, 16))
    small = rng.normal(0, 1, (1, 5, 7, 3)).astype(np.float32)
    m = random_matrix() * np.float32(0.2)
    m[0, 2, 2] = m[0, 3, 3] = 1
    m[0, 0, 3], m[0, 1, 3] = 1.0, 0.5
    case("ttb_small", "ttb_7x5.onnx", one_node_model(
        "TransformTensorBilinear", {"output_height": 7, "output_width": 5}, 2),
        [small, m], mp.transform_tensor_bilinear(small, m, 7, 5))

    with open(os.path.join(out, "cases.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
