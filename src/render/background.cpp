/*
 * Builds the picture shown behind the subject, once for the live frame and once for the frozen
 * one, and keeps finished layers for reuse. The inputs are reduced to a key; when it equals the
 * key stored with a cached image, that image is returned, otherwise the layer is built and, if
 * cacheable, copied into the cache. ensure_buffers must run before prepare, because it allocates
 * the working buffers and drops keys that belong to another size.
 */
#include "render/background.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace lumivane::render {

namespace {
bool present(const std::shared_ptr<const cv::Mat>& m) {
    return m && !m->empty();
}
ImageId id_of(const std::shared_ptr<const cv::Mat>& m) {
    return present(m) ? m : nullptr;
}
} // namespace

// The 0.99 limit for the snapshot is the one at which build_background_layer takes it alone
// instead of blending it with the base. The custom image counts only without a snapshot.
bool background_is_static(const BackgroundInputs& in) {
    const bool has_snapshot = present(in.backimage);
    if (has_snapshot && in.bg.bg_blend_val >= 0.99)
        return true;
    return in.bg.custom_bg_active && present(in.bg.processed_bg) && in.bg.custom_bg_alpha >= 0.99 &&
           !has_snapshot;
}

// Two inputs that draw the same layer must give equal keys, or the cache is missed for nothing. A
// pixel_val of 0 is stored as 1, since the build uses blocks of 1 for both.
BackgroundKey background_key(const BackgroundInputs& in, bool is_static) {
    BackgroundKey k;
    k.bg = in.bg;
    k.blur = in.filters.on(Effect::Blur);
    k.pixel = in.filters.on(Effect::Pixel);
    k.palette = in.filters.on(Effect::Palette);
    k.cubic = in.filters.on(Effect::Cubic);
    k.reverse_order = in.filters.on(Effect::ReverseOrder);
    k.is_static = is_static;
    // Values that read the same as their default make the same picture; an
    // empty picture is none.
    if (!k.bg.pixel_val)
        k.bg.pixel_val = 1;
    for (double* v : {&k.bg.live_bg_bright, &k.bg.live_bg_contrast, &k.bg.live_bg_sat})
        if (*v == 0.0)
            *v = 1.0;
    for (auto* image : {&k.bg.palette_lut, &k.bg.processed_bg})
        if (!present(*image))
            image->reset();
    k.backimage_id = id_of(in.backimage);
    return k;
}

cv::Mat build_background_layer(const BackgroundInputs& in, const cv::Mat& base, cv::Mat& work,
                               const ColorTune& color_tune) {
    const int w = base.cols;
    const int h = base.rows;

    // While the layer is still a plain copy of some image, the copy is not
    // made: each later step reads the layer whole and writes it whole, so it
    // reads that image directly. Saves one full-frame pass per step chain.
    const cv::Mat* pending = nullptr;
    cv::Mat scaled;
    const bool video_camera =
        in.bg.video_window_open && in.bg.is_video_bg && !in.bg.is_video_enabled;
    if (video_camera || !present(in.backimage)) {
        pending = &base;
    } else {
        const cv::Mat* working = in.backimage.get();
        // The snapshot is shared and const, so the brightened version goes into a local image;
        // `scaled` must outlive every use of `pending`, which may point to it.
        if (in.bg.bg_bright_val != 1.0) {
            cv::convertScaleAbs(*working, scaled, in.bg.bg_bright_val);
            working = &scaled;
        }
        if (in.bg.bg_blend_val >= 0.99)
            pending = working;
        else if (in.bg.bg_blend_val <= 0.01)
            pending = &base;
        else
            cv::addWeighted(*working, in.bg.bg_blend_val, base, 1.0 - in.bg.bg_blend_val, 0.0,
                            work);
    }

    // This copies only the header: writes to `layer` land in the pixels of `work`. It comes after
    // the blend, so it also holds if the blend had to allocate `work`.
    cv::Mat layer = work;
    if (color_tune) {
        const cv::Mat& src = pending ? *pending : work;
        cv::Mat graded = color_tune(src);
        // The same data pointer means the grade changed nothing and `pending` stays valid. A new
        // image becomes the layer, and later steps write there instead of into `work`.
        if (graded.data != src.data) {
            layer = graded;
            pending = nullptr;
        }
    }
    auto read = [&]() -> const cv::Mat& { return pending ? *pending : layer; };

    if (in.bg.custom_bg_active && present(in.bg.processed_bg)) {
        cv::addWeighted(*in.bg.processed_bg, in.bg.custom_bg_alpha, read(),
                        1.0 - in.bg.custom_bg_alpha, 0.0, layer);
        pending = nullptr;
    }
    if (in.filters.on(Effect::Blur) && in.bg.blur_val > 0) {
        cv::Mat small;
        // Blurring at a third of the size with a third of the kernel is cheaper for a similar
        // spread: a blur_val of 30 becomes a 10 by 10 kernel, and small values still get 3.
        cv::resize(read(), small, cv::Size(w / 3, h / 3), 0, 0, cv::INTER_NEAREST);
        const int k = std::max(3, in.bg.blur_val / 3);
        cv::blur(small, small, cv::Size(k, k));
        cv::resize(small, layer, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
        pending = nullptr;
    }
    const bool has_lut = present(in.bg.palette_lut);
    // In reverse order the palette comes before the pixelation, so blocks average palette colours.
    // Otherwise it comes after, and each block's averaged colour is looked up.
    if (in.filters.on(Effect::ReverseOrder) && in.filters.on(Effect::Palette) && has_lut) {
        cv::LUT(read(), *in.bg.palette_lut, layer);
        pending = nullptr;
    }
    if (in.filters.on(Effect::Pixel)) {
        const int p = std::max(1, in.bg.pixel_val ? in.bg.pixel_val : 1);
        cv::Mat small;
        cv::resize(read(), small, cv::Size(w / p, h / p), 0, 0, cv::INTER_LINEAR);
        cv::resize(small, layer, cv::Size(w, h), 0, 0, cv::INTER_NEAREST);
        pending = nullptr;
    }
    if (!in.filters.on(Effect::ReverseOrder) && in.filters.on(Effect::Palette) && has_lut) {
        cv::LUT(read(), *in.bg.palette_lut, layer);
        pending = nullptr;
    }
    // No step wrote the layer, so the copy put off above is made now. Returning the source itself
    // would tie the layer to the caller's frame.
    if (pending)
        pending->copyTo(layer);
    return layer;
}

void BackgroundStage::ensure_buffers(int w, int h) {
    if (!bg_buffer_.empty() && bg_buffer_.rows == h && bg_buffer_.cols == w)
        return;
    bg_buffer_ = cv::Mat::zeros(h, w, CV_8UC3);
    frozen_buffer_ = cv::Mat::zeros(h, w, CV_8UC3);
    cached_static_bg_.create(h, w, CV_8UC3);
    cached_frozen_bg_.create(h, w, CV_8UC3);
    // The keys hold no size, so an old key could otherwise match and return a cache whose new
    // pixels were not yet filled.
    last_bg_state_.reset();
    last_frozen_state_.reset();
}

BackgroundStage::Layers
BackgroundStage::prepare(const BackgroundInputs& in, const cv::Mat& proc_frame, bool is_live,
                         const std::shared_ptr<const FrozenPicture>& frozen) {
    Layers out;
    out.is_static = background_is_static(in);
    const BackgroundKey key = background_key(in, out.is_static);
    const bool static_hit = out.is_static && last_bg_state_ == key;
    if (static_hit) {
        out.bg_live = cached_static_bg_;
    } else {
        out.bg_live = build_background_layer(in, proc_frame, bg_buffer_);
        ++live_builds_;
        if (out.is_static) {
            // bg_live may share bg_buffer_, which the next build overwrites, so the cache takes
            // its own copy. The key is stored after it.
            out.bg_live.copyTo(cached_static_bg_);
            last_bg_state_ = key;
        }
    }

    if (!is_live) {
        const bool has_frozen = frozen && !frozen->frame.empty();
        BackgroundKey frozen_key = key;
        frozen_key.is_static = false;
        frozen_key.frozen_id = has_frozen ? ImageId(frozen) : nullptr;
        // A static layer does not depend on the base frame, so the live cache serves the frozen
        // layer too.
        if (out.is_static && last_bg_state_ == key) {
            out.bg_frozen = cached_static_bg_;
        } else if (last_frozen_state_ == frozen_key) {
            out.bg_frozen = cached_frozen_bg_;
        } else {
            out.bg_frozen =
                build_background_layer(in, has_frozen ? frozen->frame : proc_frame, frozen_buffer_,
                                       in.frozen_color_tune ? in.frozen_color_tune : in.color_tune);
            ++frozen_builds_;
            out.bg_frozen.copyTo(cached_frozen_bg_);
            last_frozen_state_ = frozen_key;
        }
    }
    return out;
}

} // namespace lumivane::render
