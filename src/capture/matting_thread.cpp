// The matting thread: newest frame -> model -> refined mask -> published pair.
#include "capture/matting.h"
#include "capture/matting_session.h"
#include "capture/threaded_camera.h"

#include "common/one_slot_queue.h"

#include "common/console.h"
#include "common/numtext.h"
#include "platform/thread_priority.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace lumivane::capture {

namespace {

RecTensors rec_view(const std::shared_ptr<const RecurrentState>& state) {
    if (!state)
        return zero_rec();
    return {state_view(state->r[0], state), state_view(state->r[1], state),
            state_view(state->r[2], state), state_view(state->r[3], state)};
}

// Storage the model writes a state into, reused once nothing published of
// it is held any more.
struct StateStore {
    std::shared_ptr<RecurrentState> state = std::make_shared<RecurrentState>();
    std::shared_ptr<std::atomic<bool>> free = std::make_shared<std::atomic<bool>>(true);
};
using StateStores = std::array<StateStore, 2>;

// A free store, or a new one in place of one still held. A published state
// is never written.
StateStore& free_store(StateStores& stores) {
    for (auto& s : stores)
        if (s.free->load(std::memory_order_acquire))
            return s;
    stores[0] = StateStore{};
    return stores[0];
}

// The store's state as published: when its last holder lets go, the store is
// free again (the release pairs with free_store's acquire, so that holder's
// reads come before the next run's writes).
std::shared_ptr<const RecurrentState> publish(StateStore& s) {
    s.free->store(false);
    return std::shared_ptr<const RecurrentState>(
        s.state.get(), [free = s.free, keep = s.state](const RecurrentState*) {
            free->store(true, std::memory_order_release);
        });
}

StateTensor to_state(const Tensor& t) {
    if (t.type == ElementType::Other)
        throw std::runtime_error("recurrent state output is not a floating-point tensor");
    StateTensor s;
    s.shape = t.shape;
    s.is_half = t.type == ElementType::Float16;
    const std::size_t bytes = t.data.empty() ? 0 : t.data.total() * t.data.elemSize();
    s.bytes.resize(bytes);
    if (bytes)
        std::memcpy(s.bytes.data(), t.data.data, bytes);
    return s;
}

std::shared_ptr<const RecurrentState> to_shared(const RecTensors& rec) {
    auto state = std::make_shared<RecurrentState>();
    for (int i = 0; i < 4; ++i)
        state->r[i] = to_state(rec[i]);
    return state;
}

std::string one_decimal(double v) {
    return common::fixed_text(v, 1);
}

} // namespace

namespace {

// One run between its halves: the frame, what it was taken with, and the
// encoder's result.
struct TakenRun {
    cv::Mat frame;
    std::uint64_t generation = 0;
    bool new_width = false; // the matting width changed since the run before
    std::shared_ptr<const MattingTuning> tuned;
    WorkSize out;
    double t_start = 0.0;
    EncodedRun encoded;
};

} // namespace

void ThreadedCamera::ai_update() {
    constexpr double interval = 1.0 / 30.0;
    // This thread takes part in every model run beside the runtime's workers.
    platform::lower_current_thread_priority(kMattingNiceness);
    // A split model runs one frame's encoder on a thread of its own while this
    // one decodes the frame before; otherwise both halves run here in turn.
    const bool pipelined = ai_session && ai_session->split();

    // How long the last encode and decode took, so the next encoder can start
    // as late as still lets it end with the decode before it.
    std::atomic<double> encode_s{0.0}, decode_s{0.0};

    // --- first half: newest frame, input, encoder (one thread only) ---
    cv::Mat resized, input;
    bool width_changed = false;
    auto take_run = [&]() -> std::optional<TakenRun> {
        if (is_paused.load()) {
            clock_->sleep_for(0.05);
            return std::nullopt;
        }
        if (!new_frame_event.wait_for(0.1))
            return std::nullopt;
        new_frame_event.clear();

        // Runs start at least 1/30 s apart; the frame is taken after the wait,
        // so it is the newest one.
        double now = clock_->now();
        if (now - ai_private.last_run_time < interval) {
            clock_->sleep_for(interval - (now - ai_private.last_run_time));
            now = clock_->now();
        }
        ai_private.last_run_time = now;

        TakenRun run;
        run.generation = take_matting_frame(run.frame);

        // One consistent pair for the whole run.
        const auto [w, h] = ai_size();
        if (!ai_private.prev_ai_w || *ai_private.prev_ai_w != w) {
            ai_private.prev_ai_w = w;
            width_changed = true;
        }
        if (run.frame.empty() || !ai_session)
            return std::nullopt;
        run.new_width = std::exchange(width_changed, false);

        run.t_start = clock_->now();
        // The decoder may still read the last input: this one gets its own.
        if (pipelined)
            input.release();
        // Built in the precision the model takes, so it needs no conversion.
        frame_to_input(run.frame, w, h, declared_type(ai_session->inputs(), "src"), resized, input);
        // One set of values for every stage of the run.
        run.tuned = tuning->load();
        run.out = out_shape();
        run.encoded = encode_matting(*ai_session, input_tensor(w, h, input), w, h,
                                     run.tuned->ai_downsample, *clock_);
        encode_s = clock_->now() - run.t_start;
        return run;
    };

    // --- second half: decoder with the state, mask, publish (this thread) ---
    // Two state stores take turns: the model reads the published one and
    // writes the other, which is published next.
    StateStores stores;
    MattingMemory memory;
    auto finish_run = [&](TakenRun run) {
        if (run.new_width)
            ai_private.last_res_state.reset();
        const WorkSize out = run.out;
        const int w = run.encoded.w;
        RecTensors state;
        std::shared_ptr<const RecurrentState> next_state;
        memory.last_res_state = ai_private.last_res_state;
        memory.last_mask_state = ai_private.last_mask_state;
        const std::shared_ptr<const RecurrentState> fed = rec.load();
        try {
            state = rec_view(fed);
        } catch (const std::exception&) {
            state = zero_rec();
        }
        StateStore& target = free_store(stores);
        const double decode_start = clock_->now();
        MattingRunResult result =
            decode_matting(*ai_session, std::move(run.encoded), run.tuned->mask,
                           cv::Size(out.w, out.h), state, memory, *clock_, target.state);
        decode_s = clock_->now() - decode_start;
        try {
            if (result.state_in_place)
                next_state = publish(target);
            else
                next_state = to_shared(state);
        } catch (const std::exception& e) {
            common::console_line(std::string("AI Pipeline Error: ") + e.what());
            next_state = std::make_shared<const RecurrentState>(RecurrentState::zeros());
            memory.last_res_state.reset();
            memory.last_mask_state.release();
            memory.layout.clear();
            result.mask = cv::Mat::zeros(out.h, out.w, CV_8UC1);
        }
        state = {};
        ai_private.last_res_state = memory.last_res_state;
        ai_private.last_mask_state = memory.last_mask_state;
        // A run that failed before the model finished leaves the last figure.
        if (result.model_ran)
            last_ai_onnx_ms = result.onnx_ms;

        {
            std::lock_guard lock(read_lock);
            // Standby or a source change published since the frame was taken:
            // this run's pair and state are out of date.
            if (publish_generation.load() != run.generation)
                return;
            rec.store(std::move(next_state));
            // Moved in, so published pixels are only ever freed under
            // read_lock, where their readers copy them.
            synced_frame = std::move(run.frame);
            synced_mask = std::move(result.mask);
        }

        last_ai_ms = (clock_->now() - run.t_start) * 1000.0;
        const long long count = ai_frame_count.load();
        if (show_telemetry.load() && count % 30 == 0)
            common::console_line(
                "--- Orvanta Inference Latency: " + one_decimal(last_ai_ms.load()) + " ms (ONNX " +
                one_decimal(last_ai_onnx_ms.load()) + " ms, " + std::to_string(w) + "p) ---");
        ai_frame_count = count + 1;
    };

    if (!pipelined) {
        while (started.load())
            if (auto run = take_run())
                finish_run(std::move(*run));
        return;
    }

    // The encoder takes a frame only once the decoder has the one before, so
    // the frame is as new as the decoder allows and no encoded run goes stale.
    common::OneSlotQueue<TakenRun> handoff;
    std::exception_ptr front_error;
    std::atomic<bool> front_done{false}, stop_front{false};
    std::thread front([&] {
        try {
            platform::lower_current_thread_priority(kMattingNiceness);
            while (started.load() && !stop_front.load()) {
                if (!handoff.wait_empty_for(0.1))
                    continue;
                // An encode that ends before the decode it waits for only ages
                // its frame: start it later by the difference.
                const double lead = decode_s.load() - encode_s.load();
                if (lead > 0.0)
                    clock_->sleep_for(std::min(lead, interval));
                if (auto run = take_run())
                    handoff.put(std::move(*run));
            }
        } catch (...) {
            front_error = std::current_exception();
        }
        front_done = true;
    });
    try {
        while (started.load() && !front_done.load())
            if (auto run = handoff.get_for(0.1))
                finish_run(std::move(*run));
    } catch (...) {
        stop_front = true;
        front.join();
        throw;
    }
    front.join();
    if (front_error)
        std::rethrow_exception(front_error);
}

} // namespace lumivane::capture
