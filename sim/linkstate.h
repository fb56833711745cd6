#pragma once

// How a link stands with its simulator. Signals carry it as an int; a higher value is a better
// state, so the best of several links is the largest.
namespace LinkState {
constexpr int NotConnected = 0;
constexpr int NotAnswering = 1; // connected, but requests have waited long for an answer
constexpr int Connected = 2;
} // namespace LinkState
