/*
 * Reads the windows, focus and selected text of other programs over the accessibility D-Bus, and
 * listens there for selection changes. For reading, a desktop window is matched to an accessible
 * object by process, title and state; focus is searched below it, and its elements hand out text
 * patterns that put a selection together from nested objects. All of these share one connection,
 * which opens on first use, bounds its calls by time-outs and rests programs that stop answering;
 * failures come back as null or nullopt. Listening runs on a thread, loop and connection of its
 * own and posts events for the foreground window to the worker's queue.
 */
#include "platform/linux/atspi_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <utility>

namespace parsolet {

namespace {

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* kComponentInterface = "org.a11y.atspi.Component";
constexpr const char* kTextInterface = "org.a11y.atspi.Text";
constexpr const char* kRegistryBus = "org.a11y.atspi.Registry";
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr Millis kConnectTimeout{2000};
// Used by the reading connection and by the event thread alike. The event thread divides it down
// to whole seconds, so keep it a multiple of 1000.
constexpr Millis kRetryConnectAfter{10000};
constexpr Millis kWindowElementKeptFor{1000};
// Looking at one window costs two bus calls, for its states and its name, so this bounds the time
// spent on a program with very many.
constexpr std::size_t kWindowsPerApplication = 32;
constexpr std::size_t kChildrenPerElement = 256;

// A unique_ptr does not call its deleter on null, so an empty Variant is a plain way to say that
// there was no reply.
struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Both parts are needed to name an object: the path is unique only within the program that owns
// the bus name.
struct ObjectRef {
    std::string bus;
    std::string path;
};

// An object reference "(so)"; none for the null object.
std::optional<ObjectRef> object_ref(GVariant* value) {
    // The type is checked first because g_variant_get must not be given a format that does not
    // match the value.
    if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) return std::nullopt;
    const char* bus = nullptr;
    const char* path = nullptr;
    // The `&` borrows the strings from `value`; the ObjectRef returned below holds copies, so it
    // may outlive the reply.
    g_variant_get(value, "(&s&o)", &bus, &path);
    if (!bus || !*bus || !path || std::string_view(path) == kNullPath) return std::nullopt;
    return ObjectRef{bus, path};
}

// The limit applies to the array before null objects are dropped, so the result can be shorter
// than the limit, and a position in it need not be the object's index in its parent.
std::vector<ObjectRef> object_refs(GVariant* array, std::size_t limit) {
    std::vector<ObjectRef> refs;
    if (!array || !g_variant_is_of_type(array, G_VARIANT_TYPE("a(so)"))) return refs;
    const std::size_t count = std::min(g_variant_n_children(array), limit);
    for (std::size_t i = 0; i < count; ++i) {
        Variant child(g_variant_get_child_value(array, i));
        if (auto ref = object_ref(child.get())) refs.push_back(std::move(*ref));
    }
    return refs;
}

// A connection of our own to the message bus at `address`, which does not end
// the program when it closes; null when the bus cannot be reached.
GDBusConnection* open_private_bus(const char* address) {
    GError* error = nullptr;
    // The message-bus flag makes GLib introduce itself to the bus and obtain a unique name,
    // without which a bus would not route calls. The connection returned is the caller's to unref.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// The accessibility bus's address: from the environment, else asked of the
// session bus's launcher (which starts the bus on first demand).
std::string accessibility_bus_address() {
    // An empty variable counts as unset. The text is copied into the returned string, so later
    // changes to the environment do not matter.
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return address;
    // Without a session bus address, GLib would try to launch one itself.
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // With no address set, a socket at the usual place will do: with
    // XDG_RUNTIME_DIR=/run/user/1000 the search goes on only if /run/user/1000/bus exists.
    // Otherwise the empty result tells the caller that there is no bus.
    if (!session || !*session) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return {};
    }
    // A connection of our own rather than GLib's shared one: this runs on the
    // selection worker, and dropping the shared connection's last reference
    // here could free it while the main thread is handed it (the tray asks
    // for it at start-up).
    GError* error = nullptr;
    gchar* session_address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    g_clear_error(&error);
    if (!session_address) return {};
    GDBusConnection* session_bus = open_private_bus(session_address);
    g_free(session_address);
    if (!session_bus) return {};
    // The wait is limited to 2 seconds. GLib checks the reply against "(s)", so a reply of another
    // shape arrives as null and the unpacking below can rely on the type.
    GVariant* reply = g_dbus_connection_call_sync(session_bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(kConnectTimeout.count()), nullptr, &error);
    g_clear_error(&error);
    g_dbus_connection_close_sync(session_bus, nullptr, nullptr);
    g_object_unref(session_bus);
    if (!reply) return {};
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    // Copied before the reply is released, because `address` points into it.
    std::string result = address ? address : "";
    g_variant_unref(reply);
    return result;
}

// A private connection to the accessibility bus, or null.
GDBusConnection* open_accessibility_bus() {
    const std::string address = accessibility_bus_address();
    if (address.empty()) return nullptr;
    return open_private_bus(address.c_str());
}

}  // namespace

// Only documents are told apart; any role not listed, including ones added to AT-SPI later,
// becomes Other.
ControlType control_type_of_role(std::uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_SPREADSHEET:
    case ATSPI_ROLE_DOCUMENT_PRESENTATION:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
        return ControlType::Document;
    default:
        return ControlType::Other;
    }
}

// Decides where a line break goes when nested text is joined. Roles left out, such as links, run
// on within the line.
bool is_block_role(std::uint32_t role) {
    switch (role) {
    case ATSPI_ROLE_PARAGRAPH:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TABLE_ROW:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_HEADER:
    case ATSPI_ROLE_FOOTER:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return true;
    default:
        return false;
    }
}

// States come as a bit set in 32-bit words, low numbers first: state 35 is bit 3 of word 1. A
// state beyond the words received counts as not set, so a short or empty reply is never read out
// of bounds.
bool has_state(const std::vector<std::uint32_t>& states, std::uint32_t state) {
    const std::size_t word = state / 32;
    return word < states.size() && (states[word] >> (state % 32)) & 1u;
}

// Both states must be set to count as on screen, so an empty state set is off screen.
bool is_offscreen_states(const std::vector<std::uint32_t>& states) {
    return !has_state(states, ATSPI_STATE_SHOWING) || !has_state(states, ATSPI_STATE_VISIBLE);
}

// Counts characters, not bytes, as AT-SPI offsets do: "é b " gives 2, although é takes two bytes.
// nullopt when the text is empty or blank; text that breaks off in bad UTF-8 gives the last
// visible character before the break.
std::optional<std::int32_t> last_visible_character(std::string_view utf8) {
    std::optional<std::int32_t> last;
    std::int32_t index = 0;
    const char* at = utf8.data();
    const char* end = utf8.data() + utf8.size();
    while (at < end) {
        const gunichar c = g_utf8_get_char_validated(at, end - at);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return last;  // not UTF-8 from here on
        // The codes listed are the next-line control, the no-break, figure and narrow no-break
        // spaces and the Ogham space mark, so that they count as blank whatever GLib makes of
        // them.
        if (!g_unichar_isspace(c) && c != 0x85 && c != 0xA0 && c != 0x1680 && c != 0x2007 && c != 0x202F) last = index;
        at = g_utf8_next_char(at);
        ++index;
    }
    return last;
}

// A matching title outweighs being active: a titled but inactive window scores 2, an active one
// with another title 1, and both together 3. Windows that are not showing are passed over; nullopt
// when none is left.
std::optional<std::size_t> choose_window_accessible(const std::vector<WindowCandidate>& candidates,
                                                    const std::string& title) {
    std::optional<std::size_t> best;
    // Below the lowest score, so that a lone showing window scoring 0 is still chosen. As only a
    // higher score replaces the best, the first of equals wins.
    int best_score = -1;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const WindowCandidate& candidate = candidates[i];
        if (!candidate.showing) continue;
        // An empty title matches nothing; otherwise a window without a title would match every
        // unnamed candidate.
        const int score = (candidate.name == title && !title.empty() ? 2 : 0) + (candidate.active ? 1 : 0);
        if (score > best_score) {
            best = i;
            best_score = score;
        }
    }
    return best;
}

// The private connection to the accessibility bus. Used by one thread at a time
// (the selection worker); every call is bounded by its time-out.
class AtspiConnection {
public:
    ~AtspiConnection() {
        if (bus_) g_object_unref(bus_);
    }

    // The call's reply of `reply_type`, or null. `args` (may be floating) is consumed.
    Variant call(const std::string& destination, const std::string& path, const char* interface, const char* method,
                 GVariant* args, const char* reply_type) {
        // Taken over before the first return, so the arguments are released on each path,
        // including when no call is made.
        if (args) g_variant_ref_sink(args);
        Variant held_args(args);
        // connected() may open the bus here, on first use or after a loss. A program that is being
        // rested fails at once instead of costing another time-out.
        if (!connected() || is_unresponsive(destination)) return nullptr;
        GError* error = nullptr;
        // A reply that does not have `reply_type` is turned into an error by GLib, so callers may
        // unpack with the matching format unchecked. Without auto-start, asking about a program
        // that has gone does not launch it.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, destination.c_str(), path.c_str(), interface, method, args, G_VARIANT_TYPE(reply_type),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(kAccessibilityCallTimeout.count()), nullptr, &error);
        if (!reply) {
            // A busy program may miss one time-out; one that misses them in a row is left alone for a while.
            if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) &&
                ++timeouts_in_a_row_[destination] >= kTimeoutsBeforeUnresponsive) {
                // Rested from now on, with the count dropped, so that after the rest it again
                // takes a full run of time-outs to be set aside.
                unresponsive_[destination] = std::chrono::steady_clock::now() + kUnresponsiveFor;
                timeouts_in_a_row_.erase(destination);
            }
            g_clear_error(&error);
        } else {
            timeouts_in_a_row_.erase(destination);
        }
        return Variant(reply);
    }

    // The value arrives wrapped in a variant, so the "(v)" check says nothing about its inner
    // type: callers must check that before they read it.
    Variant property(const ObjectRef& object, const char* interface, const char* name) {
        Variant reply = call(object.bus, object.path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", interface, name), "(v)");
        if (!reply) return nullptr;
        GVariant* value = nullptr;
        // Hands out a new reference, which the returned Variant owns; the value outlives `reply`.
        g_variant_get(reply.get(), "(v)", &value);
        return Variant(value);
    }

    // The process behind an application's bus name (names are never reused).
    std::optional<ProcessId> process_of(const std::string& name) {
        // Saves a round trip for names seen before, which matters because each window search asks
        // about every application until one fits. Failed lookups are not stored and are asked
        // again.
        if (auto known = processes_.find(name); known != processes_.end()) return known->second;
        Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
        if (!reply) return std::nullopt;
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        // Keeps the cache from growing for as long as the program runs; a forgotten name merely
        // costs one more call.
        if (processes_.size() > 512) processes_.clear();
        processes_[name] = static_cast<ProcessId>(pid);
        return static_cast<ProcessId>(pid);
    }

private:
    // True while the bus is open; otherwise tries to open it, at most once per kRetryConnectAfter.
    // The attempt blocks the caller.
    bool connected() {
        if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
        if (bus_) {
            g_object_unref(bus_);
            bus_ = nullptr;
            // Names are unique only within one run of the bus; after a reconnect the same name may
            // belong to another process.
            processes_.clear();
        }
        const Instant now = std::chrono::steady_clock::now();
        if (now < next_attempt_) return false;
        // Set before the attempt, so a failure is followed by a pause: after one at 0 s, calls
        // return null at once until 10 s have passed.
        next_attempt_ = now + kRetryConnectAfter;
        bus_ = open_accessibility_bus();
        return bus_ != nullptr;
    }

    // An entry whose time has passed is removed by the query that finds it, so the program gets
    // its next chance with that very call.
    bool is_unresponsive(const std::string& destination) {
        auto found = unresponsive_.find(destination);
        if (found == unresponsive_.end()) return false;
        if (std::chrono::steady_clock::now() < found->second) return true;
        unresponsive_.erase(found);
        return false;
    }

    GDBusConnection* bus_ = nullptr;
    // Starts at the clock's epoch, so the first call connects without waiting.
    Instant next_attempt_{};
    // By bus name, the time until which the program is left alone.
    std::map<std::string, Instant> unresponsive_;
    std::map<std::string, int> timeouts_in_a_row_;
    std::map<std::string, ProcessId> processes_;
};

namespace {

// Where a selection's last visible character lies: the object holding it and its offset there.
struct CharacterPlace {
    // May be a nested object and not the one whose selection was asked for; `offset` counts
    // characters in this object's own text.
    ObjectRef object;
    gint32 offset = 0;
};

// A selected range read out: its text with embedded objects replaced by their
// own selected text, and the place of its last visible character.
struct ResolvedRange {
    std::string text;
    std::optional<CharacterPlace> last;
};

// U+FFFC, the object replacement character, which stands in a text where another object is
// embedded.
constexpr gunichar kEmbeddedObject = 0xFFFC;
// Bounds the recursion, also for objects that embed each other in a circle.
constexpr int kEmbeddingDepth = 6;
// Shared by all nesting levels of one range, since each embedded object costs several bus calls.
constexpr int kEmbeddedObjectsPerRange = 128;

// One reading of an object's selections. A range is resolved once and kept, so its text and its
// rectangle describe the same selection; to see a later selection, take a new pattern.
class AtspiText final : public TextPattern {
public:
    AtspiText(std::shared_ptr<AtspiConnection> connection, ObjectRef object)
        : connection_(std::move(connection)), object_(std::move(object)) {}

    // Zero means the object answered that nothing is selected; nullopt means it gave no usable
    // answer.
    std::optional<std::size_t> selection_count() override {
        Variant reply = text_call(object_, "GetNSelections", nullptr, "(i)");
        if (!reply) return std::nullopt;
        gint32 count = 0;
        g_variant_get(reply.get(), "(i)", &count);
        if (count < 0) return std::nullopt;
        return static_cast<std::size_t>(count);
    }

    // An empty range gives an empty string, while nullopt means the selection could not be read.
    std::optional<std::string> range_text(std::size_t index) override {
        const ResolvedRange* range = resolved(index);
        if (!range) return std::nullopt;
        return range->text;
    }

    // The rectangle of the range's last visible character, so that the end
    // point is where the selection really ends, whatever lines it spans.
    std::vector<double> range_rectangles(std::size_t index) override {
        const ResolvedRange* range = resolved(index);
        if (!range || !range->last) return {};
        // Asked of the object that holds the character, with the offset in that object's text;
        // with nested paragraphs this is not `object_`. A blank or empty selection has no such
        // character and gives no rectangle.
        Variant reply = text_call(range->last->object, "GetCharacterExtents",
                                  g_variant_new("(iu)", range->last->offset, ATSPI_COORD_TYPE_SCREEN), "(iiii)");
        if (!reply) return {};
        gint32 x = 0, y = 0, width = 0, height = 0;
        g_variant_get(reply.get(), "(iiii)", &x, &y, &width, &height);
        return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(width), static_cast<double>(height)};
    }

private:
    struct Range {
        gint32 start = 0;
        gint32 end = 0;
    };

    Variant text_call(const ObjectRef& object, const char* method, GVariant* args, const char* reply_type) {
        return connection_->call(object.bus, object.path, kTextInterface, method, args, reply_type);
    }

    std::optional<Range> selection_of(const ObjectRef& object, gint32 index) {
        Variant reply = text_call(object, "GetSelection", g_variant_new("(i)", index), "(ii)");
        if (!reply) return std::nullopt;
        Range range;
        g_variant_get(reply.get(), "(ii)", &range.start, &range.end);
        // A bare caret, with start equal to end, passes as an empty range; negative or reversed
        // offsets are refused before they reach GetText.
        if (range.start < 0 || range.end < range.start) return std::nullopt;
        return range;
    }

    // The pointer stays good for the life of this object, because entries are never erased and a
    // map does not move them. A failure is not kept, so the next request asks again.
    const ResolvedRange* resolved(std::size_t index) {
        if (auto known = ranges_.find(index); known != ranges_.end()) return &known->second;
        const auto range = selection_of(object_, static_cast<gint32>(index));
        if (!range) return nullptr;
        int budget = kEmbeddedObjectsPerRange;
        auto result = resolve(object_, *range, 0, budget);
        if (!result) return nullptr;
        return &ranges_.emplace(index, std::move(*result)).first->second;
    }

    // The text of [start, end) of `object`; each embedded object character
    // (a paragraph, a link) becomes the selected part of that object's text.
    std::optional<ResolvedRange> resolve(const ObjectRef& object, Range range, int depth, int& budget) {
        ResolvedRange result;
        // An empty range needs no call; it gives empty text and no last character.
        if (range.end <= range.start) return result;
        Variant reply = text_call(object, "GetText", g_variant_new("(ii)", range.start, range.end), "(s)");
        if (!reply) return std::nullopt;
        const char* text = nullptr;
        g_variant_get(reply.get(), "(&s)", &text);
        const std::string_view all(text ? text : "");
        // Counts characters along with `at`, which moves by bytes. From start 5, the text a, b,
        // embedded object, c has offsets 5, 6, 7 and 8; the embedded one is looked up by its 7.
        gint32 offset = range.start;
        for (const char* at = all.data(); at < all.data() + all.size(); at = g_utf8_next_char(at), ++offset) {
            const gunichar c = g_utf8_get_char(at);
            if (c == kEmbeddedObject) {
                // Past either limit the placeholder is left out and the rest of the text is still
                // read. The offset advances all the same, so later characters keep their right
                // places.
                if (depth < kEmbeddingDepth && budget > 0) {
                    --budget;
                    append_embedded(result, object, offset, depth, budget);
                }
                continue;
            }
            result.text.append(at, g_utf8_next_char(at) - at);
            // Later visible characters overwrite earlier ones, so trailing blanks leave the place
            // at the last visible one.
            if (last_visible_character(std::string_view(at, g_utf8_next_char(at) - at))) {
                result.last = CharacterPlace{object, offset};
            }
        }
        return result;
    }

    // Adds one embedded object's text to `result`. If that object does not answer, it is left out
    // and the selection around it survives.
    void append_embedded(ResolvedRange& result, const ObjectRef& object, gint32 offset, int depth, int& budget) {
        const auto child = embedded_object(object, offset);
        if (!child) return;
        // The part of the child inside the selection: its own selection, else all of it.
        std::optional<Range> part;
        if (Variant count = text_call(*child, "GetNSelections", nullptr, "(i)")) {
            gint32 selections = 0;
            g_variant_get(count.get(), "(i)", &selections);
            // Only the child's first selection is used. If it cannot be read, `part` stays empty
            // and the whole text is taken below.
            if (selections > 0) part = selection_of(*child, 0);
        }
        if (!part) {
            Variant length = connection_->property(*child, kTextInterface, "CharacterCount");
            // Property values come with no type check, and g_variant_get_int32 needs this exact
            // type.
            if (!length || !g_variant_is_of_type(length.get(), G_VARIANT_TYPE_INT32)) return;
            part = Range{0, g_variant_get_int32(length.get())};
        }
        auto inner = resolve(*child, *part, depth + 1, budget);
        // An object without text, such as a picture, must not add a line break, so this comes
        // before the break is considered.
        if (!inner || inner->text.empty()) return;
        // After "a", a paragraph "b" gives "a\nb" but a link "b" gives "ab"; nothing is added at
        // the start or after an existing break. The role is asked last because it costs a bus
        // call.
        if (!result.text.empty() && result.text.back() != '\n' && starts_block(*child)) result.text += '\n';
        result.text += inner->text;
        // A child of blanks only keeps the earlier place, so the end point stays at the last
        // character one can see.
        if (inner->last) result.last = std::move(inner->last);
    }

    // The object behind the embedded object character at `offset`.
    std::optional<ObjectRef> embedded_object(const ObjectRef& object, gint32 offset) {
        // Three steps lead to the child: the link's index at this offset, the hyperlink object
        // with that index, and the object the hyperlink points to. A failure in any of them gives
        // nullopt.
        Variant index = connection_->call(object.bus, object.path, "org.a11y.atspi.Hypertext", "GetLinkIndex",
                                          g_variant_new("(i)", offset), "(i)");
        if (!index) return std::nullopt;
        gint32 link_index = -1;
        g_variant_get(index.get(), "(i)", &link_index);
        // A negative index means that no link lies at this offset.
        if (link_index < 0) return std::nullopt;
        Variant link = connection_->call(object.bus, object.path, "org.a11y.atspi.Hypertext", "GetLink",
                                         g_variant_new("(i)", link_index), "((so))");
        if (!link) return std::nullopt;
        Variant link_ref(g_variant_get_child_value(link.get(), 0));
        const auto hyperlink = object_ref(link_ref.get());
        if (!hyperlink) return std::nullopt;
        // A hyperlink can have several anchors; the first one's object is taken.
        Variant target = connection_->call(hyperlink->bus, hyperlink->path, "org.a11y.atspi.Hyperlink", "GetObject",
                                           g_variant_new("(i)", 0), "((so))");
        if (!target) return std::nullopt;
        Variant target_ref(g_variant_get_child_value(target.get(), 0));
        return object_ref(target_ref.get());
    }

    bool starts_block(const ObjectRef& object) {
        Variant reply = connection_->call(object.bus, object.path, kAccessibleInterface, "GetRole", nullptr, "(u)");
        // Without an answer the text is joined with no line break.
        if (!reply) return false;
        guint32 role = 0;
        g_variant_get(reply.get(), "(u)", &role);
        return is_block_role(role);
    }

    std::shared_ptr<AtspiConnection> connection_;
    ObjectRef object_;
    std::map<std::size_t, ResolvedRange> ranges_;
};

// A reference and not a snapshot: role, states, name and children are asked of the program on each
// call, so answers can change between calls, and each question can cost up to one time-out.
class AtspiElement final : public AccessibleElement {
public:
    AtspiElement(std::shared_ptr<AtspiConnection> connection, ObjectRef object,
                 std::optional<WindowHandle> window = std::nullopt)
        : connection_(std::move(connection)), object_(std::move(object)), window_(window) {}

    // Set for the element element_of_window() makes; elements reached by walking or by the focus
    // search have none.
    std::optional<WindowHandle> native_window() override { return window_; }

    std::optional<ScreenRect> bounding_rectangle() override {
        Variant reply = connection_->call(object_.bus, object_.path, kComponentInterface, "GetExtents",
                                          g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "((iiii))");
        if (!reply) return std::nullopt;
        ScreenRect rect;
        // Four 32-bit integers are written straight through these pointers, so the fields must
        // keep that width and this order.
        g_variant_get(reply.get(), "((iiii))", &rect.left, &rect.top, &rect.width, &rect.height);
        return rect;
    }

    std::optional<bool> is_password() override {
        const auto role = this->role();
        // An unknown role stays nullopt and is not reported as false, so the caller can tell "not
        // a password field" from "no answer".
        if (!role) return std::nullopt;
        return *role == ATSPI_ROLE_PASSWORD_TEXT;
    }

    std::optional<bool> is_offscreen() override {
        const auto states = this->states();
        if (!states) return std::nullopt;
        return is_offscreen_states(*states);
    }

    std::optional<ControlType> control_type() override {
        const auto role = this->role();
        if (!role) return std::nullopt;
        return control_type_of_role(*role);
    }

    // Null both when the object has no text interface and when it does not answer. Checking here
    // spares callers a text pattern whose calls would all fail.
    std::shared_ptr<TextPattern> text_pattern() override {
        Variant reply = accessible_call("GetInterfaces", nullptr, "(as)");
        if (!reply) return nullptr;
        GVariantIter* names = nullptr;
        g_variant_get(reply.get(), "(as)", &names);
        bool has_text = false;
        const char* name = nullptr;
        while (g_variant_iter_loop(names, "&s", &name)) has_text = has_text || std::string_view(name) == kTextInterface;
        // The iterator came from g_variant_get and is ours to free; the names it gave were
        // borrowed from `reply`.
        g_variant_iter_free(names);
        if (!has_text) return nullptr;
        return std::make_shared<AtspiText>(connection_, object_);
    }

    std::optional<std::uint32_t> role() {
        Variant reply = accessible_call("GetRole", nullptr, "(u)");
        if (!reply) return std::nullopt;
        guint32 role = 0;
        g_variant_get(reply.get(), "(u)", &role);
        return role;
    }

    // The raw words, in the layout has_state() expects.
    std::optional<std::vector<std::uint32_t>> states() {
        Variant reply = accessible_call("GetState", nullptr, "(au)");
        if (!reply) return std::nullopt;
        std::vector<std::uint32_t> words;
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(au)", &iter);
        guint32 word = 0;
        while (g_variant_iter_next(iter, "u", &word)) words.push_back(word);
        g_variant_iter_free(iter);
        return words;
    }

    std::optional<std::string> name() {
        Variant value = connection_->property(object_, kAccessibleInterface, "Name");
        if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
        return std::string(g_variant_get_string(value.get(), nullptr));
    }

    std::optional<ObjectRef> parent() {
        Variant value = connection_->property(object_, kAccessibleInterface, "Parent");
        // No check of `value` is needed: object_ref() takes null and values of other types and
        // gives nullopt for them.
        return object_ref(value.get());
    }

    std::vector<ObjectRef> children() {
        Variant reply = accessible_call("GetChildren", nullptr, "(a(so))");
        if (!reply) return {};
        Variant array(g_variant_get_child_value(reply.get(), 0));
        // At most kChildrenPerElement are looked at, so an element with thousands of rows shows
        // only its first 256 to the walker and the focus search.
        return object_refs(array.get(), kChildrenPerElement);
    }

    std::optional<std::int32_t> index_in_parent() {
        Variant reply = accessible_call("GetIndexInParent", nullptr, "(i)");
        if (!reply) return std::nullopt;
        gint32 index = -1;
        g_variant_get(reply.get(), "(i)", &index);
        // A negative index means the object has no place in a parent.
        if (index < 0) return std::nullopt;
        return index;
    }

    std::optional<ObjectRef> child_at(std::int32_t index) {
        Variant reply = accessible_call("GetChildAtIndex", g_variant_new("(i)", index), "((so))");
        if (!reply) return std::nullopt;
        Variant child(g_variant_get_child_value(reply.get(), 0));
        return object_ref(child.get());
    }

    const ObjectRef& object() const { return object_; }
    const std::shared_ptr<AtspiConnection>& connection() const { return connection_; }

    // Set when the walker found this element among its parent's children.
    std::shared_ptr<const std::vector<ObjectRef>> siblings;
    // Means something only with `siblings` set: the position in that list, from which null objects
    // were dropped, and so not always what index_in_parent() gives.
    std::size_t index = 0;

private:
    Variant accessible_call(const char* method, GVariant* args, const char* reply_type) {
        return connection_->call(object_.bus, object_.path, kAccessibleInterface, method, args, reply_type);
    }

    std::shared_ptr<AtspiConnection> connection_;
    ObjectRef object_;
    std::optional<WindowHandle> window_;
};

// Passes a missing object on as a null element, so the walker's steps can be chained without a
// check at each one.
std::shared_ptr<AtspiElement> element_of(const std::shared_ptr<AtspiConnection>& connection,
                                         std::optional<ObjectRef> object) {
    if (!object) return nullptr;
    return std::make_shared<AtspiElement>(connection, std::move(*object));
}

// AT-SPI has one view of the tree; the raw and the control walker are the same.
class AtspiWalker final : public TreeWalker {
public:
    ElementPtr parent(const ElementPtr& element) override {
        // The static casts here rely on every element handed in having been made by this
        // accessibility class; an element of another kind would be read as the wrong type.
        auto self = std::static_pointer_cast<AtspiElement>(element);
        if (!self) return nullptr;
        return element_of(self->connection(), self->parent());
    }

    ElementPtr first_child(const ElementPtr& element) override {
        auto self = std::static_pointer_cast<AtspiElement>(element);
        if (!self) return nullptr;
        // The whole list is fetched once and shared by the siblings, so next_sibling() goes along
        // it with no further bus calls, even if the program changes its children meanwhile.
        auto children = std::make_shared<const std::vector<ObjectRef>>(self->children());
        if (children->empty()) return nullptr;
        auto child = std::make_shared<AtspiElement>(self->connection(), children->front());
        // Moves the list away, so it must come after the child has been made from its first entry.
        child->siblings = std::move(children);
        child->index = 0;
        return child;
    }

    ElementPtr next_sibling(const ElementPtr& element) override {
        auto self = std::static_pointer_cast<AtspiElement>(element);
        if (!self) return nullptr;
        if (self->siblings) {
            // Written as index + 1 so that nothing is subtracted from an unsigned size: in a list
            // of 3, index 2 is the end.
            if (self->index + 1 >= self->siblings->size()) return nullptr;
            auto next = std::make_shared<AtspiElement>(self->connection(), (*self->siblings)[self->index + 1]);
            next->siblings = self->siblings;
            next->index = self->index + 1;
            return next;
        }
        // For an element not reached through first_child(), such as the focused one, the way goes
        // over the program's own numbering: index, parent, then the child one further. That is
        // three bus calls for each step.
        const auto index = self->index_in_parent();
        if (!index) return nullptr;
        auto up = element_of(self->connection(), self->parent());
        if (!up) return nullptr;
        return element_of(self->connection(), up->child_at(*index + 1));
    }
};

}  // namespace

// Opens no bus yet; the first call made through the connection does.
AtspiAccessibility::AtspiAccessibility(Desktop& desktop)
    : desktop_(desktop), connection_(std::make_shared<AtspiConnection>()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

// Searches the applications of the window's process for the best matching window. A hit is reused
// for kWindowElementKeptFor, counted from the search and not from the last use, so even a window
// asked about constantly is looked up afresh after a second.
ElementPtr AtspiAccessibility::element_of_window(WindowHandle window) {
    const Instant now = std::chrono::steady_clock::now();
    const auto process = desktop_.process_of(window);
    if (!process) return nullptr;
    const std::string title = desktop_.title(window);
    // X reuses window ids of programs that ended: the process and title must match too.
    if (window == last_window_ && process == last_process_ && title == last_title_ && last_window_element_ &&
        now - last_window_time_ < kWindowElementKeptFor) {
        return last_window_element_;
    }
    // Forgotten before the search, so that a search that finds nothing cannot leave the earlier
    // window's element behind.
    last_window_ = 0;
    last_window_element_.reset();

    AtspiElement desktop_root(connection_, ObjectRef{kRegistryBus, kRootPath});
    for (const ObjectRef& application : desktop_root.children()) {
        // An application whose process cannot be found out gives nullopt here, which differs from
        // the known `process`, so it is skipped.
        if (connection_->process_of(application.bus) != process) continue;
        AtspiElement application_root(connection_, application);
        std::vector<ObjectRef> windows = application_root.children();
        if (windows.size() > kWindowsPerApplication) windows.resize(kWindowsPerApplication);
        std::vector<WindowCandidate> candidates;
        for (const ObjectRef& top : windows) {
            AtspiElement element(connection_, top);
            const auto states = element.states();
            // One candidate for each window, in the same order, because the chosen index is used
            // on `windows` below. A missing name becomes empty and matches no title; missing
            // states count as not showing, which rules the window out.
            candidates.push_back(WindowCandidate{element.name().value_or(""),
                                                 states && has_state(*states, ATSPI_STATE_SHOWING),
                                                 states && has_state(*states, ATSPI_STATE_ACTIVE)});
        }
        if (const auto chosen = choose_window_accessible(candidates, title)) {
            last_window_ = window;
            last_process_ = *process;
            last_title_ = title;
            // Carries the window handle, so that native_window() on this element leads back to the
            // window asked for.
            last_window_element_ = std::make_shared<AtspiElement>(connection_, windows[*chosen], window);
            last_window_time_ = now;
            return last_window_element_;
        }
    }
    return nullptr;
}

// Searches the foreground window's tree level by level, so shallow elements are reached before the
// limits cut the search off. Null when no focus is found within them.
ElementPtr AtspiAccessibility::focused_element() {
    const auto foreground = desktop_.foreground_window();
    if (!foreground) return nullptr;
    const auto top = desktop_.root_owner(*foreground);
    if (!top) return nullptr;
    auto window_element = std::static_pointer_cast<AtspiElement>(element_of_window(*top));
    if (!window_element) return nullptr;

    // Starts after the window has been found, and is checked between elements: calls already under
    // way may run over it by their own time-outs.
    const Instant budget_end = std::chrono::steady_clock::now() + kFocusSearchBudget;
    std::deque<std::shared_ptr<AtspiElement>> queue{window_element};
    int taken = 0;
    while (!queue.empty() && taken < kFocusSearchLimit && std::chrono::steady_clock::now() < budget_end) {
        auto element = std::move(queue.front());
        queue.pop_front();
        ++taken;
        const auto states = element->states();
        // Without states nothing is known about the element, so its children are not queued
        // either.
        if (!states) continue;
        // Tested before the showing state, so a focused element is returned even if it is not
        // marked as showing.
        if (has_state(*states, ATSPI_STATE_FOCUSED)) return element;
        // Skips the whole subtree of a hidden part, such as a closed menu, which saves the limited
        // number of looks for what is on screen.
        if (!has_state(*states, ATSPI_STATE_SHOWING)) continue;
        for (ObjectRef& child : element->children()) {
            queue.push_back(std::make_shared<AtspiElement>(connection_, std::move(child)));
        }
    }
    return nullptr;
}

// The walker has no state; the position is kept in the elements, so elements from one walker can
// be passed to another.
std::shared_ptr<TreeWalker> AtspiAccessibility::raw_walker() { return std::make_shared<AtspiWalker>(); }

std::shared_ptr<TreeWalker> AtspiAccessibility::control_walker() { return std::make_shared<AtspiWalker>(); }

// Two elements are the same when they name the same object on the bus, however each was reached.
// No call is made, and null equals nothing, not even another null.
bool AtspiAccessibility::same_element(const ElementPtr& a, const ElementPtr& b) {
    auto left = std::static_pointer_cast<AtspiElement>(a);
    auto right = std::static_pointer_cast<AtspiElement>(b);
    return left && right && left->object().bus == right->object().bus && left->object().path == right->object().path;
}

// --- Text-selection events -----------------------------------------------------------

namespace {

// GCC 12 takes the message's other alternatives for uninitialised when it
// inlines the queue's move of it here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void post_window_event(const SelectionQueueSlot& queue, WindowEvent event) { queue.post(event); }
#pragma GCC diagnostic pop

}  // namespace

// All that the event thread works with. Its callbacks hold a plain pointer to it, so it must stay
// at one address until the thread has ended. `desktop` and `queue` are borrowed and must live as
// long as the thread.
struct AtspiSelectionEvents::Watch {
    Desktop* desktop = nullptr;
    const SelectionQueueSlot* queue = nullptr;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    guint registry_watch = 0;
    // Our own reference to the waiting retry timer; null when no retry is due.
    GSource* retry_source = nullptr;
    // Apart from the cache in AtspiConnection, which belongs to another thread, so neither needs a
    // lock.
    std::map<std::string, ProcessId> processes;

    ~Watch() {
        disconnect();
        if (loop) g_main_loop_unref(loop);
        if (context) g_main_context_unref(context);
    }

    // May be called again at any time: it does nothing without a bus, and each id is reset once it
    // is given up.
    void disconnect() {
        if (!bus) return;
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        if (registry_watch) g_bus_unwatch_name(registry_watch);
        registry_watch = 0;
        // Removes the "closed" handler, so that the connection cannot call back with this Watch if
        // something still holds it for a moment.
        g_signal_handlers_disconnect_by_data(bus, this);
        g_object_unref(bus);
        bus = nullptr;
        processes.clear();
    }

    // Connects and subscribes; tells the registry whenever it appears (it may
    // start after us, or again), so that applications send the event.
    bool connect() {
        bus = open_accessibility_bus();
        if (!bus) return false;
        // No sender is named, so the signal is taken from any application. GLib delivers it to the
        // context that is the thread's default at this moment, so connect() has to run on the
        // event thread.
        subscription = g_dbus_connection_signal_subscribe(bus, nullptr, "org.a11y.atspi.Event.Object",
                                                          "TextSelectionChanged", nullptr, nullptr,
                                                          G_DBUS_SIGNAL_FLAGS_NONE, &Watch::on_signal, this, nullptr);
        registry_watch = g_bus_watch_name_on_connection(bus, kRegistryBus, G_BUS_NAME_WATCHER_FLAGS_AUTO_START,
                                                        &Watch::on_registry, nullptr, this, nullptr);
        return true;
    }

    static void on_registry(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
        // Sent without waiting for the reply, so the loop is not held up.
        g_dbus_connection_call(bus, kRegistryBus, "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                               "RegisterEvent",
                               g_variant_new("(s@ass)", "object:text-selection-changed",
                                             g_variant_new_strv(nullptr, 0), ""),
                               nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(kAccessibilityCallTimeout.count()),
                               nullptr, nullptr, nullptr);
    }

    // Connects now, or else tries again every little while until it can; a
    // connection that closes later starts the tries again. Nothing wakes the
    // thread while connected.
    void connect_or_retry() {
        if (connect()) {
            // Connected only on success. When the bus closes, on_closed() brings control back here
            // through the loop.
            g_signal_connect(bus, "closed", G_CALLBACK(&Watch::on_closed), this);
            return;
        }
        disconnect();
        // Keeps at most one timer waiting.
        if (retry_source) return;
        retry_source = g_timeout_source_new_seconds(static_cast<guint>(kRetryConnectAfter.count() / 1000));
        g_source_set_callback(retry_source, &Watch::on_retry, this, nullptr);
        // Attached to this thread's own context, so the retry runs where the connection is used
        // and not in the main loop.
        g_source_attach(retry_source, context);
    }

    static gboolean on_retry(gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        // Released and cleared before connecting, because connect_or_retry() starts no new timer
        // while the field is set. GLib holds its own reference to the source during this callback,
        // and the return value removes it.
        g_source_unref(watch->retry_source);
        watch->retry_source = nullptr;
        watch->connect_or_retry();
        return G_SOURCE_REMOVE;
    }

    static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        // Later, from the loop: the connection is still in use here.
        GSource* later = g_idle_source_new();
        g_source_set_callback(
            later,
            [](gpointer data) {
                auto* watch = static_cast<Watch*>(data);
                // The old connection has to go first: connect() overwrites `bus`, and its handlers
                // and subscription would otherwise be left behind.
                watch->disconnect();
                watch->connect_or_retry();
                return G_SOURCE_REMOVE;
            },
            watch, nullptr);
        g_source_attach(later, watch->context);
        // The context keeps its own reference until the source has run.
        g_source_unref(later);
    }

    void stop_retrying() {
        if (!retry_source) return;
        // Destroying detaches the timer from the context, so it can no longer fire; the unref then
        // gives up our own reference.
        g_source_destroy(retry_source);
        g_source_unref(retry_source);
        retry_source = nullptr;
    }

    // Waits for the bus inside the loop, so the first signal from a sender holds up those behind
    // it for at most one time-out; later ones are answered from the cache. A failure is not
    // stored.
    std::optional<ProcessId> process_of(const char* sender) {
        if (auto known = processes.find(sender); known != processes.end()) return known->second;
        Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(kAccessibilityCallTimeout.count()), nullptr, nullptr));
        if (!reply) return std::nullopt;
        guint32 pid = 0;
        g_variant_get(reply.get(), "(u)", &pid);
        if (processes.size() > 512) processes.clear();
        processes[sender] = static_cast<ProcessId>(pid);
        return static_cast<ProcessId>(pid);
    }

    // A selection changed in some application: posted for the foreground
    // window when that application owns it (the worker looks at no other).
    static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        if (!sender) return;
        const auto process = watch->process_of(sender);
        if (!process) return;
        const auto foreground = watch->desktop->foreground_window();
        if (!foreground) return;
        const auto top = watch->desktop->root_owner(*foreground);
        // Compared by process, because a signal names its sender and not a window. A change in
        // another window of the same program is therefore posted for the foreground window too.
        if (!top || watch->desktop->process_of(*top) != process) return;
        post_window_event(*watch->queue, WindowEvent{WindowEventKind::TextSelectionChanged, *top});
    }
};

AtspiSelectionEvents::AtspiSelectionEvents(Desktop& desktop) : desktop_(desktop) {}

// The thread must have ended before the members go: destroying a joinable std::thread terminates
// the program, and the thread still uses the Watch.
AtspiSelectionEvents::~AtspiSelectionEvents() { stop(); }

void AtspiSelectionEvents::start(const SelectionQueueSlot& queue) {
    // A second start while running is ignored, and events keep going to the first queue.
    if (thread_.joinable()) return;
    watch_ = std::make_unique<Watch>();
    watch_->desktop = &desktop_;
    watch_->queue = &queue;
    // A context of its own, so that events are handled without the main thread's loop.
    watch_->context = g_main_context_new();
    watch_->loop = g_main_loop_new(watch_->context, FALSE);
    thread_ = std::thread([watch = watch_.get()] {
        // Has to come before connecting, since GLib ties the subscription and the name watch to
        // the context that is the default when they are made.
        g_main_context_push_thread_default(watch->context);
        watch->connect_or_retry();
        g_main_loop_run(watch->loop);
        // Taken down on the thread that set it up, while its context is still the default; no
        // retry can start once the loop has ended.
        watch->stop_retrying();
        watch->disconnect();
        g_main_context_pop_thread_default(watch->context);
    });
}

void AtspiSelectionEvents::stop() {
    // Nothing to do if never started or already stopped, which lets the destructor call this every
    // time.
    if (!thread_.joinable()) return;
    // Quits from inside the loop, so that a loop not yet running cannot miss it.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        watch_->loop, nullptr);
    g_source_attach(quit, watch_->context);
    g_source_unref(quit);
    // Joined before the Watch is freed, as the thread and its sources use it to the end. The wait
    // can last as long as a call or connection attempt under way. Afterwards start() may be called
    // again.
    thread_.join();
    watch_.reset();
}

}  // namespace parsolet
