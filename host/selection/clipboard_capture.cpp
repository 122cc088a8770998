/*
 * Answers a click on the trigger with the text selected in the source window. The requesting side
 * posts a request and waits on a one-shot channel; the worker side takes the remembered candidate,
 * asks the reader, and falls back to a simulated copy where that is allowed. The fallback has a
 * fixed order: back up the clipboard, send the keys, poll until the clipboard settles, check its
 * owner, put the backup back. Clipboard sequence numbers tie those steps together by showing
 * whether the content is still what the step before saw. Captured text passes a last check before
 * it leaves.
 */
#include "selection/clipboard_capture.hpp"

#include <algorithm>

#include "selection/capture_messages.hpp"

namespace parsolet {

namespace {

namespace text = capture_message;

}  // namespace

// Moves the candidate out under the lock, so a second request with the same id finds nothing. With
// 6 in `pressed` and 7 in `offered`, id 7 takes the second and leaves the first; no id takes 6.
std::optional<Candidate> ClipboardCapture::take_candidate(std::optional<std::uint64_t> id) {
    std::lock_guard guard(ports_.runtime.lock);
    for (std::optional<Candidate>* slot : {&ports_.runtime.pressed, &ports_.runtime.offered}) {
        if (*slot && (!id || (*slot)->id == *id)) return std::exchange(*slot, std::nullopt);
    }
    return std::nullopt;
}

// The deadline itself already counts as too late, as it does in capture().
bool ClipboardCapture::still_valid(const Candidate& candidate, Instant deadline) {
    return candidate_test(ports_.desktop, ports_.generation, candidate) && ports_.runtime.enabled.load() &&
           ports_.clock.now() < deadline;
}

CaptureOutcome ClipboardCapture::capture(std::optional<std::uint64_t> id, Instant deadline) {
    const std::optional<Candidate> candidate = take_candidate(id);
    if (!candidate) return CaptureOutcome::failure(text::kSelectionChangedRetry);
    if (!ports_.runtime.enabled.load()) return CaptureOutcome::silent();
    if (!candidate_test(ports_.desktop, ports_.generation, *candidate) || ports_.clock.now() >= deadline) {
        return final_check(CaptureOutcome::failure(text::kSelectionChangedRetry), *candidate);
    }

    const WindowRecord& record = candidate->record;
    const SelectionRead read =
        ports_.reader.read(record.window, record.process_id, anchor_on_screen(ports_.desktop, record));
    switch (read.kind) {
    case SelectionRead::Kind::Text:
        return final_check(CaptureOutcome::captured(read.text), *candidate);
    // Ends without a message and before the fallback, so no copy keys are sent for a protected
    // read.
    case SelectionRead::Kind::Protected:
        return CaptureOutcome::silent();
    case SelectionRead::Kind::NoSelection:
    case SelectionRead::Kind::Unreadable:
        // The hint was stored when the candidate was offered, from the text cursor seen at the
        // mouse release or from an earlier record of the window.
        if (!clipboard_fallback_allowed(ports_.desktop, record.window, record.fallback_hint, read.kind)) {
            return final_check(CaptureOutcome::failure(read.kind == SelectionRead::Kind::NoSelection
                                                           ? text::kNoSelection
                                                           : text::kUnreadable),
                               *candidate);
        }
        break;
    }

    const auto owner = ports_.host.main_window();
    if (!owner) return final_check(CaptureOutcome::failure(text::kUnreadable), *candidate);
    return final_check(copy_through_clipboard(*candidate, deadline, *owner), *candidate);
}

// Putting the clipboard back outranks the answer: even when text was read, a failed restore
// returns a failure instead of the text.
CaptureOutcome ClipboardCapture::copy_through_clipboard(const Candidate& candidate, Instant deadline,
                                                        WindowHandle owner) {
    Clipboard& clipboard = ports_.clipboard;
    Clock& clock = ports_.clock;

    // Save every format, or copy nothing at all. The backup frees whatever
    // it still holds on every path that leaves this function.
    std::optional<Backup> backup = save_clipboard(owner);
    if (!backup) return CaptureOutcome::failure(text::kBackupFailed);
    const std::uint64_t saved_sequence = backup->sequence;

    // If the number moved since the save, the backup is out of date, and restoring it later would
    // overwrite newer content.
    if (!still_valid(candidate, deadline) || clipboard.sequence_number() != saved_sequence) {
        return CaptureOutcome::failure(text::kSelectionChanged);
    }
    // Tested right before the keys go out, because injected keys land wherever the focus is.
    if (!focus_test(ports_.desktop, candidate.record)) return CaptureOutcome::failure(text::kFocusLeft);

    send_copy_chord(ports_.keys, clock, vk::kInsert);
    const Instant copied_at = clock.now();
    std::uint64_t last_sequence = saved_sequence;
    Millis last_change{0};
    bool sent_ctrl_c = false;
    std::optional<std::string> copied;

    // 80 rounds of 25 ms poll for at least 2 s, unless the candidate or the deadline gives out
    // first.
    for (int round = 0; round < kCopyRounds; ++round) {
        clock.sleep_for(kCopyRound);
        const std::uint64_t sequence = clipboard.sequence_number();
        const auto since_copy = std::chrono::duration_cast<Millis>(clock.now() - copied_at);
        if (sequence == saved_sequence) {
            // Ctrl+C is the second attempt, sent once, and only if Ctrl+Insert has left the number
            // unchanged for 300 ms.
            if (!sent_ctrl_c && since_copy >= kCtrlCAfter) {
                if (!focus_test(ports_.desktop, candidate.record)) return CaptureOutcome::failure(text::kFocusLeft);
                send_copy_chord(ports_.keys, clock, vk::kC);
                sent_ctrl_c = true;
            }
        } else {
            std::optional<std::string> read = read_clipboard_text(owner);
            const std::uint64_t after_read = clipboard.sequence_number();
            // The text counts only if the number was the same before and after reading; otherwise
            // it may belong to a state already replaced.
            const bool counts = after_read == sequence;
            if (after_read == saved_sequence) {
                // back where it was: nothing to wait for
            } else if (after_read != last_sequence) {
                last_sequence = after_read;
                last_change = since_copy;
            } else if (since_copy - last_change >= kSettleTime && counts) {
                copied = std::move(read);
                break;
            }
        }
        // Breaks instead of returning, so that a copy which has already landed still reaches the
        // restore below.
        if (!still_valid(candidate, deadline)) break;
    }

    // A copy may land after the last look (while Ctrl+C was being sent, or in
    // the round that ended the wait): it must be restored like any other.
    if (const std::uint64_t now_sequence = clipboard.sequence_number(); now_sequence != last_sequence) {
        last_sequence = now_sequence;
        // The text read earlier belongs to a replaced state and must not be returned.
        copied.reset();
    }
    if (last_sequence == saved_sequence) return CaptureOutcome::failure(text::kNoResponse);

    // Sampled before the restore but reported after it, so an expired request still gets the
    // clipboard put back.
    const bool abort = !still_valid(candidate, deadline);
    if (!may_restore(candidate)) return CaptureOutcome::failure(text::kSelectionChanged);
    if (!restore(*backup, owner, last_sequence)) return CaptureOutcome::failure(text::kRestoreFailed);
    if (abort) return CaptureOutcome::failure(text::kSelectionChanged);
    if (!copied) return CaptureOutcome::failure(text::kNotText);
    return CaptureOutcome::captured(std::move(*copied));
}

// Five failed tries take 50 ms, as the pause follows the last one too. After true, the caller must
// close the clipboard.
bool ClipboardCapture::open_clipboard(WindowHandle owner) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (ports_.clipboard.try_open(owner)) return true;
        ports_.clock.sleep_for(kOpenRetryPause);
    }
    return false;
}

// All or nothing: one format that cannot be duplicated voids the backup, while an empty list of
// formats counts as complete. Both paths reach the close.
std::optional<ClipboardCapture::Backup> ClipboardCapture::save_clipboard(WindowHandle owner) {
    Clipboard& clipboard = ports_.clipboard;
    if (!open_clipboard(owner)) return std::nullopt;
    Backup backup;
    bool complete = false;
    if (auto formats = clipboard.formats()) {
        complete = true;
        for (const ClipboardFormat& format : *formats) {
            auto copy = clipboard.duplicate(format);
            if (!copy) {
                complete = false;
                break;
            }
            backup.formats.emplace_back(format, std::move(copy));
        }
    }
    // Noted while still open, so that a change right after closing is not
    // taken for the state that was saved.
    backup.sequence = clipboard.sequence_number();
    clipboard.close();
    if (!complete) return std::nullopt;
    return backup;
}

// None stands for a clipboard that would not open, one without text, or text with nothing visible
// in it; the caller does not tell them apart.
std::optional<std::string> ClipboardCapture::read_clipboard_text(WindowHandle owner) {
    if (!open_clipboard(owner)) return std::nullopt;
    std::optional<std::string> read = ports_.clipboard.text();
    ports_.clipboard.close();
    if (!read || !has_visible_text(*read)) return std::nullopt;
    return read;
}

// With left Shift held and C as the key, the events are Shift up, Ctrl down, C down, C up, Ctrl
// up, Shift down: six pauses, 60 ms in all.
void send_copy_chord(KeyInjector& keys, Clock& clock, VirtualKey key) {
    const auto send = [&](VirtualKey k, bool down) {
        keys.send(k, down);
        clock.sleep_for(kKeyPause);
    };
    std::vector<VirtualKey> released;
    for (VirtualKey modifier : kChordModifiers) {
        if (!keys.is_held(modifier)) continue;
        send(modifier, false);
        released.push_back(modifier);
    }
    send(vk::kControl, true);
    send(key, true);
    send(key, false);
    send(vk::kControl, false);
    for (auto it = released.rbegin(); it != released.rend(); ++it) send(*it, true);
}

// Guards against overwriting a copy some other program made meanwhile: the present owner must be
// the source process, this process or another process of the source's program. An unknown owner
// counts as foreign.
bool ClipboardCapture::may_restore(const Candidate& candidate) {
    const auto owner = ports_.clipboard.owner_process();
    if (!owner) return false;
    if (*owner == candidate.record.process_id || *owner == ports_.desktop.own_process()) return true;
    return same_program(ports_.desktop, *owner, candidate.record.process_id);
}

bool same_program(Desktop& desktop, ProcessId a, ProcessId b) {
    const auto image_a = desktop.process_image_name(a);
    const auto image_b = desktop.process_image_name(b);
    if (!image_a || !image_b) return false;
    if (*image_a == *image_b) return true;
    const std::vector<std::string> suite = desktop.office_suite_images();
    const auto in_suite = [&](const std::string& image) { return std::ranges::find(suite, image) != suite.end(); };
    return in_suite(*image_a) && in_suite(*image_b);
}

bool ClipboardCapture::restore(Backup& backup, WindowHandle owner, std::uint64_t expected_sequence) {
    Clipboard& clipboard = ports_.clipboard;
    if (!open_clipboard(owner)) return false;
    // The number is compared while the clipboard is held open, and the short circuit keeps empty()
    // from wiping content that arrived after the last look.
    bool restored = clipboard.sequence_number() == expected_sequence && clipboard.empty();
    for (auto& [format, copy] : backup.formats) {
        if (!restored) break;
        restored = clipboard.set(format, copy);
    }
    clipboard.close();
    return restored;
}

// Being switched off silences every outcome, failures included. Only text is tested against the
// candidate again, since the selection may have changed while it was being read.
CaptureOutcome ClipboardCapture::final_check(CaptureOutcome outcome, const Candidate& candidate) {
    if (!ports_.runtime.enabled.load()) return CaptureOutcome::silent();
    if (outcome.kind != CaptureOutcome::Kind::Text) return outcome;
    if (!candidate_test(ports_.desktop, ports_.generation, candidate)) {
        return CaptureOutcome::failure(text::kSelectionChangedRetry);
    }
    return outcome;
}

// Both limits run from `asked`, which leaves the worker 1 s past its own deadline to finish a
// restore and reply. A request dropped unanswered closes the channel and gives the timeout message
// without the full wait.
CaptureOutcome capture_exchange(SelectionQueue* queue, Clock& clock, std::optional<std::uint64_t> id) {
    if (!queue) return CaptureOutcome::silent();
    auto [sender, receiver] = make_capture_channel();
    const Instant asked = clock.now();
    if (!queue->post(Capture{id, std::move(sender), asked + kCaptureDeadline})) return CaptureOutcome::silent();
    if (auto outcome = receiver.wait_until(asked + kCaptureWait)) return std::move(*outcome);
    return CaptureOutcome::failure(capture_message::kTimedOut);
}

}  // namespace parsolet
