#pragma once

// The link kinds of the settings' interfacetype; each link reports its own as its interface type.
namespace LinkKind {
constexpr int Auto = 0; // FSUIPC if it connects, else SimConnect, else FlightGear, else X-Plane
constexpr int Fsuipc = 1;
constexpr int SimConnect = 2;
constexpr int FsuipcAndSimConnect = 3; // FSUIPC reads the aircraft, SimConnect takes METARs, themes and texts
constexpr int FlightGear = 4;
constexpr int XPlane = 5;

constexpr bool isKnown(int kind) { return kind >= Auto && kind <= XPlane; }
} // namespace LinkKind
