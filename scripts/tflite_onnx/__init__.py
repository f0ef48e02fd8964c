"""TFLite to ONNX conversion for the hand and face landmark models."""

# Bump whenever the output of the converter changes: set-up converts again.
VERSION = "1"
