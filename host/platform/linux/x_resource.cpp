#include "platform/linux/x_resource.hpp"

// Last: Xlib's macros (None, Status, Bool) must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace parsolet {

std::optional<ProcessId> x_client_process(Display* display, unsigned long window) {
    if (!display || window == 0) return std::nullopt;
    // Answered from what the library learnt at the first call on this connection.
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(display, &event_base, &error_base)) return std::nullopt;
    XResClientIdSpec asked{static_cast<XID>(window), XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &asked, &count, &ids) != Success) return std::nullopt;
    std::optional<ProcessId> process;
    for (long i = 0; i < count; ++i) {
        const pid_t found = XResGetClientPid(&ids[i]);
        if (found > 0) process = static_cast<ProcessId>(found);
    }
    XResClientIdsDestroy(count, ids);
    return process;
}

}  // namespace parsolet
