// The process behind an X client's window, asked of the X server itself
// through the X-Resource extension (version 1.2: client ids with the process
// id mask), for windows whose program left out _NET_WM_PID.
//
// What stays unknowable, even so:
// - clients that reached the server over TCP, from this machine or another:
//   the server gets no credentials with such a connection and gives no process;
// - clients forwarded through ssh (ssh -X): the server sees the local ssh
//   program's connection, so every forwarded window is answered as the ssh
//   client's process, not the remote program's;
// - servers that cannot read their peers' credentials, or that run in another
//   process id namespace than ours (a nested or containerised server): no
//   answer, or a number that means another process here;
// - windows whose client has gone while the window stays (a client that
//   closed with RetainPermanent or RetainTemporary): no client, no process.
#pragma once

#include <optional>

#include "platform/process_id.hpp"

struct _XDisplay;

namespace parsolet {

// The process of the client that created `window`; none when the server has
// no X-Resource 1.2 or cannot say, or the window is gone. `display`'s errors
// must not be fatal (a connection from open_own_display, or GDK's inside an
// error trap): a server without version 1.2 answers the request with an error.
std::optional<ProcessId> x_client_process(_XDisplay* display, unsigned long window);

}  // namespace parsolet
