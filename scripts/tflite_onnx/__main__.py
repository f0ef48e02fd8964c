"""Command line: convert one model, or install the four landmark models.

  python3 -m tflite_onnx convert IN.tflite OUT.onnx
  python3 -m tflite_onnx install --hands HANDS.tgz --face FACE.tgz --stamp TEXT
                                 [--tflite-dir DIR] DEST

install also leaves the extracted TFLite files in DIR when given (the converter's
tests compare the converted models with a NumPy reading of them).

A bad input ends with one line on stderr and exit status 1; nothing half-written
is left in DEST (every file is written beside its final name, then renamed).
"""

import argparse
import os
import re
import sys
import tarfile
import tempfile

import onnx

from . import VERSION, convert, tflite
from .convert import ConversionError
from .flatbuf import FormatError

# (package, file in the package, file in its packed assets or None, output)
MODELS = [
    ("hands", "hand_landmark_lite.tflite", None, "hand_landmark_lite.onnx"),
    ("hands", "hands_solution_packed_assets", "palm_detection_lite.tflite", "palm_detection_lite.onnx"),
    ("face", "face_mesh_solution_packed_assets", "face_detection_short_range.tflite",
     "face_detection_short_range.onnx"),
    ("face", "face_mesh_solution_packed_assets", "face_landmark_with_attention.tflite",
     "face_landmark_with_attention.onnx"),
]


# The packages hold a dozen files of a few megabytes each.
MAX_MEMBERS = 1000
MAX_MEMBER_BYTES = 64 << 20


class InputError(Exception):
    pass


def _members(tar: tarfile.TarFile, paths: list, where: str) -> list:
    """The contents of the package's files at paths, read in one pass over at most
    MAX_MEMBERS entries; the last entry of a name counts, as tar has it."""
    wanted = {"package/" + p: p for p in paths}
    found = {}
    for count, info in enumerate(tar, 1):
        if count > MAX_MEMBERS:
            raise InputError("%s has more than %d entries" % (where, MAX_MEMBERS))
        if info.name in wanted:
            found[info.name] = info
    out = []
    for name, path in wanted.items():
        info = found.get(name)
        if info is None:
            raise InputError("%s has no %s" % (where, path))
        if not info.isreg():
            raise InputError("%s: %s is not a plain file" % (where, path))
        if info.size > MAX_MEMBER_BYTES:
            raise InputError("%s: %s is over %d bytes" % (where, path, MAX_MEMBER_BYTES))
        out.append(tar.extractfile(info).read())
    return out


def packed_offsets(loader_js: str) -> dict:
    """File name -> (start, end), read as data from the loader's metadata."""
    out = {}
    for m in re.finditer(r'"filename"\s*:\s*"([^"]+)"\s*,\s*"start"\s*:\s*(\d{1,18})\s*,'
                         r'\s*"end"\s*:\s*(\d{1,18})\b', loader_js):
        out[m.group(1).rsplit("/", 1)[-1]] = (int(m.group(2)), int(m.group(3)))
    return out


def extract(tgz: str, path: str, packed: str = None) -> bytes:
    where = os.path.basename(tgz)
    try:
        with tarfile.open(tgz, "r:gz") as tar:
            if packed is None:
                return _members(tar, [path], where)[0]
            loader, data = _members(tar, [path + "_loader.js", path + ".data"], where)
    except (tarfile.TarError, EOFError, OSError, ValueError, OverflowError) as e:
        # ValueError, OverflowError: sizes and offsets in damaged headers that no file has
        raise InputError("%s cannot be read (%s)" % (where, e)) from e
    offsets = packed_offsets(loader.decode("utf-8", "replace"))
    if packed not in offsets:
        raise InputError("%s has no %s" % (where, packed))
    start, end = offsets[packed]
    if not 0 <= start < end <= len(data):
        raise InputError("%s: %s lies outside the packed assets" % (where, packed))
    return data[start:end]


def convert_bytes(data: bytes, what: str) -> onnx.ModelProto:
    try:
        return convert.convert(tflite.read(data), os.path.splitext(what)[0])
    except FormatError as e:
        raise InputError("%s is not a valid TFLite model (%s)" % (what, e)) from e
    except ConversionError as e:
        raise InputError("%s: %s" % (what, e)) from e


def write_atomic(path: str, data: bytes):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".partial-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        umask = os.umask(0)
        os.umask(umask)
        os.chmod(tmp, 0o666 & ~umask)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def install(hands: str, face: str, stamp: str, dest: str, tflite_dir: str = None):
    packages = {"hands": hands, "face": face}
    # Everything is converted first, so a failure leaves the folder as it was.
    converted, sources = [], []
    for pkg, path, packed, out in MODELS:
        data = extract(packages[pkg], path, packed)
        converted.append((out, convert_bytes(data, packed or path).SerializeToString()))
        sources.append((packed or path, data))
    try:
        os.makedirs(dest, exist_ok=True)
        stamp_file = os.path.join(dest, "VERSION")
        if os.path.exists(stamp_file):
            os.unlink(stamp_file)  # the models below are no longer those of the old stamp
        for out, data in converted:
            write_atomic(os.path.join(dest, out), data)
        write_atomic(stamp_file, (stamp + "\n").encode())
    except OSError as e:
        raise InputError("cannot write the models to %s (%s)" % (dest, e.strerror or e)) from e
    if tflite_dir:
        try:
            os.makedirs(tflite_dir, exist_ok=True)
            for name, data in sources:
                write_atomic(os.path.join(tflite_dir, name), data)
            write_atomic(os.path.join(tflite_dir, "VERSION"), (stamp + "\n").encode())
        except OSError as e:
            raise InputError("cannot write the TFLite files to %s (%s)" % (tflite_dir, e.strerror or e)) from e


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(prog="tflite_onnx")
    sub = ap.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("convert")
    c.add_argument("input")
    c.add_argument("output")
    i = sub.add_parser("install")
    i.add_argument("--hands", required=True)
    i.add_argument("--face", required=True)
    i.add_argument("--stamp", required=True)
    i.add_argument("--tflite-dir")
    i.add_argument("dest")
    sub.add_parser("version")
    args = ap.parse_args(argv)
    try:
        if args.cmd == "version":
            print(VERSION)
        elif args.cmd == "convert":
            try:
                with open(args.input, "rb") as f:
                    data = f.read()
            except OSError as e:
                raise InputError("cannot read %s (%s)" % (args.input, e.strerror)) from e
            model = convert_bytes(data, os.path.basename(args.input))
            try:
                write_atomic(args.output, model.SerializeToString())
            except OSError as e:
                raise InputError("cannot write %s (%s)" % (args.output, e.strerror)) from e
        else:
            install(args.hands, args.face, args.stamp, args.dest, args.tflite_dir)
    except InputError as e:
        print("tflite_onnx: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
