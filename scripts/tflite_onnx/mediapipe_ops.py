"""MediaPipe's own operators in the face mesh, as ONNX nodes.

The converter hands every CUSTOM operator here. Inputs and outputs are ONNX value
names of tensors in TFLite (NHWC) layout; the converter adds the transposes around.
"""

import onnx


class UnsupportedCustomOp(Exception):
    pass


def convert_custom_op(custom_code: str, custom_options: bytes, inputs: list[str],
                      outputs: list[str], name: str) -> list[onnx.NodeProto]:
    raise UnsupportedCustomOp(f"custom operator {custom_code} is not supported")
