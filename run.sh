#!/usr/bin/env bash
# Installs what is missing, builds, and starts Lumivane.
set -euo pipefail
cd "$(dirname "$0")"
root="$PWD"

./scripts/setup
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target lumivane

# Without a camera, play a sample clip through the stand-in camera.
if [ -z "${LUMIVANE_CAMERA_SOURCE:-}" ] && ! ls /dev/video* >/dev/null 2>&1; then
    for clip in /usr/share/doc/opencv-doc/examples/data/vtest.avi \
                /usr/share/opencv4/samples/data/vtest.avi; do
        if [ -f "$clip" ]; then
            export LUMIVANE_CAMERA_SOURCE="$clip"
            echo "run.sh: no camera found; using the sample clip $clip"
            break
        fi
    done
fi

# Shipped files are found through the working directory.
run_dir="$root/resources"
if [ ! -f "$run_dir/rvm_mobilenetv3_fp32.onnx" ]; then
    scripts/fetch_models "$run_dir" || true
fi
if [ ! -f "$run_dir/rvm_mobilenetv3_fp32.onnx" ]; then
    demo="$root/build/release/demo"
    echo "run.sh: matting model files are not in resources/ and could not be fetched;"
    echo "run.sh: starting with generated test models: the mask is a test pattern (the picture's red channel), not a person mask"
    mkdir -p "$demo"
    for f in "$root"/resources/*; do ln -sf "$f" "$demo/"; done
    scripts/make_test_models "$demo" --shipped-names >/dev/null
    run_dir="$demo"
fi

cd "$run_dir"
exec "$root/build/release/lumivane"
