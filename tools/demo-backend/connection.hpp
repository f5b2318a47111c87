// Low-level control over the connection of a request, for the fault modes of the readiness
// endpoint. cpp-httplib does not hand the accepted socket to handlers, so it is found again by
// its address pair.
#pragma once

#include <httplib.h>

namespace demo_backend {

// The descriptor of the accepted socket that carries `req`, or -1 if none matches.
int find_request_socket(const httplib::Request& req);

// Closes the connection without an answer: anything the server writes afterwards fails, and the
// socket is reset when the server releases it.
void abort_connection(int fd);

// Blocks until the peer has closed its side of the connection (or the socket failed).
void wait_for_peer_close(int fd);

}  // namespace demo_backend
