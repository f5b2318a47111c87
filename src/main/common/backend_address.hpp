#pragma once

#include "base/fixed_string.hpp"

// Where the backend listens, and every address built from it: the port and the two host names are
// spelt here and nowhere else. Each constant's c_str() is a plain C string with static storage.
namespace veltara::backend_address {

inline constexpr int kPort = 8001;
inline constexpr auto kPortText = decimal<kPort>;  // "8001"

// The shell's own requests go to the loopback address itself, with no name to resolve.
inline constexpr FixedString kRequestHost{"127.0.0.1"};
// The backend's pages are loaded by name: their origin, which the bridge and the pages' content
// policy trust, is spelt with it.
inline constexpr FixedString kPageHost{"localhost"};

// "127.0.0.1:8001", as the texts that name the listener spell it.
inline constexpr auto& kRequestAuthority = joined<kRequestHost, ":", kPortText>;
// "http://127.0.0.1:8001": the root of the shell's own requests.
inline constexpr auto& kRequestRoot = joined<"http://", kRequestAuthority>;
// "http://localhost:8001": the origin of the backend's pages.
inline constexpr auto& kOrigin = joined<"http://", kPageHost, ":", kPortText>;
// "ws://localhost:8001": the same origin's web sockets.
inline constexpr auto& kWebSocketOrigin = joined<"ws://", kPageHost, ":", kPortText>;

// The interface, loaded in the main window.
inline constexpr auto& kInterfaceUrl = joined<kOrigin, "/">;
// The page that hosts detached panels.
inline constexpr auto& kPanelPageUrl = joined<kOrigin, "/static/panneau_detache.html">;
// Asked until the backend answers that it is ready.
inline constexpr auto& kReadyUrl = joined<kRequestRoot, "/api/ready">;
// Asks the backend to stop.
inline constexpr auto& kShutdownUrl = joined<kOrigin, "/api/shutdown">;
// The backend's engine endpoint.
inline constexpr auto& kEngineRunUrl = joined<kRequestRoot, "/api/vantor/qel/run">;

}  // namespace veltara::backend_address
