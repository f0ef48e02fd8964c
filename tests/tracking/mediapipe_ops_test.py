#!/usr/bin/python3
"""The converter's reading of MediaPipe operator options: the flexbuffer reader on
hand-built buffers and on the real face mesh's options, and the ONNX attributes
and nodes made from them.

Run with the case group as argument ("reader" or "real_model"); exits 77 when every
case was skipped (CTest reports that as skipped)."""

import json
import os
import pathlib
import random
import re
import struct
import sys
import unittest

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))

from onnx import AttributeProto  # noqa: E402

from mediapipe_ops_flex import flex_map, shared_child_options  # noqa: E402
from tflite_onnx import mediapipe_ops as mp  # noqa: E402
from tflite_onnx import tflite  # noqa: E402

INT, UINT, FLOAT, STRING, INDIRECT_FLOAT, VECTOR, VECTOR_INT, BOOL = 1, 2, 3, 5, 8, 10, 11, 26
VECTOR_FLOAT3 = 21


def t(kind, code):
    """A packed type byte: value type and byte-width code (0..3 = 1, 2, 4, 8 bytes)."""
    return kind << 2 | code


class Reader(unittest.TestCase):
    def test_values_of_every_kind(self):
        f32 = lambda v: struct.pack("<f", v)  # noqa: E731
        cases = [
            ("int, 1 byte", b"\x05" + bytes([t(INT, 0), 1]), 5),
            ("negative int, 2 bytes", b"\xfe\xff" + bytes([t(INT, 1), 2]), -2),
            ("uint, 8 bytes", (2 ** 40).to_bytes(8, "little") + bytes([t(UINT, 3), 8]), 2 ** 40),
            ("real, 4 bytes", f32(1.5) + bytes([t(FLOAT, 2), 4]), 1.5),
            ("real, 8 bytes", struct.pack("<d", -0.25) + bytes([t(FLOAT, 3), 8]), -0.25),
            ("bool", b"\x01" + bytes([t(BOOL, 0), 1]), True),
            ("null", b"\x00\x00\x01", None),
            ("string", b"\x02hi\x00\x03" + bytes([t(STRING, 0), 1]), "hi"),
            ("indirect real", f32(2.5) + b"\x04" + bytes([t(INDIRECT_FLOAT, 2), 1]), 2.5),
            # size 3, then three 2-byte integers; the root slot points 6 bytes back
            ("typed ints", b"\x03\x00\x01\x00\xff\xff\x2c\x01\x06" + bytes([t(VECTOR_INT, 1), 1]),
             [1, -1, 300]),
            ("fixed three reals", f32(1) + f32(-2) + f32(0.5) + b"\x0c" +
             bytes([t(VECTOR_FLOAT3, 2), 1]), [1.0, -2.0, 0.5]),
            # size, an int and a real, then their type bytes
            ("untyped vector", (2).to_bytes(4, "little") + (7).to_bytes(4, "little") + f32(1.5) +
             bytes([t(INT, 2), t(FLOAT, 2)]) + b"\x0a" + bytes([t(VECTOR, 2), 1]), [7, 1.5]),
            # two typed vectors [1, 2] and [3, 4], then an untyped vector of both
            ("nested vectors", b"\x02\x01\x02\x02\x03\x04\x02\x06\x04" +
             bytes([t(VECTOR_INT, 0)] * 2) + b"\x04" + bytes([t(VECTOR, 0), 1]), [[1, 2], [3, 4]]),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                self.assertEqual(mp.read_flexbuffer(data), want)

    def test_maps_at_every_width(self):
        for width in (1, 2, 4, 8):
            with self.subTest(width=width):
                options = {"output_width": 16, "b": -3, "subset_idxs": [61, 46, 91, 100]}
                if width >= 2:
                    options["subset_idxs"].append(468)
                if width >= 4:
                    options.update(scale_x=1.5, floats=[0.5, -2.0])
                self.assertEqual(mp.read_flexbuffer(flex_map(options, width)), options)

    def test_broken_buffers_are_refused_with_a_reason(self):
        good = flex_map({"left_rotation_idx": 61, "subset_idxs": list(range(40)), "s": 1.5})
        cases = [
            ("empty", b""),
            ("head cut off", good[20:]),
            ("root points before the start", b"\xff" + bytes([t(STRING, 0), 1])),
            ("vector longer than the buffer", b"\xff\x01\x01" + bytes([t(VECTOR_INT, 0), 1])),
            ("bad root width", b"\x00\x00" + bytes([t(INT, 0), 3])),
            # 3 ** 30 paths to one vector: refused at its second path, not walked
            ("vectors sharing a child", shared_child_options(30, 3)),
            # a vector whose first slot points at itself
            ("a vector holding itself", b"\x02\x00\x00" + bytes([t(VECTOR, 0)] * 2) +
             b"\x04" + bytes([t(VECTOR, 0), 1])),
        ]
        for name, data in cases:
            with self.subTest(name):
                with self.assertRaises(mp.FlexbufferError):
                    mp.read_flexbuffer(data)
        # Any damage gives a FlexbufferError or a value, never an IndexError or worse.
        rng = random.Random(7)
        for _ in range(2000):
            data = bytearray(good)
            for _ in range(rng.randint(1, 4)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            try:
                mp.read_flexbuffer(bytes(data))
            except mp.FlexbufferError:
                pass


class Attributes(unittest.TestCase):
    def test_option_kinds_map_to_attribute_types(self):
        cases = [
            (7, AttributeProto.INT, 7),
            (True, AttributeProto.INT, 1),
            (1.5, AttributeProto.FLOAT, 1.5),
            ([1, 2, 3], AttributeProto.INTS, [1, 2, 3]),
            ([1, 2.5], AttributeProto.FLOATS, [1.0, 2.5]),
            ([[1, 2], [3, 4]], AttributeProto.INTS, [1, 2, 3, 4]),
            ([], AttributeProto.INTS, []),
        ]
        for value, kind, want in cases:
            with self.subTest(value=value):
                a = mp.to_attribute("k", value)
                self.assertEqual(a.type, kind)
                got = {AttributeProto.INT: lambda: a.i, AttributeProto.FLOAT: lambda: a.f,
                       AttributeProto.INTS: lambda: list(a.ints),
                       AttributeProto.FLOATS: lambda: list(a.floats)}[kind]()
                self.assertEqual(got, want)

    def test_nodes_carry_domain_inputs_and_every_option(self):
        options = {"output_height": 16, "output_width": 8}
        [node] = mp.convert_custom_op("TransformTensorBilinear", flex_map(options),
                                      ["data", "m"], ["out"], "sample_1")
        self.assertEqual((node.domain, node.op_type, node.name), (mp.DOMAIN, "TransformTensorBilinear",
                                                                 "sample_1"))
        self.assertEqual((list(node.input), list(node.output)), (["data", "m"], ["out"]))
        self.assertEqual({a.name: a.i for a in node.attribute}, options)

    def test_unknown_operators_and_non_map_options_are_refused(self):
        with self.assertRaisesRegex(mp.UnsupportedCustomOp, "MaxPoolingWithArgmax2D"):
            mp.convert_custom_op("MaxPoolingWithArgmax2D", b"", ["x"], ["y"], "n")
        with self.assertRaisesRegex(ValueError, "not a map"):
            mp.convert_custom_op("TransformLandmarks", b"\x05" + bytes([t(INT, 0), 1]),
                                 ["x", "m"], ["y"], "n")


# --- the real face mesh -------------------------------------------------------------------

def cache_root():
    if os.environ.get("LUMIVANE_CACHE"):
        return pathlib.Path(os.environ["LUMIVANE_CACHE"])
    if os.environ.get("XDG_CACHE_HOME"):
        return pathlib.Path(os.environ["XDG_CACHE_HOME"]) / "lumivane"
    return pathlib.Path.home() / ".cache" / "lumivane"


def face_mesh_model():
    """The attention mesh's TFLite bytes: as set-up extracted it, else from an
    unpacked npm package in the cache; None when neither is there."""
    root = cache_root()
    extracted = root / "mediapipe" / "tflite" / "face_landmark_with_attention.tflite"
    if extracted.is_file():
        return extracted.read_bytes()
    found = sorted(root.rglob("face_mesh_solution_packed_assets_loader.js")) if root.is_dir() else []
    for loader in found:
        data = loader.with_name("face_mesh_solution_packed_assets.data")
        listing = re.search(r'loadPackage\((\{"files".*?\})\)', loader.read_text(), re.S)
        if not data.exists() or not listing:
            continue
        for f in json.loads(listing.group(1))["files"]:
            if f["filename"].endswith("/face_landmark_with_attention.tflite"):
                return data.read_bytes()[f["start"]:f["end"]]
    return None


def custom_ops(model):
    """(custom code, custom options) of every custom operator of a TFLite model."""
    return [(op.custom_code, op.custom_options) for op in tflite.read(model).operators
            if op.custom_code]


class RealModel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = face_mesh_model()

    def setUp(self):
        if self.model is None:
            self.skipTest("the @mediapipe/face_mesh package is not in the cache under %s"
                          % cache_root())

    def test_options_of_the_attention_mesh(self):
        ops = custom_ops(self.model)
        counts = {c: sum(1 for k, _ in ops if k == c) for c in mp.OPS}
        self.assertEqual(counts, {"Landmarks2TransformMatrix": 3, "TransformTensorBilinear": 3,
                                  "TransformLandmarks": 5})
        matrices = [mp.decode_options(o) for c, o in ops if c == "Landmarks2TransformMatrix"]
        # The lips, then the two eyes: their rotation landmarks and subset sizes.
        self.assertEqual([(m["left_rotation_idx"], m["right_rotation_idx"], len(m["subset_idxs"]))
                          for m in matrices], [(61, 291, 80), (33, 133, 71), (362, 263, 71)])
        self.assertEqual(matrices[0]["subset_idxs"][:6], [61, 146, 91, 181, 84, 17])
        for m in matrices:
            self.assertEqual((m["output_height"], m["output_width"], m["scale_x"], m["scale_y"],
                              m["target_rotation_radians"]), (16, 16, 1.5, 1.5, 0.0))
            self.assertTrue(all(0 <= i < 468 for i in m["subset_idxs"]))
        for c, o in ops:
            if c == "TransformTensorBilinear":
                self.assertEqual(mp.decode_options(o), {"output_height": 16, "output_width": 16})
            if c == "TransformLandmarks":
                self.assertEqual(mp.decode_options(o), {})

    def test_every_operator_converts(self):
        for code, options in custom_ops(self.model):
            [node] = mp.convert_custom_op(code, options, ["a", "b"], ["y"], "n")
            kinds = {a.name: a.type for a in node.attribute}
            if code == "Landmarks2TransformMatrix":
                self.assertEqual(kinds["subset_idxs"], AttributeProto.INTS)
                self.assertEqual(kinds["scale_x"], AttributeProto.FLOAT)
                self.assertEqual(kinds["left_rotation_idx"], AttributeProto.INT)


if __name__ == "__main__":
    groups = {"reader": [Reader, Attributes], "real_model": [RealModel]}
    chosen = groups[sys.argv[1]] if len(sys.argv) > 1 else groups["reader"] + groups["real_model"]
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in chosen)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if result.testsRun and len(result.skipped) == result.testsRun:
        sys.exit(77)
    sys.exit(0 if result.wasSuccessful() else 1)
