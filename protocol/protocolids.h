#pragma once

#include <QtGlobal>

// The numbers of the client protocol in one place: the command codes of the header and the
// message ids of each command's table. FsbMessage takes the command codes as its own.
struct FsbCommands
{
    enum Command : quint8 {
        HELO = 1,
        COFS = 2,
        FSST = 3,
        READ = 4,
        WRIT = 5,
        REQUEST = 6,
        ANSW = 7,
        ERROR_ANSWER = 8,
        QUIT = 9,
    };
};

// Where a bridge listens unless its settings say otherwise: the TCP port of the commands, and
// the first UDP port handed to a connection for the aircraft feed.
namespace DefaultPort {
constexpr int Tcp = 23500;
constexpr int FirstUdp = 7744;
} // namespace DefaultPort

// REQUEST ids, in the order the read table tests them.
namespace RequestId {
enum : quint8 {
    UdpPort = 84,
    Aircraft = 2,
    Payload = 4,
    Fuel = 3,
    Radios = 18,
    RegisterUdp = 25,
    IniFile = 24,
    SimTime = 23,
    Silent = 85,
    XPlaneWindow = 26,
    GpsWindow = 27,
};
} // namespace RequestId

// WRIT ids, in the order the write table tests them.
namespace WriteId {
enum : quint8 {
    Payload = 4,
    Fuel = 3,
    CustomWeather = 22,
    ShowText = 20,
    XPlaneWeather = 9,
    XPlaneWeather2 = 28,
    Metar = 8,
    XPlaneWind = 13,
    SurfaceWind = 6,
    RawData14 = 14,
    RawData15 = 15,
    DecimalNumber = 17,
    ActivateWeather = 16,
    Radios = 18,
    KeyPress = 86,
    FullWeather = 7,
    Theme = 10,
    ThemeFiles = 11,
};
} // namespace WriteId

// Ids the bridge answers with on its own account.
namespace AnswerId {
enum : quint8 {
    ServerApi = 1,       // HELO
    TextShown = 20,      // ANSW after a text was shown (WRIT 20, the version notice)
    Connected = 81,      // COFS
    NotConnected = 82,   // COFS
    UnknownCommand = 88, // ANSW to a command the bridge does not handle
};
} // namespace AnswerId
