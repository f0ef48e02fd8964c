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
template <std::size_t N>
StateStore& free_store(std::array<StateStore, N>& stores) {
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
    std::atomic<double> encode_s{0.0}, decode_s{0.0}, head_s{0.0};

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
        // A camera frame about to be replaced is worth waiting for when the
        // runs have time to spare: from then on they start as frames arrive.
        const double cycle = pipelined ? std::max({encode_s.load(), decode_s.load(), head_s.load()})
                                       : encode_s.load() + decode_s.load();
        const double wait = fresh_frame_wait(now - frame_arrivals.last(),
                                             frame_arrivals.interval(), cycle, interval);
        if (wait > 0.0 && !frame_injected() && new_frame_event.wait_for(wait + 0.002)) {
            new_frame_event.clear();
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

    // Publishes a finished run's pair and state, unless standby or a source
    // change published since its frame was taken.
    auto publish_run = [&](TakenRun& run, MattingRunResult& result,
                           std::shared_ptr<const RecurrentState> next_state) {
        // A run that failed before the model finished leaves the last figure.
        if (result.model_ran)
            last_ai_onnx_ms = result.onnx_ms;
        {
            std::lock_guard lock(read_lock);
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
            common::console_line("--- Orvanta Inference Latency: " +
                                 one_decimal(last_ai_ms.load()) + " ms (ONNX " +
                                 one_decimal(last_ai_onnx_ms.load()) + " ms, " +
                                 std::to_string(run.encoded.w) + "p) ---");
        ai_frame_count = count + 1;
    };

    // The state a run made, as published: in its store when the model wrote
    // it there, else a copy. One that cannot be kept is reported, `broke`
    // set, and the zero state given.
    auto made_state = [&](bool in_place, StateStore& target, const RecTensors& state,
                          bool& broke) {
        broke = false;
        try {
            return in_place ? publish(target) : to_shared(state);
        } catch (const std::exception& e) {
            common::console_line(std::string("AI Pipeline Error: ") + e.what());
            broke = true;
            return std::shared_ptr<const RecurrentState>(
                std::make_shared<const RecurrentState>(RecurrentState::zeros()));
        }
    };
    auto fed_state = [&](const std::shared_ptr<const RecurrentState>& fed) {
        try {
            return rec_view(fed);
        } catch (const std::exception&) {
            return zero_rec();
        }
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
        memory.last_res_state = ai_private.last_res_state;
        memory.last_mask_state = ai_private.last_mask_state;
        RecTensors state = fed_state(rec.load());
        StateStore& target = free_store(stores);
        const double decode_start = clock_->now();
        MattingRunResult result =
            decode_matting(*ai_session, std::move(run.encoded), run.tuned->mask,
                           cv::Size(out.w, out.h), state, memory, *clock_, target.state);
        decode_s = clock_->now() - decode_start;
        bool broke = false;
        std::shared_ptr<const RecurrentState> next_state =
            made_state(result.state_in_place, target, state, broke);
        if (broke) {
            memory.last_res_state.reset();
            memory.last_mask_state.release();
            memory.layout.clear();
            result.mask = cv::Mat::zeros(out.h, out.w, CV_8UC1);
        }
        state = {};
        ai_private.last_res_state = memory.last_res_state;
        ai_private.last_mask_state = memory.last_mask_state;
        publish_run(run, result, std::move(next_state));
    };

    if (!pipelined) {
        while (started.load())
            if (auto run = take_run())
                finish_run(std::move(*run));
        return;
    }

    // With a split head the decoder's state part runs on a thread of its own
    // and this one makes the images: three frames in flight, each part
    // carrying what it alone needs (the state part its state, this one the
    // mask of the run before).
    const bool three_parts = ai_session->split_head();

    // The encoder takes a frame only once the next part has the one before,
    // so the frame is as new as that part allows and no encoded run goes stale.
    common::OneSlotQueue<TakenRun> handoff;
    std::exception_ptr front_error, middle_error;
    std::atomic<bool> front_done{false}, middle_done{false}, stop{false};
    std::thread front([&] {
        try {
            platform::lower_current_thread_priority(kMattingNiceness);
            while (started.load() && !stop.load()) {
                if (!handoff.wait_empty_for(0.1))
                    continue;
                // An encode that ends before the part it waits for is free
                // only ages its frame: start it later by the difference.
                const double next_free =
                    three_parts ? std::max(decode_s.load(), head_s.load()) : decode_s.load();
                const double lead = next_free - encode_s.load();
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

    // --- three parts: the state part (its own thread), then the images ---
    struct AdvancedTaken {
        TakenRun run;
        AdvancedRun advanced;
        std::shared_ptr<const RecurrentState> state;
    };
    common::OneSlotQueue<AdvancedTaken> advanced;
    // Set by this thread when a run's images fail: the state part starts
    // over from the zero state, as a failed whole run does.
    std::atomic<bool> restart_state{false};
    std::thread middle;
    if (three_parts)
        middle = std::thread([&] {
            try {
                platform::lower_current_thread_priority(kMattingNiceness);
                // Three: one in flight to the images part, one fed, one written.
                std::array<StateStore, 3> own_stores;
                MattingMemory own_memory;
                // The state this part made last and the generation of its run:
                // the next run of that generation is fed it without waiting
                // for its publication. Otherwise the published one.
                std::shared_ptr<const RecurrentState> made;
                std::uint64_t made_generation = 0;
                while (started.load() && !stop.load()) {
                    if (!advanced.wait_empty_for(0.1))
                        continue;
                    const double lead = head_s.load() - decode_s.load();
                    if (lead > 0.0)
                        clock_->sleep_for(std::min(lead, interval));
                    auto run = handoff.get_for(0.1);
                    if (!run)
                        continue;
                    if (run->new_width)
                        own_memory.last_res_state.reset();
                    std::shared_ptr<const RecurrentState> fed;
                    if (restart_state.exchange(false))
                        own_memory.last_res_state.reset();
                    else if (made && made_generation == run->generation)
                        fed = made;
                    else
                        fed = rec.load();
                    RecTensors state = fed_state(fed);
                    fed.reset();
                    StateStore& target = free_store(own_stores);
                    const double start = clock_->now();
                    AdvancedRun adv =
                        advance_matting(*ai_session, std::move(run->encoded), state, own_memory,
                                        *clock_, target.state);
                    decode_s = clock_->now() - start;
                    bool broke = false;
                    made = made_state(adv.state_in_place, target, state, broke);
                    if (broke) {
                        // Reported: the images part gives the zero mask.
                        own_memory.last_res_state.reset();
                        own_memory.layout.clear();
                        adv.failed = true;
                        adv.advanced = {};
                    }
                    made_generation = run->generation;
                    state = {};
                    advanced.put({std::move(*run), std::move(adv), made});
                }
            } catch (...) {
                middle_error = std::current_exception();
            }
            middle_done = true;
        });
    MattingMemory head_memory;
    auto finish_images = [&](AdvancedTaken item) {
        const WorkSize out = item.run.out;
        head_memory.last_mask_state = ai_private.last_mask_state;
        const bool failed_before = item.advanced.failed;
        const double start = clock_->now();
        MattingRunResult result =
            finish_matting(*ai_session, std::move(item.advanced), item.run.tuned->mask,
                           cv::Size(out.w, out.h), head_memory, *clock_);
        head_s = clock_->now() - start;
        ai_private.last_mask_state = head_memory.last_mask_state;
        if (result.failed && !failed_before) {
            restart_state = true;
            item.state = std::make_shared<const RecurrentState>(RecurrentState::zeros());
        }
        publish_run(item.run, result, std::move(item.state));
    };

    auto stop_parts = [&] {
        stop = true;
        front.join();
        if (middle.joinable())
            middle.join();
    };
    try {
        while (started.load() && !front_done.load() && !middle_done.load()) {
            if (three_parts) {
                if (auto item = advanced.get_for(0.1))
                    finish_images(std::move(*item));
            } else if (auto run = handoff.get_for(0.1)) {
                finish_run(std::move(*run));
            }
        }
    } catch (...) {
        stop_parts();
        throw;
    }
    stop_parts();
    if (front_error)
        std::rethrow_exception(front_error);
    if (middle_error)
        std::rethrow_exception(middle_error);
}

} // namespace lumivane::capture
