// halvane-testsim: the simulator stand-in. One aircraft model, served to the bridge through an
// FSUIPC window, the SimConnect endpoint and X-Plane's UDP interface, driven through
// commands on standard input that answer with JSON events on standard output.

#include "aircraftmodel.h"
#include "controlchannel.h"
#include "eventwriter.h"
#include "fsuipcside.h"
#include "modelsettings.h"
#include "simconnectside.h"
#include "xplaneside.h"

#include "desktopsession.h"
#include "threadsatexit.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

const char kReference[] = R"(
Commands (standard input, one per line; each answers {"event":"ok"|"error","command":LINE[,"message"]}):
  set KEY VALUE            change the aircraft model (keys below)
  menu on|off              the in-menu byte at 0x3365 (the bridge then gets no aircraft)
  sim stop|start           stop or run the simulation: the aircraft and the zulu clock stand
                           still, weather records are not taken (the counter stands still)
                           SimConnect: system state "Sim" answers 0 while stopped, and
                           subscribers get "Sim" (0/1) and "SimStop" or "SimStart"
  fsuipc answer|silent|bad answer exchanges normally, never answer, or answer 0
  simconnect delay MS      SimConnect answers and exceptions go out MS milliseconds after
                           their call (default 5, or --simconnect-delay), never before
                           anything sent earlier: they keep the order of the calls
  simconnect noopen|open   a SimConnect open call from now on gets no open message (a
                           simulator that never sends it), or gets it again (the default)
  xplane restart           X-Plane starts again: every RREF subscription is forgotten
  xplane silent|answer     X-Plane gone (nothing read or sent, subscriptions forgotten) or back
  xplane get PATH          an xplane-value event: PATH's value as a subscriber gets it
  xplane readonly PATH     DREFs to PATH are ignored from now on (a dataref not writable)
  quit                     remove the windows and exit 0 (so do end of input and SIGTERM)

Keys of set:
%1
Events (standard output, one JSON object per line):
  ready          once every side listens; with --xplane-port, "xplane-port": where X-Plane listens;
                 with --simconnect-port, "simconnect-port": where SimConnect listens over TCP
  ok, error      the answer to a command line
  text           text, seconds: a message written at 0x3380 / 0x32FA
  new-weather    icao, pressure, temperature-layers, wind-layers, cloud-layers,
                 visibility-layers, counter: a 1024-byte weather record taken at 0xC800;
                 the layer counts are the record's own count fields (what the weather engine
                 reads from each table), not a count of the non-empty layers; visibility
                 layers are the upper visibility layers; counter is what 0xC824 reads once
                 the simulator has applied the record (100 ms after the write, as FSUIPC
                 moves it only then)
  wind           direction, speed: wind written at 0x2DE0 / 0x2DE8
  weather-mode   mode "custom"|"theme", theme: command word 3 written at 0xC800 -> custom
  fuel           tanks: {StationID: level percent} of every tank with a capacity
  payload        weights: pounds per station, station 1 first
  radios         com1 .. adf: the ten radio values in the units of the set keys
  simconnect-open
                 name: a SimConnect client opened (the name given to SimConnect_Open); its
                 open message follows through the dispatch after the delay, unless noopen
  text           also from SimConnect_Text (seconds as given)
  weather-mode   also from the SimConnect weather mode calls: "theme" with the theme's name,
                 "custom"; a theme must be a file in --themes-folder (named with or without
                 its extension, any case) or the path of an existing file, else the call answers
                 the NAME_UNRECOGNIZED exception
  fuel, payload  also from SetDataOnSimObject on tank levels and station weights
  metar          text: a METAR taken (its wind, temperature, dew point and QNH set the model)
  metar-rejected text: a METAR refused with the WEATHER_INVALID_METAR exception (no station
                 group of four letters or digits first, a character outside printable ASCII,
                 nothing after the station, or a group before RMK that is not one of the
                 METAR format: time, AUTO/COR/NIL, wind, variable direction, visibility,
                 runway visual range, weather, sky, temperature/dew point, pressure,
                 NOSIG/BECMG/TEMPO/FM/TL/AT, each with the simulator's "&..." extensions)
  flight-plan    path: a flight plan file that exists (".pln" may be left out); else the
                 LOAD_FLIGHTPLAN_FAILED exception
  station        icao, name, latitude, longitude, altitude: a weather station created
  weather-ignored
                 call: a SimConnect weather call (WeatherSetModeTheme, WeatherSetModeCustom,
                 WeatherSetObservation, WeatherRequestObservationAtNearestStation,
                 WeatherCreateStation) met with --weatherless; it does nothing and is not
                 answered

X-Plane side (--xplane-port), by X-Plane's "Exchanging Data with X-Plane" (Instructions folder)
and its DataRefs.txt: RREF requests of 413 bytes subscribe (frequency 0 ends) and are answered
by "RREF" packets of (index, float) pairs at their frequency, to the sender's address and port;
DREF packets of 509 bytes set a writable dataref (fuel m_fuel[n], payload m_fixed, the radio
actuators, the weather below) and are answered by nothing; other packets and other sizes are
ignored; a dataref X-Plane lacks is not sent. A BECN beacon goes to 239.255.1.1:49707 every second.
Weather, by X-Plane's "Weather Datarefs in X-Plane 12": X-Plane 11 takes sim/weather/*
(use_real_weather_bool, cloud_type, cloud_base_msl_m, cloud_tops_msl_m, wind_altitude_msl_m,
wind_direction_degt, wind_speed_kt, turbulence [0..2], barometer_sealevel_inhg,
temperature_sealevel_c, dewpoi_sealevel_c, visibility_reported_m); X-Plane 12 ignores DREFs to
those and takes sim/weather/region/* (change_mode, update_immediately, cloud_type,
cloud_coverage_percent, cloud_base_msl_m, cloud_tops_msl_m [0..2], wind_altitude_msl_m,
wind_direction_degt, wind_speed_msc, turbulence [0..12], sealevel_pressure_pas,
visibility_reported_sm, sealevel_temperature_c): written clouds show after
--xplane-weather-update, the other values at once when update_immediately is 1, else then too.
  dref           path, value: a DREF taken
  dref-ignored   path, value: a DREF for a dataref that is not writable, ignored
  xplane-value   path, value (null when X-Plane lacks it): the answer to xplane get

FSUIPC offsets hold each value by its documented unit and scaling, to the nearest raw unit, as
FSUIPC does; a client that truncates may read a whole number set here as one below it.
)";

bool parseNumber(const QString &text, std::uint64_t max, std::uint64_t &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 0);
    return ok && value <= max;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "halvane-testsim: %s (see --help)\n", qPrintable(message));
    return 2;
}

// SIGTERM and SIGINT arrive as a readable descriptor on the main thread. Blocked before any
// thread starts, so no other thread takes them.
int stopSignals()
{
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    return signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
}

} // namespace

int main(int argc, char *argv[])
{
    waitAtExitForThreadsStartedFromNow();
    const int signalDescriptor = stopSignals();
    std::signal(SIGPIPE, SIG_IGN); // a reader gone away is no reason to die
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvane-testsim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulator stand-in for Halvane Bridge."));
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("Show this reference and exit."));
    const QCommandLineOption fsuipcClass(QStringLiteral("fsuipc-class"),
                                         QStringLiteral("Window class of the FSUIPC side (UIPCMAIN, or FS98MAIN)."),
                                         QStringLiteral("NAME"), QStringLiteral("UIPCMAIN"));
    const QCommandLineOption simVersion(
        QStringLiteral("sim-version"),
        QStringLiteral("Simulator version in the low half of 0x3308 (1..65535; default 12, P3Dv4)."),
        QStringLiteral("N"), QString::number(fsuipcoffsets::Identity().simVersion));
    const QCommandLineOption simBuild(
        QStringLiteral("sim-build"),
        QStringLiteral("Byte 0x3124 (0..255; default by version: 8->3, 10->20, 11->34, 12->45, 13->55, else 0)."),
        QStringLiteral("N"));
    const QCommandLineOption fsuipcVersion(
        QStringLiteral("fsuipc-version"),
        QStringLiteral("FSUIPC version word at 0x3304 (default 0x39990000; below 0x19980005 the bridge refuses it)."),
        QStringLiteral("WORD"), QStringLiteral("0x39990000"));
    const QCommandLineOption simVersionCheck(
        QStringLiteral("sim-version-check"),
        QStringLiteral("High half of 0x3308 (default 0xFADE; the bridge refuses any other)."),
        QStringLiteral("WORD"), QStringLiteral("0xFADE"));
    const QCommandLineOption noFsuipc(QStringLiteral("no-fsuipc"), QStringLiteral("No FSUIPC window."));
    const QCommandLineOption noSimConnect(QStringLiteral("no-simconnect"),
                                          QStringLiteral("No SimConnect endpoint."));
    const QCommandLineOption appName(QStringLiteral("app-name"),
                                     QStringLiteral("Application name of the SimConnect open message (default \"Halvane TestSim\")."),
                                     QStringLiteral("NAME"), QStringLiteral("Halvane TestSim"));
    const QCommandLineOption themesFolder(
        QStringLiteral("themes-folder"),
        QStringLiteral("Folder of the weather themes that SimConnect_WeatherSetModeTheme accepts by name "
                       "(default: the folder \"themes\" in the desktop session folder)."),
        QStringLiteral("DIR"));
    const QCommandLineOption appVersion(
        QStringLiteral("app-version"),
        QStringLiteral("Application version of the SimConnect open message "
                       "(major.minor.build.revision; default 4.5.14.0)."),
        QStringLiteral("VERSION"), QStringLiteral("4.5.14.0"));
    const QCommandLineOption simConnectDelay(
        QStringLiteral("simconnect-delay"),
        QStringLiteral("Milliseconds between a SimConnect call and its answer or exception, kept in call order (default 5)."),
        QStringLiteral("MS"), QStringLiteral("5"));
    const QCommandLineOption weatherless(
        QStringLiteral("weatherless"),
        QStringLiteral("Open as a simulator of the newest SimConnect family, whose weather calls are deprecated: "
                       "application version 11.0.0.0 unless --app-version says otherwise, and every weather call "
                       "does nothing (a weather-ignored event)."));
    const QCommandLineOption simConnectPort(
        QStringLiteral("simconnect-port"),
        QStringLiteral("Serve SimConnect also over TCP on 127.0.0.1 at this port (0: any free one), "
                       "as the client library built for Windows reaches it."),
        QStringLiteral("PORT"));
    const QCommandLineOption xplanePort(QStringLiteral("xplane-port"),
                                        QStringLiteral("Play X-Plane's UDP interface on this port (0: any free one)."),
                                        QStringLiteral("PORT"));
    const QCommandLineOption xplaneVersion(
        QStringLiteral("xplane-version"),
        QStringLiteral("sim/version/xplane_internal_version of the X-Plane side (default 120105; 115501 is 11.55)."),
        QStringLiteral("N"), QStringLiteral("120105"));
    const QCommandLineOption xplaneWeatherUpdate(
        QStringLiteral("xplane-weather-update"),
        QStringLiteral("X-Plane 12's weather update interval in ms: written region clouds (and, without "
                       "update_immediately, every region value) show this long after (default 60000)."),
        QStringLiteral("MS"), QStringLiteral("60000"));
    parser.addOptions({help, simConnectPort, xplanePort, xplaneVersion, xplaneWeatherUpdate, simConnectDelay, weatherless, fsuipcClass, simVersion, simBuild, fsuipcVersion, simVersionCheck, noFsuipc, noSimConnect, appVersion, appName, themesFolder});
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        const QString text = parser.helpText() + QString::fromLatin1(kReference).arg(modelsettings::reference());
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    std::uint64_t number = 0;
    FsuipcSide::Options fsuipcOptions;
    fsuipcOptions.windowClass = parser.value(fsuipcClass).toStdWString();
    if (fsuipcOptions.windowClass.empty())
        return usageError(QStringLiteral("empty window class"));
    if (!parseNumber(parser.value(simVersion), 0xFFFF, number) || number == 0)
        return usageError(QStringLiteral("bad --sim-version"));
    fsuipcOptions.identity.simVersion = static_cast<std::uint16_t>(number);
    fsuipcOptions.identity.simBuild = fsuipcoffsets::defaultSimBuild(fsuipcOptions.identity.simVersion);
    if (parser.isSet(simBuild)) {
        if (!parseNumber(parser.value(simBuild), 0xFF, number))
            return usageError(QStringLiteral("bad --sim-build"));
        fsuipcOptions.identity.simBuild = static_cast<std::uint8_t>(number);
    }
    if (!parseNumber(parser.value(fsuipcVersion), 0xFFFFFFFF, number))
        return usageError(QStringLiteral("bad --fsuipc-version"));
    fsuipcOptions.identity.fsuipcVersion = static_cast<std::uint32_t>(number);
    if (!parseNumber(parser.value(simVersionCheck), 0xFFFF, number))
        return usageError(QStringLiteral("bad --sim-version-check"));
    fsuipcOptions.identity.simVersionCheck = static_cast<std::uint16_t>(number);
    static const QRegularExpression kVersion(QStringLiteral("^\\d+(\\.\\d+){0,3}$"));
    if (!kVersion.match(parser.value(appVersion)).hasMatch())
        return usageError(QStringLiteral("bad --app-version"));
    SimConnectSide::Options simConnectOptions;
    simConnectOptions.applicationName = parser.value(appName).toStdString();
    simConnectOptions.takesWeather = !parser.isSet(weatherless);
    const QString version = parser.isSet(weatherless) && !parser.isSet(appVersion) ? QStringLiteral("11.0.0.0")
                                                                                   : parser.value(appVersion);
    const QStringList versionParts = version.split(QLatin1Char('.'));
    for (int i = 0; i < versionParts.size(); ++i) {
        if (!parseNumber(versionParts[i], 0xFFFFFFFF, number))
            return usageError(QStringLiteral("bad --app-version"));
        simConnectOptions.applicationVersion[std::size_t(i)] = static_cast<std::uint32_t>(number);
    }
    for (int i = versionParts.size(); i < 4; ++i)
        simConnectOptions.applicationVersion[std::size_t(i)] = 0;
    if (!parseNumber(parser.value(simConnectDelay), 60000, number))
        return usageError(QStringLiteral("bad --simconnect-delay"));
    simConnectOptions.answerDelayMs = int(number);
    std::optional<std::uint16_t> simConnectTcpPort;
    if (parser.isSet(simConnectPort)) {
        if (parser.isSet(noSimConnect))
            return usageError(QStringLiteral("--simconnect-port with --no-simconnect"));
        if (!parseNumber(parser.value(simConnectPort), 65535, number))
            return usageError(QStringLiteral("bad --simconnect-port"));
        simConnectTcpPort = static_cast<std::uint16_t>(number);
    }
    simConnectOptions.themesFolder = parser.isSet(themesFolder) ? parser.value(themesFolder).toStdString()
                                                                : platform::desktopSubfolder("themes");

    XPlaneSide::Options xplaneOptions;
    if (parser.isSet(xplanePort)) {
        if (!parseNumber(parser.value(xplanePort), 65535, number))
            return usageError(QStringLiteral("bad --xplane-port"));
        xplaneOptions.port = static_cast<quint16>(number);
    }
    if (!parseNumber(parser.value(xplaneVersion), 999999, number) || number < 10000)
        return usageError(QStringLiteral("bad --xplane-version"));
    xplaneOptions.internalVersion = static_cast<int>(number);
    if (!parseNumber(parser.value(xplaneWeatherUpdate), 3600000, number))
        return usageError(QStringLiteral("bad --xplane-weather-update"));
    xplaneOptions.weatherUpdate = std::chrono::milliseconds(number);

    EventWriter events;
    AircraftModel model;
    ControlChannel channel(events);

    channel.addCommand(QStringLiteral("set"), [&model](const QString &arguments) {
        int space = 0;
        while (space < arguments.size() && !arguments.at(space).isSpace())
            ++space;
        const QString key = arguments.left(space);
        const QString value = arguments.mid(space).trimmed();
        if (key.isEmpty())
            return QStringLiteral("set needs a key and a value");
        QString error;
        model.change([&](AircraftState &state) { error = modelsettings::apply(state, key, value); });
        return error;
    });
    const auto onOff = [&model](const QString &arguments, const char *on, const char *off,
                                const std::function<void(AircraftState &, bool)> &store) {
        if (arguments != QLatin1String(on) && arguments != QLatin1String(off))
            return QStringLiteral("expected %1 or %2").arg(QLatin1String(on), QLatin1String(off));
        const bool value = arguments == QLatin1String(on);
        model.change([&](AircraftState &state) { store(state, value); });
        return QString();
    };
    channel.addCommand(QStringLiteral("menu"), [onOff](const QString &arguments) {
        return onOff(arguments, "on", "off", [](AircraftState &state, bool on) { state.inMenu = on; });
    });
    channel.addCommand(QStringLiteral("sim"), [onOff](const QString &arguments) {
        return onOff(arguments, "start", "stop", [](AircraftState &state, bool run) { state.simRunning = run; });
    });

    std::unique_ptr<FsuipcSide> fsuipc;
    if (!parser.isSet(noFsuipc)) {
        fsuipc = std::make_unique<FsuipcSide>(model, fsuipcOptions,
                                              [&events](const QJsonObject &event) { events.write(event); });
        if (!fsuipc->start()) {
            events.write({{"event", "error"},
                          {"message", QStringLiteral("window class %1 is taken").arg(parser.value(fsuipcClass))}});
            return 1;
        }
    }
    std::unique_ptr<SimConnectSide> simConnect;
    if (!parser.isSet(noSimConnect)) {
        simConnect = std::make_unique<SimConnectSide>(model, simConnectOptions,
                                                      [&events](const QJsonObject &event) { events.write(event); });
        if (simConnectTcpPort && !simConnect->listenOnTcp(*simConnectTcpPort)) {
            events.write({{"event", "error"},
                          {"message", QStringLiteral("TCP port %1 is taken").arg(*simConnectTcpPort)}});
            return 1;
        }
        if (!simConnect->start()) {
            events.write({{"event", "error"}, {"message", QStringLiteral("the simconnect endpoint is taken")}});
            return 1;
        }
    }
    channel.addCommand(QStringLiteral("fsuipc"), [&fsuipc](const QString &arguments) {
        if (!fsuipc)
            return QStringLiteral("no FSUIPC side (--no-fsuipc)");
        if (arguments == QLatin1String("answer"))
            fsuipc->setAnswer(FsuipcSide::Answer::Normal);
        else if (arguments == QLatin1String("silent"))
            fsuipc->setAnswer(FsuipcSide::Answer::Silent);
        else if (arguments == QLatin1String("bad"))
            fsuipc->setAnswer(FsuipcSide::Answer::Bad);
        else
            return QStringLiteral("expected answer, silent or bad");
        return QString();
    });

    channel.addCommand(QStringLiteral("simconnect"), [&simConnect](const QString &arguments) {
        if (!simConnect)
            return QStringLiteral("no SimConnect side (--no-simconnect)");
        const QStringList words = arguments.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() == 1 && (words[0] == QLatin1String("noopen") || words[0] == QLatin1String("open"))) {
            simConnect->setSendsOpen(words[0] == QLatin1String("open"));
            return QString();
        }
        std::uint64_t ms = 0;
        if (words.size() != 2 || !parseNumber(words[1], 60000, ms) || words[0] != QLatin1String("delay"))
            return QStringLiteral("expected delay MS, noopen or open");
        simConnect->setAnswerDelay(int(ms));
        return QString();
    });

    std::unique_ptr<XPlaneSide> xplane;
    if (parser.isSet(xplanePort)) {
        xplane = std::make_unique<XPlaneSide>(model, xplaneOptions, [&events](const QJsonObject &event) { events.write(event); });
        if (!xplane->start()) {
            events.write({{"event", "error"}, {"message", QStringLiteral("UDP port %1 is taken").arg(xplaneOptions.port)}});
            return 1;
        }
    }
    channel.addCommand(QStringLiteral("xplane"), [&xplane, &events](const QString &arguments) {
        if (!xplane)
            return QStringLiteral("no X-Plane side (--xplane-port)");
        if (arguments == QLatin1String("restart"))
            xplane->restart();
        else if (arguments == QLatin1String("silent") || arguments == QLatin1String("answer"))
            xplane->setSilent(arguments == QLatin1String("silent"));
        else if (arguments.startsWith(QLatin1String("readonly ")))
            xplane->makeReadOnly(arguments.mid(9).trimmed().toLatin1());
        else if (arguments.startsWith(QLatin1String("get "))) {
            const QString path = arguments.mid(4).trimmed();
            const auto value = xplane->value(path.toLatin1());
            events.write({{"event", "xplane-value"}, {"path", path},
                          {"value", value ? QJsonValue(static_cast<double>(*value)) : QJsonValue()}});
        } else
            return QStringLiteral("expected restart, silent, answer, readonly PATH or get PATH");
        return QString();
    });

    QObject::connect(&channel, &ControlChannel::quitRequested, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (signalDescriptor >= 0) {
        signalNotifier = std::make_unique<QSocketNotifier>(signalDescriptor, QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, &app, [&] {
            signalfd_siginfo info;
            if (::read(signalDescriptor, &info, sizeof info) == sizeof info)
                QCoreApplication::quit();
        });
    }

    channel.start();
    QJsonObject ready{{"event", "ready"}};
    if (xplane)
        ready.insert(QStringLiteral("xplane-port"), xplane->port());
    if (simConnectTcpPort)
        ready.insert(QStringLiteral("simconnect-port"), simConnect->tcpPort());
    events.write(ready);
    const int code = app.exec();
    fsuipc.reset(); // the window goes before the process does
    simConnect.reset();
    xplane.reset();
    signalNotifier.reset();
    if (signalDescriptor >= 0)
        ::close(signalDescriptor);
    return code;
}
